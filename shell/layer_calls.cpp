// The shell's calls into the custom layer runtime.

#include "shell/layer_calls.h"
#include "shell/file_tabs.h"
#include "compiler/core/compiler_core.h"
#include "runtime/layer_loader.h"

b8 load_custom_layer(u8 reuse) { return compile_custom_layer(reuse); }

void ask_to_load_custom_layer_again() {
    spin_lock(&custom_layer.sources_lock);
    custom_layer.recompile_request = 1;
    spin_unlock(&custom_layer.sources_lock);
}

static b8 shipped_layer_asked;

void ask_to_load_shipped_layer() { shipped_layer_asked = true; }

b8 take_shipped_layer_request() {
    b8 asked = shipped_layer_asked;
    shipped_layer_asked = false;
    return asked;
}

b8 load_shipped_layer() {
    // Asked before the load, which forgets the stop.
    u32 line;
    Layer_Fault fault;
    String mend = get_layer_file_to_mend_tmp(&line, &fault);
    if (!load_shipped_custom_layer()) return false;
    if (mend.data) editor_load_or_go_to_file(mend.data, mend.count, line ? line : 1);
    return true;
}

void run_events_block(Custom_Layer_Event* events, u32 count) {
    if (count == 0) return;
    spin_lock(&custom_layer.sources_lock);
    spin_lock(&custom_layer.execution_lock);
    custom_layer.events = events;
    custom_layer.event_count = count;
    if (custom_layer_has_block(LAYER_HAS_EVENTS)) amd64_execute(get_events_block_entry_point(custom_layer.image), nullptr);
    // The list lives in this frame's temporary memory; nothing may read it later.
    custom_layer.events = nullptr;
    custom_layer.event_count = 0;
    spin_unlock(&custom_layer.execution_lock);
    spin_unlock(&custom_layer.sources_lock);
}

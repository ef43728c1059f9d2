// The shell's calls into the custom layer runtime.

#include "shell/layer_calls.h"

#include <time.h>

#include "shell/file_tabs.h"
#include "shell/tab_bar.h"
#include "compiler/core/compiler_core.h"
#include "runtime/layer_loader.h"
#include "foundation/frame_waits.h"

// Whether the next compile is the one the errors tab's button asked for, and the wall-clock
// time of the last such compile, 0 after any other compile. It stays while the layer it
// loaded has not yet handled an event, so a layer that stops in its first #syntax or on the
// first key after the press is told as the press's result, as a load that fails is.
static b8 load_again_asked;
static s64 load_again_at;

b8 load_custom_layer(u8 reuse) {
    b8 again = load_again_asked;
    load_again_asked = false;
    b8 loaded = compile_custom_layer(reuse);
    load_again_at = again ? (s64)time(nullptr) : 0;
    return loaded;
}

void ask_to_load_custom_layer_again() {
    load_again_asked = true;
    spin_lock(&custom_layer.sources_lock);
    custom_layer.recompile_request = 1;
    spin_unlock(&custom_layer.sources_lock);
}

s64 get_failed_load_again_time() { return custom_layer.image ? 0 : load_again_at; }

static b8 shipped_layer_asked;

void ask_to_load_shipped_layer() { shipped_layer_asked = true; }

void load_shipped_layer_if_asked() {
    b8 asked = shipped_layer_asked;
    shipped_layer_asked = false;
    // Only while nothing runs: a recompile asked in the same frame may have loaded custom.8.
    if (asked && !custom_layer.image) load_shipped_layer();
}

b8 load_shipped_layer() {
    // Asked before the load, which forgets the stop.
    u32 line;
    Layer_Fault fault;
    String mend = get_layer_file_to_mend_tmp(&line, &fault);
    if (!load_shipped_custom_layer()) return false;
    load_again_at = 0;
    // The reports stay while the shipped layer runs: the file opens as a press on the place
    // of the first opens it, with the cursor on the marked text.
    Compile_Error* report = fault == LAYER_FAULT_REPORTED ? get_first_placed_report() : nullptr;
    if (report) open_compile_error(report);
    else if (mend.data) editor_load_or_go_to_file(mend.data, mend.count, line ? line : 1);
    return true;
}

u32 count_events_for_one_run(u32 queued) {
    u64 cost = custom_layer.microseconds_per_event;
    if (!cost || !custom_layer_has_block(LAYER_HAS_EVENTS)) return queued;
    u64 fit = (u64)layer_runtime_settings.time_limit_milliseconds * 1000 / EVENTS_RUN_SHARE_OF_TIME_LIMIT / cost;
    if (fit < 1) fit = 1;
    return fit < queued ? (u32)fit : queued;
}

// One run of cheap events (key releases) must not let the costly ones queued behind them
// through all at once: the figure falls by half a run at most.
static void note_events_cost(u64 microseconds, u32 count) {
    u64 cost = microseconds / count;
    u64 half = custom_layer.microseconds_per_event / 2;
    custom_layer.microseconds_per_event = cost > half ? cost : half;
}

void run_events_block(Custom_Layer_Event* events, u32 count) {
    if (count == 0) return;
    spin_lock(&custom_layer.sources_lock);
    spin_lock(&custom_layer.execution_lock);
    custom_layer.events = events;
    custom_layer.event_count = count;
    if (custom_layer_has_block(LAYER_HAS_EVENTS)) {
        u64 start = os_get_monotonic_microseconds();
        u64 waited_before = frame_waits.spent;
        b8 finished = amd64_execute(get_events_block_entry_point(custom_layer.image), nullptr);
        // A wait for another program or thread is no cost of the layer's: counted, it would
        // hold back the keys typed after a paste or a choice that waited.
        u64 took = os_get_monotonic_microseconds() - start, waited = frame_waits.spent - waited_before;
        if (finished) note_events_cost(took > waited ? took - waited : 0, count);
        // Input handled: a later stop is no longer the load's.
        if (finished) load_again_at = 0;
    }
    // The list lives in this frame's temporary memory; nothing may read it later.
    custom_layer.events = nullptr;
    custom_layer.event_count = 0;
    spin_unlock(&custom_layer.execution_lock);
    spin_unlock(&custom_layer.sources_lock);
}

// What the shell tests share: scratch directories, the log's text since a mark, and
// waiting for something another thread or process does.
#pragma once

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/foundation.h"
#include "shell/shell.h"
#include "ui/ui_state.h"
#include "tests/scratch.h"
#include "tests/test_files.h"
#include "tests/waiting.h"

inline std::string make_scratch_directory() { return make_test_directory("shell"); }

inline void remove_scratch_directory(const std::string& path) {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

// The log's in-memory text from a mark taken with log_mark() on.
inline u64 log_mark() { return __global_log.used; }
inline std::string log_since(u64 mark) {
    if (!__global_log.memory || __global_log.used < mark) return "";
    return std::string((char*)__global_log.memory + mark, __global_log.used - mark);
}

template <typename F>
bool wait_until(F condition, double seconds = TEST_DEADLINE_SECONDS) {
    return wait_for_condition(condition, seconds, 5000);
}

// Until the update client's threads are done and gone: one still exiting when the test
// program ends frees the TLS library's state for itself as the library's exit handler does.
inline bool wait_for_update_client_threads() {
    if (!wait_until([] { return !update_client_threads_running(); })) return false;
    join_ended_update_client_threads();
    return true;
}

// No tabs, no queued commands, no file with the keyboard: the state before the first frame.
// The files of the old tabs and of queued tabs are closed.
inline void reset_tabs_and_commands() {
    for (u32 i = 0; i < tabs.count; i++) {
        Tab* tab = get_tab(i);
        if (tab->kind == TAB_FILE && tab->file) close_file(tab->file);
    }
    for (u32 i = 0; i < editor_commands.count; i++) {
        Editor_Command* command = (Editor_Command*)editor_commands.data + i;
        if (command->command_kind == COMMAND_ADD_TAB && command->payload) close_file((Editor_File*)command->payload);
    }
    dynamic_array_free(&tabs);
    init_tabs();
    dynamic_array_free(&editor_commands);
    init_editor_commands();
    current_file = nullptr;
    global_editor_context = CONTEXT_FILE;
    global_flags = SHOULD_RUN;
}

//~ Whole frames of the editor without a window

// The renderer's frame state, declared as ui/renderer.h declares it: that header's font
// record clashes with the X11 headers the X tests include first.
void prepare_frame();
extern Dynamic_Array renderer_quad_instances;
extern Dynamic_Array renderer_scissors;

// Input events as the window queues them, for run_editor_frame. A button event made with a
// place carries it, as one made after the pointer moved there does.
inline Window_Event key_down_event(u32 key, u8 modifiers = 0) {
    Window_Event e = {};
    e.kind = WINDOW_EVENT_KEY_DOWN;
    e.code = key;
    e.modifiers = modifiers;
    return e;
}
inline Window_Event character_event(u32 code, u8 modifiers = 0) {
    Window_Event e = {};
    e.kind = WINDOW_EVENT_CHARACTER;
    e.code = code;
    e.modifiers = modifiers;
    return e;
}
inline Window_Event button_event(u32 buttons, u8 modifiers = 0) {
    Window_Event e = {};
    e.kind = WINDOW_EVENT_MOUSE_BUTTON;
    e.buttons = buttons;
    e.modifiers = modifiers;
    return e;
}
inline Window_Event button_event_at(u32 buttons, v2 at, u8 modifiers = 0) {
    Window_Event e = button_event(buttons, modifiers);
    e.has_pointer = 1;
    e.pointer_x = at.x;
    e.pointer_y = at.y;
    return e;
}
// A press at a place at the window system's time (milliseconds), as the X server stamps it.
inline Window_Event press_event_at(v2 at, u32 time, u8 modifiers = 0) {
    Window_Event e = button_event_at(MOUSE_LEFT_PRESS, at, modifiers);
    e.time = time;
    return e;
}
inline Window_Event pointer_move_event(v2 to) {
    Window_Event e = {};
    e.kind = WINDOW_EVENT_POINTER_MOVE;
    e.has_pointer = 1;
    e.pointer_x = to.x;
    e.pointer_y = to.y;
    return e;
}
inline Window_Event scroll_event(f32 notches) {
    Window_Event e = {};
    e.kind = WINDOW_EVENT_SCROLL;
    e.scroll = notches * SCROLL_AMOUNT_PER_NOTCH;
    return e;
}
inline Window_Event resize_event(u32 width, u32 height) {
    Window_Event e = {};
    e.kind = WINDOW_EVENT_WINDOW_CHANGE;
    e.changes = WINDOW_RESIZED;
    e.width = (u16)width;
    e.height = (u16)height;
    return e;
}

// One iteration of the main loop, as it runs with a window: the input the last frame left
// waiting first, then the new input in queue order (what the queue refuses is lost, as
// there), the pointer at mouse before them, the frame's share of the input taken (a resize
// in it applied), the whole frame drawn in an area of the size given, the last iteration
// 16 ms long (what animates moves on as on a 60 Hz screen). False when the queue refused an
// event.
inline bool run_editor_frame(v2 mouse, const std::vector<Window_Event>& input, v2 size = v2{800, 600}) {
    delta_time = 16.0f;
    tmp_reset();
    window_start_events(&window);
    bool all_queued = true;
    for (const Window_Event& e : input) {
        Window_Event* queued = e.kind == WINDOW_EVENT_WINDOW_CHANGE ? nullptr
                                                                    : window_push_input_event(&window, e.kind, e.code, e.modifiers);
        if (e.kind == WINDOW_EVENT_WINDOW_CHANGE && window.event_count < WINDOW_EVENT_CAPACITY) {
            queued = &window.events[window.event_count++];
            *queued = e;
        }
        if (!queued) {
            all_queued = false;
            continue;
        }
        *queued = e;
    }
    ui_begin_frame_with_mouse(mouse);
    take_frame_input();
    prepare_frame();
    draw_and_update_editor(v2{0, 0}, size);
    ui_end_frame();
    return all_queued;
}

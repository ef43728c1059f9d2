// The input rule, in one place: the frame takes its share of the window's queue, hands the
// keys to the layer one run each, lets the widgets take one pointer event as they draw, and
// holds or drops what must not act on a screen the user did not see.
//
// Every kind of window event, and what one frame does with it:
//   key down, key up, character  a run of the layer's #events each, in queue order, before
//                                the widgets draw; they share a frame with the keys around
//                                them up to the next pointer event (update_editor). The
//                                current text follows its cursor after each run.
//   pointer move                 ends the frame's share: the widgets draw with the pointer
//                                there (hover, a close icon armed, a drag followed). Moves in
//                                a row are one (window.cpp), still a move where they end
//                                where they began; a press right after them joins them, as
//                                it is made where they ended.
//   press (left, right, middle)  ends the frame's share, with its release when that comes
//                                right after it (a click); a left press runs in the layer in
//                                its turn, then the tab bar, the lister or the view takes it
//                                as it draws. Keys after it wait for the next frame.
//   release                      a share of its own (unless its press is right before it):
//                                the drag has reached the release's place in the frames
//                                before, and ends there now.
//   double click                 no event of the window's: made here when the frame takes a
//                                left press that pairs with the one taken before on the
//                                same screen, by the window system's times (pair_frame_press).
//   wheel                        a share of its own (notches one way in a row are one), so a
//                                press before it has landed first.
//   resize                       a share of its own, applied as the frame starts: a press
//                                before it is taken on the layout it was made on.
//   close request                a share of its own: the input before it acts first.
//   focus                        acts in the callback (held modifiers let go); it carries
//                                nothing the queue reads.
//
// Held and dropped input:
//   - A run that makes a lister action wait for its list (lister_defer_until_listed, a press
//     on a list not read yet) holds everything after it, without frames, until the listing
//     or search thread wakes the loop and the panel has acted (listers/lister_wait.h).
//   - Escape among the held input cancels the action and the input before the Escape, but
//     not where the pointer went (its last move stays) nor a button let go of a press that
//     acted before the wait: those are where the user's hand is, not what they aimed blind.
//   - A press held behind a wait is dropped once the wait ends, with its release (logged);
//     so is a held press the Escape cancelled. Neither is half of a double click.
//   - Window changes among held input act at once: the screen follows the window, and the
//     presses they would move are dropped anyway. One after an Escape that cancels the wait
//     waits its turn instead: the input between the Escape and it acts on the window it was
//     made on.
//   - A press that waited for its list is given again on its row (ahead of what was held),
//     or dropped and logged when its row is no longer on screen.
//
// Every wait, and its bound:
//   - Held input: no wait on the main thread; bounded by the queue (WINDOW_EVENT_CAPACITY).
//     Held input that fills it cancels the action and is dropped, logged with its count.
//   - Input the queue refuses for want of room (a burst faster than the runs): logged with
//     the count at the next frame.
//   - A layer routine after a choice in the same call awaits the list or the hits
//     (lister_finish_waiting_action), and a paste awaits the clipboard's owner
//     (editor/clipboard.cpp): together at most the frame's 2 seconds
//     (foundation/frame_waits.h), ended at once by a stop signal or a close of the window.
//     A choice not done by then waits as a key's does, its input held as above.

#include "shell/input_order.h"
#include "compiler/core/compiler_core.h"
#include "editor/editor.h"
#include "editor/editor_state.h"
#include "editor/tabs.h"
#include "listers/file_lister.h"
#include "listers/lister_wait.h"
#include "listers/search.h"
#include "shell/layer_calls.h"
#include "shell/tab_bar.h"
#include "ui/ui.h"

#include <GLFW/glfw3.h>

//~ Kinds of events

static b8 is_button_press(Window_Event* e) {
    return e->kind == WINDOW_EVENT_MOUSE_BUTTON && (e->buttons & (MOUSE_LEFT_PRESS | MOUSE_RIGHT_PRESS | MOUSE_MIDDLE_PRESS));
}

static b8 is_button_release(Window_Event* e) {
    return e->kind == WINDOW_EVENT_MOUSE_BUTTON && (e->buttons & (MOUSE_LEFT_RELEASE | MOUSE_RIGHT_RELEASE | MOUSE_MIDDLE_RELEASE));
}

static b8 is_pointer_event(Window_Event* e) {
    return e->kind == WINDOW_EVENT_MOUSE_BUTTON || e->kind == WINDOW_EVENT_SCROLL || e->kind == WINDOW_EVENT_POINTER_MOVE;
}

// A press given again (it waited for its list) reached the layer when it was made.
static b8 reaches_layer(Window_Event* e) {
    if (e->kind == WINDOW_EVENT_CHARACTER || e->kind == WINDOW_EVENT_KEY_DOWN || e->kind == WINDOW_EVENT_KEY_UP) return true;
    return e->kind == WINDOW_EVENT_MOUSE_BUTTON && (e->buttons & MOUSE_LEFT_PRESS) && !e->replayed;
}

u32 make_custom_layer_events(Window_Event* events, u32 count, Custom_Layer_Event* out) {
    u32 made = 0;
    for (u32 i = 0; i < count; i++) {
        Window_Event* e = &events[i];
        if (!reaches_layer(e)) continue;
        Custom_Layer_Event entry = {};
        if (e->kind == WINDOW_EVENT_MOUSE_BUTTON) {
            entry.kind = LAYER_EVENT_LEFT_PRESS;
        } else {
            entry.kind = e->kind;
            entry.code = e->code;
        }
        entry.modifiers = e->modifiers & (MODIFIER_CONTROL | MODIFIER_ALT | MODIFIER_SHIFT);
        out[made++] = entry;
    }
    return made;
}

//~ What the screen shows

// A mark of what lies under the pointer: the tabs and the one shown, the lister and its
// list, the reports, the shown file and its scroll. A press that changes it, or anything
// between two presses that does, keeps them from making a double click.
static u64 mark_screen() {
    u64 mark = 14695981039346656037ull;
    auto mix = [&mark](u64 value) { mark = (mark ^ value) * 1099511628211ull; };
    Tab* tab = get_current_tab();
    mix(tabs.count);
    mix(tab ? tab->id : 0xFFFFFFFFu);
    mix(global_editor_context);
    u64 flags = atomic_load_u64(&global_flags);
    mix(flags & (SHOW_FILE_LISTER | SHOW_SEARCH_LISTER));
    mix((u64)(uintptr_t)current_file);
    if (flags & SHOW_FILE_LISTER) {
        mix(global_file_lister.directory.count);
        mix(global_file_lister.shown_generation);
    }
    if (flags & SHOW_SEARCH_LISTER) mix(global_search_lister.mode);
    mix(compile_errors.count);
    Editor_File* shown = tab && tab->kind == TAB_FILE ? tab->file : nullptr;
    if (shown) {
        u32 scroll;
        __builtin_memcpy(&scroll, &shown->scroll_y, sizeof(scroll));
        mix(scroll);
    }
    return mark;
}

//~ Input held behind a lister's wait

// How many events at the front of the kept queue are held behind a waiting lister action:
// the input that came while the user could not see what it would reach.
static u32 input_held_behind_wait;

// Whether this UI frame cut its share already: the main loop does it before it reads the
// frame's size; a frame begun elsewhere (tests, demos) has the frame driver do it, and a
// frame driver run without a UI frame of its own (tests) cuts a share each time.
static b8 frame_input_taken;
static u64 frame_input_taken_in;

// The frame's left press once the runs are done, and the screen it was made on.
static b8 frame_press_taken;
static Window_Event frame_press;
static u64 frame_press_screen;

static void apply_window_change(Window_Event* e) {
    if (e->changes & WINDOW_RESIZED) resize_render_target(e->width, e->height);
    else if (e->changes & WINDOW_CLOSE_REQUESTED) atomic_and_u64(&global_flags, ~(u64)SHOULD_RUN);
}

// The kept events [0, end) go (only the presses among them where presses_only), each press
// with its release wherever that stands, so that no half of a click is left to act. Where
// the pointer went (the last move among them) and a button let go of a press that acted
// stay: the user cancelled what they aimed at, not where their hand is. How many presses
// went.
static u32 drop_held_input(u32 end, b8 presses_only) {
    u32 moves = 0;
    for (u32 i = 0; i < end && i < window.kept_event_count; i++) moves += window.kept_events[i].kind == WINDOW_EVENT_POINTER_MOVE;
    u32 presses = 0, releases_owed = 0;
    for (u32 i = 0; i < window.kept_event_count && (i < end || releases_owed);) {
        Window_Event* e = &window.kept_events[i];
        b8 press = is_button_press(e) || (e->kind == WINDOW_EVENT_MOUSE_BUTTON && e->buttons == MOUSE_DOUBLE_CLICK);
        b8 owed_release = is_button_release(e) && releases_owed;
        b8 last_move = e->kind == WINDOW_EVENT_POINTER_MOVE && i < end && --moves == 0;
        b8 hand = last_move || (is_button_release(e) && !releases_owed);
        b8 drop = i < end ? (!presses_only && !hand) || press || owed_release : owed_release;
        if (!drop) {
            i++;
            continue;
        }
        if (is_button_press(e)) presses++, releases_owed++;
        else if (owed_release) releases_owed--;
        drop_kept_input(&window, i, i + 1);
        if (end > i) end--;
    }
    if (presses) forget_left_press();
    return presses;
}

// The window changes among the kept events [0, end) act now and leave the queue: the
// screen follows the window while input is held. How many went.
static u32 apply_held_window_changes(u32 end) {
    u32 applied = 0;
    for (u32 i = 0; i < end - applied && i < window.kept_event_count;) {
        if (window.kept_events[i].kind != WINDOW_EVENT_WINDOW_CHANGE) {
            i++;
            continue;
        }
        apply_window_change(&window.kept_events[i]);
        drop_kept_input(&window, i, i + 1);
        applied++;
    }
    return applied;
}

// Once the waiting action has acted (or gone with its lister), the presses held behind it
// go: they aimed at a screen that is gone. The rest runs from the next frame on.
static void drop_presses_held_behind_wait() {
    if (!input_held_behind_wait || lister_action_waits()) return;
    u32 held = input_held_behind_wait;
    input_held_behind_wait = 0;
    u32 presses = drop_held_input(held, true);
    if (presses) {
        add_log(nullptr, LOG_INFO,
                "%u click%s given while a lister waited for its list %s dropped: the screen %s made on is gone.", presses,
                presses == 1 ? "" : "s", presses == 1 ? "was" : "were", presses == 1 ? "it was" : "they were");
    }
    ui_do_not_stop_after_current_frame();
}

// While a lister action waits, everything queued is held: the window changes act at once,
// an Escape cancels the action and what came before it, a queue full of held input cancels
// everything (logged). True while the input stays held: the frame takes none of it.
static b8 hold_input_behind_wait() {
    if (!lister_action_waits() && !input_held_behind_wait) return false;
    b8 full = window_input_is_full(&window);
    keep_input_from(&window, 0);
    if (!lister_action_waits()) {
        // A wait that ended between frames drops its presses as one that ends in a frame.
        drop_presses_held_behind_wait();
        window_start_events(&window);
        return false;
    }
    u32 escape = 0;
    while (escape < window.kept_event_count && !(window.kept_events[escape].kind == WINDOW_EVENT_KEY_DOWN &&
                                                 window.kept_events[escape].code == GLFW_KEY_ESCAPE)) {
        escape++;
    }
    // Window changes the held input stays behind act at once; one after an Escape waits its
    // turn, as the input between the Escape and it was made on the window as it stood.
    escape -= apply_held_window_changes(escape);
    if (escape < window.kept_event_count) {
        // The user cancelled what they typed blind; the Escape and what came after it run.
        lister_drop_waiting_action();
        drop_held_input(escape, false);
        input_held_behind_wait = 0;
        window_start_events(&window);
        return false;
    }
    if (full) {
        add_log(nullptr, LOG_INFO,
                "The input held while a lister waited for its list filled the queue: the lister's action and the "
                "%u events held behind it were dropped.",
                (u32)window.kept_event_count);
        lister_drop_waiting_action();
        drop_held_input(window.kept_event_count, false);
        input_held_behind_wait = 0;
        return true;
    }
    input_held_behind_wait = window.kept_event_count;
    return true;
}

//~ The frame's share

// The end of a press's group: its release when that comes right after it.
static u32 end_of_press(u32 press) {
    Window_Event* p = &window.events[press];
    u32 next = press + 1;
    if (next >= window.event_count) return next;
    Window_Event* e = &window.events[next];
    u32 release = p->buttons == MOUSE_LEFT_PRESS ? MOUSE_LEFT_RELEASE : p->buttons == MOUSE_RIGHT_PRESS ? MOUSE_RIGHT_RELEASE
                                                                                                      : MOUSE_MIDDLE_RELEASE;
    return e->kind == WINDOW_EVENT_MOUSE_BUTTON && e->buttons == release ? next + 1 : next;
}

// Where the frame's share ends: after the first pointer event (with the moves right before
// a press, and a press's release right after it), or before a window change that is not
// first, or after one that is.
static u32 find_share_end() {
    u32 count = window.event_count;
    for (u32 i = 0; i < count; i++) {
        Window_Event* e = &window.events[i];
        if (e->kind == WINDOW_EVENT_WINDOW_CHANGE) return i == 0 ? 1 : i;
        if (!is_pointer_event(e)) continue;
        if (e->kind == WINDOW_EVENT_POINTER_MOVE) {
            u32 j = i + 1;
            while (j < count && window.events[j].kind == WINDOW_EVENT_POINTER_MOVE) j++;
            return j < count && is_button_press(&window.events[j]) ? end_of_press(j) : j;
        }
        if (is_button_press(e)) return end_of_press(i);
        if (e->kind == WINDOW_EVENT_SCROLL) {
            u32 j = i + 1;
            while (j < count && window.events[j].kind == WINDOW_EVENT_SCROLL && (window.events[j].scroll < 0) == (e->scroll < 0)) j++;
            return j;
        }
        return i + 1;
    }
    return count;
}

static void note_dropped_input() {
    if (!window.dropped_input) return;
    add_log(nullptr, LOG_INFO, "The input queue was full: %u input events were dropped.", window.dropped_input);
    window.dropped_input = 0;
}

void take_frame_input() {
    if (frame_input_taken && frame_input_taken_in == ui_frames_begun) return;
    frame_input_taken = true;
    frame_input_taken_in = ui_frames_begun;
    frame_press_taken = false;
    note_dropped_input();
    if (hold_input_behind_wait()) {
        // Nothing of it lends the frame its place or its button.
        ui_keep_events_until_woken(0);
        return;
    }
    u32 end = find_share_end();
    ui_keep_events_for_next_frame(end);
    if (window.event_count > 0 && window.events[0].kind == WINDOW_EVENT_WINDOW_CHANGE) apply_window_change(&window.events[0]);
    note_dropped_input();
}

//~ The runs

void update_editor() {
    take_frame_input();
    frame_input_taken = false;
    u32 count = window.event_count;
    if (!count) return;
    Custom_Layer_Event* events =
        (Custom_Layer_Event*)tmp_allocate_aligned(sizeof(Custom_Layer_Event) * count, alignof(Custom_Layer_Event));
    // Keys ask for no further frame: everything they change is drawn after this, in this
    // frame, and what they leave as it was draws nothing new.
    u32 made = events ? make_custom_layer_events(window.events, count, events) : 0;
    u32 handed = count_events_for_one_run(made);
    // Each input has a run of its own, so that one that makes the input after it wait (a
    // lister's choice on a list not read yet, whichever key or routine made it) holds that
    // input back.
    u32 ran = 0, at = 0;
    for (; at < count; at++) {
        Window_Event* e = &window.events[at];
        if (!reaches_layer(e)) continue;
        if (ran == handed) break;
        // A press in the last frame moved the cursor as that frame drew: the text follows
        // it before the first key acts, as the draw of a frame between them would have.
        if (ran == 0) follow_cursor_of_current_text();
        run_events_block(events + ran, 1);
        ran++;
        // The text follows its cursor after each input, as it would in a frame of its own:
        // the next key or press finds it scrolled as that frame would have left it.
        follow_cursor_of_current_text();
        if (lister_action_waits()) {
            ui_keep_events_until_woken(at + 1);
            input_held_behind_wait = window.kept_event_count;
            return;
        }
    }
    if (at < count) ui_keep_events_for_next_frame(at);
}

//~ The pointer event

void pair_frame_press() {
    frame_press_screen = mark_screen();
    frame_press_taken = pair_frame_left_press(&window, frame_press_screen, &frame_press);
}

// A waiting press whose list is in, given again on its row with its release ahead of the
// input held behind it: the next frame lands it on the list now shown.
static void give_waiting_press_again() {
    v2 place;
    if (!lister_take_press_to_give_again(&place)) return;
    Window_Event click[2] = {};
    for (u32 i = 0; i < 2; i++) {
        click[i].kind = WINDOW_EVENT_MOUSE_BUTTON;
        click[i].buttons = i == 0 ? MOUSE_LEFT_PRESS : MOUSE_LEFT_RELEASE;
        click[i].has_pointer = 1;
        click[i].replayed = 1;
        click[i].pointer_x = place.x;
        click[i].pointer_y = place.y;
    }
    if (!put_input_back_at_front(&window, click, 2)) {
        add_log(nullptr, LOG_INFO, "A click on a list that was still being read was dropped: the input queue was full.");
        return;
    }
    ui_do_not_stop_after_current_frame();
}

void end_frame_input() {
    if (frame_press_taken) {
        // A press whose action changed what lies under the pointer is no half of a double
        // click: the second press would fall on something else.
        u64 now = mark_screen();
        if (now == frame_press_screen) remember_left_press(&frame_press, now);
        else forget_left_press();
    }
    frame_press_taken = false;
    drop_presses_held_behind_wait();
    give_waiting_press_again();
}

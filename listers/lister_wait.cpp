// Waiting for the list of the query typed: an action (a choice, a step of the selection)
// or a press given on a list older than the query is kept and acts once a frame has drawn
// the query's list. The shell holds the input after it meanwhile (shell/input_order.cpp).

#include "listers/lister_wait.h"
#include "listers/lister_actions.h"
#include "listers/search.h"
#include "editor/editor_state.h"
#include "foundation/frame_waits.h"
#include "ui/ui_state.h"

static b8 file_list_is_behind_the_input() {
    File_Lister* lister = &global_file_lister;
    File_Lister_List* list = file_lister_get_published_list();
    return !file_lister_input_is_listed() || list->listing != lister->listings_started ||
           list->generation != lister->shown_generation;
}

// A search of the query typed that is not done yet: its hits (a line to go to is one) may
// not be in, and a choice now would act on whatever had come.
static b8 search_hits_are_behind_the_input() {
    Search_Lister* s = &global_search_lister;
    return s->query_hash != MeowHash(s->query_input.text.count, s->query_input.text.data).low ||
           !__atomic_load_n(&s->complete, __ATOMIC_ACQUIRE);
}

// The shown lister whose list is older than its input: its waiting action and whether a
// frame has drawn it since. False where the list shown is the input's.
static b8 find_lister_behind_the_input(u8** pending, u8** seen) {
    if (!(global_editor_context & CONTEXT_LISTER)) return false;
    u64 flags = __atomic_load_n(&global_flags, __ATOMIC_ACQUIRE);
    if ((flags & SHOW_FILE_LISTER) && file_list_is_behind_the_input()) {
        *pending = &global_file_lister.pending_action;
        *seen = &global_file_lister.pending_seen;
        return true;
    }
    if (!(flags & SHOW_FILE_LISTER) && (flags & SHOW_SEARCH_LISTER) && search_hits_are_behind_the_input()) {
        *pending = &global_search_lister.pending_action;
        *seen = &global_search_lister.pending_seen;
        return true;
    }
    return false;
}

static void keep_waiting_action(u8* pending, u8* seen, u8 action) {
    *pending = action;
    *seen = 0;
    ui_flags |= UI_KEEP_RUNNING;
}

b8 lister_defer_until_listed(u8 action) {
    u8 *pending, *seen;
    if (!find_lister_behind_the_input(&pending, &seen)) return false;
    keep_waiting_action(pending, seen, action);
    return true;
}

// A press waiting for its list: the row it was made on, in the band of the lister it was
// made on, or its place in the panel's right or bottom margin, and whether that list is in.
static f32 waiting_press_rows_down;
static f32 waiting_press_across;
static f32 waiting_press_from_right;   // set in the right margin: from the panel's right edge
static f32 waiting_press_from_bottom;  // set in the bottom margin: from the panel's bottom
static b8 waiting_press_right_margin, waiting_press_bottom_margin;
static u64 waiting_press_lister;  // SHOW_FILE_LISTER or SHOW_SEARCH_LISTER
static b8 press_to_give_again;

b8 lister_defer_press_on_list(v2 place, Lister_Panel_Layout* rows) {
    if (global_file_lister.pending_action || global_search_lister.pending_action) return false;
    if (!(rows->row > 0)) return false;
    u8 *pending, *seen;
    // The press is taken only where it waits: a press left goes on to what else is there.
    if (!find_lister_behind_the_input(&pending, &seen) || !ui_consume_left_click()) return false;
    keep_waiting_action(pending, seen, LISTER_PENDING_PRESS);
    waiting_press_right_margin = place.x >= rows->list_right;
    waiting_press_bottom_margin = place.y >= rows->list_bottom;
    waiting_press_rows_down = (place.y - rows->list_top) / rows->row;
    waiting_press_across = place.x - rows->list_left;
    waiting_press_from_right = place.x - (rows->left + rows->width);
    waiting_press_from_bottom = place.y - (rows->top + rows->height);
    waiting_press_lister = pending == &global_file_lister.pending_action ? SHOW_FILE_LISTER : SHOW_SEARCH_LISTER;
    press_to_give_again = false;
    return true;
}

b8 lister_take_press_to_give_again(v2* place) {
    if (!press_to_give_again) return false;
    press_to_give_again = false;
    if (!(__atomic_load_n(&global_flags, __ATOMIC_ACQUIRE) & waiting_press_lister)) return false;
    Lister_Panel_Layout rows = waiting_press_lister == SHOW_FILE_LISTER ? get_file_lister_layout(FILE_LISTER_MAX_ITEMS)
                                                                        : get_search_lister_layout(SEARCH_MAX_HITS);
    // A margin is no row: it stays at its edge of the panel as the window lays it out now.
    f32 y = waiting_press_bottom_margin ? rows.top + rows.height + waiting_press_from_bottom
                                        : rows.list_top + waiting_press_rows_down * rows.row;
    f32 x = waiting_press_right_margin ? rows.left + rows.width + waiting_press_from_right
                                       : rows.list_left + waiting_press_across;
    if (!waiting_press_right_margin && x > rows.list_right - 1) x = rows.list_right - 1;
    if (!waiting_press_bottom_margin && !(y >= rows.list_top && y < rows.list_bottom)) {
        add_log(nullptr, LOG_INFO, "A click on a list that was still being read was dropped: the window changed while "
                                   "it waited, and its row is no longer on screen.");
        return false;
    }
    *place = v2{x, y};
    return true;
}

void lister_drop_waiting_action() {
    press_to_give_again = false;
    if (!global_file_lister.pending_action && !global_search_lister.pending_action) return;
    // What is held behind it is the frame driver's to drop or to let go on.
    global_file_lister.pending_action = LISTER_NOTHING_PENDING;
    global_search_lister.pending_action = LISTER_NOTHING_PENDING;
    ui_flags |= UI_KEEP_RUNNING;
}

b8 lister_action_waits() {
    u64 flags = __atomic_load_n(&global_flags, __ATOMIC_ACQUIRE);
    if (global_file_lister.pending_action && (global_editor_context & CONTEXT_FILE_LISTER) && (flags & SHOW_FILE_LISTER)) {
        return true;
    }
    return global_search_lister.pending_action && (global_editor_context & CONTEXT_SEARCH_LISTER) &&
           (flags & SHOW_SEARCH_LISTER);
}

static void perform_lister_action(u8 action) {
    if (action == LISTER_PENDING_PRESS) {
        press_to_give_again = true;
        ui_do_not_stop_after_current_frame();
        return;
    }
    if (action == LISTER_PENDING_SELECT) lister_select_item();
    else if (action == LISTER_PENDING_NEXT) lister_go_to_next_item();
    else if (action == LISTER_PENDING_PREVIOUS) lister_go_to_previous_item();
}

void lister_act_on_list_in(u8* pending_action, u8* pending_seen, b8 list_is_in) {
    if (!*pending_action) return;
    if (!*pending_seen) {
        *pending_seen = 1;
        ui_do_not_stop_after_current_frame();  // the list may be in already: nothing else would wake the loop
        return;
    }
    if (!list_is_in) return;
    u8 action = *pending_action;
    *pending_action = LISTER_NOTHING_PENDING;
    perform_lister_action(action);
}

// Whether the shown lister's list or hits are in, as the panel takes them; the action then
// acts. An ended listing that left no list of the query makes it act on nothing.
static void act_if_list_is_in() {
    u64 flags = __atomic_load_n(&global_flags, __ATOMIC_ACQUIRE);
    if (flags & SHOW_FILE_LISTER) {
        File_Lister* lister = &global_file_lister;
        maybe_update_file_lister();
        // Read before the list: one published as the listing ended is taken now.
        b8 ended = lister->key_hash != 0 && !file_lister_is_busy();
        if (file_lister_take_published_list()) {
            lister->pending_seen = 1;
            lister_act_on_list_in(&lister->pending_action, &lister->pending_seen, true);
        } else if (ended) {
            lister->pending_action = LISTER_NOTHING_PENDING;
        }
        return;
    }
    Search_Lister* s = &global_search_lister;
    search_lister_follow_query();
    if (!search_hits_are_behind_the_input() && __atomic_load_n(&s->complete, __ATOMIC_ACQUIRE)) {
        s->pending_seen = 1;
        lister_act_on_list_in(&s->pending_action, &s->pending_seen, true);
    }
}

b8 lister_finish_waiting_action() {
    if (!lister_action_waits()) return true;
    act_if_list_is_in();
    Frame_Wait wait;
    if (!lister_action_waits() || !begin_frame_wait(&wait, ~0ull)) return !lister_action_waits();
    while (frame_wait_goes_on(&wait)) {
        frame_wait_nap(&wait, -1, 1);
        act_if_list_is_in();
        if (!lister_action_waits()) break;
    }
    end_frame_wait(&wait);
    return !lister_action_waits();
}

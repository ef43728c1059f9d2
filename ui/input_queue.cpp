// Moving events of the window's queue between the frame and the next, and the memory of the
// last left press taken. The shell decides what moves where.

#include "ui/input_queue.h"

#include <math.h>
#include <string.h>

//~ The queue

void keep_input_from(Window_State* w, u32 index) {
    // Moves the frame's events from index on to the front of kept_events, ahead of those kept
    // before, and leaves the earlier ones in the frame; an index at or past the end changes
    // nothing.
    if (index >= w->event_count) return;
    u32 count = w->event_count - index;
    u32 kept = w->kept_event_count;
    // The newest kept input goes when both do not fit: the frame's own came first.
    if (count > WINDOW_EVENT_CAPACITY) {
        w->dropped_input += count - WINDOW_EVENT_CAPACITY;
        count = WINDOW_EVENT_CAPACITY;
    }
    // Were the capacity 64, with 10 moved and 60 kept, kept becomes 54 and 6 are counted as
    // dropped, taken from the tail because only the first kept events are shifted.
    if (kept > WINDOW_EVENT_CAPACITY - count) {
        w->dropped_input += kept - (WINDOW_EVENT_CAPACITY - count);
        kept = WINDOW_EVENT_CAPACITY - count;
    }
    // The kept events are shifted up first, with memmove because the two ranges overlap, so that
    // the copy into the front overwrites nothing still needed.
    memmove(w->kept_events + count, w->kept_events, kept * sizeof(Window_Event));
    memcpy(w->kept_events, w->events + index, count * sizeof(Window_Event));
    w->kept_event_count = (u16)(kept + count);
    // The frame's queue ends at index, so moved events are not handled twice.
    w->event_count = (u16)index;
}

// Drops kept events in first up to end, with end clamped to the kept count; an empty or reversed
// range does nothing.
void drop_kept_input(Window_State* w, u32 first, u32 end) {
    if (end > w->kept_event_count) end = w->kept_event_count;
    if (first >= end) return;
    memmove(w->kept_events + first, w->kept_events + end, (w->kept_event_count - end) * sizeof(Window_Event));
    w->kept_event_count = (u16)(w->kept_event_count - (end - first));
}

// All or nothing: when the events do not fit beside those kept, it returns false and changes
// nothing.
b8 put_input_back_at_front(Window_State* w, const Window_Event* events, u32 count) {
    if (count > (u32)WINDOW_EVENT_CAPACITY - w->kept_event_count) return false;
    memmove(w->kept_events + count, w->kept_events, w->kept_event_count * sizeof(Window_Event));
    memcpy(w->kept_events, events, count * sizeof(Window_Event));
    w->kept_event_count = (u16)(w->kept_event_count + count);
    return true;
}

// An index equal to event_count appends; past it, or with the queue full, it returns false.
b8 insert_frame_input(Window_State* w, u32 index, const Window_Event* e) {
    if (w->event_count >= WINDOW_EVENT_CAPACITY || index > w->event_count) return false;
    memmove(w->events + index + 1, w->events + index, (w->event_count - index) * sizeof(Window_Event));
    w->events[index] = *e;
    w->event_count++;
    return true;
}

//~ The double-click memory

struct Remembered_Press {
    b8 known;
    b8 has_pointer;
    f32 x;
    f32 y;
    u32 time;
    u64 screen;
};

static Remembered_Press last_left_press;

void remember_left_press(const Window_Event* press, u64 screen) {
    last_left_press.known = true;
    last_left_press.has_pointer = press->has_pointer;
    last_left_press.x = press->pointer_x;
    last_left_press.y = press->pointer_y;
    last_left_press.time = press->time;
    last_left_press.screen = screen;
}

void forget_left_press() { last_left_press.known = false; }

b8 left_press_makes_double_click(const Window_Event* press, u64 screen) {
    Remembered_Press* last = &last_left_press;
    // A time of zero counts as unknown, so such a press never pairs.
    if (!last->known || last->screen != screen || !last->time || !press->time) return false;
    // The window system's clock wraps: the difference is taken modulo 2^32.
    if (press->time - last->time >= DOUBLE_CLICK_MILLISECONDS) return false;
    // Without a pointer position on either press, time alone decides.
    if (!press->has_pointer || !last->has_pointer) return true;
    return fabsf(press->pointer_x - last->x) <= DOUBLE_CLICK_PIXELS && fabsf(press->pointer_y - last->y) <= DOUBLE_CLICK_PIXELS;
}

// Only the frame's first press counts: any other button or combination forgets the remembered
// press. A left press alone is copied into taken, and a double click is inserted right after it,
// past what this loop reaches because it returns at once.
b8 pair_frame_left_press(Window_State* w, u64 screen, Window_Event* taken) {
    for (u32 i = 0; i < w->event_count; i++) {
        Window_Event* e = &w->events[i];
        if (e->kind != WINDOW_EVENT_MOUSE_BUTTON || !(e->buttons & (MOUSE_LEFT_PRESS | MOUSE_RIGHT_PRESS | MOUSE_MIDDLE_PRESS))) {
            continue;
        }
        if (e->buttons != MOUSE_LEFT_PRESS) {
            forget_left_press();
            return false;
        }
        *taken = *e;
        if (left_press_makes_double_click(e, screen)) {
            Window_Event second = *e;
            second.buttons = MOUSE_DOUBLE_CLICK;
            second.replayed = 0;
            insert_frame_input(w, i + 1, &second);
        }
        return true;
    }
    return false;
}

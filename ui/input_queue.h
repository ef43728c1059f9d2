// The window's queue as the frames take it: events kept for the next frame, a range of kept
// events dropped, events put back at the front, an event put into the frame's own, and the
// memory of the last left press a second one may make a double click with. Which events a
// frame takes, holds or drops is the shell's rule (shell/input_order.h); these only move them.
#pragma once

#include "foundation/types.h"
#include "ui/window.h"

//~ input_queue.cpp: the queue. Main thread, between the callbacks' runs.

void keep_input_from(Window_State* w, u32 index);
// The frame's events from index on wait for the next frame, in order and ahead of any the
// frame kept already (which came after them). Events that find no room are counted in
// dropped_input. Nothing when the frame holds no more than index events.

void drop_kept_input(Window_State* w, u32 first, u32 end);
// The kept events [first, end) go; those after them move up.

b8 put_input_back_at_front(Window_State* w, const Window_Event* events, u32 count);
// The events wait for the next frame ahead of every kept one. False (nothing put back) when
// the kept queue has no room for them.

b8 insert_frame_input(Window_State* w, u32 index, const Window_Event* e);
// The event goes into the frame's own events at index, those from there on move down one.
// False when the frame's queue is full.

//~ input_queue.cpp: the double-click memory

void remember_left_press(const Window_Event* press, u64 screen);
// The press a frame took, with a mark of what the screen showed once its frame was done
// (the shell's: anything that changes what lies under the pointer changes the mark).

void forget_left_press();
// The next press is no second half: the last one was dropped or changed the screen, or
// another button came between.

b8 left_press_makes_double_click(const Window_Event* press, u64 screen);
// Whether the press is the second of a double click: a remembered press whose screen mark
// is the one given, within DOUBLE_CLICK_PIXELS each way and DOUBLE_CLICK_MILLISECONDS by
// the window system's times (both known), the later not before the earlier. A press whose
// place is unknown pairs by time alone.

b8 pair_frame_left_press(Window_State* w, u64 screen, Window_Event* taken);
// The frame's first button press, before the widgets take it: a left one is copied to taken
// and, when it makes a double click with the remembered press on this screen, a
// MOUSE_DOUBLE_CLICK event follows it; a press of another button forgets the remembered
// press. True when the frame has a left press.

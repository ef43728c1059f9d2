// The input rule: which of the window's queued events a frame takes, which wait for the next
// frame, which are held behind a lister's wait and which are dropped, so that input acts in
// the order the user gave it, each event on what the events before it left and at its own
// place. The map of every kind of event is at the top of input_order.cpp.
#pragma once

#include "foundation/types.h"
#include "ui/window.h"
#include "runtime/custom_layer.h"

//~ input_order.cpp, in the order a frame calls them

void take_frame_input();
// Cuts the frame's share of the window's queue: the input held behind a lister's wait stays
// held (an Escape among it cancels the wait, a full queue cancels it, logged), and otherwise
// the share runs up to and with the first pointer event (or a window change of its own); the
// rest waits for the next frame, which comes at once. Applies the share's window changes and
// logs input the queue refused since the last frame. Once a frame (the main loop calls it
// before the frame's size is read; the frame driver calls it otherwise).

void update_editor();
// Hands the share's keys, characters and left press to the layer's #events block, one event
// a run, in order (the list lives in temporary memory for the call only). A run that makes a
// lister action wait holds the rest of the share behind it; a run is handed no more events
// than count_events_for_one_run allows, and the rest waits for the next frame.

void pair_frame_press();
// Before the widgets take the share's pointer event: a left press is made the second of a
// double click (a MOUSE_DOUBLE_CLICK event after it) when the press taken before it pairs
// with it on the screen shown now (ui/input_queue.h).

void end_frame_input();
// After the widgets: the press taken is remembered for a double click unless it changed the
// screen; the presses held behind a wait that ended are dropped; a press that waited for its
// list is given again on its row ahead of everything kept.

u32 make_custom_layer_events(Window_Event* events, u32 count, Custom_Layer_Event* out);
// The layer's events for the window's queue, in order: characters, key downs and key ups
// as they are, a left press as kind 8 with code 0 (not a press given again), nothing for any
// other event; modifiers cut to control, alt and shift. Returns how many entries it wrote
// (at most count).

// The one bound that every wait of a frame on another program or thread draws on (a paste
// waiting for the clipboard's owner, a layer routine waiting for a list or its hits), so
// waits that follow one another never hold the editor longer together than one may. It
// lives here, below every waiter; the frame driver starts it anew as each frame begins.
#pragma once

#include "foundation/types.h"

// The longest one frame waits for other programs and threads, all its waits together.
#define FRAME_WAIT_MILLISECONDS 2000u

struct Frame_Waits {
    u64 bound;   // microseconds a frame may wait in all: FRAME_WAIT_MILLISECONDS; tests change it
    u64 spent;   // microseconds the frame has waited so far
    // Filled at start-up by the subsystems above (null: nothing to ask or to do).
    b8 (*editor_closes)();        // the shell's: a stop signal came or the window was closed
    void (*pause_layer_clock)();  // the runtime's: a wait is no part of the layer's time
    void (*resume_layer_clock)();
};

extern Frame_Waits frame_waits;

struct Frame_Wait {
    u64 started;   // monotonic microseconds
    u64 deadline;
};

//~ frame_waits.cpp. Main thread.

void start_frame_waits();
// As a frame begins: its waits have the whole bound again.

b8 editor_is_closing();
// A stop signal came or the window was closed: no wait goes on.

b8 begin_frame_wait(Frame_Wait* w, u64 longest_microseconds);
// A wait of at most longest_microseconds and no longer than the frame has left. False, with
// nothing begun, when the frame has nothing left or the editor is closing.

b8 frame_wait_goes_on(Frame_Wait* w);
// Before the wait's deadline, and while the editor is not closing.

void frame_wait_nap(Frame_Wait* w, int fd, u32 longest_milliseconds);
// Waits until fd can be read (fd < 0: only sleeps), at most longest_milliseconds and not
// past the deadline. The layer's clock stands still meanwhile: of a routine that waits,
// only its naps are off the layer's time.

void end_frame_wait(Frame_Wait* w);
// The wait's whole time, from begin_frame_wait on, is taken from what the frame has left.

// The frame's shared bound on waits for other programs and threads, and the naps a wait
// is made of: only they stop the layer's clock.

#include "foundation/frame_waits.h"
#include "foundation/os_files.h"

#include <poll.h>

Frame_Waits frame_waits = {(u64)FRAME_WAIT_MILLISECONDS * 1000, 0, nullptr, nullptr, nullptr};

void start_frame_waits() { frame_waits.spent = 0; }

b8 editor_is_closing() { return frame_waits.editor_closes && frame_waits.editor_closes(); }

b8 begin_frame_wait(Frame_Wait* w, u64 longest_microseconds) {
    w->started = os_get_monotonic_microseconds();
    w->deadline = w->started;
    u64 left = frame_waits.spent < frame_waits.bound ? frame_waits.bound - frame_waits.spent : 0;
    if (left == 0 || editor_is_closing()) return false;
    w->deadline = w->started + (longest_microseconds < left ? longest_microseconds : left);
    return true;
}

b8 frame_wait_goes_on(Frame_Wait* w) { return os_get_monotonic_microseconds() < w->deadline && !editor_is_closing(); }

void frame_wait_nap(Frame_Wait* w, int fd, u32 longest_milliseconds) {
    u64 now = os_get_monotonic_microseconds();
    if (now >= w->deadline) return;
    u64 nap = (u64)longest_milliseconds * 1000;
    if (w->deadline - now < nap) nap = w->deadline - now;
    if (frame_waits.pause_layer_clock) frame_waits.pause_layer_clock();
    if (fd >= 0) {
        struct pollfd ready = {fd, POLLIN, 0};
        poll(&ready, 1, (int)((nap + 999) / 1000));
    } else {
        // The deadline's last part, below a millisecond, is slept as a whole one.
        sleep_milliseconds((u32)((nap + 999) / 1000));
    }
    if (frame_waits.resume_layer_clock) frame_waits.resume_layer_clock();
}

void end_frame_wait(Frame_Wait* w) {
    u64 now = os_get_monotonic_microseconds();
    frame_waits.spent += now > w->started ? now - w->started : 0;
}

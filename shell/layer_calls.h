// Where the shell calls into the custom layer runtime: the first load at start-up, the
// recompile the file watcher asks for, and the frame's #events block. Without a layer (none
// compiled yet, or the last one was stopped) the editor runs on its default themes and
// settings, and keys reach nothing.
#pragma once

#include "foundation/types.h"
#include "runtime/custom_layer.h"

//~ layer_calls.cpp

b8 load_custom_layer(u8 reuse);
// compile_custom_layer: with reuse 1 the image beside the executable is taken as it is when
// its sources did not change; with 0 the layer is always compiled. True when a new layer was
// installed and its #on_load block ran to its end. False after a report in compile_errors,
// with DISPLAY_COMPILE_ERRORS set: the previous layer, if any, stays installed. The caller
// holds neither of the layer's locks.

void ask_to_load_custom_layer_again();
// Sets the recompile request as the file watcher does when a source changes: the next
// frame compiles the layer and loads it. The caller holds neither of the layer's locks.

s64 get_failed_load_again_time();
// The wall-clock time (seconds since the epoch) of the last load asked for by
// ask_to_load_custom_layer_again, while no layer is loaded since: the load left none, or the
// layer it loaded stopped before an #events run ended (in its first #syntax, say, or on
// the first key). 0 while a layer is loaded, when the last load was not asked so, once the
// layer it loaded handled an event, or once the shipped layer was loaded. Main thread.

void ask_to_load_shipped_layer();
void load_shipped_layer_if_asked();
// The first asks for the shipped layer in custom.8's place; the second loads it where that
// was asked since it last looked and no layer runs: once the frame's tab bar is drawn (the
// frame of the press), or as the next frame begins. Main thread.

b8 load_shipped_layer();
// load_shipped_custom_layer, and when it was installed, the file to mend (custom.8, or
// syntax.8 where that stopped or does not compile: get_layer_file_to_mend_tmp) opened in a
// tab, or its tab made current, with the cursor on the marked text of its first report as
// a press on the report's place puts it (open_compile_error), else at its first line: it
// can be mended there with working keys. The caller holds neither of the layer's locks.

// One #events run is handed no more of the queued input than its cost per event says fits
// in this share of the block's time limit (a second of its five), and at least one event:
// a key held down in a very large file must not add up to the limit in one run.
#define EVENTS_RUN_SHARE_OF_TIME_LIMIT 5

u32 count_events_for_one_run(u32 queued);
// How many of the queued events the next #events run is handed: all of them without a
// figure for their cost (custom_layer.microseconds_per_event) or without a block to run;
// else as many as fit in the share above at that cost, at least one. Main thread.

void run_events_block(Custom_Layer_Event* events, u32 count);
// Hands the frame's events to the layer and enters the installed image's #events block,
// under the sources lock and then the execution lock; the record's list is empty again
// afterwards. A run that ends (is not stopped) updates custom_layer.microseconds_per_event.
// Nothing runs without events, without an image or without the block. The caller holds
// neither lock.

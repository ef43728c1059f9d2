// Compiling, loading and running the custom layer: the decision to reuse "custom.8b", the
// compile, the executable mapping and its rebasing, and the entry into the three blocks
// under a guard that stops a faulting or endless block without taking the editor down.
#pragma once

#include "runtime/custom_layer.h"
#include "compiler/amd64/amd64.h"
#include "compiler/bytecode/layer_image.h"
#include "compiler/pipeline/compile_pipeline.h"
#include "compiler/pipeline/layer_image_writer.h"

struct Editor_File;

//~ layer_loader.cpp

b8 compile_custom_layer(u8 reuse);
// Takes the sources lock and then the execution lock (the caller holds neither). With reuse,
// a "custom.8b" that passes every check and whose sources all keep the size and time it
// records is loaded as it is; otherwise custom.8 beside the executable is compiled and its
// image loaded: read back from "custom.8b", or from memory when it could not be written
// there (logged: the next start compiles again). The new image is rebased, its foreign-call
// slots get the dispatcher, the old mapping is released, #on_load runs and every file tab is
// marked for #syntax. True when the new layer is installed and its #on_load ran to its
// end. False when the processor cannot run compiled code, the compile failed or the new
// image could not be loaded (reported in compile_errors, DISPLAY_COMPILE_ERRORS set, the
// installed layer kept), or when #on_load was stopped (the layer is then unloaded). Either
// way the watched sources are then those the last compile read or tried to, or those of the
// reused image.

// The layer as the release ships it, beside custom.8: loaded in custom.8's place when the
// user's layer cannot run, so that custom.8 can be mended inside the editor.
#define SHIPPED_LAYER_FILENAME "custom_latest.8"

b8 load_shipped_custom_layer();
// Takes the two locks as compile_custom_layer does. Compiles SHIPPED_LAYER_FILENAME beside
// the executable as custom.8 is compiled, with the same support sources, and loads it from
// memory: "custom.8b" stays custom.8's. Where shipped_layer_leaves_out_syntax, its #load_file
// of the user's syntax.8 loads nothing (custom_layer.shipped_without_syntax set): no file is
// coloured. It runs, custom_layer.shipped set, until a compile of custom.8 installs a layer:
// custom.8 is watched with the shipped layer's sources (syntax.8 among them), so the next
// save of either asks for that compile, and a compile that fails keeps the shipped layer.
// True when it was installed and its #on_load ran to its end; the reports in compile_errors
// are then those that were there before. False after a report in compile_errors, with
// DISPLAY_COMPILE_ERRORS set: without a file it can read (the report, made once however
// often this is asked, says to mend the file with another program, after the reports that
// were there), or when its compile or load failed or its #on_load was stopped (its own
// reports).

enum Shipped_Layer_State : u8 {
    SHIPPED_LAYER_READY,
    SHIPPED_LAYER_MISSING,     // nothing at the name
    SHIPPED_LAYER_UNREADABLE,  // not a regular file, or not readable by this user
};

Shipped_Layer_State check_shipped_layer(const char** reason);
// Whether SHIPPED_LAYER_FILENAME beside the executable can be loaded; *reason says why not.

b8 shipped_layer_leaves_out_syntax();
// True when the shipped layer must run without the user's syntax.8: the last stop was in
// #syntax, or a compile report lies in syntax.8. Main thread.

enum Layer_Fault : u8 {
    LAYER_FAULT_REPORTED,  // a compile report placed in the file
    LAYER_FAULT_STOPPED,   // the stopped block is written in the file
    LAYER_FAULT_UNKNOWN,   // neither: custom.8 stands for it
};

Compile_Error* get_first_placed_report();
// The first report of compile_errors placed in a file, or null.

String get_layer_file_to_mend_tmp(u32* line, Layer_Fault* fault);
// The file to mend while no layer runs: that of the first compile report placed in a file
// (*line its line), else the source that holds the stopped block (*line 0), else custom.8.
// The path as the reports and the watched sources write it, in temporary memory.

String get_shown_layer_file_name(String path);
// The path as the user knows it: from the executable's folder on when it lies inside it
// ("syntax.8"), else whole. A view of the path.

u8* get_events_block_entry_point(u8* image);
u8* get_on_load_block_entry_point(u8* image);
u8* get_syntax_block_entry_point(u8* image);
// The block's first instruction; null when image is null or has no such block.

void unload_custom_layer();
// Releases the installed image and forgets "custom.8b" (unless the shipped layer ran, which
// has none), so it is compiled again at the next start. The watched sources stay as they
// are. Under the execution lock.

Layer_Source_View amd64_apply_relocations(u8* image);
// Rebases an image check_layer_image accepted, in place: constant and global relocations,
// the dispatcher's address into every foreign-call slot, the source names made pointers.
// Returns the view of its source table.

//~ layer_guard.cpp

// The longest a block may run, its own code and its routine calls together; of each call,
// only the first LAYER_ROUTINE_ALLOWANCE_MILLISECONDS count. A keystroke into a very large
// file spends seconds inside one routine, which alone must not stop the layer. What calls
// ran past their allowance is left out only up to LAYER_ROUTINE_EXCESS_LIMIT_MILLISECONDS
// in all: beyond, a loop of slow calls counts in full.
#define LAYER_TIME_LIMIT_MILLISECONDS 5000u
#define LAYER_ROUTINE_ALLOWANCE_MILLISECONDS 500u
#define LAYER_ROUTINE_EXCESS_LIMIT_MILLISECONDS 60000u
// The longest a single routine call may take: a routine is never stopped, so the block is
// stopped once such a call returns.
#define LAYER_ROUTINE_TIME_LIMIT_MILLISECONDS 60000u
// After a limit, how often the timer looks again for a moment when layer code runs.
#define LAYER_TIMER_RETRY_MILLISECONDS 10u

struct Layer_Runtime_Settings {
    u32 time_limit_milliseconds;          // LAYER_TIME_LIMIT_MILLISECONDS; tests shorten it
    u32 routine_time_limit_milliseconds;  // LAYER_ROUTINE_TIME_LIMIT_MILLISECONDS; likewise
    u32 routine_allowance_milliseconds;   // LAYER_ROUTINE_ALLOWANCE_MILLISECONDS; likewise
    u32 routine_excess_limit_milliseconds;  // LAYER_ROUTINE_EXCESS_LIMIT_MILLISECONDS; likewise
    b8 processor_checked;
    u8 missing_cpu_features;              // AMD64_LACKS_ bits, once processor_checked
    // Null in the editor. Tests make routine calls slow with it, without a file large enough
    // to make them so: it runs as each call a block makes returns, within the call's time.
    void (*slow_down_routine)(u64 id);
};

extern Layer_Runtime_Settings layer_runtime_settings;

extern Editor_File* custom_layer_execution_file;
// The file the running block works on: the file being coloured by #syntax, null for
// #on_load and #events.

b8 amd64_execute(u8* entry, Editor_File* file);
// Sets custom_layer_execution_file and calls the block at entry (an entry point of the
// installed image) with no arguments. The caller holds the execution lock (and for #events
// the sources lock first). A division by zero, trap, invalid instruction or bad memory
// access while the layer's own code runs (no routine of the editor active; at any
// instruction address, so a call or jump through a null or wild value too), runaway
// recursion, a block that ran past the time limit (its routine calls counted as
// LAYER_TIME_LIMIT_MILLISECONDS says), or a single routine call that ran past its own
// bound, stops the block: "The custom layer stopped in #%s: %s." (the limits as in force)
// is reported like a compile error, the layer is unloaded, custom_layer.stopped is set and
// false comes back. Faults elsewhere (inside a routine, but for the stack running out and
// the access routines below; on another thread) and signals sent by a process or thread
// reach the handlers that were there before. False at once, running nothing, for a null
// entry or with no image installed. Main thread only.

void stop_layer_if_overdue();
// When a time limit passed while an editor routine ran, the block is stopped here,
// between two routines, never inside one. Returns when the block may go on.

// The stack a routine may need at most: with less left, the block is stopped at the
// routine's door as runaway recursion.
#define LAYER_ROUTINE_STACK_ROOM (512ull * 1024)

void enter_layer_routine(u64 id);
void leave_layer_routine();
// The dispatcher calls them around every routine a block calls. Entering stops the block
// when it is overdue or when less than LAYER_ROUTINE_STACK_ROOM of stack is left, and
// notes the routine for reports and its start; leaving takes the call's time past its
// allowance off the block's (all calls' together up to their limit), and stops the block
// when the call ran past its own bound or the block became overdue meanwhile. Both do
// nothing outside a guarded block.

void pause_layer_clock();
void resume_layer_clock();
// Around each nap of a routine's wait for another program or thread (frame_wait_nap, which
// init_custom_layer hands them): the time between counts neither toward the block's limit
// nor toward the call's, nor among the parts of calls left out. Inside a routine of a
// guarded block; nothing elsewhere.

// Inside a guarded block, on its thread, a routine reads and writes memory at an address
// the layer handed it only through these: a range that cannot be read (or written) stops
// the block with a report naming the routine, before anything was changed by the access.
// Outside a block they check nothing (and write_layer_memory copies). Null data or a count
// of 0 or less checks nothing.
void check_layer_memory(const void* data, s64 count);
void check_layer_array(const void* data, s64 count, u64 element_size);
void check_layer_strings(const String* strings, s64 count);  // the array and each text in it
void write_layer_memory(void* to, const void* from, u64 count);

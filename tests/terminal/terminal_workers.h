// For tests that run commands in terminals: the process a terminal holds, and the worker
// thread each command started. A worker that let go of its block may still be ending, so a
// test waits for the thread itself before it starts the next program (see
// wait_for_threads_to_end).
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "terminal/terminal.h"
#include "tests/process_test_support.h"
#include "tests/waiting.h"

// The process the terminal holds, -1 when none: its worker changes it under the lock when
// the command ends.
inline int held_process(Terminal* t) {
    spin_lock(&t->lock);
    int id = t->process_id;
    spin_unlock(&t->lock);
    return id;
}

// The worker thread each block's command started, as the start left it.
inline std::map<Terminal_Result*, std::vector<int>>& worker_threads() {
    static std::map<Terminal_Result*, std::vector<int>> threads;
    return threads;
}

// Runs a call that may start a command and notes the worker thread it started; true when
// the call says it started one.
inline b8 start_command(Terminal* terminal, const std::function<b8()>& start) {
    b8 started = false;
    std::vector<int> threads = threads_started_by([&] { started = start(); });
    // A line that went to a running command as input starts no thread: its block keeps its own.
    if (started && !threads.empty() && terminal->current_result) worker_threads()[terminal->current_result] = threads;
    return started;
}

// Waits until the block's worker let go of it and, for a command started through
// start_command, until its thread has ended. False when that has not come after a minute.
inline b8 wait_for_worker(Terminal_Result* block) {
    if (!wait_for_condition([&] { return !(atomic_load_u8(&block->flags) & TERMINAL_RESULT_WORKER); })) return false;
    auto threads = worker_threads().find(block);
    if (threads == worker_threads().end()) return true;
    if (!wait_for_threads_to_end(threads->second)) return false;
    worker_threads().erase(threads);  // the block's storage may hold another command next
    return true;
}

// The same for every block of the terminal.
inline b8 wait_for_workers(Terminal* t) {
    for (Terminal_Result* b = (Terminal_Result*)t->results.first_element; b; b = b->next) {
        if (!wait_for_worker(b)) return false;
    }
    return true;
}

// Every thread noted, whether or not its block is still there: closing a terminal frees
// its blocks once their workers let go, and their threads are waited for here.
inline b8 wait_for_every_worker_thread() {
    b8 ended = true;
    for (auto& [block, threads] : worker_threads()) ended = wait_for_threads_to_end(threads) && ended;
    worker_threads().clear();
    return ended;
}

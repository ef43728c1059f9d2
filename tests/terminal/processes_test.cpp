// Real commands on real pseudo-terminals, without a window. Every test waits for its
// workers to let go of their blocks before it ends.
#include "terminal_test_support.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "foundation/notifications.h"
#include "ui/window.h"
#include "tests/child_tripwire.h"
#include "tests/scratch.h"
#include "tests/waiting.h"

static void release(Terminal* t) {
    clear_terminal_history(t);
    atomic_and_u8(&t->flags, (u8)~TERMINAL_IN_USE);
}

TEST(TerminalProcessThreads, OutputAndStatusOfCommands) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* text;  // null: not compared
        b8 failed;
    };
    static const Case cases[] = {
        {"output, then a failing exit", {"sh", "-ci", "echo hi; exit 3"}, "hi\r\n", true},
        {"success", {"sh", "-ci", "exit 0"}, "", false},
        {"ended by a signal", {"sh", "-ci", "kill -9 $$"}, nullptr, true},
        {"a program that does not exist", {"quarn-no-such-program"}, "cannot run quarn-no-such-program\r\n", true},
        {"coloured output is tokenised", {"printf", "\\033[31mred\\033[0m\\n"}, "\x1b[31mred\x1b[0m\r\n", false},
    };
    Terminal* t = make_test_terminal("/tmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(run_arguments(t, c.arguments));
        Terminal_Result* block = t->current_result;
        ASSERT_TRUE(wait_for_worker(block));
        if (c.text) {
            EXPECT_EQ(block_text(block), c.text);
        }
        u8 flags = atomic_load_u8(&block->flags);
        EXPECT_EQ((flags & TERMINAL_RESULT_FAILED) != 0, c.failed);
        EXPECT_EQ(flags & (TERMINAL_RESULT_RUNNING | TERMINAL_RESULT_READING), 0);
        EXPECT_TRUE(flags & TERMINAL_RESULT_UPDATED);
        EXPECT_EQ(block->pty, -1);
        EXPECT_EQ(held_process(t), -1);
    }
    Terminal_Result* coloured = t->current_result;
    EXPECT_EQ(describe_tokens(coloured), "T\"red\" fg=0.5,0,0 bg=0,0,0 d=0 | N2");
    release(t);
}

TEST(TerminalProcessThreads, TheCommandLineIsSplitAndRunInTheTerminalsDirectory) {
    std::string directory = make_test_directory("terminal dir");
    ASSERT_FALSE(directory.empty());
    Terminal* t = make_test_terminal(directory);
    ASSERT_TRUE(start_command(
        t, [&] { return terminal_execute(t, STR("sh"), STR("sh -c 'pwd; echo $TERM $PAGER $GIT_PAGER'")); }));
    Terminal_Result* block = t->current_result;
    EXPECT_EQ(std::string((char*)block->program.data, block->program.count), "sh");
    ASSERT_TRUE(wait_for_worker(block));
    EXPECT_EQ(block_text(block), directory + "\r\nvt100 cat cat\r\n");

    // A directory that went away: the command does not run somewhere else instead.
    std::filesystem::remove(directory);
    ASSERT_TRUE(start_command(t, [&] { return terminal_execute(t, STR("pwd"), STR("pwd")); }));
    ASSERT_TRUE(wait_for_worker(t->current_result));
    EXPECT_EQ(block_text(t->current_result), "cannot enter the directory " + directory + "\r\n");
    EXPECT_TRUE(t->current_result->flags & TERMINAL_RESULT_FAILED);

    // Nothing to run: no process, no block.
    u32 blocks = t->results.count;
    EXPECT_FALSE(terminal_execute(t, STR(""), STR("  ")));
    EXPECT_EQ(t->results.count, blocks);
    release(t);
}

TEST(TerminalProcessThreads, WhatACommandLeftRunningEndsWithIt) {
    Terminal* t = make_test_terminal("/tmp");
    ASSERT_TRUE(run_arguments(t, {"sh", "-ci", "sleep 1000 & echo $!"}));
    Terminal_Result* block = t->current_result;
    int session = held_process(t);
    ASSERT_TRUE(wait_for_worker(block));
    int sleeper = atoi(block_text(block).c_str());
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(wait_for_session_to_end(session)) << testing::PrintToString(live_processes_of_session(session));
    // Reparented when its shell ended, it is gone or waits only to be reaped.
    EXPECT_TRUE(wait_for_condition([&] { return !process_runs(sleeper); }));
    EXPECT_FALSE(block->flags & TERMINAL_RESULT_FAILED);
    release(t);
}

TEST(TerminalProcessThreads, TwoTerminalsKeepTheirOwnStatuses) {
    Terminal* slow = make_test_terminal("/tmp");
    Terminal* quick = make_test_terminal("/tmp");
    ASSERT_TRUE(run_arguments(slow, {"sh", "-c", "sleep 0.3; exit 0"}));
    ASSERT_TRUE(run_arguments(quick, {"sh", "-c", "exit 5"}));
    Terminal_Result* slow_block = slow->current_result;
    Terminal_Result* quick_block = quick->current_result;
    ASSERT_TRUE(wait_for_worker(quick_block));
    ASSERT_TRUE(wait_for_worker(slow_block));
    EXPECT_TRUE(quick_block->flags & TERMINAL_RESULT_FAILED);
    EXPECT_FALSE(slow_block->flags & TERMINAL_RESULT_FAILED);
    release(slow);
    release(quick);
}

// Each start kills the command before it; no worker may read, reap or kill for another.
TEST(TerminalProcessThreads, CommandsStartedWhileAnotherRunsKeepToTheirBlocks) {
    Terminal* t = make_test_terminal("/tmp");
    const int runs = 200;
    std::vector<Terminal_Result*> blocks;
    for (int i = 0; i < runs; i++) {
        std::string n = std::to_string(i);
        ASSERT_TRUE(run_arguments(t, {"sh", "-c", "echo N" + n + "; exec sleep 5"}, "run " + n));
        blocks.push_back(t->current_result);
        if (i % 3 == 0) usleep(2000);  // now and then the output is in before the next start
    }
    EXPECT_TRUE(kill_terminal_process(t));
    for (int i = 0; i < runs; i++) {
        Terminal_Result* block = blocks[i];
        ASSERT_TRUE(wait_for_worker(block)) << i;
        std::string text = block_text(block);
        EXPECT_TRUE(text.empty() || text == "N" + std::to_string(i) + "\r\n") << i << ": " << text;
        EXPECT_EQ(std::string((char*)block->command.data, block->command.count), "run " + std::to_string(i));
        EXPECT_EQ(atomic_load_u8(&block->flags) & (TERMINAL_RESULT_RUNNING | TERMINAL_RESULT_READING), 0) << i;
        EXPECT_TRUE(block->flags & TERMINAL_RESULT_FAILED) << i;  // each was killed
    }
    release(t);
}

TEST(TerminalProcessThreads, ASecondKillSignalsNothing) {
    Terminal* t = make_test_terminal("/tmp");
    EXPECT_FALSE(kill_terminal_process(t));  // nothing runs yet
    ASSERT_TRUE(run_arguments(t, {"sleep", "100"}));
    Terminal_Result* block = t->current_result;
    int leader = held_process(t);
    EXPECT_TRUE(atomic_load_u8(&t->flags) & TERMINAL_WORKER_STARTED);
    EXPECT_TRUE(kill_terminal_process(t));
    EXPECT_FALSE(kill_terminal_process(t));
    EXPECT_FALSE(atomic_load_u8(&t->flags) & TERMINAL_WORKER_STARTED);
    EXPECT_EQ(held_process(t), -1);
    ASSERT_TRUE(wait_for_worker(block));
    EXPECT_TRUE(block->flags & TERMINAL_RESULT_FAILED);
    EXPECT_TRUE(wait_for_session_to_end(leader));
    release(t);
}

// A command that ended by itself is stopped before its worker has seen the end (a loaded
// machine keeps the worker waiting): the kill finds nothing that ran, and the block keeps
// the result the command's status gives. The worker is held at its block's lock, which the
// view takes too, while the output it read waits to be added.
TEST(TerminalProcessThreads, ACommandThatEndedByItselfKeepsItsResultWhenStoppedBeforeItsWorkerSawTheEnd) {
    struct Case {
        const char* name;
        bool next_command;  // the next command starts; otherwise Kill Process
    };
    const Case cases[] = {{"the next command starts", true}, {"Kill Process", false}};
    Terminal* t = make_test_terminal("/tmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(run_arguments(t, {"sh", "-c", "read line; exit 0"}));
        Terminal_Result* block = t->current_result;
        int leader = held_process(t);
        spin_lock(&block->lock);
        // The line's echo is the worker's next read; the command ends once it has the line.
        bool sent = write(t->pty, "go\n", 3) == 3;
        bool ended = sent && wait_for_condition([&] { return !process_runs(leader); });
        bool stopped = ended && (c.next_command ? run_arguments(t, {"sh", "-c", "exit 0"}) : kill_terminal_process(t));
        spin_unlock(&block->lock);
        ASSERT_TRUE(stopped) << "sent " << sent << ", ended " << ended;
        ASSERT_TRUE(wait_for_worker(block));
        EXPECT_FALSE(atomic_load_u8(&block->flags) & TERMINAL_RESULT_FAILED);
        EXPECT_EQ(block_text(block), "go\r\n");
        ASSERT_TRUE(wait_for_worker(t->current_result));
        clear_terminal_history(t);
    }
    release(t);
}

//~ A child held between its fork and its own session

// A child of forkpty runs the fork handlers right after the fork, before it makes its
// session. While starts are held, the child the holding thread forks waits there until the
// test lets it go, by closing the last write end of the release pipe.
static pthread_t holding_thread;
static std::atomic<bool> holding_starts{false};
static int release_read = -1;
static std::atomic<int> release_write{-1};
static thread_local bool fork_held;

static void note_held_fork() { fork_held = holding_starts.load() && pthread_equal(pthread_self(), holding_thread); }

static void hold_child() {
    if (!fork_held) return;
    close(release_write.load());  // this child's own copy
    char octet;
    while (read(release_read, &octet, 1) < 0 && errno == EINTR) {
    }
    close(release_read);
}

static void let_the_child_go() {
    int fd = release_write.exchange(-1);
    if (fd >= 0) close(fd);
}

// Whether the thread waits in a read from a pipe, as a start that waits for its child's word
// does: the child is then let go, or the two would wait for each other.
static bool waits_reading_a_pipe(pid_t thread) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/task/%d/syscall", (int)thread);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[256];
    ssize_t got = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (got <= 0) return false;
    text[got] = 0;
    long number = -1;
    unsigned long descriptor = 0;
    // "running" while it runs; the call's number and arguments while it waits in one.
    if (sscanf(text, "%ld %lx", &number, &descriptor) != 2 || number != SYS_read) return false;
    snprintf(path, sizeof(path), "/proc/self/fd/%lu", descriptor);
    char target[64];
    ssize_t length = readlink(path, target, sizeof(target) - 1);
    return length > 5 && strncmp(target, "pipe:", 5) == 0;
}

// The child makes its session a moment after the fork; a kill in that moment once looked for
// a session that was not there yet, and the command ran on unseen. Every other start holds
// its child in that moment until the kill has been sent, or until the start waits for it.
TEST(TerminalProcessThreads, AKillRightAfterTheStartReachesTheCommand) {
    static const int registered = pthread_atfork(note_held_fork, nullptr, hold_child);
    ASSERT_EQ(registered, 0);
    holding_thread = pthread_self();
    pid_t this_thread = (pid_t)syscall(SYS_gettid);
    Terminal* t = make_test_terminal("/tmp");
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        bool hold = round % 2 == 0;
        int release[2];
        ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
        release_read = release[0];
        release_write = release[1];
        holding_starts = hold;
        std::atomic<bool> start_returned{false}, held_too_long{false};
        // Started only to hold: a thread that ends while the start forks could leave the
        // child of a sanitized build waiting for one of its locks.
        std::thread watcher;
        if (hold) {
            watcher = std::thread([&] {
                double deadline = test_clock_seconds() + TEST_DEADLINE_SECONDS;
                while (!start_returned && !waits_reading_a_pipe(this_thread)) {
                    if (test_clock_seconds() > deadline) {
                        held_too_long = true;
                        break;
                    }
                    usleep(200);
                }
                if (!start_returned) let_the_child_go();
            });
        }
        // A hang-up would end it when its terminal closes: it must be the kill that does.
        bool started = run_arguments(t, {"sh", "-c", "trap '' HUP; exec sleep 1000"});
        start_returned = true;
        if (watcher.joinable()) watcher.join();
        holding_starts = false;
        int leader = held_process(t);
        // The worker closes the terminal within moments of a kill, and a child that has not
        // taken it as its own by then ends at once. Kept open here, as a slow worker would
        // keep it, it stays there for the child.
        spin_lock(&t->lock);
        int kept_terminal = t->pty >= 0 ? fcntl(t->pty, F_DUPFD_CLOEXEC, 0) : -1;
        spin_unlock(&t->lock);
        bool killed = started && kill_terminal_process(t);
        let_the_child_go();
        close(release_read);
        EXPECT_FALSE(held_too_long) << "the start waited for its child other than in a read from a pipe";
        ASSERT_TRUE(started);
        EXPECT_TRUE(killed);
        // The leader itself is looked at too: held, it joined its session only after the kill.
        bool gone = wait_for_condition([&] { return !process_runs(leader) && !session_runs(leader); });
        if (!gone) kill(leader, SIGKILL);  // what escaped must not outlive the test
        if (kept_terminal >= 0) close(kept_terminal);
        ASSERT_TRUE(gone) << "the command outlived the kill";
        ASSERT_TRUE(wait_for_worker(t->current_result));
        clear_terminal_history(t);
    }
    release(t);
}

static std::vector<std::string> notification_for(const std::string& command) {
    std::vector<std::string> found;
    wait_for_condition([&] {
        for (const std::vector<std::string>& n : recorded_notifications()) {
            if (!n.empty() && n.back() == command) found = n;
        }
        return !found.empty();
    });
    return found;
}

TEST(TerminalProcessThreads, TheDesktopHearsOfTheEndWhileTheWindowIsNotFocused) {
    Terminal* t = make_test_terminal("/tmp");
    atomic_store_u8(&window_is_focused, 0);
    struct Case {
        std::string command;
        std::vector<std::string> arguments;
        const char* title;
    };
    const Case cases[] = {
        {"false \"quoted\" $HOME", {"sh", "-c", "exit 1"}, "Failure"},
        {"true 'it worked'", {"sh", "-c", "exit 0"}, "Success"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(run_arguments(t, c.arguments, c.command));
        ASSERT_TRUE(wait_for_worker(t->current_result));
        EXPECT_EQ(notification_for(c.command), (std::vector<std::string>{"-a", "quarn", c.title, c.command}));
    }
    atomic_store_u8(&window_is_focused, 1);
    std::string focused = "echo focused";
    ASSERT_TRUE(run_arguments(t, {"sh", "-c", "exit 0"}, focused));
    ASSERT_TRUE(wait_for_worker(t->current_result));
    for (const std::vector<std::string>& n : recorded_notifications()) EXPECT_NE(n.back(), focused);
    release(t);
}

//~ Children that make only system calls

// Between its fork and its program a child of the threaded editor makes only system calls:
// a C library call there may wait for ever on a lock another thread held at the fork (a
// sanitizer's hook of sigaction did, once in hundreds of runs). The tripwire makes any such
// call fail the child at once.
TEST(TerminalProcessThreads, ChildrenMakeOnlySystemCallsBeforeTheirPrograms) {
    std::string directory = make_test_directory("tripwire");
    ASSERT_FALSE(directory.empty());
    const std::string mark = directory + "/tripped";
    Terminal* t = make_test_terminal(directory);
    struct Case {
        const char* name;
        std::function<std::string()> start_and_see_it_run;  // what went wrong, or ""
    };
    auto run = [&](const std::vector<std::string>& arguments, const std::string& expected) -> std::string {
        if (!run_arguments(t, arguments)) return "the command did not start";
        Terminal_Result* block = t->current_result;
        if (!wait_for_worker(block)) return "the command did not end";
        std::string text = block_text(block);
        clear_terminal_history(t);
        return text == expected ? "" : "the command showed '" + text + "'";
    };
    const Case cases[] = {
        {"a command", [&] { return run({"sh", "-c", "echo ran"}, "ran\r\n"); }},
        {"a program that does not exist", [&] { return run({"quarn-no-such-program"}, "cannot run quarn-no-such-program\r\n"); }},
        {"a directory that went away",
         [&] {
             std::string gone = directory + "/gone";
             std::filesystem::create_directory(gone);
             Terminal* elsewhere = make_test_terminal(gone);
             std::filesystem::remove(gone);
             bool started = run_arguments(elsewhere, {"pwd"});
             bool ended = started && wait_for_worker(elsewhere->current_result);
             std::string text = ended ? block_text(elsewhere->current_result) : "";
             release(elsewhere);
             if (!ended) return std::string("the command did not end");
             return text == "cannot enter the directory " + gone + "\r\n" ? "" : "the command showed '" + text + "'";
         }},
        {"a desktop notification",
         [&] {
             create_os_notification(STR("Tripwire"), STR("armed"));
             std::vector<std::string> expected = {"-a", "quarn", "Tripwire", "armed"};
             bool seen = wait_for_condition([&] {
                 for (const std::vector<std::string>& n : recorded_notifications()) {
                     if (n == expected) return true;
                 }
                 return std::filesystem::exists(mark);
             });
             return seen && !std::filesystem::exists(mark) ? "" : std::string("no notification came");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(arm_child_tripwire(mark));
        std::string fault = c.start_and_see_it_run();
        disarm_child_tripwire();
        EXPECT_EQ(fault, "");
        EXPECT_FALSE(std::filesystem::exists(mark)) << "a child called the C library before its exec";
        std::filesystem::remove(mark);
    }
    release(t);
}

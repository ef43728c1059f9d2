// For tests that start programs: children tied to the test, the process table as /proc
// shows it, and the argument vectors that recording stand-ins write (each argument followed
// by a NUL).
#pragma once

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/waiting.h"

// Called in a forked child before it runs its program (parent: getpid() before the fork):
// the child gets SIGTERM when the test process ends, however it ends (a timeout's kill, a
// sanitizer's abort), so no server or program a test started outlives it. The signal
// follows the thread that forked, not the process: children that must live as long as the
// test are forked on its main thread.
inline void end_with_the_test(pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);  // the test ended before the tie was made
}

struct Process_Entry {
    int pid, parent, group, session;
    std::string state;  // "Z" for a zombie
};

// One process as /proc shows it; false once it is gone.
inline bool read_process_entry(int pid, Process_Entry* e) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    // The name may hold blanks and parentheses: the fields follow its last ')'.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) return false;
    *e = {pid, 0, 0, 0, ""};
    std::istringstream fields(stat.substr(close + 2));
    return (bool)(fields >> e->state >> e->parent >> e->group >> e->session);
}

inline std::vector<Process_Entry> read_process_table() {
    std::vector<Process_Entry> out;
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    while (dirent* entry = readdir(proc)) {
        int pid = atoi(entry->d_name);
        Process_Entry e;
        if (pid > 0 && read_process_entry(pid, &e)) out.push_back(e);
    }
    closedir(proc);
    return out;
}

// A test looks only at processes it started: like-named ones may belong to another run of
// the suite or to another user on the same machine.

// The processes of a session that still run. A terminal's command leads a session of its
// own, which its children keep after the editor that started them is gone.
inline std::vector<int> live_processes_of_session(int session) {
    std::vector<int> out;
    for (const Process_Entry& e : read_process_table()) {
        if (e.session == session && e.state != "Z" && e.state != "X") out.push_back(e.pid);
    }
    return out;
}

// Whether a process runs: false once it is gone or waits only to be reaped.
inline bool process_runs(int pid) {
    Process_Entry e;
    return read_process_entry(pid, &e) && e.state != "Z" && e.state != "X";
}

// Whether some process of the session still runs. Its leader's own entry answers while it
// runs; only once it is gone is the whole process table read, for what it left behind.
inline bool session_runs(int session) {
    Process_Entry leader;
    if (read_process_entry(session, &leader) && leader.session == session && leader.state != "Z" && leader.state != "X") {
        return true;
    }
    return !live_processes_of_session(session).empty();
}

// The running processes below the ancestor: its children, theirs, and so on.
inline std::vector<Process_Entry> live_descendants(int ancestor) {
    std::vector<Process_Entry> table = read_process_table(), out;
    std::vector<int> parents = {ancestor};
    for (size_t next = 0; next < parents.size(); next++) {
        for (const Process_Entry& e : table) {
            if (e.parent != parents[next]) continue;
            parents.push_back(e.pid);
            if (e.state != "Z" && e.state != "X") out.push_back(e);
        }
    }
    return out;
}

inline std::vector<std::string> split_at_nul(const std::string& all) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1) {
        out.push_back(all.substr(start, end - start));
    }
    return out;
}

// The processes of a session are gone: a kill only signals them, and a killed process
// still runs for a moment on a loaded machine. False when some still run at the deadline.
inline bool wait_for_session_to_end(int session) {
    return wait_for_condition([&] { return !session_runs(session); });
}

// This process's threads, by the kernel's ids.
inline std::vector<int> threads_of_this_process() {
    std::vector<int> out;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return out;
    while (dirent* entry = readdir(tasks)) {
        int id = atoi(entry->d_name);
        if (id > 0) out.push_back(id);
    }
    closedir(tasks);
    std::sort(out.begin(), out.end());
    return out;
}

// The threads a call started: there after it, not before. A sanitizer starts a thread of its
// own with the first thread a process makes, so one is made first, lest that be counted.
template <typename F>
std::vector<int> threads_started_by(F call) {
    static const bool sanitizer_threads_started = (std::thread([] {}).join(), true);
    (void)sanitizer_threads_started;
    std::vector<int> before = threads_of_this_process();
    call();
    std::vector<int> after = threads_of_this_process(), started;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(started));
    return started;
}

// A thread that let go of its work may still be ending. A fork in that moment can leave the
// child of a sanitized build waiting for a lock of the thread that is going, so tests wait
// for the thread itself before they start the next program.
inline bool wait_for_threads_to_end(const std::vector<int>& ids) {
    return wait_for_condition([&] {
        for (int id : ids) {
            if (access(("/proc/self/task/" + std::to_string(id)).c_str(), F_OK) == 0) return false;
        }
        return true;
    });
}

// A word for the shell that stands for exactly s, whatever it holds: scratch paths live
// under TMPDIR, which may hold blanks or quotes.
inline std::string shell_word(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline std::string read_whole_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// A process's arguments as its command line holds them; none once it has ended.
inline std::vector<std::string> process_arguments(int pid) {
    return split_at_nul(read_whole_file("/proc/" + std::to_string(pid) + "/cmdline"));
}

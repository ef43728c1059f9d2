// For tests of what permissions refuse: root passes every permission check, so as root such
// a test drops to the user nobody in a child process; any other user is bound by the checks
// already and stays itself.
#pragma once

#include <grp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/process_test_support.h"  // shell_word
#include "tests/scratch.h"

// The user nobody, whom permission checks bind as they do not bind root.
const uid_t UNPRIVILEGED_ID = 65534;
// The exit status of a child that could not become that user.
const int CANNOT_SWITCH_USER = 200;

// The user the checks bind: nobody for root, else this process's own.
inline uid_t bound_user() { return geteuid() == 0 ? UNPRIVILEGED_ID : geteuid(); }

// In a forked child of root: becomes the user (its group the same number), without root's
// supplementary groups; false when it could not.
inline bool become_user(uid_t user) {
    return setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0;
}

// In a forked child: becomes the bound user; false when root could not.
inline bool become_bound_user() {
    if (geteuid() != 0) return true;
    return become_user(UNPRIVILEGED_ID);
}

// Runs work as the bound user and gives its exit status: in a child when root (which leaves
// without the parent's exit handlers), else here. CANNOT_SWITCH_USER when root could not
// become nobody; -1 when the child did not end by itself.
template <typename Work>
int run_as_bound_user(Work work) {
    if (geteuid() != 0) return work();
    pid_t child = fork();
    if (child == 0) _exit(become_bound_user() ? work() : CANNOT_SWITCH_USER);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the bound user may reach the path as access() asks (R_OK, W_OK, X_OK).
inline bool bound_user_may(const std::string& path, int mode) {
    return run_as_bound_user([&] { return access(path.c_str(), mode) == 0 ? 0 : 1; }) == 0;
}

// A new empty directory, its name starting with the prefix, that the bound user can reach
// however the scratch folder stands: TMPDIR may lie below a folder only its owner may
// search (a home of mode 0700), and then the directory is made outside it, in a folder all
// may search (make_test_directory_elsewhere). "" when none could be made.
inline std::string make_test_directory_others_reach(const std::string& prefix) {
    const std::string& root = test_scratch_root();
    if (root.empty()) return "";
    if (bound_user_may(root, X_OK)) return make_test_directory(prefix);
    return make_test_directory_elsewhere(prefix);
}

// Shell words that start a program as the bound user ("" when this process is bound
// already), or, in why_not, why none can be given.
inline std::string bound_user_runner(std::string* why_not) {
    if (geteuid() != 0) return "";
    // By its path: PATH may not find the one in /usr/bin.
    std::string setpriv;
    if (access("/usr/bin/setpriv", X_OK) == 0) {
        setpriv = "/usr/bin/setpriv";
    } else if (FILE* search = popen("command -v setpriv 2>/dev/null", "r")) {
        char line[4096] = "";
        if (fgets(line, sizeof(line), search)) setpriv = line;
        pclose(search);
        while (!setpriv.empty() && setpriv.back() == '\n') setpriv.pop_back();
    }
    if (setpriv.empty()) {
        *why_not = "setpriv (util-linux) is not installed, so root cannot start a program as another user";
        return "";
    }
    std::string id = std::to_string(UNPRIVILEGED_ID);
    return shell_word(setpriv) + " --reuid=" + id + " --regid=" + id + " --clear-groups --pdeathsig KILL ";
}

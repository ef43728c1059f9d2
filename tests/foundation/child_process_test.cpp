// A child's way to its program with system calls alone: the program is found as a shell's
// search finds it, and it starts with default signals, no blocked signal and only the
// standard streams, whatever the parent had.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/child_process.h"
#include "foundation_fixtures.h"
#include "tests/process_test_support.h"

// Forks a child that runs the program and gives its exit status; a start that failed ends
// the child with 100 and the error number.
static int run_child_program(const std::string& name, std::vector<std::string> words, std::vector<std::string> environment,
                             const std::string& directory = "") {
    // Builds the NULL-ended argument and environment lists from `words` and `environment`, which
    // are copies owned by this call, so their pointers stay valid through the fork and the exec.
    std::vector<char*> arguments, variables;
    for (std::string& w : words) arguments.push_back(w.data());
    arguments.push_back(nullptr);
    for (std::string& v : environment) variables.push_back(v.data());
    variables.push_back(nullptr);
    // The temporary-memory mark is taken before the program is prepared and put back only in the
    // parent after the fork, so the child still has what the preparation left there when it runs
    // the program.
    u64 saved = tmp_get_used();
    Os_Child_Program program;
    // -1 matches no expected status, so a preparation that fails also fails its case.
    if (!os_make_child_program(&program, name.c_str(), arguments.data(), variables.data())) return -1;
    pid_t child = fork();
    if (child == 0) {
        // 99 sets a failed change of directory apart from a failed start, which is reported as 100
        // plus the error number.
        if (!directory.empty() && !os_child_change_directory(directory.c_str())) os_child_exit(99);
        s32 error = os_exec_child_program(&program);
        // The exec call returns only when the start failed. EACCES (13 on Linux) ends the child
        // with 113, and the result must stay below 256 to survive WEXITSTATUS.
        os_child_exit(100 + error);
    }
    tmp_set_used(saved);
    int status = 0;
    // A failed fork, a wait for the wrong child and a child ended by a signal all give -1.
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static void write_program(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

TEST(Child_Process, ProgramsAreFoundAsAShellFindsThem) {
    setup_foundation_memory();
    // Folders PATH can name: TMPDIR may hold a ':'.
    const std::string refused = make_stand_in_directory(), found = make_stand_in_directory();
    ASSERT_FALSE(refused.empty() || found.empty());
    // Mode 0644 makes a file that exists but may not run. This sets a refused candidate apart from
    // a missing one.
    write_program(refused + "/tool", "#!/bin/sh\nexit 4\n", 0644);
    write_program(found + "/tool", "#!/bin/sh\nexit 5\n", 0755);
    write_program(found + "/script", "exit \"$1\"\n", 0755);  // no "#!": the shell runs it

    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::string directory;
        int status;
    };
    // A refused file earlier in PATH is skipped, and only if nothing later runs is its EACCES
    // reported instead of ENOENT. "refused:" ends with an empty entry, which finds the tool in
    // `found` because the child changes into that folder first. With HOME but no PATH, sh still
    // has to be found.
    const Case cases[] = {
        {"found along PATH", "tool", {"tool"}, {"PATH=" + found}, "", 5},
        {"a file that may not run is passed over", "tool", {"tool"}, {"PATH=" + refused + ":" + found}, "", 5},
        {"only a file that may not run", "tool", {"tool"}, {"PATH=" + refused}, "", 100 + EACCES},
        {"a script without #! runs in the shell", "script", {"script", "7"}, {"PATH=" + found}, "", 7},
        {"a name with a slash is not looked up", found + "/tool", {"tool"}, {"PATH=" + refused}, "", 5},
        {"an empty entry is the working directory", "tool", {"tool"}, {"PATH=" + refused + ":"}, found, 5},
        {"no PATH: the system's folders", "sh", {"sh", "-c", "exit 9"}, {"HOME=/"}, "", 9},
        {"nowhere", "quarn-no-such-program", {"quarn-no-such-program"}, {"PATH=" + found}, "", 100 + ENOENT},
        {"an empty name", "", {""}, {"PATH=" + found}, "", 100 + ENOENT},
        {"a name too long for any folder", std::string(300, 'x'), {"x"}, {"PATH=" + found}, "", 100 + ENAMETOOLONG},
    };
    // SCOPED_TRACE names the failing row, since every row runs through the same EXPECT.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_child_program(c.program, c.arguments, c.environment, c.directory), c.status);
    }
}

// Does nothing; it exists only so that SIGUSR2 counts as caught in the parent.
static void on_test_signal(int) {}

// The signal masks of /proc/<id>/status as numbers: SigBlk, SigIgn, SigCgt.
static std::vector<u64> read_signal_masks(const std::string& status_text) {
    // Each mask is hexadecimal after its key, and stoull skips the tab before it. A key that is
    // absent leaves its mask at 0, which passes the checks below.
    std::vector<u64> masks(3);
    const char* keys[] = {"SigBlk:", "SigIgn:", "SigCgt:"};
    std::istringstream lines(status_text);
    for (std::string line; std::getline(lines, line);) {
        for (int k = 0; k < 3; k++) {
            // rfind with position 0 is a prefix test: it matches only keys at the start of a line.
            if (line.rfind(keys[k], 0) == 0) masks[k] = std::stoull(line.substr(strlen(keys[k])), nullptr, 16);
        }
    }
    return masks;
}

TEST(Child_Process, TheProgramInheritsNoSignalsAndOnlyTheStandardStreams) {
    setup_foundation_memory();
    Scratch_Directory scratch = make_scratch_directory();
    const std::string report = scratch.path + "/report";
    // A parent that ignores, catches and blocks signals and holds a descriptor open.
    struct sigaction ignore = {}, catching = {}, old_ignored = {}, old_caught = {};
    ignore.sa_handler = SIG_IGN;
    catching.sa_handler = on_test_signal;
    ASSERT_EQ(sigaction(SIGUSR1, &ignore, &old_ignored), 0);
    ASSERT_EQ(sigaction(SIGUSR2, &catching, &old_caught), 0);
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGWINCH);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);
    // Without O_CLOEXEC the exec alone would not close it. Descriptor 3 or above keeps it apart
    // from the standard streams.
    int held = open(scratch.path.c_str(), O_RDONLY);  // no O_CLOEXEC
    ASSERT_GE(held, 3);

    // Inside sh -c, $$ is the shell's own id, which is the forked child's after exec. The report
    // path arrives as $1 because "sh" fills $0.
    const std::string script = "cat /proc/$$/status > \"$1\"; if [ -e /proc/$$/fd/" + std::to_string(held) +
                               " ]; then echo held >> \"$1\"; fi";
    std::vector<std::string> words = {"sh", "-c", script, "sh", report};
    std::vector<char*> arguments;
    for (std::string& w : words) arguments.push_back(w.data());
    arguments.push_back(nullptr);
    std::string path = "PATH=/bin:/usr/bin";
    char* environment[] = {path.data(), nullptr};
    Os_Child_Program program;
    ASSERT_TRUE(os_make_child_program(&program, "sh", arguments.data(), environment));
    pid_t child = fork();
    if (child == 0) {
        // Runs in the child only, between fork and exec. This is the step whose effect the report
        // shows.
        os_prepare_child_process();
        os_exec_child_program(&program);
        os_child_exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The parent's signals, mask and descriptor are put back before any check, so a failing
    // assertion below leaves them as they were.
    close(held);
    sigaction(SIGUSR1, &old_ignored, nullptr);
    sigaction(SIGUSR2, &old_caught, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string text = read_whole_file(report);
    std::vector<u64> masks = read_signal_masks(text);
    // Signal n is bit n-1 of a mask, so SIGWINCH (28 on Linux) is 1 << 27.
    auto bit = [](int signal) { return 1ull << (signal - 1); };
    EXPECT_FALSE(masks[0] & bit(SIGWINCH)) << "blocked: " << std::hex << masks[0];
    EXPECT_FALSE(masks[1] & bit(SIGUSR1)) << "ignored: " << std::hex << masks[1];
    EXPECT_FALSE(masks[2] & bit(SIGUSR2)) << "caught: " << std::hex << masks[2];
    EXPECT_EQ(text.find("held\n"), std::string::npos) << "the parent's descriptor was left open";
}

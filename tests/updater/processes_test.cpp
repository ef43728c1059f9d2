// Stopping the editors of one installation, run among all the processes of the machine.
// Every program the test starts is a copy made in its own scratch folder, which nothing
// else on the machine runs: only those copies can be what the function stops.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/other_user.h"
#include "tests/process_test_support.h"
#include "tests/updater/updater_test_support.h"
#include "tests/waiting.h"

namespace fs = std::filesystem;

// The user nobody, whose processes root can start but whom no test runs as.
static const uid_t OTHER_USER_ID = UNPRIVILEGED_ID;

static bool same_file_as(const std::string& a, const std::string& b) {
    struct stat status_a, status_b;
    return stat(a.c_str(), &status_a) == 0 && stat(b.c_str(), &status_b) == 0 &&
           status_a.st_dev == status_b.st_dev && status_a.st_ino == status_b.st_ino;
}

static File_Identity identity_of(const std::string& path) {
    struct stat status = {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return File_Identity{(u64)status.st_dev, (u64)status.st_ino};
}

struct Started_Program {
    const char* name;
    pid_t pid;
    bool expect_stopped;
};

// Starts the program (as user when that is not us) and waits until it runs the program's
// file; 0 when it could not be started, the started process reaped.
static pid_t start_sleeping(const std::string& path, uid_t user) {
    pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        if (user != getuid() && !become_user(user)) _exit(127);
        end_with_the_test(parent);  // after the change of user, which clears the tie
        execl(path.c_str(), "quarn", "600", (char*)nullptr);
        _exit(127);
    }
    if (child < 0) return 0;
    int status = 0;
    bool exited = false;
    bool running = wait_for_condition([&] {
        exited = waitpid(child, &status, WNOHANG) == child;
        return exited || same_file_as("/proc/" + std::to_string(child) + "/exe", path);
    });
    if (running && !exited) return child;
    if (!exited) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    return 0;
}

struct Stopping_Editors : testing::Test {
    std::string root;
    std::string install;  // the installation whose editors are stopped
    std::string other;    // another installation
    std::vector<Started_Program> programs;

    void SetUp() override {
        root = make_scratch_directory("quarn-stopping");
        ASSERT_FALSE(root.empty());
        install = root + "/install";
        other = root + "/other";
        for (const std::string& directory : {install, other}) {
            fs::create_directory(directory);
            fs::copy_file("/bin/sleep", directory + "/quarn");
        }
    }
    void TearDown() override {
        for (Started_Program& program : programs) {
            if (program.pid <= 0) continue;
            kill(program.pid, SIGKILL);
            waitpid(program.pid, nullptr, 0);
        }
        remove_scratch_directory(root);
    }

    bool start(const char* name, const std::string& path, uid_t user, bool expect_stopped) {
        pid_t pid = start_sleeping(path, user);
        if (pid != 0) programs.push_back({name, pid, expect_stopped});
        return pid != 0;
    }

    void stop(const File_Identity* replaced_editor) {
        u64 saved = tmp_get_used();
        stop_running_editors(string_from_c(install.c_str()), replaced_editor);
        tmp_set_used(saved);
    }

    // Ends every program and checks how each ended: by the SIGKILL of the function under
    // test, or by our SIGTERM because it still ran.
    void expect_stopped_as_told() {
        for (Started_Program& program : programs) {
            SCOPED_TRACE(program.name);
            kill(program.pid, SIGTERM);
            int status = 0;
            bool ended = wait_for_condition([&] { return waitpid(program.pid, &status, WNOHANG) == program.pid; });
            if (!ended) continue;  // left to TearDown
            program.pid = 0;
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), program.expect_stopped ? SIGKILL : SIGTERM);
        }
        for (const Started_Program& program : programs) EXPECT_EQ(program.pid, 0) << program.name << " did not end";
    }
};

TEST_F(Stopping_Editors, StopsTheEditorsOfItsInstallationOnly) {
    // A copy made of hard links (as "cp -al" makes) runs the very same files from a folder
    // of its own: its editors are another installation's. Here one is made before the update
    // and one after it.
    std::string linked_before = root + "/linked-before", linked_after = root + "/linked-after";
    fs::create_directory(linked_before);
    fs::create_directory(linked_after);
    fs::create_hard_link(install + "/quarn", linked_before + "/quarn");
    ASSERT_TRUE(start("running the replaced editor", install + "/quarn", getuid(), true));
    ASSERT_TRUE(start("a copy's, of links made before the update", linked_before + "/quarn", getuid(), false));
    // The update puts its editor in place by a rename, as run_update does.
    File_Identity replaced_editor = identity_of(install + "/quarn");
    fs::copy_file("/bin/sleep", install + "/quarn.new");
    fs::rename(install + "/quarn.new", install + "/quarn");
    fs::create_directory_symlink(install, root + "/install-link");
    fs::create_hard_link(install + "/quarn", install + "/second-name");
    fs::create_hard_link(install + "/quarn", linked_after + "/quarn");
    ASSERT_TRUE(start("running the new editor", install + "/quarn", getuid(), true));
    ASSERT_TRUE(start("started through a link to the folder", root + "/install-link/quarn", getuid(), true));
    ASSERT_TRUE(start("started through a second name in the folder", install + "/second-name", getuid(), true));
    ASSERT_TRUE(start("a copy's, of links made after the update", linked_after + "/quarn", getuid(), false));
    ASSERT_TRUE(start("another installation's", other + "/quarn", getuid(), false));

    stop(&replaced_editor);
    expect_stopped_as_told();
}

TEST_F(Stopping_Editors, LeavesTheEditorsOfOtherUsersAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "Only root can start a program as another user.";
    // The installation where the other user may run it, also when TMPDIR lies below a folder
    // only its owner may search.
    std::string reached = make_test_directory_others_reach("stopping");
    ASSERT_FALSE(reached.empty());
    install = reached + "/install";
    fs::create_directory(install);
    fs::copy_file("/bin/sleep", install + "/quarn");
    for (const std::string& path : {reached, install}) chmod(path.c_str(), 0755);
    ASSERT_TRUE(start("another user's", install + "/quarn", OTHER_USER_ID, false));
    ASSERT_TRUE(start("ours", install + "/quarn", getuid(), true));
    stop(nullptr);
    expect_stopped_as_told();
}

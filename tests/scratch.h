// Where a test process keeps its scratch files: one folder for the whole process, made on
// first use under $TMPDIR (a run of the suite gives itself a folder there) or /tmp, and
// removed when the process ends. TMPDIR then points at it, so what the process starts
// (compilers, scripts, the editor) keeps its own temporary files there too, and two suites
// running at once never meet.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

inline std::string& test_scratch_root_storage() {
    static std::string root;
    return root;
}

inline pid_t& test_scratch_root_owner() {
    static pid_t owner;
    return owner;
}

// Folders of the process made outside its scratch folder, removed with it. Never destroyed:
// the list is made after the removal is set up, and would go before it ran.
inline std::vector<std::string>& test_folders_elsewhere() {
    static std::vector<std::string>* folders = new std::vector<std::string>;
    return *folders;
}

inline void remove_test_scratch_root() {
    // A forked child that ends through exit() must not take its parent's files along.
    if (getpid() != test_scratch_root_owner()) return;
    std::error_code ignored;
    if (!test_scratch_root_storage().empty()) std::filesystem::remove_all(test_scratch_root_storage(), ignored);
    for (const std::string& folder : test_folders_elsewhere()) std::filesystem::remove_all(folder, ignored);
}

// The process's scratch folder; "" when none could be made.
inline const std::string& test_scratch_root() {
    std::string& root = test_scratch_root_storage();
    if (!root.empty()) return root;
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/quarn-tests-XXXXXX";
    if (!mkdtemp(pattern.data())) return root;
    // Tests that drop to an unprivileged user pass through it to their own folders.
    chmod(pattern.c_str(), 0711);
    root = pattern;
    test_scratch_root_owner() = getpid();
    atexit(remove_test_scratch_root);
    setenv("TMPDIR", root.c_str(), 1);
    return root;
}

// A new empty directory in the scratch folder, its name starting with the prefix; "" when
// it could not be made.
inline std::string make_test_directory(const std::string& prefix) {
    const std::string& root = test_scratch_root();
    if (root.empty()) return "";
    std::string pattern = root + "/" + prefix + "-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : "";
}

// A new empty directory outside the scratch folder, its name starting with the prefix,
// removed when the process ends; "" when it could not be made. It goes into the run's
// shared folder (QUARN_TEST_SHARED_FOLDER), which make's test steps make in /tmp for every
// user to search and remove when they end, so that a process ctest ended at its time limit
// leaves nothing behind; into /tmp itself when the program runs without make.
inline std::string make_test_directory_elsewhere(const std::string& prefix) {
    const char* shared = getenv("QUARN_TEST_SHARED_FOLDER");
    std::string pattern = std::string(shared && shared[0] ? shared : "/tmp") + "/quarn-" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data())) return "";
    test_folders_elsewhere().push_back(pattern);
    return pattern;
}

// A new empty directory for stand-in programs, to go first on PATH; "" when it could not be
// made. PATH is split at every ':', which the scratch folder's path may hold (TMPDIR may):
// then the directory is made elsewhere, in a folder whose path holds none.
inline std::string make_stand_in_directory() {
    const std::string& root = test_scratch_root();
    if (root.empty()) return "";
    if (root.find(':') == std::string::npos) return make_test_directory("stand-ins");
    std::string directory = make_test_directory_elsewhere("stand-ins");
    if (directory.find(':') != std::string::npos) return "";
    return directory;
}

// A new empty directory for a project that CMake configures and make builds; "" when it
// could not be made. CMake reads ';' as a list separator, '\' as a folder separator and
// '[', ']', '#', '<' and '>' as its own syntax, and make ':', '|', a tab or a line break:
// where the scratch folder's path (TMPDIR's) holds any, the directory is made elsewhere.
inline std::string make_build_tool_directory(const std::string& prefix) {
    const std::string& root = test_scratch_root();
    if (root.empty()) return "";
    if (root.find_first_of(";\\[]#<>:|\t\n") == std::string::npos) return make_test_directory(prefix);
    std::string directory = make_test_directory_elsewhere(prefix);
    if (directory.find_first_of(";\\[]#<>:|\t\n") != std::string::npos) return "";
    return directory;
}

// Removes a file or a directory with everything in it, quietly: what is left goes with the
// scratch folder at the end.
inline void remove_test_files(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

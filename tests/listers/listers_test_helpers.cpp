// Fixture builders of the lister tests, and thread starts that fail or wait, opens held and
// processors pretended on request: these definitions take the place of the C library's for
// the whole test program.
#include "listers_test_helpers.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdarg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

// A negative value refuses every start and is never used up; a positive one is lowered by each
// start it refuses, so 2 turns the next two starts into EAGAIN and leaves 0.
std::atomic<int> failing_thread_starts;
// Checked before failing_thread_starts: with 2 here and -1 there, the next two starts run and all
// later ones fail.
std::atomic<int> passing_thread_starts;
// Checked before both counters, so a held start uses up neither of them.
std::atomic<bool> holding_thread_starts;
// Null means no hook.
std::atomic<void (*)(const char* path)> before_each_open;
// Zero or below leaves the C library's answer as it is.
std::atomic<int> pretended_processor_count;

namespace {

// Heap copy that carries the entry and its argument into the new thread. run_when_let frees it
// once the thread runs; pthread_create frees it if the thread never started.
struct Held_Start {
    void* (*entry)(void*);
    void* argument;
};

// Copies the block and frees it before waiting, then checks the switch once a millisecond.
void* run_when_let(void* start) {
    Held_Start held = *(Held_Start*)start;
    delete (Held_Start*)start;
    while (holding_thread_starts.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return held.entry(held.argument);
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*),
                              void* argument) noexcept {
    typedef int (*Create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    // RTLD_NEXT finds the next definition in lookup order, the C library's. Being static, it is
    // looked up once, on the first call.
    static Create real = (Create)dlsym(RTLD_NEXT, "pthread_create");
    if (holding_thread_starts.load()) {
        Held_Start* held = new Held_Start{entry, argument};
        // The thread itself starts at once and only its entry waits, so the caller gets a real
        // thread id and a join waits through the hold.
        int started = real(thread, attributes, run_when_let, held);
        if (started != 0) delete held;
        return started;
    }
    int passing = passing_thread_starts.load();
    // compare_exchange_weak reloads passing when it fails, so the loop retries with the current
    // count and gives up once another thread has brought it to 0.
    while (passing > 0) {
        if (passing_thread_starts.compare_exchange_weak(passing, passing - 1)) return real(thread, attributes, entry, argument);
    }
    int failing = failing_thread_starts.load();
    while (failing != 0) {
        if (failing < 0 || failing_thread_starts.compare_exchange_weak(failing, failing - 1)) return EAGAIN;
    }
    return real(thread, attributes, entry, argument);
}

// Every open in the program comes here, including the ones inside make_tree.
extern "C" int open(const char* path, int flags, ...) {
    typedef int (*Open)(const char*, int, ...);
    static Open real = (Open)dlsym(RTLD_NEXT, "open");
    mode_t mode = 0;
    // A third argument is passed only with O_CREAT or O_TMPFILE, so va_arg is read only then;
    // otherwise mode stays 0.
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    // The hook runs before the real open, so a hook that blocks holds back the open itself.
    if (void (*hook)(const char*) = before_each_open.load()) hook(path);
    return real(path, flags, mode);
}

extern "C" int sched_getaffinity(pid_t pid, size_t size, cpu_set_t* set) noexcept {
    typedef int (*Get)(pid_t, size_t, cpu_set_t*);
    static Get real = (Get)dlsym(RTLD_NEXT, "sched_getaffinity");
    int pretended = pretended_processor_count.load();
    if (pretended <= 0) return real(pid, size, set);
    // The caller's set of size octets is cleared, then processors 0 to pretended-1 are set: with
    // 3, processors 0, 1 and 2.
    CPU_ZERO_S(size, set);
    for (int i = 0; i < pretended; i++) CPU_SET_S(i, size, set);
    return 0;
}

void make_tree(const std::string& root, const std::vector<std::string>& entries) {
    for (const std::string& e : entries) {
        // "->" is looked for first, so "l->x/" makes a link to "x/" and not a directory.
        size_t arrow = e.find("->");
        if (arrow != std::string::npos) {
            ASSERT_EQ(symlink(e.substr(arrow + 2).c_str(), (root + "/" + e.substr(0, arrow)).c_str()), 0) << e;
        } else if (e.back() == '/') {
            std::filesystem::create_directories(root + "/" + e);
        } else if (e.back() == '|') {
            ASSERT_EQ(mkfifo((root + "/" + e.substr(0, e.size() - 1)).c_str(), 0600), 0) << e;
        } else if (e.back() == '@') {
            // A socket's address holds a short path only, shorter than a long TMPDIR: it is
            // bound through the descriptor of its folder, whose name under /proc is short.
            std::string path = root + "/" + e.substr(0, e.size() - 1);
            size_t slash = path.rfind('/');
            // O_PATH gives a descriptor that only names the folder; it is used to build a short
            // path and nothing more.
            int folder = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(folder, 0) << e;
            std::string short_path = "/proc/self/fd/" + std::to_string(folder) + path.substr(slash);
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            // The address was zeroed, so the octets after the copied path end it; the /proc path
            // must fit in sun_path.
            memcpy(address.sun_path, short_path.c_str(), short_path.size());
            int bound = bind(fd, (sockaddr*)&address, sizeof(address));
            // Closing the socket leaves its file in the folder, which is all the tree needs.
            close(fd);
            close(folder);
            ASSERT_EQ(bound, 0) << e;
        } else {
            // The name ends at the first '=', so a name given this way cannot hold one.
            size_t equals = e.find('=');
            std::string name = e.substr(0, equals);
            std::string content;
            if (equals != std::string::npos) {
                std::string value = e.substr(equals + 1);
                // A leading ':' marks literal text: "a=:hi" holds "hi", while "a=3" holds "xxx"
                // through std::stoul.
                if (!value.empty() && value[0] == ':') content = value.substr(1);
                else content.assign(std::stoul(value), 'x');
            }
            // The temporary stream is flushed and closed at the end of the statement; binary mode
            // writes the octets unchanged.
            std::ofstream(root + "/" + name, std::ios::binary) << content;
        }
    }
}

void set_layer_lists(const std::vector<std::string>& skipped, const std::vector<std::string>& extensions,
                     const std::vector<std::string>& paths, u64 size_limit) {
    // Each String points into the caller's std::string and stays valid only while the caller holds
    // those strings.
    std::vector<String> a, b, c;
    for (const std::string& s : skipped) a.push_back(test_string(s));
    for (const std::string& s : extensions) b.push_back(test_string(s));
    for (const std::string& s : paths) c.push_back(test_string(s));
    ASSERT_TRUE(editor_settings_set_lists(a.data(), (s64)a.size(), b.data(), (s64)b.size(), c.data(), (s64)c.size(),
                                       size_limit));
}

void set_input_text(Editor_File* input, const std::string& text) {
    // Setting count to 0 empties the text in place, and empty text adds nothing.
    input->text.count = 0;
    if (!text.empty()) {
        u8* at = (u8*)dynamic_array_add_fast_multiple(&input->text, (u32)text.size());
        memcpy(at, text.data(), text.size());
    }
}

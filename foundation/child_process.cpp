// A child's way from its fork to its program. The child's side makes system calls through
// syscall(), which no sanitizer intercepts: the C library's wrappers of the same calls are
// intercepted, and an intercepted call may wait for a lock that only a thread of the parent
// could have released.

#include "foundation/child_process.h"
#include "foundation/log.h"
#include "foundation/memory.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

//~ Before the fork

static const char* find_path_variable(char** environment) {
    for (char** e = environment; e && *e; e++) {
        if (strncmp(*e, "PATH=", 5) == 0) return *e + 5;
    }
    return nullptr;
}

b8 os_make_child_program(Os_Child_Program* program, const char* name, char** arguments, char** environment) {
    *program = Os_Child_Program{};
    program->arguments = arguments;
    program->environment = environment;
    u64 count = 0;
    while (arguments[count]) count++;
    u64 name_length = strlen(name);

    // "/bin/sh", the path, the arguments after the first, null.
    program->shell_arguments = (char**)tmp_allocate_aligned((count + 3) * sizeof(char*), alignof(char*));
    if (!program->shell_arguments) return false;
    program->shell_arguments[0] = (char*)"/bin/sh";
    program->shell_arguments[1] = nullptr;
    for (u64 i = 1; i < count; i++) program->shell_arguments[i + 1] = arguments[i];
    program->shell_arguments[count > 0 ? count + 1 : 2] = nullptr;

    const char* search = find_path_variable(environment);
    if (!search) search = "/bin:/usr/bin";
    u64 folders = 1;
    for (const char* c = search; *c; c++) folders += *c == ':';
    program->paths = (char**)tmp_allocate_aligned((folders + 1) * sizeof(char*), alignof(char*));
    if (!program->paths) return false;
    program->paths[0] = nullptr;

    if (name_length == 0) {
        program->error = ENOENT;
        return true;
    }
    if (strchr(name, '/')) {
        program->paths[0] = (char*)name;
        program->paths[1] = nullptr;
        return true;
    }
    if (name_length > NAME_MAX) {
        program->error = ENAMETOOLONG;
        return true;
    }
    u64 at = 0;
    for (const char* start = search;;) {
        const char* end = strchrnul(start, ':');
        u64 folder_length = (u64)(end - start);
        char* path = (char*)tmp_allocate(folder_length + 1 + name_length + 1);
        if (!path) return false;
        u64 length = 0;
        if (folder_length) {
            memcpy(path, start, folder_length);
            path[folder_length] = '/';
            length = folder_length + 1;
        }
        memcpy(path + length, name, name_length + 1);
        program->paths[at++] = path;
        if (!*end) break;
        start = end + 1;
    }
    program->paths[at] = nullptr;
    return true;
}

//~ In the child

// The kernel's record of a signal's action, which the C library's sigaction translates to.
struct Kernel_Signal_Action {
    u64 handler;
    u64 flags;
    u64 restorer;
    u64 mask;
};
static_assert(sizeof(Kernel_Signal_Action) == 32);

#define KERNEL_SIGNALS 64

OS_CHILD_CODE void os_prepare_child_process() {
    Kernel_Signal_Action plain;
    plain.handler = (u64)SIG_DFL;
    plain.flags = 0;
    plain.restorer = 0;
    plain.mask = 0;
    // Fails harmlessly for KILL and STOP.
    for (long s = 1; s <= KERNEL_SIGNALS; s++) syscall(SYS_rt_sigaction, s, &plain, nullptr, sizeof(u64));
    u64 none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof(u64));

    if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
    // Kernels before close_range: every descriptor up to the limit.
    struct {
        u64 current;
        u64 maximum;
    } limit;
    limit.current = 0;
    limit.maximum = 0;
    long highest = syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) == 0 && limit.current < 65536
                       ? (long)limit.current
                       : 65536;
    for (long fd = 3; fd < highest; fd++) syscall(SYS_close, fd);
}

OS_CHILD_CODE s32 os_exec_child_program(Os_Child_Program* program) {
    s32 error = program->error ? program->error : ENOENT;
    b8 refused = false;
    for (char** path = program->paths; *path; path++) {
        syscall(SYS_execve, *path, program->arguments, program->environment);
        error = errno;
        switch (error) {
            case EACCES: refused = true; continue;
            // Not there, or not reachable now: the next folder may hold it.
            case ENOENT:
            case ESTALE:
            case ENOTDIR:
            case ENODEV:
            case EHOSTUNREACH:
            case ETIMEDOUT: continue;
            case ENOEXEC:
                // A script without "#!": the shell runs it.
                program->shell_arguments[1] = *path;
                syscall(SYS_execve, "/bin/sh", program->shell_arguments, program->environment);
                return errno;
            default: return error;
        }
    }
    return refused ? EACCES : error;
}

OS_CHILD_CODE b8 os_child_change_directory(const char* directory) { return syscall(SYS_chdir, directory) == 0; }

OS_CHILD_CODE void os_child_write(int fd, String text) {
    s64 at = 0;
    while (at < text.count) {
        long written = syscall(SYS_write, fd, text.data + at, (u64)(text.count - at));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        at += written;
    }
}

OS_CHILD_CODE s64 os_child_fork() {
    long id = syscall(SYS_fork);
    return id < 0 ? -(s64)errno : (s64)id;
}

[[noreturn]] OS_CHILD_CODE void os_child_exit(int status) {
    for (;;) syscall(SYS_exit_group, status);
}

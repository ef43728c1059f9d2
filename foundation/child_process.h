// Starting programs from a threaded process. Between its fork and its exec a child may make
// only system calls: another thread may have held a lock of the C library or of a
// sanitizer's runtime at the fork, and the child would wait for it for ever. So all the
// child needs is made before the fork, and the child's side calls the kernel directly.
#pragma once

#include "foundation/types.h"
#include "foundation/strings.h"

// Code that runs in a child before its exec: without the sanitizers' hooks, which may take
// their runtime's locks.
#define OS_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined")))

// A program to run in place of a child, looked up before the fork.
struct Os_Child_Program {
    char** paths;            // where the program may be, in the order tried; null-terminated
    char** arguments;        // null-terminated
    char** environment;      // null-terminated
    char** shell_arguments;  // "/bin/sh", a place for the path, arguments[1..], null
    s32 error;               // the reason when no path is worth a try (ENOENT, ENAMETOOLONG)
};

//~ child_process.cpp: before the fork

b8 os_make_child_program(Os_Child_Program* program, const char* name, char** arguments, char** environment);
// Finds where the program of that name may be as a shell's search does: a name with
// a "/" as it stands, any other in each folder of the environment's PATH ("/bin:/usr/bin"
// without one; an empty entry is the working directory). In temporary memory, which must
// stay until the fork. False when it ran out (logged).

//~ child_process.cpp: in the child, system calls only

OS_CHILD_CODE void os_prepare_child_process();
// Default signal handlers, an empty signal mask and no descriptor above 2, so the program
// the child runs inherits none of the parent's state.

OS_CHILD_CODE s32 os_exec_child_program(Os_Child_Program* program);
// Runs the program in place of the child, trying its paths in order; a file without "#!"
// is run by "/bin/sh". Returns only when it could not, with the error number of why.

OS_CHILD_CODE b8 os_child_change_directory(const char* directory);

OS_CHILD_CODE void os_child_write(int fd, String text);
// Writes the text, or what of it the descriptor takes; errors are dropped.

OS_CHILD_CODE s64 os_child_fork();
// A plain fork of the kernel: the parent's fork handlers do not run. The new process's
// id, 0 in it, or a negative error.

[[noreturn]] OS_CHILD_CODE void os_child_exit(int status);
// Ends the child at once, with none of the parent's exit handlers.

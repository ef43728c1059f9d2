// The updater's dealings with other processes: stopping the editors that run from its own
// installation, and starting the editor or the notifier without waiting for them.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "foundation/child_process.h"
#include "foundation/log.h"
#include "updater/updater.h"

#define PROCESS_STATUS_MAX_SIZE 16384

extern char** environ;

static b8 is_blank(u8 c) { return c == ' ' || c == '\t'; }

// The value of the line of a /proc/<id>/status text whose key is key; empty when it has none.
static String status_value(String status, String key) {
    s64 at = 0;
    while (at < status.count) {
        s64 end = at;
        while (end < status.count && status.data[end] != '\n') end++;
        s64 start = at;
        while (start < end && is_blank(status.data[start])) start++;
        s64 key_end = start;
        while (key_end < end && !is_blank(status.data[key_end]) && status.data[key_end] != ':') key_end++;
        if (strings_equal(String{status.data + start, key_end - start}, key)) {
            s64 value = key_end;
            while (value < end && status.data[value] != ':') value++;
            if (value < end) value++;
            while (value < end && is_blank(status.data[value])) value++;
            return String{status.data + value, end - value};
        }
        at = end + 1;
    }
    return String{};
}

// True when the status has a "Uid" line and every id on it (real, effective, saved,
// file system) is user: a process that any other user has a hand in is not ours to stop.
static b8 status_is_of_user(String status, uid_t user) {
    String ids = status_value(status, STR("Uid"));
    u32 count = 0;
    s64 at = 0;
    while (at < ids.count) {
        while (at < ids.count && is_blank(ids.data[at])) at++;
        if (at >= ids.count) break;
        u64 id = 0;
        s64 digits = at;
        while (at < ids.count && ids.data[at] >= '0' && ids.data[at] <= '9' && id <= 0xFFFFFFFFull) {
            id = id * 10 + (u64)(ids.data[at++] - '0');
        }
        if (at == digits || id != (u64)user) return false;
        count++;
    }
    return count > 0;
}

static String read_process_status_tmp(u32 id) {
    // Files under /proc report no size, so read until the end.
    char* path = tcstring_small("/proc/%u/status", id);
    u8* text = tmp_allocate(PROCESS_STATUS_MAX_SIZE);
    if (!path || !text) return String{};
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return String{};
    s64 count = 0;
    for (;;) {
        ssize_t n = read(fd, text + count, PROCESS_STATUS_MAX_SIZE - (u64)count);
        if (n <= 0) break;
        count += n;
    }
    close(fd);
    return String{text, count};
}

static File_Identity identity_of(const struct stat& status) { return File_Identity{(u64)status.st_dev, (u64)status.st_ino}; }

static b8 same_file(File_Identity a, File_Identity b) { return a.device == b.device && a.inode == b.inode; }

// The folder that holds the process's executable, as the kernel names the executable in
// the process's /proc link. The text up to its last '/' is the folder, also when the file
// was replaced or deleted and the text ends in " (deleted)". False when it cannot be told.
static b8 executable_folder_of(u32 id, File_Identity* folder) {
    char* link = tcstring_small("/proc/%u/exe", id);
    char* text = (char*)tmp_allocate(PATH_MAX + 1);
    if (!link || !text) return false;
    ssize_t length = readlink(link, text, PATH_MAX + 1);
    if (length <= 0 || length > PATH_MAX) return false;  // a full buffer may be a cut path
    ssize_t separator = length - 1;
    while (separator >= 0 && text[separator] != '/') separator--;
    if (separator < 0) return false;
    text[separator == 0 ? 1 : separator] = 0;
    struct stat status;
    if (stat(text, &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    *folder = identity_of(status);
    return true;
}

// A process of user whose executable is one of the editor files, run from the installation's
// folder. The files are compared as the kernel knows them, by device and inode, never by
// the text of the /proc link: that holds whatever path started the process (through a link
// to the folder or to the program, a second name in the folder or a bind mount of it) and
// after its file was replaced or deleted. The folder tells the installation apart from a
// copy made of hard links, whose editors run the very same file from a folder of their own.
static b8 is_editor_process(u32 id, uid_t user, File_Identity installation, const File_Identity* editors,
                            u32 editor_count) {
    u64 saved = tmp_get_used();
    b8 found = false;
    if (status_is_of_user(read_process_status_tmp(id), user)) {
        char* program = tcstring_small("/proc/%u/exe", id);
        struct stat status;
        if (program && stat(program, &status) == 0) {
            for (u32 i = 0; i < editor_count; i++) found |= same_file(editors[i], identity_of(status));
        }
        File_Identity folder;
        found = found && executable_folder_of(id, &folder) && same_file(folder, installation);
    }
    tmp_set_used(saved);
    return found;
}

void stop_running_editors(String directory, const File_Identity* replaced_editor) {
    File_Identity editors[2];
    u32 editor_count = 0;
    if (replaced_editor) editors[editor_count++] = *replaced_editor;
    char* editor = tmp_path_in_directory(directory, STR("quarn"));
    char* folder = directory.count ? to_tmp_c_string(directory) : (char*)".";
    struct stat status;
    if (editor && stat(editor, &status) == 0) editors[editor_count++] = identity_of(status);
    if (editor_count == 0 || !folder || stat(folder, &status) != 0) return;
    File_Identity installation = identity_of(status);

    DIR* processes = opendir("/proc");
    if (!processes) return;
    uid_t user = getuid();
    pid_t self = getpid();
    while (dirent* entry = readdir(processes)) {
        const char* name = entry->d_name;
        if (name[0] < '1' || name[0] > '9') continue;
        u64 id = 0;
        for (const char* c = name; *c >= '0' && *c <= '9' && id <= 0xFFFFFFFFull; c++) id = id * 10 + (u64)(*c - '0');
        if (id > 0x7FFFFFFFull || (pid_t)id == self) continue;

        // The process is held by a handle before it is looked at and signalled through it:
        // should it end meanwhile and its number go to another, the signal reaches nobody.
        int handle = (int)syscall(SYS_pidfd_open, (pid_t)id, 0);
        if (handle < 0 && errno == ESRCH) continue;
        if (is_editor_process((u32)id, user, installation, editors, editor_count)) {
            b8 stopped = handle >= 0 ? syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0) == 0
                                     : kill((pid_t)id, SIGKILL) == 0;  // a kernel without process handles
            // Its window vanishes with whatever it had not saved; the log tells the user why.
            if (stopped) {
                add_log(nullptr, LOG_INFO,
                        "Stopped the editor with process id %u to install the update; what it had not saved is lost.",
                        (u32)id);
            }
        }
        if (handle >= 0) close(handle);
    }
    closedir(processes);
}

// The program gets default signals and only the standard streams, as a child of the editor
// does; the child skips the updater's exit handlers.
OS_CHILD_CODE static void fork_program(Os_Child_Program* program) {
    if (fork() != 0) return;
    os_prepare_child_process();
    os_exec_child_program(program);
    os_child_exit(127);
}

void os_launch_program_with_arguments(String program, const String* arguments, u32 count) {
    u64 saved = tmp_get_used();
    char** words = (char**)tmp_allocate_aligned((u64)(count + 1) * sizeof(char*), alignof(char*));
    char* path = to_tmp_c_string(program);
    b8 ok = words && path && count > 0;
    for (u32 i = 0; ok && i < count; i++) {
        words[i] = to_tmp_c_string(arguments[i]);
        ok = words[i] != nullptr;
    }
    Os_Child_Program child;
    if (ok) {
        words[count] = nullptr;
        ok = os_make_child_program(&child, path, words, environ);
    }
    // A failed fork is not reported: there is no one left to tell.
    if (ok) fork_program(&child);
    tmp_set_used(saved);
}

void os_launch_program(String program, String command_line) {
    u64 saved = tmp_get_used();
    Dynamic_Array arguments;
    init_dynamic_array(&arguments, sizeof(String));
    b8 ok = true;
    s64 at = 0;
    u8* text = command_line.data;
    while (ok) {
        while (at < command_line.count && is_blank(text[at])) at++;
        if (at >= command_line.count) break;
        s64 start = at;
        s64 end;
        if (text[at] == '"' || text[at] == '\'') {
            u8 quote = text[at];
            start = ++at;
            while (at < command_line.count && text[at] != quote) at++;
            end = at;
            if (at < command_line.count) at++;  // past the closing quote; what follows starts a new word
        } else {
            while (at < command_line.count && !is_blank(text[at])) at++;
            end = at;
        }
        String* word = (String*)dynamic_array_add_fast(&arguments);
        ok = word != nullptr;
        if (ok) *word = String{text + start, end - start};
    }
    if (ok) os_launch_program_with_arguments(program, (String*)arguments.data, arguments.count);
    dynamic_array_free(&arguments);
    tmp_set_used(saved);
}

// A child of a threaded program may make only system calls between its fork and its exec:
// a C library function, or a sanitizer's hook of one, may wait for ever on a lock another
// thread held at the fork, which a test can hit only by chance. While armed, the children
// the arming thread forks find the C library functions below tripped instead: a call writes
// "the child called NAME before its exec" to the child's standard error, leaves the mark
// file and ends the child with CHILD_TRIPWIRE_EXIT.
#pragma once

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <string>
#include <utility>

const int CHILD_TRIPWIRE_EXIT = 99;

// What a child of the editor might call before its exec if it were written carelessly.
inline const char* const CHILD_TRIPWIRE_NAMES[] = {"sigaction", "sigprocmask", "pthread_sigmask", "signal",
                                                   "write",     "close",       "chdir",           "execvp",
                                                   "execve",    "execv",       "_exit",           "exit",
                                                   "fork",      "malloc",      "free",            "getrlimit"};
const int CHILD_TRIPWIRE_COUNT = sizeof(CHILD_TRIPWIRE_NAMES) / sizeof(CHILD_TRIPWIRE_NAMES[0]);

struct Child_Tripwire_State {
    bool armed;
    pthread_t arming_thread;
    char mark_path[4096];
    void** slots[4 * CHILD_TRIPWIRE_COUNT];  // the program's own slots of those functions
    int slot_names[4 * CHILD_TRIPWIRE_COUNT];
    int slot_count;
};

inline Child_Tripwire_State& child_tripwire() {
    static Child_Tripwire_State state;
    return state;
}

inline thread_local bool child_tripwire_fork_armed;

// In the tripped child, so system calls only.
template <int I>
__attribute__((no_sanitize("address", "thread", "undefined"))) void child_tripwire_trip() {
    static const char before[] = "the child called ";
    static const char after[] = " before its exec\n";
    const char* name = CHILD_TRIPWIRE_NAMES[I];
    long length = 0;
    while (((const volatile char*)name)[length]) length++;
    syscall(SYS_write, 2, before, sizeof(before) - 1);
    syscall(SYS_write, 2, name, length);
    syscall(SYS_write, 2, after, sizeof(after) - 1);
    long mark = syscall(SYS_openat, AT_FDCWD, child_tripwire().mark_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (mark >= 0) syscall(SYS_close, mark);
    for (;;) syscall(SYS_exit_group, CHILD_TRIPWIRE_EXIT);
}

template <int... I>
constexpr std::array<void (*)(), sizeof...(I)> make_child_tripwire_trips(std::integer_sequence<int, I...>) {
    return {&child_tripwire_trip<I>...};
}
inline const auto CHILD_TRIPWIRE_TRIPS = make_child_tripwire_trips(std::make_integer_sequence<int, CHILD_TRIPWIRE_COUNT>{});

// Runs first in a forked child, as its fork's handler.
__attribute__((no_sanitize("address", "thread", "undefined"))) inline void child_tripwire_set_in_child() {
    if (!child_tripwire_fork_armed) return;
    Child_Tripwire_State& state = child_tripwire();
    for (int i = 0; i < state.slot_count; i++) {
        unsigned long page = (unsigned long)state.slots[i] & ~4095ul;
        syscall(SYS_mprotect, page, 4096ul, PROT_READ | PROT_WRITE);
        *state.slots[i] = (void*)CHILD_TRIPWIRE_TRIPS[state.slot_names[i]];
    }
}

inline void child_tripwire_note_fork() {
    Child_Tripwire_State& state = child_tripwire();
    child_tripwire_fork_armed = state.armed && pthread_equal(pthread_self(), state.arming_thread);
}

// The slots through which this program's own code calls the functions: the relocations of
// the main program that name them.
inline int find_child_tripwire_slots(dl_phdr_info* info, size_t, void* data) {
    Child_Tripwire_State* state = (Child_Tripwire_State*)data;
    const ElfW(Dyn)* dynamic = nullptr;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        if (info->dlpi_phdr[i].p_type == PT_DYNAMIC) dynamic = (const ElfW(Dyn)*)(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    }
    if (!dynamic) return 1;
    // The loader rebases these in place; an address below the base is still the file's.
    auto at = [&](ElfW(Addr) address) { return address < info->dlpi_addr ? info->dlpi_addr + address : address; };
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    const ElfW(Rela)* tables[2] = {};
    size_t sizes[2] = {};
    for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; d++) {
        if (d->d_tag == DT_SYMTAB) symbols = (const ElfW(Sym)*)at(d->d_un.d_ptr);
        if (d->d_tag == DT_STRTAB) names = (const char*)at(d->d_un.d_ptr);
        if (d->d_tag == DT_JMPREL) tables[0] = (const ElfW(Rela)*)at(d->d_un.d_ptr);
        if (d->d_tag == DT_PLTRELSZ) sizes[0] = d->d_un.d_val;
        if (d->d_tag == DT_RELA) tables[1] = (const ElfW(Rela)*)at(d->d_un.d_ptr);
        if (d->d_tag == DT_RELASZ) sizes[1] = d->d_un.d_val;
    }
    if (!symbols || !names) return 1;
    for (int t = 0; t < 2; t++) {
        for (size_t r = 0; tables[t] && r < sizes[t] / sizeof(ElfW(Rela)); r++) {
            const ElfW(Rela)& relocation = tables[t][r];
            unsigned type = ELF64_R_TYPE(relocation.r_info);
            if (type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT) continue;
            std::string name = names + symbols[ELF64_R_SYM(relocation.r_info)].st_name;
            for (int n = 0; n < CHILD_TRIPWIRE_COUNT; n++) {
                if (name != CHILD_TRIPWIRE_NAMES[n] || state->slot_count == 4 * CHILD_TRIPWIRE_COUNT) continue;
                state->slots[state->slot_count] = (void**)(info->dlpi_addr + relocation.r_offset);
                state->slot_names[state->slot_count++] = n;
            }
        }
    }
    return 1;  // the main program comes first; the libraries are left alone
}

// Arms the tripwire for the children this thread forks until disarmed; the mark file is
// made by a child that tripped. False when the program's slots could not be read.
inline bool arm_child_tripwire(const std::string& mark_path) {
    static const int registered = pthread_atfork(child_tripwire_note_fork, nullptr, child_tripwire_set_in_child);
    Child_Tripwire_State& state = child_tripwire();
    if (registered != 0 || mark_path.size() >= sizeof(state.mark_path)) return false;
    if (state.slot_count == 0) dl_iterate_phdr(find_child_tripwire_slots, &state);
    memcpy(state.mark_path, mark_path.c_str(), mark_path.size() + 1);
    state.arming_thread = pthread_self();
    __atomic_store_n(&state.armed, true, __ATOMIC_SEQ_CST);
    return state.slot_count > 0;
}

inline void disarm_child_tripwire() { __atomic_store_n(&child_tripwire().armed, false, __ATOMIC_SEQ_CST); }

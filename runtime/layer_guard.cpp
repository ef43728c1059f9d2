// Entering a block of the layer under a guard: a fault while the layer's own code runs, or
// a block that runs on past its time limit, jumps back to the entry, unloads the layer and
// reports, and the editor runs on.
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define LAYER_GUARD_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LAYER_GUARD_UNDER_ASAN 1
#endif
#endif
#ifdef LAYER_GUARD_UNDER_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "runtime/layer_loader.h"
#include "runtime/foreign_routines.h"
#include "runtime/routines_listers.h"
#include "compiler/core/compile_errors.h"
#include "editor/editor_state.h"
#include "foundation/log.h"

Layer_Runtime_Settings layer_runtime_settings = {LAYER_TIME_LIMIT_MILLISECONDS, LAYER_ROUTINE_TIME_LIMIT_MILLISECONDS,
                                                 LAYER_ROUTINE_ALLOWANCE_MILLISECONDS,
                                                 LAYER_ROUTINE_EXCESS_LIMIT_MILLISECONDS, false, 0, nullptr};
Editor_File* custom_layer_execution_file;

#define LAYER_SIGNAL_STACK_SIZE (256u * 1024u)
#define LAYER_TIMER_SIGNAL      SIGALRM

// How far from the stack pointer a fault counts as the stack running out: a call's push
// lies just below it, a frame's stores up to its largest size above it.
#define LAYER_STACK_FAULT_BELOW (64ull * 1024)
#define LAYER_STACK_FAULT_ABOVE (2ull * 1024 * 1024)

// The kernel keeps this much free below a growing stack, so the lowest usable address may
// lie this far above the one the thread's attributes give.
#define LAYER_STACK_GUARD_GAP (1024ull * 1024)

enum Layer_Stop : u8 {
    LAYER_STOP_FAULT        = 1,
    LAYER_STOP_TIME         = 2,  // its code and its routine calls ran past the limit
    LAYER_STOP_STACK        = 3,  // a routine was called with too little stack left
    LAYER_STOP_BAD_ADDRESS  = 4,  // a routine was handed memory that cannot be read or written
    LAYER_STOP_ROUTINE_TIME = 5,  // a single routine call ran past its own bound
};

//~ The access routines: the only editor code that touches memory at an address the layer
// handed a routine. Each is given a range that does not wrap around.

// quarn_layer_probe(first, last): reads the first octet, one in every 4 KiB page between
// (the smallest page size) and the last. quarn_layer_copy(to, from, count): copies.
asm(R"(
    .text
    .p2align 4
    .globl quarn_layer_access_start
    .hidden quarn_layer_access_start
quarn_layer_access_start:
    .globl quarn_layer_probe
    .hidden quarn_layer_probe
    .type quarn_layer_probe, @function
quarn_layer_probe:
    movzbl (%rdi), %eax
    movq %rdi, %rdx
    andq $-4096, %rdx
1:
    addq $4096, %rdx
    cmpq %rsi, %rdx
    ja 2f
    movzbl (%rdx), %eax
    jmp 1b
2:
    movzbl (%rsi), %eax
    ret
    .size quarn_layer_probe, .-quarn_layer_probe
    .globl quarn_layer_copy
    .hidden quarn_layer_copy
    .type quarn_layer_copy, @function
quarn_layer_copy:
    movq %rdx, %rcx
    rep movsb
    ret
    .size quarn_layer_copy, .-quarn_layer_copy
    .globl quarn_layer_access_end
    .hidden quarn_layer_access_end
quarn_layer_access_end:
)");

extern "C" void quarn_layer_probe(const u8* first, const u8* last);
extern "C" void quarn_layer_copy(void* to, const void* from, u64 count);
extern "C" u8 quarn_layer_access_start[];
extern "C" u8 quarn_layer_access_end[];

static const int GUARDED_SIGNALS[] = {SIGFPE, SIGILL, SIGTRAP, SIGSEGV, SIGBUS};

// Shared with the signal handlers of the same thread.
static sigjmp_buf guard_jump;
static volatile sig_atomic_t guard_active;
static volatile sig_atomic_t guard_layer_code_runs;  // no routine of the editor is active
static volatile sig_atomic_t guard_overdue;  // the Layer_Stop of a limit that passed outside layer code
static volatile u64 guard_code_start;
static volatile u64 guard_code_end;
static volatile u64 guard_entry_stack;
static volatile sig_atomic_t stop_kind;
static volatile int stop_signal;
static volatile u64 stop_address;
static volatile u64 stop_stack;
static volatile u64 stop_instruction;
static volatile sig_atomic_t stop_by_call;       // the faulting fetch followed a call of the layer's
static volatile sig_atomic_t stop_division;       // a Division_Fault, for a SIGFPE
static volatile sig_atomic_t stop_division_size;  // the divisor's octets
static volatile u64 guard_routine;        // the id of the routine running, 0 between routines
static volatile u64 guard_access_address;  // the start of the range the access routines are given
static volatile u64 guard_stack_floor;     // a routine is entered only above this; 0: not known
// Microseconds of the coarse clock below: when the block was entered, how far the calls
// that returned ran past their allowance (time the block's limit does not count), and when
// the running routine was entered.
static volatile u64 guard_block_start;
static volatile u64 guard_routine_excess;
static volatile u64 guard_routine_start;
// When the running routine began to wait for another program (the clock stands still for
// the block and the call meanwhile); 0 while it does not wait.
static volatile u64 guard_waiting_since;

// Set while this thread runs a block: faults of other threads are never the layer's.
static thread_local volatile sig_atomic_t running_layer_here;
static thread_local u64 thread_stack_low;  // the lowest address of this thread's stack, or 0
static thread_local b8 thread_stack_known;

static struct sigaction previous_actions[ARRAY_COUNT(GUARDED_SIGNALS)];
static b8 handlers_installed;
static timer_t guard_timer;
static pid_t guard_timer_thread;  // the thread the timer signals; 0 before it exists
static thread_local b8 signal_stack_installed;

//~ Signal handlers

static b8 in_layer_code(u64 address) { return address >= guard_code_start && address < guard_code_end; }

static b8 in_access_code(u64 address) {
    return address >= (u64)quarn_layer_access_start && address < (u64)quarn_layer_access_end;
}

// Whether the layer reached rsp's instruction by a call of its own: a call pushes the
// address just past its "call r64" (FF /2 with a register operand), and the layer calls a
// sub-program value no other way. A jump leaves no such address on the stack.
static b8 came_by_layer_call(u64 rsp) {
    if (!guard_stack_floor || rsp < guard_stack_floor || rsp + 8 > guard_entry_stack) return false;
    u64 back = *(volatile u64*)rsp;
    if (back < 2 || !in_layer_code(back - 2) || !in_layer_code(back - 1)) return false;
    const volatile u8* call = (const volatile u8*)(back - 2);
    return call[0] == 0xFF && (call[1] & 0xF8) == 0xD0;
}

// A fault next to the stack pointer, below the block's entry: the stack ran out.
static b8 is_stack_fault(int signal, u64 address, u64 stack) {
    return (signal == SIGSEGV || signal == SIGBUS) && address < guard_entry_stack &&
           address + LAYER_STACK_FAULT_BELOW >= stack && address <= stack + LAYER_STACK_FAULT_ABOVE;
}

[[noreturn]] static void stop_block(u8 kind) {
    guard_active = 0;
    guard_layer_code_runs = 0;
    stop_kind = kind;
    siglongjmp(guard_jump, 1);
}

static void pass_to_previous_handler(int signal, siginfo_t* info, void* context) {
    for (u32 i = 0; i < ARRAY_COUNT(GUARDED_SIGNALS); i++) {
        if (GUARDED_SIGNALS[i] != signal) continue;
        struct sigaction* previous = &previous_actions[i];
        if ((previous->sa_flags & SA_SIGINFO) && previous->sa_sigaction) {
            previous->sa_sigaction(signal, info, context);
            return;
        }
        if (previous->sa_handler != SIG_DFL && previous->sa_handler != SIG_IGN) {
            previous->sa_handler(signal);
            return;
        }
    }
    // The default action: the fault happens again as soon as this handler returns, or, for a
    // signal that does not repeat, is raised once more.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    if (info->si_code <= 0 || signal == SIGTRAP) raise(signal);
}

// A division traps for a zero divisor and for a quotient too large for its register, which
// signed code meets only as the lowest value divided by -1: the kernel names both
// FPE_INTDIV, so the divisor is read from the faulting instruction itself.
enum Division_Fault : u8 {
    DIVISION_FAULT_UNKNOWN             = 0,  // not a DIV or IDIV this can read
    DIVISION_FAULT_ZERO                = 1,
    DIVISION_FAULT_LOWEST_BY_MINUS_ONE = 2,
    DIVISION_FAULT_OVERFLOW            = 3,  // any other quotient too large
};

// The general registers in the order the instruction encoding numbers them.
static const int ENCODED_REGISTERS[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                                          REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};

// Octets by octet, unchecked by the address sanitizer: the layer's stack below the editor's
// frames may still carry their marks, and its interceptor of memcpy would check them.
__attribute__((no_sanitize("address"))) static u64 read_octets(const u8* at, u32 count) {
    u64 value = 0;
    for (u32 i = 0; i < count; i++) value |= (u64)((const volatile u8*)at)[i] << (8 * i);
    return value;
}

static u64 read_displacement32(const u8** at) {
    u64 d = read_octets(*at, 4);
    *at += 4;
    return (u64)(s64)(s32)(u32)d;
}

// Decodes the DIV or IDIV the processor stopped at (its bytes and any memory operand were
// just read by it, so both can be read here) and says what it divided by.
__attribute__((no_sanitize("address"))) static u8 find_division_fault(ucontext_t* context, u32* size) {
    greg_t* r = context->uc_mcontext.gregs;
    const u8* at = (const u8*)r[REG_RIP];
    u32 operand = 4;
    b8 address32 = false;
    for (u32 prefixes = 0;; at++) {
        u8 b = *at;
        if (b == 0x66) operand = 2;
        else if (b == 0x67) address32 = true;
        else if (b == 0x64 || b == 0x65) return DIVISION_FAULT_UNKNOWN;  // FS or GS: a base not in the context
        else if (b != 0xF0 && b != 0xF2 && b != 0xF3 && b != 0x26 && b != 0x2E && b != 0x36 && b != 0x3E) break;
        if (++prefixes > 14) return DIVISION_FAULT_UNKNOWN;
    }
    u8 rex = (*at & 0xF0) == 0x40 ? *at++ : 0;
    u8 opcode = *at++;
    u8 modrm = *at++;
    u8 mod = modrm >> 6, kind = (modrm >> 3) & 7, rm = modrm & 7;
    if ((opcode != 0xF6 && opcode != 0xF7) || (kind != 6 && kind != 7)) return DIVISION_FAULT_UNKNOWN;
    if (opcode == 0xF6) operand = 1;
    else if (rex & 8) operand = 8;
    u64 divisor = 0;
    if (mod == 3) {
        // Without a REX prefix the octet registers 4 to 7 are AH, CH, DH and BH.
        if (operand == 1 && !rex && rm >= 4) divisor = (u64)r[ENCODED_REGISTERS[rm - 4]] >> 8;
        else divisor = (u64)r[ENCODED_REGISTERS[rm | (rex & 1) << 3]];
    } else {
        u64 address = 0;
        if (rm == 4) {
            u8 sib = *at++;
            u32 index = ((sib >> 3) & 7) | (rex & 2) << 2, base = (sib & 7) | (rex & 1) << 3;
            if (index != 4) address += (u64)r[ENCODED_REGISTERS[index]] << (sib >> 6);
            if ((base & 7) == 5 && mod == 0) address += read_displacement32(&at);
            else address += (u64)r[ENCODED_REGISTERS[base]];
        } else if (rm == 5 && mod == 0) {
            address = read_displacement32(&at);
            address += (u64)at;  // from the next instruction: a division has no immediate
        } else {
            address = (u64)r[ENCODED_REGISTERS[rm | (rex & 1) << 3]];
        }
        if (mod == 1) address += (u64)(s64)(s8)*at++;
        if (mod == 2) address += read_displacement32(&at);
        if (address32) address = (u32)address;
        divisor = read_octets((const u8*)address, operand);
    }
    u64 mask = operand == 8 ? ~0ull : (1ull << (8 * operand)) - 1;
    *size = operand;
    if ((divisor & mask) == 0) return DIVISION_FAULT_ZERO;
    return kind == 7 && (divisor & mask) == mask ? DIVISION_FAULT_LOWEST_BY_MINUS_ONE : DIVISION_FAULT_OVERFLOW;
}

// The layer's own code runs from the block's entry to its return, but for the editor's
// routines it calls: a fault then is the layer's at any instruction address, so a call or
// jump through a null or wild value stops the layer wherever it lands. A fault inside a
// routine is the editor's own, save those of the access routines and a stack the layer's
// recursion used up.
static void on_fault(int signal, siginfo_t* info, void* context) {
    u64 rip = (u64)((ucontext_t*)context)->uc_mcontext.gregs[REG_RIP];
    u64 rsp = (u64)((ucontext_t*)context)->uc_mcontext.gregs[REG_RSP];
    // A trap reports the address after its INT3, which may be the end of the code.
    u64 at = signal == SIGTRAP && rip > 0 ? rip - 1 : rip;
    // A signal another process or thread sent is no fault of the code that ran.
    if (guard_active && running_layer_here && info->si_code > 0) {
        stop_signal = signal;
        stop_address = (u64)info->si_addr;
        stop_stack = rsp;
        stop_instruction = rip;
        stop_by_call = stop_address == rip && came_by_layer_call(rsp);
        if (guard_layer_code_runs || in_layer_code(at)) {
            u32 size = 0;
            stop_division = signal == SIGFPE ? find_division_fault((ucontext_t*)context, &size) : 0;
            stop_division_size = (sig_atomic_t)size;
            stop_block(LAYER_STOP_FAULT);
        }
        if (in_access_code(rip)) stop_block(LAYER_STOP_BAD_ADDRESS);
        // The layer's recursion used the stack up, wherever the last call went: a routine
        // it entered with room to spare ran out nonetheless.
        if (is_stack_fault(signal, stop_address, rsp)) stop_block(LAYER_STOP_FAULT);
    }
    pass_to_previous_handler(signal, info, context);
}

// The monotonic clock as of the kernel's last tick: two reads around every routine call cost
// a few nanoseconds, where the exact clock's would cost several times the call itself. A
// stretch measured with it is a few milliseconds off, but as often too long as too short,
// so the sum of many stays true.
static u64 read_coarse_clock_microseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return (u64)now.tv_sec * 1000000ull + (u64)now.tv_nsec / 1000ull;
}

// The time the limits go by: it stands still while a routine waits for another program.
static u64 read_layer_clock() {
    u64 waiting_since = guard_waiting_since;
    return waiting_since ? waiting_since : read_coarse_clock_microseconds();
}

// Microseconds from start to now, 0 for a start a finished wait moved past now.
static u64 since(u64 start, u64 now) { return now > start ? now - start : 0; }

static void arm_timer(u64 microseconds, u32 retry_milliseconds) {
    struct itimerspec time = {};
    time.it_value.tv_sec = (time_t)(microseconds / 1000000);
    time.it_value.tv_nsec = (long)(microseconds % 1000000) * 1000L;
    time.it_interval.tv_nsec = (long)retry_milliseconds * 1000000L;
    timer_settime(guard_timer, 0, &time, nullptr);
}

// The limit counts the layer's own code and the editor's routines it calls together, but of
// any one call only its first part: a keystroke into a very large file spends seconds in
// one routine, and that alone must not stop the layer, while a loop of many short calls
// freezes the window as surely as a loop of its own code. A single call that runs on has a
// much larger bound of its own.
// Which limit the block has passed, or 0; else the microseconds until the first could pass.
// The running routine counts up to its allowance, and what all calls ran past theirs is
// left out up to its own limit. Between leave_layer_routine's two stores the call's excess
// counts twice, which only makes the block's time look shorter.
static u8 find_passed_limit(u64* wait) {
    u64 now = read_layer_clock();
    u64 allowance = (u64)layer_runtime_settings.routine_allowance_milliseconds * 1000;
    u64 limit = (u64)layer_runtime_settings.time_limit_milliseconds * 1000;
    u64 call_limit = (u64)layer_runtime_settings.routine_time_limit_milliseconds * 1000;
    u64 excess_limit = (u64)layer_runtime_settings.routine_excess_limit_milliseconds * 1000;
    u64 excess = guard_routine_excess;
    u64 call = 0;
    if (guard_routine) {
        call = since(guard_routine_start, now);
        if (call > allowance) excess += call - allowance;
    }
    if (excess > excess_limit) excess = excess_limit;
    u64 all = since(guard_block_start, now);
    u64 counted = all > excess ? all - excess : 0;
    if (counted >= limit) return LAYER_STOP_TIME;
    if (call >= call_limit) return LAYER_STOP_ROUTINE_TIME;
    *wait = limit - counted;
    if (guard_routine && call_limit - call < *wait) *wait = call_limit - call;
    // Past its allowance a call adds nothing to the block's time, so the wait would come
    // round again unchanged: not sooner than the retry.
    u64 least = (u64)LAYER_TIMER_RETRY_MILLISECONDS * 1000;
    if (*wait < least) *wait = least;
    return 0;
}

static void on_timer(int, siginfo_t*, void* context) {
    if (!guard_active) return;
    // The handler is the editor's code, even where it interrupted the layer's.
    sig_atomic_t layer_code_ran = guard_layer_code_runs;
    guard_layer_code_runs = 0;
    u64 wait = 0;
    u8 passed = find_passed_limit(&wait);
    if (!passed) {
        arm_timer(wait, LAYER_TIMER_RETRY_MILLISECONDS);
        guard_layer_code_runs = layer_code_ran;
        return;
    }
    u64 rip = (u64)((ucontext_t*)context)->uc_mcontext.gregs[REG_RIP];
    // The access routines hold nothing either: a long range is stopped there too.
    if (in_layer_code(rip) || in_access_code(rip)) stop_block(passed);
    guard_overdue = passed;  // the dispatcher stops the block when the routine is done
    guard_layer_code_runs = layer_code_ran;
}

// A block is stopped only while its own code runs, or at a routine's door: an editor routine
// it called may hold locks or be half done. So a routine is entered only with room on the
// stack to finish, and what a routine reads or writes at an address the layer handed it
// goes through the access routines, whose faults stop the block like the layer's own.
void stop_layer_if_overdue() {
    if (guard_overdue && guard_active) stop_block((u8)guard_overdue);
}

void enter_layer_routine(u64 id) {
    if (!guard_active || !running_layer_here) return;
    guard_layer_code_runs = 0;
    stop_layer_if_overdue();
    u64 stack = (u64)__builtin_frame_address(0);
    if (guard_stack_floor && stack < guard_stack_floor) stop_block(LAYER_STOP_STACK);
    guard_routine_start = read_coarse_clock_microseconds();
    guard_routine = id;
}

void leave_layer_routine() {
    if (!guard_active || !running_layer_here) return;
    resume_layer_clock();  // a wait never outlasts its routine
    // Tests make a call slow here, as a key in a file of gigabytes would, without such a
    // file: a load and a test per call, which the editor leaves null.
    if (layer_runtime_settings.slow_down_routine) layer_runtime_settings.slow_down_routine(guard_routine);
    u64 call = since(guard_routine_start, read_layer_clock());
    u64 allowance = (u64)layer_runtime_settings.routine_allowance_milliseconds * 1000;
    if (call > allowance) guard_routine_excess = guard_routine_excess + (call - allowance);
    // Whether or not the timer saw it: the report names the routine.
    if (call >= (u64)layer_runtime_settings.routine_time_limit_milliseconds * 1000) stop_block(LAYER_STOP_ROUTINE_TIME);
    guard_routine = 0;
    stop_layer_if_overdue();
    guard_layer_code_runs = 1;
}

void pause_layer_clock() {
    if (!guard_active || !running_layer_here || !guard_routine || guard_waiting_since) return;
    guard_waiting_since = read_coarse_clock_microseconds();
}

void resume_layer_clock() {
    if (!guard_active || !running_layer_here || !guard_waiting_since) return;
    u64 waited = read_coarse_clock_microseconds() - guard_waiting_since;
    // The block and the call start later by the wait. The starts move before the clock runs
    // again, so a timer in between finds too little time rather than the wait counted.
    guard_block_start = guard_block_start + waited;
    guard_routine_start = guard_routine_start + waited;
    guard_waiting_since = 0;
}

static void stop_for_bad_address(u64 address) {
    stop_signal = 0;
    stop_address = address;
    stop_block(LAYER_STOP_BAD_ADDRESS);
}

void check_layer_memory(const void* data, s64 count) {
    if (!data || count <= 0 || !guard_active || !running_layer_here) return;
    u64 first = (u64)data;
    if ((u64)count - 1 > ~0ull - first) stop_for_bad_address(first);
    guard_access_address = first;
    quarn_layer_probe((const u8*)first, (const u8*)(first + (u64)count - 1));
}

void check_layer_array(const void* data, s64 count, u64 element_size) {
    if (!data || count <= 0) return;
    if ((u64)count > ~0ull / element_size) {
        if (guard_active && running_layer_here) stop_for_bad_address((u64)data);
        return;
    }
    check_layer_memory(data, (s64)((u64)count * element_size));
}

void check_layer_strings(const String* strings, s64 count) {
    if (!strings || count <= 0) return;
    check_layer_array(strings, count, sizeof(String));
    for (s64 i = 0; i < count; i++) {
        String s;
        memcpy(&s, &strings[i], sizeof(s));
        check_layer_memory(s.data, s.count);
    }
}

void write_layer_memory(void* to, const void* from, u64 count) {
    if (!to || !count) return;
    if (!guard_active || !running_layer_here) {
        memcpy(to, from, count);
        return;
    }
    if (count - 1 > ~0ull - (u64)to) stop_for_bad_address((u64)to);
    guard_access_address = (u64)to;
    quarn_layer_copy(to, from, count);
}

//~ Setting the guard up

// The handlers run on a stack of their own, so runaway recursion that used up the thread's
// stack is caught too.
static b8 install_signal_stack() {
    if (signal_stack_installed) return true;
    u8* memory = (u8*)os_allocate_read_write(LAYER_SIGNAL_STACK_SIZE);
    if (!memory) return false;
    stack_t stack = {};
    stack.ss_sp = memory;
    stack.ss_size = LAYER_SIGNAL_STACK_SIZE;
    if (sigaltstack(&stack, nullptr) != 0) {
        os_free_mapping(memory, LAYER_SIGNAL_STACK_SIZE);
        return false;
    }
    signal_stack_installed = true;
    return true;
}

static void install_handlers() {
    if (handlers_installed) return;
    struct sigaction action = {};
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, LAYER_TIMER_SIGNAL);
    action.sa_sigaction = on_fault;
    for (u32 i = 0; i < ARRAY_COUNT(GUARDED_SIGNALS); i++) sigaction(GUARDED_SIGNALS[i], &action, &previous_actions[i]);
    action.sa_sigaction = on_timer;
    sigaction(LAYER_TIMER_SIGNAL, &action, nullptr);
    handlers_installed = true;
}

// The timer signals the thread that runs the layer, not whichever thread the kernel picks.
static b8 make_timer() {
    pid_t thread = (pid_t)syscall(SYS_gettid);
    if (guard_timer_thread == thread) return true;
    if (guard_timer_thread) timer_delete(guard_timer);
    guard_timer_thread = 0;
    struct sigevent event = {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = LAYER_TIMER_SIGNAL;
    event._sigev_un._tid = thread;  // this C library gives the field no public name
    if (timer_create(CLOCK_MONOTONIC, &event, &guard_timer) != 0) return false;
    guard_timer_thread = thread;
    return true;
}

static void set_timer(u32 milliseconds, u32 retry_milliseconds) {
    if (!guard_timer_thread) return;
    arm_timer((u64)milliseconds * 1000, retry_milliseconds);
}

// The lowest address of this thread's stack, as its attributes tell it.
static u64 get_thread_stack_low() {
    if (thread_stack_known) return thread_stack_low;
    thread_stack_known = true;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    void* address = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &address, &size) == 0) thread_stack_low = (u64)address;
    pthread_attr_destroy(&attributes);
    return thread_stack_low;
}

static b8 set_up_guard() {
    static b8 warned;
    b8 ready = install_signal_stack();
    install_handlers();
    if (!make_timer() && !warned) {
        warned = true;
        add_log(nullptr, LOG_ERROR, "The custom layer runs without a time limit: no timer could be made.");
    }
    if (!ready && !warned) {
        warned = true;
        add_log(nullptr, LOG_ERROR, "The custom layer runs without a signal stack: runaway recursion would end the editor.");
    }
    return ready;
}

//~ Entering a block

static u8 block_flag(u8* entry) {
    u8* image = custom_layer.image;
    if (entry && entry == get_on_load_block_entry_point(image)) return LAYER_HAS_ON_LOAD;
    if (entry && entry == get_events_block_entry_point(image)) return LAYER_HAS_EVENTS;
    if (entry && entry == get_syntax_block_entry_point(image)) return LAYER_HAS_SYNTAX;
    return 0;
}

static const char* block_name(u8 flag) {
    if (flag == LAYER_HAS_ON_LOAD) return "on_load";
    if (flag == LAYER_HAS_EVENTS) return "events";
    if (flag == LAYER_HAS_SYNTAX) return "syntax";
    return "block";
}

static const char* routine_name(u64 id) {
    for (u32 i = 0; i < FOREIGN_ROUTINE_COUNT; i++) {
        if (foreign_routines[i].id == id) return (const char*)foreign_routines[i].name.data;
    }
    return "a routine";
}

// A limit as the user reads it: whole seconds as seconds, a shortened one as milliseconds.
static const char* limit_text_tmp(u32 milliseconds) {
    if (milliseconds == 1000) return "1 second";
    if (milliseconds % 1000 == 0) return tcstring_small("%u seconds", milliseconds / 1000);
    return tcstring_small("%u milliseconds", milliseconds);
}

static const char* stop_reason_tmp() {
    if (stop_kind == LAYER_STOP_TIME) {
        return tcstring_small("it ran for more than %s", limit_text_tmp(layer_runtime_settings.time_limit_milliseconds));
    }
    if (stop_kind == LAYER_STOP_ROUTINE_TIME) {
        return tcstring("its call to %s ran for more than %s", routine_name(guard_routine),
                        limit_text_tmp(layer_runtime_settings.routine_time_limit_milliseconds));
    }
    if (stop_kind == LAYER_STOP_STACK) return "runaway recursion";
    if (stop_kind == LAYER_STOP_BAD_ADDRESS) {
        // A fault gives no address for one outside the address space: the range's start stands for it.
        u64 address = stop_address ? stop_address : guard_access_address;
        return tcstring("%s was handed the bad address 0x%llx", routine_name(guard_routine), (unsigned long long)address);
    }
    switch (stop_signal) {
        case SIGFPE:
            if (stop_division == DIVISION_FAULT_ZERO) return "division by zero";
            if (stop_division == DIVISION_FAULT_LOWEST_BY_MINUS_ONE) {
                return tcstring_small("division overflow: the lowest s%d divided by -1", 8 * (int)stop_division_size);
            }
            if (stop_division == DIVISION_FAULT_OVERFLOW) return "division overflow";
            return "division by zero or overflow";
        case SIGILL: return "invalid instruction";
        case SIGTRAP: return "trap";
    }
    u64 address = stop_address;
    if (is_stack_fault(stop_signal, address, stop_stack)) return "runaway recursion";
    // The processor fetched its next instruction from there.
    if (address == stop_instruction) {
        if (address == 0 && stop_by_call) return "a call through a sub-program value that is null";
        return tcstring_small("a call or jump to 0x%llx, where there is no code", (unsigned long long)address);
    }
    return tcstring_small("bad memory access at 0x%llx", (unsigned long long)address);
}

// A block stopped from the signal stack skipped the frames of the routine it was in; under
// the address sanitizer their marks stay on the stack below here and must go.
static __attribute__((noinline)) void forget_skipped_frames() {
#ifdef LAYER_GUARD_UNDER_ASAN
    u64 low = get_thread_stack_low();
    u64 here = (u64)__builtin_frame_address(0) - 1024;
    if (low && low < here) __asan_unpoison_memory_region((void*)low, here - low);
#endif
}

// Kept apart so that no local of the caller is live across the jump back.
static __attribute__((noinline)) b8 enter_guarded(u8* entry) {
    if (sigsetjmp(guard_jump, 1) != 0) return false;
    guard_overdue = 0;
    guard_routine = 0;
    stop_signal = 0;
    stop_address = 0;
    stop_instruction = 0;
    stop_by_call = 0;
    guard_routine_excess = 0;
    guard_waiting_since = 0;
    guard_block_start = read_coarse_clock_microseconds();
    guard_active = 1;
    // Neither limit can pass sooner; when the timer finds neither passed, it waits for the
    // soonest either could.
    u32 first = layer_runtime_settings.time_limit_milliseconds;
    u32 routines = layer_runtime_settings.routine_time_limit_milliseconds;
    set_timer(routines < first ? routines : first, LAYER_TIMER_RETRY_MILLISECONDS);
    guard_layer_code_runs = 1;
    ((void (*)())entry)();
    guard_layer_code_runs = 0;
    guard_active = 0;
    return true;
}

b8 amd64_execute(u8* entry, Editor_File* file) {
    custom_layer_execution_file = file;
    if (!entry || !custom_layer.image) return false;
    set_up_guard();
    guard_code_start = (u64)custom_layer.mapping.address;
    guard_code_end = (u64)custom_layer.mapping.address + custom_layer.mapping.size;
    volatile u8 marker = 0;
    guard_entry_stack = (u64)&marker;
    // A routine needs room to run to its end: it is entered only this far above the
    // stack's usable bottom.
    u64 low = get_thread_stack_low();
    guard_stack_floor = low ? low + LAYER_STACK_GUARD_GAP + LAYER_ROUTINE_STACK_ROOM : 0;

    u64 tmp_used = tmp_get_used();
    running_layer_here = 1;
    forget_lister_action_left_waiting();  // one a routine called outside a block left
    b8 finished = enter_guarded(entry);
    forget_lister_action_left_waiting();
    running_layer_here = 0;
    set_timer(0, 0);
    guard_overdue = 0;
    if (finished) return true;
    forget_skipped_frames();

    // What the stopped block's routines handed it is dead with the layer; its room is
    // needed for the report.
    tmp_set_used(tmp_used);
    u8 flag = block_flag(entry);
    const char* block = block_name(flag);
    const char* reason = stop_reason_tmp();
    add_log(nullptr, LOG_ERROR, "The custom layer stopped in #%s: %s.", block, reason ? reason : "");
    print_error("The custom layer stopped in #%s: %s.", block, reason ? reason : "");
    atomic_or_u64(&global_flags, DISPLAY_COMPILE_ERRORS);
    unload_custom_layer();
    custom_layer.stopped = 1;
    note_layer_stop(flag);
    custom_layer_execution_file = nullptr;
    return false;
}

b8 run_syntax_block(Editor_File* file) {
    spin_lock(&custom_layer.execution_lock);
    b8 ran = custom_layer_has_block(LAYER_HAS_SYNTAX) && amd64_execute(get_syntax_block_entry_point(custom_layer.image), file);
    spin_unlock(&custom_layer.execution_lock);
    return ran;
}

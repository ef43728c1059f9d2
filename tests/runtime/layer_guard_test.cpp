// The guard around layer code: faults while a block's own code runs, wherever it jumped,
// and blocks that run too long stop that block, unload the layer and report, the editor
// runs on and loads the next layer; faults in the editor's own code, in a routine the
// layer called, on another thread or sent from elsewhere still end the process.
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/runtime/runtime_test_support.h"
#include "tests/layer_code.h"
#include "tests/waiting.h"

// Editor code a wild value in the layer may land in, each faulting its own way.
asm(R"(
    .text
    .globl guard_test_read_first_argument
    .hidden guard_test_read_first_argument
guard_test_read_first_argument:
    movq (%rdi), %rax
    ret
    .globl guard_test_divide_by_zero
    .hidden guard_test_divide_by_zero
guard_test_divide_by_zero:
    xorl %ecx, %ecx
    movl $1, %eax
    cltd
    idivl %ecx
    ret
    .globl guard_test_invalid_instruction
    .hidden guard_test_invalid_instruction
guard_test_invalid_instruction:
    ud2
    .globl guard_test_trap
    .hidden guard_test_trap
guard_test_trap:
    int3
    ret
)");
extern "C" void guard_test_read_first_argument();
extern "C" void guard_test_divide_by_zero();
extern "C" void guard_test_invalid_instruction();
extern "C" void guard_test_trap();

namespace {

// mov rdi, argument; mov rax, target; call rax (or jmp rax); ret.
std::vector<u8> go_to(const void* target, u64 argument = 0, bool jump = false) {
    std::vector<u8> code = {0x48, 0xBF};
    for (u32 i = 0; i < 8; i++) code.push_back((u8)(argument >> (8 * i)));
    code.insert(code.end(), {0x48, 0xB8});
    for (u32 i = 0; i < 8; i++) code.push_back((u8)((u64)target >> (8 * i)));
    code.insert(code.end(), {0xFF, (u8)(jump ? 0xE0 : 0xD0), 0xC3});
    return code;
}

// mov rax, address; mov al, [rax]; ret.
std::vector<u8> read_at(const void* address) {
    std::vector<u8> code = {0x48, 0xB8};
    for (u32 i = 0; i < 8; i++) code.push_back((u8)((u64)address >> (8 * i)));
    code.insert(code.end(), {0x8A, 0x00, 0xC3});
    return code;
}

std::string hex(const void* address) {
    char text[32];
    snprintf(text, sizeof(text), "0x%llx", (unsigned long long)(u64)address);
    return text;
}

struct Layer_Guard_Test : Runtime_Test {
    void SetUp() override {
        Runtime_Test::SetUp();
        SKIP_UNLESS_LAYER_CODE_RUNS();
    }

    // Loads a program (its #on_load runs); then enters #events when it has one.
    b8 load_and_run(const Test_Program& program) {
        test_compiler.program = program;
        if (!compile_custom_layer(0)) return false;
        u8* events = get_events_block_entry_point(custom_layer.image);
        if (!events) return true;
        spin_lock(&custom_layer.sources_lock);
        spin_lock(&custom_layer.execution_lock);
        b8 finished = amd64_execute(events, nullptr);
        spin_unlock(&custom_layer.execution_lock);
        spin_unlock(&custom_layer.sources_lock);
        return finished;
    }

    void expect_stopped(const std::string& report) {
        EXPECT_EQ(first_compile_error(), report);
        EXPECT_NE(log_since_mark().find("ERROR #0x"), std::string::npos);
        EXPECT_NE(log_since_mark().find(report + "\n"), std::string::npos) << log_since_mark();
        EXPECT_NE(global_flags & DISPLAY_COMPILE_ERRORS, 0u);
        EXPECT_EQ(custom_layer.image, nullptr);
        EXPECT_EQ(custom_layer.stopped, 1) << "until a layer is loaded again";
        EXPECT_EQ(access(path(COMPILED_CUSTOM_LAYER_FILENAME).c_str(), F_OK), -1) << "a stopped image stays for reuse";
    }

    // The editor runs on: the next layer loads and runs, under the editor's own limit: a
    // loaded machine can keep a block from the processor for a shortened one's milliseconds.
    void expect_next_layer_runs() {
        u32 limit = layer_runtime_settings.time_limit_milliseconds;
        layer_runtime_settings.time_limit_milliseconds = LAYER_TIME_LIMIT_MILLISECONDS;
        global_flags = SHOULD_RUN;
        EXPECT_TRUE(load_and_run(make_log_program()));
        EXPECT_EQ(global_flags & SHOULD_RUN, 0u);
        EXPECT_NE(custom_layer.image, nullptr);
        EXPECT_EQ(custom_layer.stopped, 0);
        layer_runtime_settings.time_limit_milliseconds = limit;
    }
};

double thread_processor_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// A loop through the dispatcher: nearly all its time is spent inside int_to_string.
Test_Program make_routine_loop_program() {
    Test_Program p;
    p.globals.assign(32, 0);
    Test_Code c = begin_code();
    u32 loop = code_offset(&c);
    emit_foreign_call(&c, ROUTINE_INT_TO_STRING, AMD64_OPERAND_GLOBAL_DATA, 0);
    std::vector<u8> jump = {0xE9, 0, 0, 0, 0};
    store_u32(&jump[1], (u32)(loop - (code_offset(&c) + 5)));
    emit_bytes(&c, jump);
    end_code(&c, &p);
    p.on_load = loop;
    return p;
}

// An #events block that logs "value: 42" and, unless it then loops forever, calls
// exit_program: the log program's data with a block of its own.
Test_Program make_events_log_program(b8 loop_after_log) {
    Test_Program p = make_log_program();
    Test_Code c = begin_code();
    p.on_load = NO_BLOCK;
    p.events = code_offset(&c);
    emit_foreign_call(&c, ROUTINE_LOG, AMD64_OPERAND_GLOBAL_DATA, 0);
    if (loop_after_log) emit_bytes(&c, {0xEB, 0xFE});
    emit_foreign_call(&c, ROUTINE_EXIT_PROGRAM, 0, 0);
    emit_bytes(&c, {0xC3});
    end_code(&c, &p);
    return p;
}

}  // namespace

TEST_F(Layer_Guard_Test, FaultsInLayerCodeStopTheBlock) {
    // Memory that holds no code, and a page past the end of what backs it.
    static u8 no_code[64];
    int backing = (int)syscall(SYS_memfd_create, "layer-guard-test", 0);
    ASSERT_GE(backing, 0);
    u8* past_end = (u8*)mmap(nullptr, 4096, PROT_READ, MAP_SHARED, backing, 0);
    close(backing);
    ASSERT_NE(past_end, MAP_FAILED);
    const std::string events = "The custom layer stopped in #events: ";
    struct Case {
        const char* name;
        std::vector<u8> code;
        u32 Test_Program::* block;
        std::string report;
    };
    const Case cases[] = {
        {"division by zero", {0x31, 0xC9, 0xB8, 1, 0, 0, 0, 0x99, 0xF7, 0xF9, 0xC3}, &Test_Program::on_load,
         "The custom layer stopped in #on_load: division by zero."},
        // The processor traps for a zero divisor and for a quotient too large alike; the
        // divisor is read from the registers or the memory the division named.
        {"the lowest value divided by -1",
         {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x48, 0xC7, 0xC1, 0xFF, 0xFF, 0xFF, 0xFF, 0x48, 0x99, 0x48, 0xF7, 0xF9, 0xC3},
         &Test_Program::on_load, "The custom layer stopped in #on_load: division overflow: the lowest s64 divided by -1."},
        {"the lowest s32 divided by -1 in r9d",  // mov eax, 0x80000000; mov r9d, -1; cdq; idiv r9d
         {0xB8, 0, 0, 0, 0x80, 0x41, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF, 0x99, 0x41, 0xF7, 0xF9, 0xC3}, &Test_Program::events,
         events + "division overflow: the lowest s32 divided by -1."},
        {"the lowest s16 divided by -1",  // mov eax, 0x8000; mov ecx, 0xFFFF; cwd; idiv cx
         {0xB8, 0, 0x80, 0, 0, 0xB9, 0xFF, 0xFF, 0, 0, 0x66, 0x99, 0x66, 0xF7, 0xF9, 0xC3}, &Test_Program::events,
         events + "division overflow: the lowest s16 divided by -1."},
        {"the lowest s8 divided by -1 in ch",  // mov eax, -128 in ax; mov ecx, 0xFF00 (cl 0); idiv ch
         {0xB8, 0x80, 0xFF, 0, 0, 0xB9, 0, 0xFF, 0, 0, 0xF6, 0xFD, 0xC3}, &Test_Program::events,
         events + "division overflow: the lowest s8 divided by -1."},
        {"the lowest value divided by -1 on the stack",  // push -1; mov rax, lowest; cqo; idiv qword [rsp]
         {0x6A, 0xFF, 0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x48, 0x99, 0x48, 0xF7, 0x3C, 0x24, 0xC3},
         &Test_Program::on_load, "The custom layer stopped in #on_load: division overflow: the lowest s64 divided by -1."},
        {"a zero on the stack behind a -1",  // push 0; push -1; mov eax, 1; cdq; idiv dword [rsp + 8]
         {0x6A, 0, 0x6A, 0xFF, 0xB8, 1, 0, 0, 0, 0x99, 0xF7, 0x7C, 0x24, 0x08, 0xC3}, &Test_Program::events,
         events + "division by zero."},
        {"a zero found through an index",  // push 0; push -1; mov ecx, 1; mov eax, 1; cdq; idiv dword [rsp + rcx * 8]
         {0x6A, 0, 0x6A, 0xFF, 0xB9, 1, 0, 0, 0, 0xB8, 1, 0, 0, 0, 0x99, 0xF7, 0x3C, 0xCC, 0xC3}, &Test_Program::events,
         events + "division by zero."},
        {"-1 through r12",  // push -1; mov r12, rsp; mov eax, 0x80000000; cdq; idiv dword [r12]
         {0x6A, 0xFF, 0x49, 0x89, 0xE4, 0xB8, 0, 0, 0, 0x80, 0x99, 0x41, 0xF7, 0x3C, 0x24, 0xC3}, &Test_Program::events,
         events + "division overflow: the lowest s32 divided by -1."},
        {"-1 in the code, relative to the next instruction",  // mov eax, 0x80000000; cdq; idiv dword [rip + 1]; ret; -1
         {0xB8, 0, 0, 0, 0x80, 0x99, 0xF7, 0x3D, 1, 0, 0, 0, 0xC3, 0xFF, 0xFF, 0xFF, 0xFF}, &Test_Program::events,
         events + "division overflow: the lowest s32 divided by -1."},
        {"an unsigned division by zero",  // xor ecx, ecx; mov eax, 1; xor edx, edx; div ecx
         {0x31, 0xC9, 0xB8, 1, 0, 0, 0, 0x31, 0xD2, 0xF7, 0xF1, 0xC3}, &Test_Program::events, events + "division by zero."},
        {"reading address 0", {0x31, 0xC0, 0x48, 0x8B, 0x00, 0xC3}, &Test_Program::events,
         "The custom layer stopped in #events: bad memory access at 0x0."},
        {"writing near 0", {0xB8, 0x18, 0, 0, 0, 0xC6, 0x00, 1, 0xC3}, &Test_Program::events,
         "The custom layer stopped in #events: bad memory access at 0x18."},
        {"reading the kernel's half", {0x48, 0xB8, 0, 0, 0, 0, 0, 0x90, 0xFF, 0xFF, 0x8A, 0x00, 0xC3},
         &Test_Program::on_load, "The custom layer stopped in #on_load: bad memory access at 0xffff900000000000."},
        {"recursing forever", {0xE8, 0xFB, 0xFF, 0xFF, 0xFF}, &Test_Program::on_load,
         "The custom layer stopped in #on_load: runaway recursion."},
        {"an invalid instruction", {0x0F, 0x0B}, &Test_Program::events,
         "The custom layer stopped in #events: invalid instruction."},
        {"a trap", {0xCC, 0xC3}, &Test_Program::on_load, "The custom layer stopped in #on_load: trap."},
        {"a trap as the last octet", {0x90, 0xCC}, &Test_Program::events, "The custom layer stopped in #events: trap."},
        {"reading memory its file does not back", read_at(past_end), &Test_Program::events,
         events + "bad memory access at " + hex(past_end) + "."},
        // A call or jump through a null or wild value: the fault lies outside the layer's code.
        {"a call through a null value", go_to(nullptr), &Test_Program::events,
         events + "a call through a sub-program value that is null."},
        {"a jump to 0", go_to(nullptr, 0, true), &Test_Program::events, events + "a call or jump to 0x0, where there is no code."},
        {"a jump to where nothing is mapped", go_to((void*)0x1000, 0, true), &Test_Program::on_load,
         "The custom layer stopped in #on_load: a call or jump to 0x1000, where there is no code."},
        {"a call into memory that holds no code", go_to(no_code), &Test_Program::events,
         events + "a call or jump to " + hex(no_code) + ", where there is no code."},
        {"a call past the address space's lower half", go_to((void*)0x8000000000000000ull), &Test_Program::events,
         events + "bad memory access at 0x0."},
        {"a wild call into the editor's code that reads through null", go_to((void*)guard_test_read_first_argument),
         &Test_Program::events, events + "bad memory access at 0x0."},
        {"a wild call into the editor's code that reads what no file backs",
         go_to((void*)guard_test_read_first_argument, (u64)past_end), &Test_Program::events,
         events + "bad memory access at " + hex(past_end) + "."},
        {"a wild call into the editor's code that divides by zero", go_to((void*)guard_test_divide_by_zero),
         &Test_Program::on_load, "The custom layer stopped in #on_load: division by zero."},
        {"a wild call into an invalid instruction", go_to((void*)guard_test_invalid_instruction), &Test_Program::events,
         events + "invalid instruction."},
        {"a wild call into a trap", go_to((void*)guard_test_trap), &Test_Program::events, events + "trap."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_mark = __global_log.used;
        global_flags = SHOULD_RUN;
        EXPECT_FALSE(load_and_run(make_block_program(c.code, c.block)));
        expect_stopped(c.report);
        expect_next_layer_runs();
    }
    munmap(past_end, 4096);
}

TEST_F(Layer_Guard_Test, AStoppedImageIsCompiledAgainAtTheNextStart) {
    EXPECT_FALSE(load_and_run(make_block_program({0x0F, 0x0B}, &Test_Program::on_load)));
    EXPECT_EQ(test_compiler.compiles, 1u);
    test_compiler.program = make_log_program();
    EXPECT_TRUE(compile_custom_layer(1));
    EXPECT_EQ(test_compiler.compiles, 2u);
}

TEST_F(Layer_Guard_Test, BlocksThatRunOnAreStopped) {
    // Short: the loop through the dispatcher fills temporary memory 32 octets a call.
    layer_runtime_settings.time_limit_milliseconds = 5;
    struct Case {
        const char* name;
        Test_Program program;
    };
    const Case cases[] = {
        {"an endless loop", make_block_program({0xEB, 0xFE}, &Test_Program::on_load)},
        // Mostly inside an editor routine: stopped between two calls, never inside one.
        {"a loop through the dispatcher", make_routine_loop_program()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tmp_reset();
        log_mark = __global_log.used;
        EXPECT_FALSE(load_and_run(c.program));
        expect_stopped("The custom layer stopped in #on_load: it ran for more than 5 milliseconds.");
        // Nothing the routine took is left held.
        EXPECT_TRUE(spin_try_lock(&log_lock));
        spin_unlock(&log_lock);
        expect_next_layer_runs();
    }
}

// A routine that runs long, as the first character typed into a very large file does: log
// waits for the log's lock while another thread holds it past the block's limit. Only the
// call's first part counts toward the block's limit; a call past its own bound stops the
// block once it returns.
TEST_F(Layer_Guard_Test, ALongRoutineCallCountsOnlyUpToItsAllowance) {
    struct Case {
        const char* name;
        b8 loop_after_log;
        u32 routine_limit_milliseconds;
        u32 hold_milliseconds;
        const char* report;  // null: the block runs to its end
    };
    // The block's own code runs a few microseconds before it loops and the call counts
    // its allowance: the block stays 900 ms short of its limit, however long a loaded
    // machine keeps its thread waiting. The lock is held far past the call's bound, so the
    // call runs past it even when the thread gets to the call late.
    const u32 limit = 1000, allowance = 100, bound = 300, hold = 2000;
    const Case cases[] = {
        {"a routine call past the block's limit", false, LAYER_ROUTINE_TIME_LIMIT_MILLISECONDS, hold, nullptr},
        {"a loop in its own code after a long routine call", true, LAYER_ROUTINE_TIME_LIMIT_MILLISECONDS, hold,
         "The custom layer stopped in #events: it ran for more than 1 second."},
        // Stopped once the call is done, never inside it.
        {"a routine call past its own bound", false, bound, hold,
         "The custom layer stopped in #events: its call to log ran for more than 300 milliseconds."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        layer_runtime_settings.routine_allowance_milliseconds = allowance;
        layer_runtime_settings.time_limit_milliseconds = limit;
        layer_runtime_settings.routine_time_limit_milliseconds = c.routine_limit_milliseconds;
        global_flags = SHOULD_RUN;
        compile_errors.count = 0;
        test_compiler.program = make_events_log_program(c.loop_after_log);
        ASSERT_TRUE(compile_custom_layer(0));
        log_mark = __global_log.used;

        std::atomic<bool> held{false};
        std::thread holder([&] {
            spin_lock(&log_lock);
            held = true;
            double until = test_clock_seconds() + c.hold_milliseconds / 1000.0;
            while (test_clock_seconds() < until) usleep(1000);
            spin_unlock(&log_lock);
        });
        EXPECT_TRUE(wait_for_condition([&] { return held.load(); }));
        spin_lock(&custom_layer.sources_lock);
        spin_lock(&custom_layer.execution_lock);
        b8 finished = amd64_execute(get_events_block_entry_point(custom_layer.image), nullptr);
        spin_unlock(&custom_layer.execution_lock);
        spin_unlock(&custom_layer.sources_lock);
        holder.join();

        EXPECT_NE(log_since_mark().find("Info: value: 42\n"), std::string::npos) << "the routine ran to its end";
        if (!c.report) {
            EXPECT_TRUE(finished) << first_compile_error();
            EXPECT_EQ(global_flags & SHOULD_RUN, 0u) << "the block ran to its end";
            EXPECT_NE(custom_layer.image, nullptr);
            EXPECT_EQ(custom_layer.stopped, 0);
            continue;
        }
        EXPECT_FALSE(finished);
        expect_stopped(c.report);
        EXPECT_NE(global_flags & SHOULD_RUN, 0u);
        EXPECT_TRUE(spin_try_lock(&log_lock));
        spin_unlock(&log_lock);
        expect_next_layer_runs();
    }
}

TEST_F(Layer_Guard_Test, ABlockThatEndsInTimeIsNotStoppedLater) {
    // The limit is short, so waiting past it costs little; the limit is on the wall clock, so
    // a loaded machine may keep the thread off the processor past it and the guard stops the
    // block by right. That run is tried again with the limit doubled, but only when the
    // thread used less processor time than the limit: its own work never ran that long.
    u32 limit = 50;
    b8 finished = false;
    double ended = 0;
    for (;;) {
        layer_runtime_settings.time_limit_milliseconds = limit;
        compile_errors.count = 0;
        double processor_before = thread_processor_seconds();
        finished = load_and_run(make_log_program());
        ended = test_clock_seconds();
        double processor = thread_processor_seconds() - processor_before;
        if (finished) break;
        ASSERT_LT(processor * 1000, limit) << "stopped after " << processor * 1000 << " ms of its own work";
        ASSERT_LT(limit, 10000u) << "preempted past every limit tried";
        limit *= 2;
    }
    u8* image = custom_layer.image;
    ASSERT_NE(image, nullptr);
    // The timer was armed before the block ended: past its limit and two retries it would have fired.
    double fired = ended + (limit + 2 * LAYER_TIMER_RETRY_MILLISECONDS) / 1000.0;
    EXPECT_TRUE(wait_for_condition([&] { return test_clock_seconds() > fired; }));
    EXPECT_EQ(custom_layer.image, image);
    EXPECT_EQ(compile_errors.count, 0u);
}

// A page no access may touch, and the handler the guard finds before it in this process:
// installed before main, it tells a fault at that page from any other, which goes on to the
// handler it replaced (the sanitizer's report). A process that ends in a fault dies with
// or without the guard; only this handler shows that the fault went past the guard.
static u8* const guard_test_witness_page =
    (u8*)mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
static struct sigaction guard_test_replaced_action;
static const int GUARD_TEST_WITNESS_EXIT = 71;

static void guard_test_witness(int number, siginfo_t* info, void* context) {
    if (number == SIGSEGV && info->si_code > 0 && (u8*)info->si_addr == guard_test_witness_page) {
        static const char seen[] = "the handler before the guard saw the fault\n";
        if (write(2, seen, sizeof(seen) - 1)) {}
        _exit(GUARD_TEST_WITNESS_EXIT);
    }
    if (guard_test_replaced_action.sa_flags & SA_SIGINFO) {
        guard_test_replaced_action.sa_sigaction(number, info, context);
    } else if (guard_test_replaced_action.sa_handler != SIG_DFL && guard_test_replaced_action.sa_handler != SIG_IGN) {
        guard_test_replaced_action.sa_handler(number);
    } else {
        signal(SIGSEGV, SIG_DFL);  // the fault happens again on return, and ends the process
    }
}

static const bool guard_test_witness_installed = [] {
    struct sigaction action = {};
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    action.sa_sigaction = guard_test_witness;
    return guard_test_witness_page != MAP_FAILED && sigaction(SIGSEGV, &action, &guard_test_replaced_action) == 0;
}();

// A fault that is not the layer's reaches the handler that was there before the guard,
// which ends the process: in the editor's own code outside a block, inside a routine the
// layer called, on another thread while the layer's code runs, or a signal sent to the
// layer's thread while its code runs.
TEST_F(Layer_Guard_Test, FaultsThatAreNotTheLayersReachTheHandlerBeforeIt) {
    ASSERT_TRUE(guard_test_witness_installed);
    EXPECT_TRUE(load_and_run(make_log_program()));  // the guard is in place from here
    EXPECT_EXIT(*(volatile u8*)guard_test_witness_page = 1, testing::ExitedWithCode(GUARD_TEST_WITNESS_EXIT),
                "the handler before the guard saw the fault");
    EXPECT_DEATH(raise(SIGILL), "");

    // go_right reads the current file, which the test leaves wild.
    Test_Program routine = make_block_program({}, &Test_Program::events);
    Test_Code c = begin_code();
    emit_foreign_call(&c, ROUTINE_GO_RIGHT, 0, 0);
    emit_bytes(&c, {0xC3});
    end_code(&c, &routine);
    EXPECT_DEATH(
        {
            current_file = (Editor_File*)16;
            load_and_run(routine);
        },
        "");

    // The block marks that its code runs, then loops until the time limit stops it.
    static std::atomic<u8> layer_runs;
    std::vector<u8> mark_and_loop = {0x48, 0xB8};
    for (u32 i = 0; i < 8; i++) mark_and_loop.push_back((u8)((u64)&layer_runs >> (8 * i)));
    mark_and_loop.insert(mark_and_loop.end(), {0xC6, 0x00, 0x01, 0xEB, 0xFE});
    const Test_Program looping = make_block_program(mark_and_loop, &Test_Program::events);
    auto while_the_layer_runs = [&](auto act) {
        layer_runs = 0;
        pid_t layer_thread = (pid_t)syscall(SYS_gettid);
        std::thread other([&] {
            while (!layer_runs) usleep(1000);
            act(layer_thread);
        });
        load_and_run(looping);
        other.join();
    };
    // A guard that takes the other thread's fault for the layer's jumps onto the layer
    // thread's stack, and the process may spin for minutes rather than end: a third thread
    // ends it (an alarm would not: the guard's timer takes SIGALRM).
    EXPECT_EXIT(
        {
            std::thread([] {
                sleep((unsigned)TEST_DEADLINE_SECONDS);
                static const char hung[] = "the process hung\n";
                if (write(2, hung, sizeof(hung) - 1)) {}
                _exit(1);
            }).detach();
            while_the_layer_runs([](pid_t) { *(volatile u8*)guard_test_witness_page = 1; });
        },
        testing::ExitedWithCode(GUARD_TEST_WITNESS_EXIT), "the handler before the guard saw the fault");
    EXPECT_DEATH(while_the_layer_runs([](pid_t thread) { syscall(SYS_tgkill, getpid(), thread, SIGSEGV); }), "");
}

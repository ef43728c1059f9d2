// Jumps, frames, calls and foreign calls executed as whole programs: an entry block entered
// as the editor enters it, sub-programs called from it, foreign calls reaching the
// recording dispatcher. Every program is linted; after each run every register of the
// caller holds what it held before.
#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/compiler/amd64/translation_fixture.h"

// Registers that harness_changed_registers may find changed after the jump test; run_program
// passes 0 for both masks, so every other program in this file must give back every register it
// touched.
#define TEMPORARY_GP  0x00CF
#define TEMPORARY_XMM 0x0003
// One bytecode instruction's size: bytecode_start is an instruction index times this, so a
// sub-program whose push stack frame is instruction 12 gets 12 * INSTRUCTION.
#define INSTRUCTION   ((u64)sizeof(Bytecode_Instruction))

// What every entry block saves: all general-purpose registers but RSP, all YMM registers.
#define ENTRY_SAVES (15 * 8 + 16 * 32)
// What every sub-program saves at least: RBP, RSI and RDI.
#define SUB_PROGRAM_SAVES 24

//~ Builders

// Embedded code that keeps RSP where RBP points, at the offset.
static Bytecode_Instruction record_rsp(u32 offset) {
    // The embedded instruction keeps only a pointer to its bytes, so they must outlive translation
    // and the run. The static vector holds each copy for the whole test program, and moving an
    // inner vector while the outer one grows keeps its buffer at the same address.
    static std::vector<std::vector<u8>> kept;
    std::vector<u8> bytes = {0x48, 0x89, 0xA5, 0, 0, 0, 0};  // mov [rbp+disp32], rsp
    // Fills the 32-bit displacement after the three opcode octets: record_rsp(8 + 8 * 2) writes
    // 24, and the test reads that RSP back from run.call_data at offset 24.
    store_u32(&bytes[3], offset);
    kept.push_back(bytes);
    Bytecode_Instruction i = fixture_instruction(BYTECODE_EMBED_MACHINE_CODE);
    i.machine_code.code = kept.back().data();
    // The seven octets of the encoded instruction: three opcode octets and four of displacement.
    i.machine_code.count = 7;
    return i;
}

// A zeroed Identifier with only flags and size set. A deque is used because emplace_back at its
// end leaves earlier elements where they are, so the pointers handed to fixture_sub_program stay
// valid as more types are made.
static Identifier* type_of(std::deque<Identifier>* types, u64 flags, u32 size) {
    Identifier& t = types->emplace_back();
    memset(&t, 0, sizeof(t));
    t.flags = flags;
    t.size = size;
    return &t;
}

// Runs a whole program from its first instruction; the code must give back every register.
static Harness_Run run_program(Translation_Fixture* f, std::vector<Bytecode_Instruction>* program,
                               std::string* failure) {
    Translated_Program t = fixture_translate_program(f, program);
    // The failure text is the first translation error, or a generic message when the translator
    // reports none.
    if (!t.ok) {
        *failure = t.errors.empty() ? "translation failed" : t.errors[0];
        return {};
    }
    Harness_Run run = harness_run(t.program, harness_canaries());
    // A fault's message wins. Otherwise the failure is the register comparison with no register
    // exempt, so a caller asserting an empty failure requires both a clean run and every register
    // restored.
    if (run.faulted) *failure = run.fault;
    else *failure = harness_changed_registers(run.entered, run.registers, 0, 0);
    return run;
}

//~ Jumps

// Every conditional jump after integer and float compares: a row stores 1, compares, jumps
// over the store of 0 when taken. Float jumps are the front end's "taken when the
// comparison fails": a NaN takes every one but "equal".
TEST(Jumps, EveryConditionAfterEveryKindOfCompare) {
    HARNESS_REQUIRE_AVX();
    // Both extremes and -1 make signed and unsigned order disagree: -1 against 1 is less when
    // signed but greater when unsigned, as -1 reads as 2^64 - 1.
    static const s64 integers[] = {0, 1, -1, INT64_MIN, INT64_MAX};
    // Here -0.0 equals 0.0, infinity is ordered against everything, and NaN is unordered against
    // every value, itself included.
    static const f64 reals[] = {0.0, -0.0, 1.5, -2.0, INFINITY, NAN};
    Translation_Fixture f;
    fixture_reset(&f, 16);
    struct Row {
        u8 kind;
        u8 form;  // 0 signed, 1 unsigned, 2 float
        u32 a, b;
        bool expected;
    };
    std::vector<Row> rows;
    // Every kind numbered from equal to zero is tried with each form. Each kind gets 5 * 5 signed,
    // 5 * 5 unsigned and 6 * 6 float pairs: 86 rows.
    for (u8 kind = BYTECODE_JUMP_EQUAL; kind <= BYTECODE_JUMP_ZERO; kind++) {
        for (u8 form = 0; form < 3; form++) {
            u32 count = form == 2 ? ARRAY_COUNT(reals) : ARRAY_COUNT(integers);
            for (u32 a = 0; a < count; a++) {
                for (u32 b = 0; b < count; b++) {
                    bool eq, lt, gt;
                    if (form == 0) {
                        eq = integers[a] == integers[b], lt = integers[a] < integers[b], gt = integers[a] > integers[b];
                    } else if (form == 1) {
                        // The same bit patterns compared as unsigned: INT64_MIN becomes 2^63 and
                        // sorts above INT64_MAX.
                        u64 x = (u64)integers[a], y = (u64)integers[b];
                        eq = x == y, lt = x < y, gt = x > y;
                    } else {
                        f64 x = reals[a], y = reals[b];
                        // With NaN on either side, eq is false while lt and gt are both true. So
                        // NaN against 0.0 takes less, less-equal, greater, greater-equal and
                        // not-equal, but not equal.
                        bool unordered = isnan(x) || isnan(y);
                        // An ordering jump is the failure of the opposite comparison.
                        eq = x == y, lt = x < y || unordered, gt = x > y || unordered;
                    }
                    bool taken = false;
                    switch (kind) {
                        // Zero and not-zero are judged after a compare like equal and not-equal:
                        // taken when the operands compare equal, or not equal.
                        case BYTECODE_JUMP_EQUAL: case BYTECODE_JUMP_ZERO: taken = eq; break;
                        case BYTECODE_JUMP_NOT_EQUAL: case BYTECODE_JUMP_NOT_ZERO: taken = !eq; break;
                        case BYTECODE_JUMP_LESS: taken = lt; break;
                        case BYTECODE_JUMP_LESS_EQUAL: taken = lt || eq; break;
                        case BYTECODE_JUMP_GREATER: taken = gt; break;
                        case BYTECODE_JUMP_GREATER_EQUAL: taken = gt || eq; break;
                    }
                    rows.push_back({kind, form, a, b, taken});
                }
            }
        }
    }
    std::vector<Register_Id> integer_ids, real_ids;
    // Each operand sits in its own 8-octet global, and a compare names the global by index, so a
    // row costs no setup beyond its four instructions.
    for (s64 v : integers) {
        Register_Id g = fixture_global(&f, 8);
        store_u64(&f.globals[fixture_offset(g)], (u64)v);
        integer_ids.push_back(g);
    }
    for (f64 v : reals) {
        Register_Id g = fixture_global(&f, 8);
        memcpy(&f.globals[fixture_offset(g)], &v, 8);
        real_ids.push_back(g);
    }
    // One octet per row, written 1 and then overwritten with 0 unless the jump skips the second
    // store.
    Register_Id outputs = fixture_global(&f, (u32)rows.size());
    std::vector<Bytecode_Instruction> program;
    for (u32 r = 0; r < rows.size(); r++) {
        const Row& row = rows[r];
        Register_Id out = fixture_view(outputs, r, 1);
        program.push_back(fixture_constant_copy(out, 1, 1));
        Bytecode_Instruction c = fixture_instruction(row.form == 2 ? BYTECODE_FLOAT_COMPARE : BYTECODE_COMPARE);
        if (row.form == 2) {
            c.compare.left = real_ids[row.a];
            c.compare.right = real_ids[row.b];
        } else {
            c.compare_flags.left = integer_ids[row.a];
            c.compare_flags.right = integer_ids[row.b];
            c.compare_flags.size = 8;
        }
        program.push_back(c);
        // When pushed, program.size() is the jump's own index, so +2 lands just past the store of
        // 0. Row 0 is: 0 store 1, 1 compare, 2 jump to 4, 3 store 0. The flags choose unsigned
        // (form 1) or float (form 2) conditions.
        program.push_back(fixture_jump(row.kind, program.size() + 2, row.form == 1, row.form == 2));
        program.push_back(fixture_constant_copy(out, 0, 1));
    }
    // The last row's jump targets this instruction's index. This jump in turn targets the empty
    // embedded code after it, so every jump in the program has an instruction to land on.
    program.push_back(fixture_jump(BYTECODE_JUMP, program.size() + 1));  // a jump to the next instruction
    Bytecode_Instruction nothing = fixture_instruction(BYTECODE_EMBED_MACHINE_CODE);
    nothing.machine_code = {0, 0};
    program.push_back(nothing);
    // Translated without run_program, because this test exempts the temporary registers from the
    // register check.
    Translated_Program t = fixture_translate(&f, &program);
    ASSERT_TRUE(t.ok) << t.errors[0];
    Harness_Run run = harness_run(t.program, harness_canaries());
    ASSERT_FALSE(run.faulted) << run.fault;
    EXPECT_EQ(harness_changed_registers(run.entered, run.registers, TEMPORARY_GP, TEMPORARY_XMM), "");
    static const char* const FORMS[] = {"signed", "unsigned", "float"};
    for (u32 r = 0; r < rows.size(); r++) {
        const Row& row = rows[r];
        // Operands are printed from the row's form so a failing row names the values compared.
        std::string a = row.form == 2 ? std::to_string(reals[row.a]) : std::to_string(integers[row.a]);
        std::string b = row.form == 2 ? std::to_string(reals[row.b]) : std::to_string(integers[row.b]);
        // Row r's octet must be 1 exactly when the jump should have been taken.
        EXPECT_EQ(run.globals[fixture_offset(outputs) + r], row.expected ? 1 : 0)
            << bytecode_kind_name(row.kind) << ", " << FORMS[row.form] << ", " << a << " against " << b;
    }
}

//~ Frames

// Entry blocks and sub-programs of every stack size modulo 16: RSP is 8 (mod 16) in every
// body, and 8 past a multiple of the frame's alignment where a slot asks for more than 16; a
// callee keeps what its caller holds in the registers it uses, and the editor gets every
// register back.
TEST(Frames, EveryBodyRunsAlignedAndEveryRegisterComesBack) {
    HARNESS_REQUIRE_AVX();
    // Entry stacks of 632, 633, 640, 647 and 656 octets: residues 8, 9, 0, 7 and 0 mod 16, paired
    // with alignments from 16 up to a page.
    const std::pair<u64, u32> entries[] = {{0, 16}, {1, 16}, {8, 64}, {15, 4096}, {24, 32}};
    for (auto [entry_extra, entry_alignment] : entries) {
        SCOPED_TRACE("entry block stack " + std::to_string(ENTRY_SAVES + entry_extra) + " aligned to " +
                     std::to_string(entry_alignment));
        Translation_Fixture f;
        fixture_reset(&f, 0);
        // The entry holds values in R8, R12, R15, XMM3 and XMM9, and every callee uses the same
        // ones, so each call has to save and restore them.
        u16 held_gp = (1u << AMD64_R8) | (1u << AMD64_R12) | (1u << AMD64_R15), held_xmm = (1u << 3) | (1u << 9);
        Scope* entry = fixture_frame(&f, ENTRY_BLOCK_SCOPE_FLAGS, ENTRY_SAVES + entry_extra, held_gp, held_xmm);
        entry->frame_alignment = entry_alignment;
        Register_Id outputs = fixture_global(&f, 64);
        std::vector<Register_Id> held;
        for (u8 r : {AMD64_R8, AMD64_R12, AMD64_R15}) held.push_back(fixture_local_register(entry, MACHINE_CLASS_INTEGER, r, 8));
        for (u8 x : {3, 9}) held.push_back(fixture_local_register(entry, MACHINE_CLASS_FLOAT, x, 8));

        // RSP is recorded first in the body, at call_data offset 0, before anything else can move
        // it.
        std::vector<Bytecode_Instruction> program = {fixture_frame_instruction(BYTECODE_PUSH_STACK_FRAME, entry), record_rsp(0)};
        // Distinct values per held register: k = 0 gives 0x1111111111111111 and k = 4 gives
        // 0x5555555555555555.
        for (u32 k = 0; k < held.size(); k++) program.push_back(fixture_constant_copy(held[k], 0x1111111111111111ull * (k + 1), 8));
        std::vector<Sub_Program*> callees;
        for (u32 k = 0; k < 16; k++) {
            callees.push_back(fixture_sub_program(&f));
            program.push_back(fixture_call(BYTECODE_CALL, callees[k], INVALID_REGISTER_ID, INVALID_REGISTER_ID, 0));
        }
        // Read back only after all sixteen calls, so any callee that failed to restore a register
        // shows here.
        for (u32 k = 0; k < held.size(); k++) program.push_back(fixture_copy(fixture_view(outputs, 8 * k, 8), held[k]));
        program.push_back(fixture_frame_instruction(BYTECODE_POP_STACK_FRAME, entry));
        program.push_back(fixture_instruction(BYTECODE_RETURN));
        // Sixteen callees of every stack size modulo 16, each using and changing the registers
        // its caller holds values in.
        for (u32 k = 0; k < 16; k++) {
            // Stack size 24 + 40 + 64 + k = 128 + k covers every residue mod 16. The alignment is
            // 16 for k 0 to 3, 32 for 4 to 7, 64 for 8 to 11 and 128 for 12 to 15.
            Scope* body = fixture_frame(&f, BASIC_SUB_PROGRAM_SCOPE_FLAGS, SUB_PROGRAM_SAVES + 5 * 8 + 32 * 2 + k,
                                        held_gp, held_xmm);
            body->frame_alignment = 16u << (k / 4);
            // Set before the push so it equals the index of the callee's push stack frame times
            // INSTRUCTION.
            callees[k]->bytecode_start = program.size() * INSTRUCTION;
            program.push_back(fixture_frame_instruction(BYTECODE_PUSH_STACK_FRAME, body));
            // Body k records its RSP at offset 8 + 8k, after the entry's slot at 0: body 15 writes
            // at 128.
            program.push_back(record_rsp(8 + 8 * k));
            for (u8 r : {AMD64_R8, AMD64_R12, AMD64_R15}) {
                // Each callee overwrites the caller's held registers with its own values (0xBAD0 +
                // k, 0xBAD), which its epilogue must undo.
                program.push_back(fixture_constant_copy(fixture_local_register(body, MACHINE_CLASS_INTEGER, r, 8), 0xBAD0 + k, 8));
            }
            for (u8 x : {3, 9}) program.push_back(fixture_constant_copy(fixture_local_register(body, MACHINE_CLASS_FLOAT, x, 8), 0xBAD, 8));
            program.push_back(fixture_frame_instruction(BYTECODE_POP_STACK_FRAME, body));
            program.push_back(fixture_instruction(BYTECODE_RETURN));
        }
        std::string failure;
        Harness_Run run = run_program(&f, &program, &failure);
        ASSERT_EQ(failure, "");
        EXPECT_EQ(load_u64(&run.call_data[0]) % entry_alignment, 8u) << "the entry block";
        // Each body's RSP must sit 8 past a multiple of its own alignment, e.g. body 9 at 8 mod
        // 64.
        for (u32 k = 0; k < 16; k++) EXPECT_EQ(load_u64(&run.call_data[8 + 8 * k]) % (16u << (k / 4)), 8u) << "body " << k;
        for (u32 k = 0; k < held.size(); k++) {
            EXPECT_EQ(load_u64(&run.globals[fixture_offset(outputs) + 8 * k]), 0x1111111111111111ull * (k + 1)) << k;
        }
        // The frame is the stack padded to the parity the body needs (an aligned one drops
        // below it as far as the alignment takes it); the saves are its bottom.
        EXPECT_EQ(entry->spill_size, (u32)ENTRY_SAVES);
        EXPECT_GE(entry->frame_size, entry->stack_size);
        // With plain 16 alignment the frame is the next multiple of 16 at or above the stack: 632
        // and 633 both give 640.
        if (entry_alignment == 16) {
            EXPECT_EQ(entry->frame_size % 16, 0u);
            EXPECT_LT(entry->frame_size, entry->stack_size + 16);
        }
        EXPECT_EQ(entry->prologue_start, 0u);
        // The prologue spans exactly the push stack frame's code: it ends where record_rsp,
        // instruction 1, begins.
        EXPECT_EQ(entry->prologue_end, program[1].code_start);
        // A sub-program's frame is 8 mod 16, the complement of the return address its call pushed.
        EXPECT_EQ(f.frames[1].frame_size % 16, 8u);
        // 24 for RBP, RSI and RDI, plus 8 for each of the three held general-purpose registers and
        // 32 for each of the two held XMM registers: 112.
        EXPECT_EQ(f.frames[1].spill_size, (u32)SUB_PROGRAM_SAVES + 3 * 8 + 32 * 2);
    }
}

//~ Calls

// n! by recursion for n = 0 to 20, called in a counted loop from an entry block that stores
// each result through an element address.
TEST(Calls, RecursiveFactorials) {
    HARNESS_REQUIRE_AVX();
    Translation_Fixture f;
    fixture_reset(&f, 0);
    // The loop counter lives in R12 and the element address in R14, both held by the entry. The 16
    // extra octets are the argument block.
    Scope* entry = fixture_frame(&f, ENTRY_BLOCK_SCOPE_FLAGS, ENTRY_SAVES + 16, (1u << AMD64_R12) | (1u << AMD64_R14));
    Scope* body = fixture_frame(&f, BASIC_SUB_PROGRAM_SCOPE_FLAGS, SUB_PROGRAM_SAVES + 16);
    Sub_Program* factorial = fixture_sub_program(&f);
    Register_Id outputs = fixture_global(&f, 8 * 21);
    Register_Id i = fixture_local_register(entry, MACHINE_CLASS_INTEGER, AMD64_R12, 8);
    Register_Id first = fixture_local_register(entry, MACHINE_CLASS_INTEGER, AMD64_R14, 8);
    // The block's first 8 octets carry n to the callee, and its last 8 receive the result.
    Register_Id block = fixture_local(entry, ENTRY_SAVES, 16);
    // The callee's view of its block, through RBP, and its caller's view of a block it passes.
    Register_Id n = fixture_view(f.call_data_block, 0, 8);
    Register_Id returned = fixture_view(f.call_data_block, 8, 8);
    // The callee's result slot is returned in RAX; the call copies RAX into the caller's view at
    // offset 8.
    amd64_get_register(returned)->return_register = RETURN_REGISTER_RAX;
    // The callee's own block for its recursive call, laid out like the caller's: n - 1 at 0, the
    // result at 8.
    Register_Id inner = fixture_local(body, SUB_PROGRAM_SAVES, 16);

    Bytecode_Instruction take = fixture_instruction(BYTECODE_TAKE_ADDRESS);
    take.take_address = {first, outputs};
    Bytecode_Instruction element = fixture_instruction(BYTECODE_CALCULATE_ADDRESS);
    // Turns the address of outputs into the address of element i, 8 octets each, so result k lands
    // at outputs + 8k where the check reads it.
    element.address = {first, first, i, 8, 8, 0, 0};
    Bytecode_Instruction store = fixture_copy(first, fixture_view(block, 8, 8));
    // Indirect: the result at block offset 8 is written to the address held in first, not into
    // first.
    store.kind = BYTECODE_COPY_INDIRECT;
    Bytecode_Instruction times_n = fixture_instruction(BYTECODE_INT_ARITHMETIC);
    times_n.int_arithmetic.destination = fixture_view(inner, 8, 8);
    times_n.int_arithmetic.source = n;
    times_n.int_arithmetic.operator_bit = OP_MULTIPLY;
    // Instructions 2 to 9 loop while i < 21, calling factorial(i). In the callee, n = 3 recurses
    // with 2, which recurses with 1; 1 returns 1, then 1 * 2 = 2 and 2 * 3 = 6. The jump at 15
    // compares unsigned.
    std::vector<Bytecode_Instruction> program = {
        /* 0 */ fixture_frame_instruction(BYTECODE_PUSH_STACK_FRAME, entry),
        /* 1 */ fixture_constant_copy(i, 0, 8),
        /* 2 */ fixture_copy(fixture_view(block, 0, 8), i),
        /* 3 */ fixture_call(BYTECODE_CALL, factorial, block, fixture_view(block, 8, 8), CALL_ARGUMENT_BLOCK | CALL_SCALAR_RETURN),
        /* 4 */ take,
        /* 5 */ element,
        /* 6 */ store,
        /* 7 */ fixture_arithmetic_constant(i, OP_ADD, 1, 8),
        /* 8 */ fixture_compare_to_constant(i, 21),
        /* 9 */ fixture_jump(BYTECODE_JUMP_LESS, 2),
        /* 10 */ fixture_frame_instruction(BYTECODE_POP_STACK_FRAME, entry),
        /* 11 */ fixture_instruction(BYTECODE_RETURN),
        // factorial: n <= 1 gives 1, else n * factorial(n - 1)
        /* 12 */ fixture_frame_instruction(BYTECODE_PUSH_STACK_FRAME, body),
        /* 13 */ fixture_instruction(BYTECODE_COPY_ARGUMENTS_ADDRESS),
        /* 14 */ fixture_compare_to_constant(n, 1),
        /* 15 */ fixture_jump(BYTECODE_JUMP_GREATER, 18, 1),
        /* 16 */ fixture_constant_copy(returned, 1, 8),
        /* 17 */ fixture_jump(BYTECODE_JUMP, 23),
        /* 18 */ fixture_copy(fixture_view(inner, 0, 8), n),
        /* 19 */ fixture_arithmetic_constant(fixture_view(inner, 0, 8), OP_SUBTRACT, 1, 8),
        /* 20 */ fixture_call(BYTECODE_CALL, factorial, inner, fixture_view(inner, 8, 8), CALL_ARGUMENT_BLOCK | CALL_SCALAR_RETURN),
        /* 21 */ times_n,
        /* 22 */ fixture_copy(returned, fixture_view(inner, 8, 8)),
        /* 23 */ fixture_frame_instruction(BYTECODE_POP_STACK_FRAME, body),
        /* 24 */ fixture_instruction(BYTECODE_RETURN),
    };
    // The callee starts at instruction 12, its push stack frame.
    factorial->bytecode_start = 12 * INSTRUCTION;
    std::string failure;
    Harness_Run run = run_program(&f, &program, &failure);
    ASSERT_EQ(failure, "");
    // 20! = 2432902008176640000 still fits in 64 bits; 21! would not, which is why the loop stops
    // at 20.
    u64 expected = 1;
    for (u32 k = 0; k <= 20; k++) {
        if (k) expected *= k;
        EXPECT_EQ(load_u64(&run.globals[fixture_offset(outputs) + 8 * k]), expected) << k << "!";
    }
}

// Results of every scalar type come back in RAX or XMM0 and land in memory, a
// general-purpose or an XMM register; one is computed before code that uses RAX and RDX
// runs, as a return's deferred blocks do, and copied into the return slot last.
TEST(Calls, ScalarResultsComeBackInRaxAndXmm0) {
    HARNESS_REQUIRE_AVX();
    Translation_Fixture f;
    fixture_reset(&f, 0);
    std::deque<Identifier> types;
    struct Case {
        const char* name;
        u64 type_flags;
        u32 size;
        u64 argument;
        u64 expected;  // the argument times 3, or plus 0.5
        u8 place;      // of the caller's result: 0 its argument block, 1 R9, 2 XMM5
        bool deferred;
    };
    // Integer results are the argument times 3, cut to the type's size: 0xF0 * 3 = 0x2D0 keeps
    // 0xD0 as s8, and 0x80000001 * 3 = 0x180000003 keeps 0x80000003 as s32.
    static const Case cases[] = {
        {"s8", TYPE_SIGNED, 1, 0xF0, 0xD0, 0, false},
        {"s16", TYPE_SIGNED, 2, 0x1234, 0x369C, 1, false},
        {"s32", TYPE_SIGNED, 4, 0x80000001, 0x80000003, 0, false},
        {"s64", TYPE_SIGNED, 8, 0x123456789ull, 0x369D0369Bull, 1, false},
        {"s64 with deferred code", TYPE_SIGNED, 8, 7, 21, 0, true},
        {"f32", TYPE_FLOAT, 4, 0x40200000, 0x40400000, 0, false},                       // 2.5 + 0.5
        {"f64", TYPE_FLOAT, 8, 0xC004000000000000ull, 0xC000000000000000ull, 2, false},  // -2.5 + 0.5
        {"f64 into a general-purpose register", TYPE_FLOAT, 8, 0x3FF0000000000000ull, 0x3FF8000000000000ull, 1, false},
    };
    // The entry holds R9 and XMM5, the two register places a result may be asked to land in.
    Scope* entry = fixture_frame(&f, ENTRY_BLOCK_SCOPE_FLAGS, ENTRY_SAVES + 16, 1u << AMD64_R9, 1u << 5);
    Register_Id outputs = fixture_global(&f, 8 * ARRAY_COUNT(cases));
    Register_Id block = fixture_local(entry, ENTRY_SAVES, 16);
    // Constants the float callees add: 4 octets for f32, 8 for f64.
    Register_Id half = fixture_constant(&f, "\x00\x00\x00\x3F", 4);
    Register_Id half64 = fixture_constant(&f, "\x00\x00\x00\x00\x00\x00\xE0\x3F", 8);
    std::vector<Bytecode_Instruction> program = {fixture_frame_instruction(BYTECODE_PUSH_STACK_FRAME, entry)};
    std::vector<Sub_Program*> callees;
    for (u32 k = 0; k < ARRAY_COUNT(cases); k++) {
        const Case& c = cases[k];
        callees.push_back(fixture_sub_program(&f, type_of(&types, c.type_flags, c.size)));
        // Place 0 is the block's result slot, 1 is R9 and 2 is XMM5, each viewed at the case's
        // size.
        Register_Id result = c.place == 0 ? fixture_view(block, 8, c.size)
                             : c.place == 1 ? fixture_local_register(entry, MACHINE_CLASS_INTEGER, AMD64_R9, c.size)
                                            : fixture_local_register(entry, MACHINE_CLASS_FLOAT, 5, c.size);
        program.push_back(fixture_constant_copy(fixture_view(block, 0, 8), c.argument, 8));
        // The slot is cleared so a result returned in memory cannot pass by leftover data.
        program.push_back(fixture_constant_copy(fixture_view(block, 8, 8), 0, 8));
        program.push_back(fixture_call(BYTECODE_CALL, callees[k], block, result, CALL_ARGUMENT_BLOCK | CALL_SCALAR_RETURN));
        // Only c.size octets are copied; the other octets of the 8-octet output are masked off in
        // the check.
        program.push_back(fixture_copy(fixture_view(outputs, 8 * k, c.size), result));
    }
    program.push_back(fixture_frame_instruction(BYTECODE_POP_STACK_FRAME, entry));
    program.push_back(fixture_instruction(BYTECODE_RETURN));
    for (u32 k = 0; k < ARRAY_COUNT(cases); k++) {
        const Case& c = cases[k];
        // The body holds one general-purpose and one XMM register, R8 and XMM4, so its saves take
        // 8 and 32 octets past the base.
        Scope* body = fixture_frame(&f, BASIC_SUB_PROGRAM_SCOPE_FLAGS, SUB_PROGRAM_SAVES + 8 + 32, 1u << AMD64_R8, 1u << 4);
        callees[k]->bytecode_start = program.size() * INSTRUCTION;
        Register_Id argument = fixture_view(f.call_data_block, 0, c.size);
        Register_Id returned = fixture_view(f.call_data_block, 8, c.size);
        bool real = c.type_flags == TYPE_FLOAT;
        // The return register follows the type: XMM0 for floats and RAX for integers, even when
        // the caller wants a float in R9.
        amd64_get_register(returned)->return_register = real ? RETURN_REGISTER_XMM0 : RETURN_REGISTER_RAX;
        Register_Id value = real ? fixture_local_register(body, MACHINE_CLASS_FLOAT, 4, c.size)
                                 : fixture_local_register(body, MACHINE_CLASS_INTEGER, AMD64_R8, c.size);
        program.push_back(fixture_frame_instruction(BYTECODE_PUSH_STACK_FRAME, body));
        program.push_back(fixture_instruction(BYTECODE_COPY_ARGUMENTS_ADDRESS));
        program.push_back(fixture_copy(value, argument));
        if (real) {
            Bytecode_Instruction add = fixture_instruction(BYTECODE_FLOAT_ARITHMETIC);
            add.float_arithmetic = {value, c.size == 4 ? half : half64, OP_ADD};
            program.push_back(add);
        } else {
            program.push_back(fixture_arithmetic_constant(value, OP_MULTIPLY, 3, (u16)c.size));
        }
        if (c.deferred) {
            // A deferred block: the argument changes, through a division in RAX and RDX.
            Bytecode_Instruction divide = fixture_instruction(BYTECODE_INT_ARITHMETIC);
            divide.int_arithmetic = {argument, argument, OP_DIVIDE, 0, 0, 1};
            // The argument becomes 107 and is then divided in place, but value in R8 still holds
            // 21; the copy below must see 21.
            program.push_back(fixture_arithmetic_constant(argument, OP_ADD, 100, 8));
            program.push_back(divide);
        }
        program.push_back(fixture_copy(returned, value));
        program.push_back(fixture_frame_instruction(BYTECODE_POP_STACK_FRAME, body));
        program.push_back(fixture_instruction(BYTECODE_RETURN));
    }
    std::string failure;
    Harness_Run run = run_program(&f, &program, &failure);
    ASSERT_EQ(failure, "");
    for (u32 k = 0; k < ARRAY_COUNT(cases); k++) {
        // Shifting 1 by 64 is undefined, so 8-octet results use all ones; size 1 gives 0xFF.
        u64 mask = cases[k].size == 8 ? ~0ull : (1ull << (8 * cases[k].size)) - 1;
        EXPECT_EQ(load_u64(&run.globals[fixture_offset(outputs) + 8 * k]) & mask, cases[k].expected) << cases[k].name;
    }
}

// call[] through an address held in a global, on the stack and in R12, each made by
// "copy sub-program address"; the callee adds 1 to its argument.
TEST(Calls, CallsThroughAnAddressInMemoryAndInARegister) {
    HARNESS_REQUIRE_AVX();
    Translation_Fixture f;
    fixture_reset(&f, 0);
    // 32 extra octets: the 16-octet block at ENTRY_SAVES and the stack holder at ENTRY_SAVES + 16.
    Scope* entry = fixture_frame(&f, ENTRY_BLOCK_SCOPE_FLAGS, ENTRY_SAVES + 32, 1u << AMD64_R12);
    Scope* body = fixture_frame(&f, BASIC_SUB_PROGRAM_SCOPE_FLAGS, SUB_PROGRAM_SAVES + 8);
    Sub_Program* callee = fixture_sub_program(&f);
    Register_Id outputs = fixture_global(&f, 24);
    Register_Id in_global = fixture_global(&f, 8, 8);
    Register_Id on_stack = fixture_local(entry, ENTRY_SAVES + 16, 8);
    Register_Id r12 = fixture_local_register(entry, MACHINE_CLASS_INTEGER, AMD64_R12, 8);
    Register_Id block = fixture_local(entry, ENTRY_SAVES, 16);
    Register_Id result = fixture_view(block, 8, 8);
    Register_Id returned = fixture_view(f.call_data_block, 8, 8);
    amd64_get_register(returned)->return_register = RETURN_REGISTER_RAX;

    std::vector<Bytecode_Instruction> program = {fixture_frame_instruction(BYTECODE_PUSH_STACK_FRAME, entry)};
    u32 k = 0;
    // The same three steps for each holder: store the callee's address, set the argument, call
    // through the holder. k numbers the outputs.
    for (Register_Id holder : {in_global, on_stack, r12}) {
        Bytecode_Instruction address = fixture_instruction(BYTECODE_COPY_SUB_PROGRAM_ADDRESS);
        address.copy_sub_program_address.destination = holder;
        address.copy_sub_program_address.sub_program = callee;
        program.push_back(address);
        // Arguments 10, 20 and 30, so the outputs must be 11, 21 and 31.
        program.push_back(fixture_constant_copy(fixture_view(block, 0, 8), 10 * (k + 1), 8));
        // No callee is named: the address comes only from callee_address.
        Bytecode_Instruction through = fixture_call(BYTECODE_CALL_THROUGH_ADDRESS, 0, block, result,
                                            CALL_ARGUMENT_BLOCK | CALL_SCALAR_RETURN);
        through.call.callee_address = holder;
        program.push_back(through);
        program.push_back(fixture_copy(fixture_view(outputs, 8 * k++, 8), result));
    }
    program.push_back(fixture_frame_instruction(BYTECODE_POP_STACK_FRAME, entry));
    program.push_back(fixture_instruction(BYTECODE_RETURN));
    // The callee starts right after the entry's return.
    callee->bytecode_start = program.size() * INSTRUCTION;
    Register_Id value = fixture_local(body, SUB_PROGRAM_SAVES, 8);
    for (Bytecode_Instruction i : {fixture_frame_instruction(BYTECODE_PUSH_STACK_FRAME, body), fixture_instruction(BYTECODE_COPY_ARGUMENTS_ADDRESS),
                                   fixture_copy(value, fixture_view(f.call_data_block, 0, 8)),
                                   fixture_arithmetic_constant(value, OP_ADD, 1, 8), fixture_copy(returned, value),
                                   fixture_frame_instruction(BYTECODE_POP_STACK_FRAME, body), fixture_instruction(BYTECODE_RETURN)}) {
        program.push_back(i);
    }
    std::string failure;
    Harness_Run run = run_program(&f, &program, &failure);
    ASSERT_EQ(failure, "");
    for (u32 i = 0; i < 3; i++) EXPECT_EQ(load_u64(&run.globals[fixture_offset(outputs) + 8 * i]), 10 * (i + 1) + 1) << i;
}

//~ Foreign calls

// Foreign calls from an entry block and from a sub-program two calls deep: the dispatcher
// sees each id and block on an aligned stack, writes a result after the arguments, and
// the values held in R8 to R11 and XMM2 to XMM15 across the call survive the registers
// it spoils.
TEST(ForeignCalls, ReachTheDispatcherAlignedWithLiveRegistersKept) {
    HARNESS_REQUIRE_AVX();
    Translation_Fixture f;
    fixture_reset(&f, 0);
    // The masks passed with each inner foreign call name the registers the inner body holds values
    // in across it; the loops below fill R8 to R11 and XMM2 to XMM15.
    u16 live_gp = 0x0F00, live_xmm = 0xFFFC;
    // 632 + 24 + 5 = 661 octets: the 24-octet block plus an odd remainder, so alignment at the
    // call cannot come from the stack size.
    Scope* entry = fixture_frame(&f, ENTRY_BLOCK_SCOPE_FLAGS, ENTRY_SAVES + 24 + 5);
    Scope* outer = fixture_frame(&f, BASIC_SUB_PROGRAM_SCOPE_FLAGS, SUB_PROGRAM_SAVES + 3);
    // 24 base saves, 4 * 8 for the live general-purpose registers, 14 * 32 for the live XMM
    // registers, then the 24-octet block: 528 octets.
    Scope* inner = fixture_frame(&f, BASIC_SUB_PROGRAM_SCOPE_FLAGS, SUB_PROGRAM_SAVES + 4 * 8 + 14 * 32 + 24, live_gp, live_xmm);
    Sub_Program* outer_program = fixture_sub_program(&f);
    Sub_Program* inner_program = fixture_sub_program(&f);
    Register_Id outputs = fixture_global(&f, 8 * 32);
    // Each block holds an 8-octet first argument at 0, a 4-octet second at 8, and the dispatcher's
    // result at 16.
    auto parameters = [](Scope* s, u32 offset, u64 first, u32 second) {
        Register_Id block = fixture_local(s, offset, 24);
        return std::vector<Bytecode_Instruction>{fixture_constant_copy(fixture_view(block, 0, 8), first, 8),
                                                 fixture_constant_copy(fixture_view(block, 8, 4), second, 4)};
    };
    auto foreign = [](Register_Id block, u32 id, u16 gp, u16 xmm) {
        // Foreign calls take only an argument block and no result register; the callee field
        // carries the id the dispatcher sees.
        Bytecode_Instruction i = fixture_call(BYTECODE_FOREIGN_CALL, 0, block, INVALID_REGISTER_ID, CALL_ARGUMENT_BLOCK);
        i.callee = id;
        i.live_gp_mask = gp;
        i.live_xmm_mask = xmm;
        return i;
    };
    Register_Id entry_block = fixture_local(entry, ENTRY_SAVES, 24);
    Register_Id inner_block = fixture_local(inner, SUB_PROGRAM_SAVES + 4 * 8 + 14 * 32, 24);

    std::vector<Bytecode_Instruction> program = {fixture_frame_instruction(BYTECODE_PUSH_STACK_FRAME, entry)};
    for (Bytecode_Instruction i : parameters(entry, ENTRY_SAVES, 0x1122334455667788ull, 0xAABBCCDD)) program.push_back(i);
    // From the entry nothing is live across the call, so both masks are 0.
    program.push_back(foreign(entry_block, 7, 0, 0));
    // The result is read from offset 16 of the block after the call returns.
    program.push_back(fixture_copy(fixture_view(outputs, 0, 8), fixture_view(entry_block, 16, 8)));
    // The outer sub-program only calls the inner one, so the inner foreign calls run two calls
    // deep.
    program.push_back(fixture_call(BYTECODE_CALL, outer_program, INVALID_REGISTER_ID, INVALID_REGISTER_ID, 0));
    program.push_back(fixture_frame_instruction(BYTECODE_POP_STACK_FRAME, entry));
    program.push_back(fixture_instruction(BYTECODE_RETURN));

    outer_program->bytecode_start = program.size() * INSTRUCTION;
    program.push_back(fixture_frame_instruction(BYTECODE_PUSH_STACK_FRAME, outer));
    program.push_back(fixture_call(BYTECODE_CALL, inner_program, INVALID_REGISTER_ID, INVALID_REGISTER_ID, 0));
    program.push_back(fixture_frame_instruction(BYTECODE_POP_STACK_FRAME, outer));
    program.push_back(fixture_instruction(BYTECODE_RETURN));

    inner_program->bytecode_start = program.size() * INSTRUCTION;
    program.push_back(fixture_frame_instruction(BYTECODE_PUSH_STACK_FRAME, inner));
    std::vector<Register_Id> live;
    for (u8 r = AMD64_R8; r <= AMD64_R11; r++) live.push_back(fixture_local_register(inner, MACHINE_CLASS_INTEGER, r, 8));
    for (u8 x = 2; x < 16; x++) live.push_back(fixture_local_register(inner, MACHINE_CLASS_FLOAT, x, 8));
    // Eighteen distinct values, 0x0101010101010101 for k = 0 up to 0x1212121212121212 for k = 17.
    for (u32 k = 0; k < live.size(); k++) program.push_back(fixture_constant_copy(live[k], 0x0101010101010101ull * (k + 1), 8));
    for (Bytecode_Instruction i : parameters(inner, SUB_PROGRAM_SAVES + 4 * 8 + 14 * 32, 42, 96)) program.push_back(i);
    program.push_back(foreign(inner_block, 96, live_gp, live_xmm));
    // A second call with the same block: its expected arguments are still 42 and 96, so the first
    // call must leave them in place.
    program.push_back(foreign(inner_block, 42, live_gp, live_xmm));
    // Both inner calls share the block, so this copy holds what the later call, id 42, left at
    // offset 16.
    program.push_back(fixture_copy(fixture_view(outputs, 8, 8), fixture_view(inner_block, 16, 8)));
    for (u32 k = 0; k < live.size(); k++) program.push_back(fixture_copy(fixture_view(outputs, 16 + 8 * k, 8), live[k]));
    program.push_back(fixture_frame_instruction(BYTECODE_POP_STACK_FRAME, inner));
    program.push_back(fixture_instruction(BYTECODE_RETURN));

    harness_record_foreign_calls(12, 16);
    std::string failure;
    Harness_Run run = run_program(&f, &program, &failure);
    ASSERT_EQ(failure, "");
    const std::vector<Harness_Foreign_Call>& calls = harness_foreign_calls();
    // The three calls must arrive in program order: id 7 from the entry, then 96 and 42 from the
    // inner body.
    ASSERT_EQ(calls.size(), 3u);
    struct Expected {
        u64 id;
        u64 first;
        u32 second;
    };
    static const Expected expected[] = {{7, 0x1122334455667788ull, 0xAABBCCDD}, {96, 42, 96}, {42, 42, 96}};
    for (u32 k = 0; k < 3; k++) {
        EXPECT_EQ(calls[k].id, expected[k].id) << k;
        EXPECT_TRUE(calls[k].aligned) << k;
        EXPECT_EQ(load_u64(&calls[k].block[0]), expected[k].first) << k;
        EXPECT_EQ(load_u32(&calls[k].block[8]), expected[k].second) << k;
    }
    u32 o = fixture_offset(outputs);
    EXPECT_EQ(load_u64(&run.globals[o]), 7001u);
    EXPECT_EQ(load_u64(&run.globals[o + 8]), 42003u);
    for (u32 k = 0; k < live.size(); k++) {
        // Each live register must come back with the value stored before both foreign calls.
        EXPECT_EQ(load_u64(&run.globals[o + 16 + 8 * k]), 0x0101010101010101ull * (k + 1)) << "live register " << k;
    }
}

//~ Traps and refusals

TEST(Frames, DebugBreakTrapsAtItsInstruction) {
    HARNESS_REQUIRE_AVX();
    Translation_Fixture f;
    fixture_reset(&f, 0);
    Scope* entry = fixture_frame(&f, ENTRY_BLOCK_SCOPE_FLAGS, ENTRY_SAVES + 8);
    Register_Id local = fixture_local(entry, ENTRY_SAVES, 8);
    std::vector<Bytecode_Instruction> program = {fixture_frame_instruction(BYTECODE_PUSH_STACK_FRAME, entry), fixture_constant_copy(local, 5, 8),
                                                 fixture_instruction(BYTECODE_DEBUG_BREAK), fixture_constant_copy(local, 6, 8),
                                                 fixture_frame_instruction(BYTECODE_POP_STACK_FRAME, entry),
                                                 fixture_instruction(BYTECODE_RETURN)};
    // Translated without run_program because the run is expected to trap, not to return.
    Translated_Program t = fixture_translate_program(&f, &program);
    ASSERT_TRUE(t.ok) << t.errors[0];
    Harness_Run run = harness_run(t.program, harness_canaries());
    EXPECT_EQ(run.signal, SIGTRAP);
    char expected[96];
    // The expected text pins the trap to instruction 2's own code offset, the debug break, not to
    // the instruction before or after it.
    snprintf(expected, sizeof(expected), "SIGTRAP at code offset 0x%llx in instruction #2 (kind 50)",
             (unsigned long long)program[2].code_start);
    EXPECT_EQ(run.fault, expected);
}

// Nothing is run here, only translated, so the test needs no AVX.
TEST(Frames, WhatCannotBeGeneratedFailsTheCompile) {
    Translation_Fixture f;
    fixture_reset(&f, 0);
    // 631 octets of stack for the entry's 632 octets of saves.
    Scope* small = fixture_frame(&f, ENTRY_BLOCK_SCOPE_FLAGS, ENTRY_SAVES - 1);
    // 31 octets against 24 + 8 = 32 octets of saves: the base plus the held R9.
    Scope* small_body = fixture_frame(&f, BASIC_SUB_PROGRAM_SCOPE_FLAGS, SUB_PROGRAM_SAVES + 7, 1u << AMD64_R9);
    // 0x80000000 octets is 2147483648, just past what a signed 32-bit offset reaches.
    Scope* huge = fixture_frame(&f, BASIC_SUB_PROGRAM_SCOPE_FLAGS, 0x80000000ull);
    Scope* odd_alignment = fixture_frame(&f, BASIC_SUB_PROGRAM_SCOPE_FLAGS, SUB_PROGRAM_SAVES + 64);
    odd_alignment->frame_alignment = 48;
    Scope* no_room_kept = fixture_frame(&f, BASIC_SUB_PROGRAM_SCOPE_FLAGS, SUB_PROGRAM_SAVES + 7);
    // Enough room for the saves alone, but not for the extra RSP slot an aligned frame needs.
    no_room_kept->frame_alignment = 64;
    Register_Id r8 = fixture_machine_register(&f, MACHINE_CLASS_INTEGER, AMD64_R8, 8);
    Register_Id xmm3 = fixture_machine_register(&f, MACHINE_CLASS_FLOAT, 3, 8);
    // A 3-octet result, which no register move can carry.
    Register_Id three = fixture_stack_local(&f, 0, 3);
    Register_Id block = fixture_stack_local(&f, 0, 16);
    Sub_Program* callee = fixture_sub_program(&f);
    Bytecode_Instruction through_xmm = fixture_call(BYTECODE_CALL_THROUGH_ADDRESS, 0, INVALID_REGISTER_ID, INVALID_REGISTER_ID, 0);
    through_xmm.call.callee_address = xmm3;
    Bytecode_Instruction embedded = fixture_instruction(BYTECODE_EMBED_MACHINE_CODE);
    // A negative count must be refused, not read as a huge one.
    embedded.machine_code.count = -1;
    Bytecode_Instruction index_in_xmm = fixture_instruction(BYTECODE_MEMORY_DEREFERENCE);
    index_in_xmm.address = {r8, r8, xmm3, 4, 4, 0, 0};
    // The argument block is given as R8, a machine register, where a foreign call needs it in
    // memory.
    Bytecode_Instruction foreign_in_register = fixture_call(BYTECODE_FOREIGN_CALL, 0, r8, INVALID_REGISTER_ID, CALL_ARGUMENT_BLOCK);
    struct Case {
        const char* name;
        Bytecode_Instruction instruction;
        const char* message;
    };
    const Case cases[] = {
        {"an entry block's saves beyond its stack", fixture_frame_instruction(BYTECODE_PUSH_STACK_FRAME, small),
         "Internal compiler error: cannot generate machine code for 'push stack frame' (a stack of 631 octets for 632 octets of register saves)."},
        {"a sub-program's saves beyond its stack", fixture_frame_instruction(BYTECODE_POP_STACK_FRAME, small_body),
         "Internal compiler error: cannot generate machine code for 'pop stack frame' (a stack of 31 octets for 32 octets of register saves)."},
        {"a stack past 2 GiB", fixture_frame_instruction(BYTECODE_PUSH_STACK_FRAME, huge),
         "Internal compiler error: cannot generate machine code for 'push stack frame' (a stack of 2147483648 octets)."},
        {"a frame alignment that is not a power of two", fixture_frame_instruction(BYTECODE_PUSH_STACK_FRAME, odd_alignment),
         "Internal compiler error: cannot generate machine code for 'push stack frame' (a frame aligned to 48 octets)."},
        {"an aligned frame without room for the RSP it returns to", fixture_frame_instruction(BYTECODE_POP_STACK_FRAME, no_room_kept),
         "Internal compiler error: cannot generate machine code for 'pop stack frame' (a frame aligned to 64 octets)."},
        {"a call without its callee", fixture_call(BYTECODE_CALL, 0, INVALID_REGISTER_ID, INVALID_REGISTER_ID, 0),
         "Internal compiler error: cannot generate machine code for 'call' (a call without its callee)."},
        {"a result of three octets", fixture_call(BYTECODE_CALL, callee, block, three, CALL_ARGUMENT_BLOCK | CALL_SCALAR_RETURN),
         "Internal compiler error: cannot generate machine code for 'call' (operand size 3)."},
        {"a callee address in an XMM register", through_xmm,
         "Internal compiler error: cannot generate machine code for 'call[]' (a callee address held in an XMM register)."},
        {"a parameter block in a register", foreign_in_register,
         "Internal compiler error: cannot generate machine code for 'foreign call' (an argument block held in a machine register)."},
        {"machine code of a negative size", embedded,
         "Internal compiler error: cannot generate machine code for 'embed machine code' (machine code of -1 octets)."},
        {"an index in an XMM register", index_in_xmm,
         "Internal compiler error: cannot generate machine code for 'memory dereference' (an index held in an XMM register)."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Cleared before each case so that t.errors can equal exactly the one message the case
        // expects.
        compile_errors.count = 0;
        // A program of a single instruction, so any error comes from that instruction alone.
        std::vector<Bytecode_Instruction> program = {k.instruction};
        Translated_Program t = fixture_translate(&f, &program);
        EXPECT_FALSE(t.ok);
        EXPECT_EQ(t.errors, std::vector<std::string>{k.message});
    }
}

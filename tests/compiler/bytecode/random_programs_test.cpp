// Random programs drawn by the machine code's tests' generator (random_programs.h), kept to
// integer values in variables: every integer width and sign, casts, division, shifts and
// rotations, if chains with returns at any depth, while and for loops (on parameters an
// inline call binds to constants, too), switches, levelled break and continue, deferred
// blocks, sub-programs called or expanded inline, inline helpers that call themselves down
// to an #if, and foreign calls (which keep only the machine registers their live masks
// name). Each is compiled by the front end to linked bytecode and run by a small interpreter
// over the registers where placement put them (machine registers and stack slots). The
// globals must end as the generator's own evaluation leaves them: a lifetime cut short lets
// a later value take a live register's place, a jump aimed wrong runs the wrong code, and
// both give other results.
#include <gtest/gtest.h>

#include <string.h>

#include <iostream>
#include <random>

#include "bytecode_checks.h"
#include "parser_test_helpers.h"
#include "tests/compiler/amd64/random_programs.h"
#include "tests/test_seed.h"

namespace {

// Enough draws that each kind of statement comes some hundreds of times.
const u32 ROUNDS = 300;

// Draws that found faults, kept and run besides the rounds: a constant 2147483648 bound to
// an inline s32 parameter the body only reads, taken as written instead of as the s32 holds
// it (4087254283).
const u32 KEPT_SEEDS[] = {4087254283u};

//~ The bytecode run

#define UNARY_OPERATORS (OP_INCREMENT | OP_DECREMENT | OP_NEGATE | OP_BIT_NOT | OP_NOT)

struct Machine {
    u64 gp[16] = {};
    std::vector<u8> frame, globals;
    u64 left = 0, right = 0;  // the last comparison, cut to its size
    u32 compare_size = 8;
    u8* block = nullptr;  // the argument block of the sub-program running
    u32 depth = 0;
    std::string fault;

    // The octets a register names: its place, after the offsets of every view on the way.
    u8* place(Register_Id id, u32* size) {
        Register* r = get_register(id);
        if (!r) return nullptr;
        *size = r->size;
        // A scalar result goes to RAX; the parameters lie in the caller's argument block.
        if (r->return_register == RETURN_REGISTER_RAX) return *size <= 8 ? (u8*)&gp[0] : nullptr;
        u64 offset = 0;
        while (r && r->kind == REGISTER_VIEW) {
            offset += r->view_offset;
            r = get_register(r->base);
        }
        if (!r) return nullptr;
        if (r->kind == REGISTER_GLOBAL_DATA) {
            return r->data_offset + offset + *size <= globals.size() ? &globals[r->data_offset + offset] : nullptr;
        }
        if (r->kind == REGISTER_CALL_DATA) return block ? block + r->data_offset + offset : nullptr;
        if (r->kind != REGISTER_LOCAL) return nullptr;
        if (r->in_machine_register) {
            if (r->machine_class != MACHINE_CLASS_INTEGER || offset + *size > 8) return nullptr;
            return (u8*)&gp[r->machine_number] + offset;
        }
        return r->data_offset + offset + *size <= frame.size() ? &frame[r->data_offset + offset] : nullptr;
    }

    u32 size_of(Register_Id id) {
        u32 size = 8;
        place(id, &size);
        return size;
    }

    u64 read(Register_Id id, u32 size = 0) {
        u32 own = 0;
        u8* p = place(id, &own);
        if (!p) {
            fault = "an operand without a place";
            return 0;
        }
        u64 v = 0;
        memcpy(&v, p, size ? size : own);
        return v;
    }

    void write(Register_Id id, u64 value, u32 size = 0) {
        u32 own = 0;
        u8* p = place(id, &own);
        if (!p) {
            fault = "an operand without a place";
            return;
        }
        memcpy(p, &value, size ? size : own);
    }

    static s64 extend(u64 v, u32 size) {
        if (size >= 8) return (s64)v;
        u32 shift = 64 - size * 8;
        return (s64)(v << shift) >> shift;
    }

    bool holds(u8 kind, bool is_unsigned) {
        s64 a = extend(left, compare_size), b = extend(right, compare_size);
        u64 ua = left, ub = right;
        switch (kind) {
            case BYTECODE_JUMP: return true;
            case BYTECODE_JUMP_EQUAL:
            case BYTECODE_JUMP_ZERO: return ua == ub;
            case BYTECODE_JUMP_NOT_EQUAL:
            case BYTECODE_JUMP_NOT_ZERO: return ua != ub;
            case BYTECODE_JUMP_LESS: return is_unsigned ? ua < ub : a < b;
            case BYTECODE_JUMP_LESS_EQUAL: return is_unsigned ? ua <= ub : a <= b;
            case BYTECODE_JUMP_GREATER: return is_unsigned ? ua > ub : a > b;
            case BYTECODE_JUMP_GREATER_EQUAL: return is_unsigned ? ua >= ub : a >= b;
        }
        return false;
    }

    static u8 jump_of(u64 operator_bit) {
        // The jump taken when the comparison holds: the opposite of the one taken when it fails.
        return get_opposite_comparison_jump2(get_opposite_comparison_jump(operator_bit));
    }

    void compare(u64 a, u64 b, u32 size) {
        u64 mask = size >= 8 ? ~0ull : (1ull << (size * 8)) - 1;
        left = a & mask;
        right = b & mask;
        compare_size = size;
    }

    // An operation in the destination's size and the instruction's sign: division, shifts
    // and rotations as the processor gives them, which the generator's evaluation also gives.
    u64 arithmetic(u64 op, u64 a, u64 b, u32 size, bool is_signed, u8 a_not_boolean, u8 b_not_boolean) {
        a = fit(a, size, is_signed);
        b = fit(b, size, is_signed);
        static const std::pair<u64, const char*> sized[] = {
            {OP_DIVIDE, "/"},        {OP_MODULO, "%"},       {OP_SHIFT_LEFT, "<<"},
            {OP_SHIFT_RIGHT, ">>"},  {OP_ROTATE_LEFT, "<<<"}, {OP_ROTATE_RIGHT, ">>>"}};
        for (auto& [bit, name] : sized) {
            if (op != bit) continue;
            if ((op == OP_DIVIDE || op == OP_MODULO) && b == 0) {
                fault = "a division by 0";
                return 0;
            }
            return operate(name, a, b, size, is_signed);
        }
        switch (op) {
            case OP_NEGATE: return 0 - a;
            case OP_BIT_NOT: return ~a;
            case OP_NOT: return a == 0;
            case OP_ADD: return a + b;
            case OP_SUBTRACT: return a - b;
            case OP_MULTIPLY: return a * b;
            case OP_BIT_AND: return a & b;
            case OP_BIT_OR: return a | b;
            case OP_BIT_XOR: return a ^ b;
            case OP_INCREMENT: return a + 1;
            case OP_DECREMENT: return a - 1;
            case OP_LOGICAL_AND: return (a_not_boolean ? a != 0 : a) && (b_not_boolean ? b != 0 : b);
            case OP_LOGICAL_OR: return (a_not_boolean ? a != 0 : a) || (b_not_boolean ? b != 0 : b);
        }
        fault = "operator " + std::to_string(op) + " is not run here";
        return 0;
    }

    // The callee runs on a frame of its own and keeps the caller's machine registers, as its
    // code saves those it uses; a scalar result comes back in RAX.
    bool call(Bytecode_Instruction* i, u32 at) {
        u32 target = (u32)((s64)at + (s64)i->callee / (s64)BYTECODE_INSTRUCTION_SIZE);
        Scope* callee = nullptr;
        Dynamic_Array* list = &global_compiler_state.sub_programs;
        for (u32 k = 0; k < list->count; k++) {
            Scope* body = ((Sub_Program**)list->data)[k]->body_scope;
            if (body->first_bytecode_index == target) callee = body;
        }
        if (!callee || depth == 8) {
            fault = "a call of no body at record " + std::to_string(at);
            return false;
        }
        u32 size = 0;
        u8* arguments = (i->call_flags & CALL_ARGUMENT_BLOCK) ? place(i->call.call_data, &size) : nullptr;
        u64 saved_gp[16];
        memcpy(saved_gp, gp, sizeof(gp));
        std::vector<u8> saved_frame(callee->stack_size + 16, 0xCD);
        saved_frame.swap(frame);
        u8* saved_block = block;
        block = arguments;
        depth++;
        bool ok = run(callee->first_bytecode_index, callee->end_bytecode_index);
        depth--;
        u64 result = gp[0];
        memcpy(gp, saved_gp, sizeof(gp));
        frame.swap(saved_frame);
        block = saved_block;
        if (ok && (i->call_flags & CALL_SCALAR_RETURN)) write(i->call.return_value, result);
        return ok && fault.empty();
    }

    // Runs the body from its first record to its return; false with a fault.
    bool run(u32 first, u32 end) {
        u32 at = first;
        for (u32 steps = 0; steps < 2000000; steps++) {
            if (at < first || at >= end) {
                fault = "ran outside the body at record " + std::to_string(at);
                return false;
            }
            Bytecode_Instruction* i = get_bytecode_instruction(&global_compiler_state.bytecode, at);
            u32 next = at + 1;
            switch (i->kind) {
                case BYTECODE_PUSH_STACK_FRAME:
                case BYTECODE_POP_STACK_FRAME:
                case BYTECODE_COPY_ARGUMENTS_ADDRESS:
                case BYTECODE_DEBUG_BREAK: break;
                case BYTECODE_RETURN: return fault.empty();
                case BYTECODE_CALL:
                    if (!call(i, at)) return false;
                    break;
                case BYTECODE_FOREIGN_CALL:
                    // The editor keeps only the machine registers the call's mask says are live.
                    for (u32 n = 0; n < 16; n++) {
                        if (!(i->live_gp_mask & (1u << n))) gp[n] = 0xCDCDCDCDCDCDCDCDull ^ n;
                    }
                    break;
                case BYTECODE_SET_TO_ZERO: write(i->set_to_zero.destination, 0, i->set_to_zero.size); break;
                case BYTECODE_COPY_CONSTANT_NUMBER:
                    write(i->copy_constant_number.destination, i->copy_constant_number.immediate,
                          i->copy_constant_number.destination_size);
                    break;
                case BYTECODE_COPY: write(i->copy.destination, read(i->copy.source)); break;
                case BYTECODE_CAST_INT_TO_BIG_INT:
                case BYTECODE_CAST_INT_TO_SMALL_INT: {
                    u32 size = 0;
                    place(i->cast.source, &size);
                    u64 v = read(i->cast.source);
                    if (!i->cast.is_unsigned) v = (u64)extend(v, size);
                    write(i->cast.destination, v, i->cast.destination_size);
                } break;
                case BYTECODE_CAST_INT_TO_BOOL:
                    write(i->cast.destination, read(i->cast.source) != 0, i->cast.destination_size);
                    break;
                case BYTECODE_MAKE_INT_BOOL:
                    write(i->make_bool.value, read(i->make_bool.value, i->make_bool.size) != 0, i->make_bool.size);
                    break;
                case BYTECODE_INT_ARITHMETIC_CONSTANT: {
                    Bytecode_Int_Arithmetic_Constant* k = &i->int_arithmetic_constant;
                    write(k->destination, arithmetic(k->operator_bit, read(k->destination), k->immediate, size_of(k->destination),
                                                     k->is_signed, k->not_boolean, 1));
                } break;
                case BYTECODE_INT_ARITHMETIC: {
                    Bytecode_Int_Arithmetic* k = &i->int_arithmetic;
                    // A narrower source is widened by the operation's sign.
                    u64 b = k->operator_bit & UNARY_OPERATORS ? 0 : fit(read(k->source), size_of(k->source), k->is_signed);
                    write(k->destination, arithmetic(k->operator_bit, read(k->destination), b, size_of(k->destination),
                                                     k->is_signed, k->destination_not_boolean, k->source_not_boolean));
                } break;
                case BYTECODE_COMPARE: {
                    u32 size = i->compare_flags.size;
                    compare(read(i->compare_flags.left, size), read(i->compare_flags.right, size), size);
                } break;
                case BYTECODE_COMPARE_TO_CONSTANT: {
                    u32 size = 0;
                    place(i->compare_to_constant.left, &size);
                    compare(read(i->compare_to_constant.left), i->compare_to_constant.immediate, size);
                } break;
                case BYTECODE_COMPARE_TO_ZERO: {
                    u32 size = 0;
                    place(i->compare_to_constant.left, &size);
                    compare(read(i->compare_to_constant.left), 0, size);
                } break;
                case BYTECODE_STORE_COMPARE_RESULT: {
                    Bytecode_Store_Compare_Result* k = &i->store_compare_result;
                    write(k->destination, holds(jump_of(k->operator_bit), k->compared_unsigned));
                } break;
                default:
                    if (!is_a_jump(i->kind)) {
                        fault = "kind " + std::to_string(i->kind) + " is not run here";
                        return false;
                    }
                    if (holds(i->kind, i->jump.compared_unsigned)) next = (u32)(i->jump.target / BYTECODE_INSTRUCTION_SIZE);
            }
            if (!fault.empty()) return false;
            at = next;
        }
        fault = "ran too long";
        return false;
    }
};

}  // namespace

TEST(RandomPrograms, RunAsTheyAreWritten) {
    // The kept draws, then the rounds: QUARN_TEST_SEED=n runs them from base n, QUARN_TEST_SEED=any from a fresh one.
    u32 base = 20261210u;
    if (getenv("QUARN_TEST_SEED")) base = (u32)test_seed(base);
    std::cout << "RandomPrograms.RunAsTheyAreWritten seed " << base << "\n";
    Scratch_Directory scratch;
    Draw_Options options;
    options.memory = false;
    options.probes = false;
    std::vector<u32> seeds(std::begin(KEPT_SEEDS), std::end(KEPT_SEEDS));
    for (u32 round = 0; round < ROUNDS; round++) seeds.push_back(base + round);
    u32 ran = 0;
    for (u32 seed : seeds) {
        Program program = draw_program(seed, options);
        std::string source = quarn_source(program);
        SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + source);

        Evaluation expected = evaluate_program(program);
        ASSERT_EQ(expected.fault, "");

        std::string path = scratch.write("random.8", source);
        ASSERT_TRUE(compile_test_file(path)) << testing::PrintToString(compile_error_messages());
        u32 syntax = 0, events = 0, on_load = 0;
        u8 flags = 0;
        ASSERT_TRUE(make_bytecode_from_state(&syntax, &events, &on_load, &flags))
            << testing::PrintToString(compile_error_messages());
        EXPECT_EQ(check_program_bytecode(), std::vector<std::string>{});

        Scope* body = global_compiler_state.on_load_scope;
        Machine machine;
        machine.frame.assign(body->stack_size + 16, 0xCD);
        machine.globals.assign(global_compiler_state.global_data_size + 16, 0);
        for (u64& r : machine.gp) r = 0xCDCDCDCDCDCDCDCDull;
        EXPECT_TRUE(machine.run(body->first_bytecode_index, body->end_bytecode_index)) << machine.fault;
        for (int g = 0; g < program.globals; g++) {
            const Variable& global = program.vars[g];
            Identifier* id = find_global(global.name.c_str());
            ASSERT_NE(id, nullptr);
            if (!register_id_is_valid(id->register_id)) continue;  // never used
            EXPECT_EQ((s64)fit(machine.read(id->register_id), global.type), expected.observed[g]) << global.name;
        }
        free_compiler_state();
        ran++;
        if (HasFailure()) break;
    }
    EXPECT_EQ(ran, seeds.size());
}

/*
 * Runs the instruction emitters on named registers of a sub-program body and compares the
 * instructions they append, printed as text, with expected lines and expected error messages.
 * `make_emit_fixture` resets the compiler and makes the variables in a fixed order, so temporaries
 * and constant data get the same numbers in every case. `register_text`, `value_text` and
 * `instruction_text` turn each instruction into one line; `dump` walks the body's list. A second
 * test appends instructions past several buckets and checks the list, its last element and the
 * lifetime count stay consistent.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "compiler_test_helpers.h"

// Emitter calls on named registers of one sub-program body, and the dump of what they
// appended: one line per instruction, registers by name ("t5" for a temporary an emitter
// made, "c9" for constant data, "one32" and the like for the shared float constants).
struct Emit_Fixture {
    // The sub-program scope every emitter appends to; its instruction list is what `dump` prints.
    Scope* body;
    // Keyed by register table and index, so a name applies to that register wherever it appears;
    // `variable` and `held` add entries in the local table.
    std::map<std::pair<u8, u32>, std::string> names;  // (table, index) of the body's and global registers
    // t, tp and record are not marked owned, so the emitters treat them as temporaries; the rest
    // behave as declared variables.
    Value a, b, c, s, u8_variable, flag, f, g, d, str, str2, p, q, pf, t, tp, record;
    // The sub-program whose constant is copied and compared; its identifier is what its constant's
    // data points at.
    Identifier* sub_program;
    Identifier* signature;  // another sub-program type of the same parameters, with no code

    // Makes a register of the basic type, or of an address of it when depth is nonzero, and names
    // it for the dump.
    Value variable(const char* name, Basic_Type_Slot slot, u8 depth = 0, bool owned = true) {
        Identifier* type = type_to_memory_address_of_type(basic_type(slot), depth);
        Value value;
        make_dynamic_value(&value, body, type, Trace{});
        // Owned registers get REGISTER_OWNED_BY_IDENTIFIER and a plain register kind, plus the
        // boolean flag only for a depth-0 b8; unowned ones keep the kind make_dynamic_value gave
        // them.
        if (owned) {
            get_register(value.dynamic.register_id)->flags |= REGISTER_OWNED_BY_IDENTIFIER;
            value.kind = VALUE_REGISTER | (type == basic_type(BASIC_TYPE_B8) ? VALUE_BOOLEAN : 0);
        }
        // Only the name is added; the Value returned is a copy, so later changes to it do not
        // reach the fixture.
        names[{REGISTER_LOCAL, value.dynamic.register_id.index}] = name;
        return value;
    }

    // The same register read or written through the address it holds; the kind is replaced
    // outright, so flags like boolean are dropped.
    Value indirect(Value address) {
        address.kind = VALUE_REGISTER | VALUE_INDIRECT;
        return address;
    }

    // Built as a typed constant of the slot's type, s64 unless given; `extra_kind` lets a case add
    // kind flags.
    Value integer(s64 v, Basic_Type_Slot slot = BASIC_TYPE_S64, u8 extra_kind = 0) {
        Value value;
        make_constant_value_from_integer(&value, (u64)v, basic_type(slot), Trace{});
        value.kind |= extra_kind;
        return value;
    }

    // A typed real constant, f32 unless given.
    Value real(f64 v, Basic_Type_Slot slot = BASIC_TYPE_F32) {
        Value value;
        make_constant_value_from_float(&value, v, basic_type(slot), Trace{});
        return value;
    }

    // A variable holding a sub-program of the signature; made by the case that wants it, so
    // the other cases' temporaries keep their numbers.
    Value held() {
        // Taken only when a case calls this, so it uses the next local index only in those cases.
        Value value;
        make_dynamic_value(&value, body, signature, Trace{});
        value.kind = VALUE_REGISTER;
        get_register(value.dynamic.register_id)->flags |= REGISTER_OWNED_BY_IDENTIFIER;
        names[{REGISTER_LOCAL, value.dynamic.register_id.index}] = "held";
        return value;
    }

    // The sub-program's constant as its declaration makes it, under its own type or retyped
    // to another of its signature.
    Value sub_program_constant(Identifier* type) {
        Value value;
        make_constant_value_from_register(&value, INVALID_REGISTER_ID, type, Trace{});
        // The data is the callee identifier even when the type is the signature, so a retyped
        // constant still points at the callee.
        value.constant.data = (u64)sub_program;
        return value;
    }

    // Gives an integer value p's type, an address of u64, and marks it as an integer used as an
    // address, so arithmetic with p treats it as an element count.
    Value as_address(Value integer_value) {
        if (integer_value.kind & VALUE_CONSTANT) integer_value.constant.type = p.dynamic.type;
        else integer_value.dynamic.type = p.dynamic.type;
        // The flag is what arithmetic on addresses checks to scale the count by the element size.
        integer_value.kind |= VALUE_INTEGER_AS_POINTER;
        return integer_value;
    }
};

// Each call resets the compiler, so every case starts from the same registers, instruction list
// and sub-program list.
static Emit_Fixture make_emit_fixture() {
    Emit_Fixture f;
    EXPECT_TRUE(reset_with_basic_types());
    // A scope with sub-program flags, so the emitters work as in a function body.
    f.body = _add_a_scope(global_compiler_state.global_scope, BASIC_SUB_PROGRAM_SCOPE_FLAGS, Trace{});
    f.a = f.variable("a", BASIC_TYPE_U64);
    f.b = f.variable("b", BASIC_TYPE_U64);
    f.c = f.variable("c", BASIC_TYPE_U64);
    f.s = f.variable("s", BASIC_TYPE_S32);
    f.u8_variable = f.variable("byte", BASIC_TYPE_U8);
    f.flag = f.variable("flag", BASIC_TYPE_B8);
    f.f = f.variable("f", BASIC_TYPE_F32);
    f.g = f.variable("g", BASIC_TYPE_F32);
    f.d = f.variable("d", BASIC_TYPE_F64);
    f.str = f.variable("str", BASIC_TYPE_STRING);
    f.str2 = f.variable("str2", BASIC_TYPE_STRING);
    f.p = f.variable("p", BASIC_TYPE_U64, 1);
    f.q = f.variable("q", BASIC_TYPE_U8, 1);
    f.pf = f.variable("pf", BASIC_TYPE_F32, 1);
    // The three unowned registers are made last among the variables, after every owned one.
    f.t = f.variable("t", BASIC_TYPE_U64, 0, false);
    f.tp = f.variable("tp", BASIC_TYPE_U64, 1, false);
    f.record = f.variable("record", BASIC_TYPE_STRING, 0, false);
    // record's size is set to 48 octets, so the stack trace writes at offsets 32 and 36 fall
    // inside it.
    get_register(f.record.dynamic.register_id)->size = 48;
    // A struct identifier relabelled as a constant sub-program, so it can be the callee without
    // any code.
    f.sub_program = add_test_struct(global_compiler_state.global_scope, "callee");
    f.sub_program->flags = TYPE_SUB_PROGRAM | IDENTIFIER_CONSTANT;
    // Same kind but not constant and 8 octets wide, so it can type a register holding a
    // sub-program.
    f.signature = add_test_struct(global_compiler_state.global_scope, "signature");
    f.signature->flags = TYPE_SUB_PROGRAM;
    f.signature->size = 8;
    return f;
}

// Names a register for the dump: a view as its base plus offset, a shared float constant by its
// slot, a named variable by its name, otherwise "c" or "t" with its index.
static std::string register_text(Emit_Fixture& f, Register_Id id) {
    Register* row = get_register(id);
    if (!row) return "?";
    // Views nest, so the base is named recursively; a view of a view prints both offsets.
    if (row->kind == REGISTER_VIEW) return register_text(f, row->base) + "+" + std::to_string(row->view_offset);
    // These names follow the index order of `float_constants`; the loop below reads this array up
    // to FLOAT_CONSTANT_SLOT_COUNT, so that count must not exceed its six entries.
    static const char* shared[] = {"one32", "minus_one32", "one64", "minus_one64", "sign32", "sign64"};
    for (u32 i = 0; i < FLOAT_CONSTANT_SLOT_COUNT; i++) {
        if (registers_match(id, global_compiler_state.float_constants[i])) return shared[i];
    }
    auto name = f.names.find({id.table, id.index});
    if (name != f.names.end()) return name->second;
    // Only the constant data table gets "c"; a register from any other table is printed as a
    // temporary.
    return (id.table == REGISTER_CONSTANT_DATA ? "c" : "t") + std::to_string(id.index);
}

// Registers print as their names, with "*" when read or written through their address; constants
// print as "#" followed by their value.
static std::string value_text(Emit_Fixture& f, Value& v) {
    if (!(v.kind & VALUE_CONSTANT)) return (v.kind & VALUE_INDIRECT ? "*" : "") + register_text(f, v.dynamic.register_id);
    Constant& c = v.constant;
    // A string constant's text is printed from its data pointer and length.
    if (c.mask & CONSTANT_STRING) return "#\"" + std::string((char*)c.data, c.length) + "\"";
    if (c.mask & CONSTANT_REAL) {
        f64 real;
        memcpy(&real, &c.data, 8);
        char text[32];
        snprintf(text, sizeof(text), "#%g", real);
        return text;
    }
    // Signed is checked before unsigned, so a constant with both flags prints as signed; one with
    // neither but a type, such as a sub-program, prints its type's name.
    if (c.mask & CONSTANT_SIGNED) return "#" + std::to_string((s64)c.data);
    if (c.mask & CONSTANT_UNSIGNED) return "#" + std::to_string(c.data);
    if (c.type) return "#" + std::string((char*)c.type->name.data, c.type->name.count);
    return "#?";
}

// The negate operator is given a short name of its own; every other operator prints as
// operator_to_c_string gives it.
static std::string operator_text(u64 op) { return op == OP_NEGATE ? "neg" : operator_to_c_string(op); }

// Each line starts with the raw instruction kind number, then a form chosen by kind; an unlisted
// kind prints only the number.
static std::string instruction_text(Emit_Fixture& f, Instruction* i) {
    std::string k = std::to_string(i->kind) + " ";
    switch (i->kind) {
        case 0: return k + "zero " + value_text(f, i->value);
        case 6: return k + "bool " + value_text(f, i->value);
        // These kinds share the copy layout and print as "destination = source".
        case 1: case 2: case 3: case 4: case 10:
            return k + value_text(f, i->copy.destination) + " = " + value_text(f, i->copy.source);
        case 5:
            return k + "cast" + std::to_string(i->cast.cast_kind) + " " + value_text(f, i->cast.destination) + " = " +
                   value_text(f, i->cast.source) + (i->cast.unsigned_source ? " unsigned" : "");
        // These kinds share the address layout: base plus index, counted in octets when
        // `byte_index` is set and in elements otherwise; kind 7 puts the sum in brackets.
        case 7: case 8: case 9: {
            std::string sum = value_text(f, i->address.base) + " + " + value_text(f, i->address.index) +
                              (i->address.byte_index ? " octets" : " elements");
            return k + value_text(f, i->address.destination) + " = " + (i->kind == 7 ? "[" + sum + "]" : sum);
        }
        case 11: case 12:
            return k + value_text(f, i->arithmetic.destination) + " " + operator_text(i->arithmetic.operator_bit) + " " +
                   value_text(f, i->arithmetic.source);
        // These kinds print as "left ? right" from the copy fields.
        case 13: case 14: case 15: case 16: case 17: case 18:
            return k + value_text(f, i->copy.destination) + " ? " + value_text(f, i->copy.source);
        case 20:
            return k + value_text(f, i->compare_result.destination) + " = " + operator_text(i->compare_result.operator_bit) +
                   (i->compare_result.unsigned_compare ? " unsigned" : "") + (i->compare_result.float_compare ? " float" : "");
    }
    return k;
}

// Walks the body's list from its first element through `next`, so the dump shows the list as
// linked, not the count.
static std::vector<std::string> dump(Emit_Fixture& f) {
    std::vector<std::string> lines;
    for (Instruction* i = (Instruction*)f.body->instructions.first_element; i; i = i->next) lines.push_back(instruction_text(f, i));
    return lines;
}

// Each case runs on a fresh fixture and must return true exactly when it expects no messages; its
// dump, its reports and the growth of the instruction count must all match, so no instruction is
// added that the dump does not show.
TEST(Instructions, Emitters) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* name;
        std::function<bool(Emit_Fixture&)> emit;  // false when the emitters failed
        Lines expected;
        Lines messages;
    };
    // Values are passed by value, so an emitter that changes its operands changes only these
    // copies, not the fixture.
    auto copy = [](Emit_Fixture& f, Value to, Value from) { return instruction_copy_value(f.body, &to, &from); };
    // A constant right operand goes to the constant emitter, any other to the register one.
    auto arith = [](Emit_Fixture& f, u64 op, Value to, Value right) {
        return right.kind & VALUE_CONSTANT ? instruction_arithmetic_constant(f.body, op, &to, &right)
                                           : instruction_arithmetic(f.body, op, &to, &right);
    };
    auto compare = [](Emit_Fixture& f, Value left, Value right) { return instruction_cmp(f.body, &left, &right); };
    auto cast = [](Emit_Fixture& f, u8 kind, Value to, Value from) { return instruction_cast(f.body, kind, &to, &from); };
    // An untyped string constant from a C string.
    auto string_literal = [](Emit_Fixture&, const char* text) {
        Value v;
        make_constant_value_from_string(&v, string_from_c(text), Trace{});
        return v;
    };
    // Temporaries made by the emitters start at t17 and new constant data at c6 in most cases;
    // these numbers depend on how many registers the fixture makes first.
    const Case cases[] = {
        // Folding a copy into the instruction that made its source.
        {"a temporary's copy is folded", [&](Emit_Fixture& f) { return copy(f, f.t, f.b) && copy(f, f.a, f.t); },
         {"3 a = b"}},
        {"a sum stays in place: folding would drop the left operand",
         [&](Emit_Fixture& f) { return copy(f, f.t, f.b) && arith(f, OP_ADD, f.t, f.c) && copy(f, f.a, f.t); },
         {"3 t = b", "11 t + c", "3 a = t"}},
        {"a cast's result goes straight to the variable",
         [&](Emit_Fixture& f) { return cast(f, 3, f.t, f.s) && copy(f, f.a, f.t); }, {"5 cast3 a = s"}},
        {"a compare result too",
         [&](Emit_Fixture& f) {
             // `result` is a copy of t; t's register is what the compare writes, so the copy to
             // flag is folded into it.
             Value result = f.t;
             return instruction_get_cmp_result(f.body, OP_LESS, &result, &f.a) && copy(f, f.flag, f.t);
         },
         {"20 flag = < unsigned"}},
        {"a variable just set to zero: the zero is written again",
         [&](Emit_Fixture& f) { return copy(f, f.b, f.integer(0)) && copy(f, f.a, f.b); }, {"0 zero b", "0 zero a"}},
        {"a variable just set to a constant: the constant is copied again",
         [&](Emit_Fixture& f) { return copy(f, f.b, f.integer(5)) && copy(f, f.a, f.b); }, {"1 b = #5", "1 a = #5"}},
        {"a variable just copied is copied, not folded",
         [&](Emit_Fixture& f) { return copy(f, f.b, f.c) && copy(f, f.a, f.b); }, {"3 b = c", "3 a = b"}},
        {"an indirect destination keeps its copy indirect",
         [&](Emit_Fixture& f) { return copy(f, f.t, f.b) && copy(f, f.indirect(f.p), f.t); }, {"4 *p = b"}},
        {"and its constant copy",
         [&](Emit_Fixture& f) {
             Value five = f.integer(5);
             // The constant copy is built by hand, not by an emitter, so the fold into the
             // indirect store is tested on its own.
             Instruction* i = allocate_an_instruction(f.body, 1);
             set_instruction_for_a_constant_copy(i, &f.t, &five);
             return copy(f, f.indirect(f.p), f.t);
         },
         {"2 *p = #5"}},
        {"and its address",
         [&](Emit_Fixture& f) {
             // The address p + b goes into tp, and storing through q then folds into one
             // instruction of kind 9.
             return instruction_memory_dereference(f.body, 0, 8, &f.tp, &f.p, &f.b) && copy(f, f.indirect(f.q), f.tp);
         },
         {"9 *q = p + b elements"}},
        {"a taken address is not folded into an indirect destination",
         [&](Emit_Fixture& f) {
             // A kind 10 instruction is built by hand with tp as destination; the store through q
             // must stay separate.
             Instruction* i = allocate_an_instruction(f.body, 10);
             i->copy.destination = f.tp;
             i->copy.source = f.b;
             return copy(f, f.indirect(f.q), f.tp);
         },
         {"10 tp = b", "4 *q = tp"}},
        {"a source read through its address is not folded",
         [&](Emit_Fixture& f) {
             // Here a is loaded through tp, so the address instruction that made tp stays in
             // place.
             return instruction_memory_dereference(f.body, 0, 8, &f.tp, &f.p, &f.b) && copy(f, f.a, f.indirect(f.tp));
         },
         {"8 tp = p + b elements", "3 a = *tp"}},
        {"a copy to itself is nothing; through its address it is a store",
         [&](Emit_Fixture& f) { return copy(f, f.a, f.a) && copy(f, f.indirect(f.tp), f.tp); }, {"4 *tp = tp"}},

        // Constants.
        {"zeros", [&](Emit_Fixture& f) { return copy(f, f.a, f.integer(0)) && copy(f, f.f, f.real(0.0)) && copy(f, f.p, f.integer(0)); },
         {"0 zero a", "0 zero f", "0 zero p"}},
        {"shared float constants and a new one",
         [&](Emit_Fixture& f) {
             // 1.0 and -1.0 use the shared constants for their width, while 2.5 and -0.0 each get
             // new constant data, c6 and c7.
             return copy(f, f.f, f.real(1.0)) && copy(f, f.d, f.real(-1.0, BASIC_TYPE_F64)) && copy(f, f.f, f.real(2.5)) &&
                    copy(f, f.indirect(f.pf), f.real(-0.0));
         },
         {"3 f = one32", "3 d = minus_one64", "3 f = c6", "4 *pf = c7"}},
        {"a sub-program as a value is listed once",
         [&](Emit_Fixture& f) {
             // Copied twice, the callee is added to the global sub-program list once and flagged
             // as in it.
             Value callee = f.sub_program_constant(f.sub_program);
             return copy(f, f.a, callee) && copy(f, f.b, callee) && global_compiler_state.sub_programs.count == 1 &&
                    *(Identifier**)global_compiler_state.sub_programs.data == f.sub_program &&
                    (f.sub_program->flags & IDENTIFIER_IN_SUB_PROGRAM_LIST);
         },
         {"1 a = #callee", "1 b = #callee"}},
        {"retyped to another of its signature, it is still the sub-program listed",
         [&](Emit_Fixture& f) {
             // The signature-typed constant still lists the callee, and the signature itself is
             // never flagged.
             return copy(f, f.held(), f.sub_program_constant(f.signature)) && global_compiler_state.sub_programs.count == 1 &&
                    *(Identifier**)global_compiler_state.sub_programs.data == f.sub_program &&
                    !(f.signature->flags & IDENTIFIER_IN_SUB_PROGRAM_LIST);
         },
         {"1 held = #signature"}},
        {"stack trace location",
         [&](Emit_Fixture& f) { return update_stack_trace_location(f.body, f.record.dynamic.register_id, 12, 34, Trace{}); },
         {"1 record+32 = #12", "1 record+36 = #34"}},

        // Arithmetic with 0, 1 and -1.
        {"multiplying by 1, adding 0, shifting by 0", [&](Emit_Fixture& f) {
             // Every operation here leaves its value unchanged, so none emits an instruction.
             return arith(f, OP_MULTIPLY, f.a, f.integer(1)) && arith(f, OP_ADD, f.a, f.integer(0)) &&
                    arith(f, OP_SHIFT_LEFT, f.a, f.integer(0)) && arith(f, OP_DIVIDE, f.f, f.real(1.0)) &&
                    arith(f, OP_BIT_XOR, f.a, f.integer(0, BASIC_TYPE_U8));
         },
         {}},
        {"multiplying by 0: an integer becomes 0, a real is multiplied (-0.0 for a negative one, a NaN for an infinity)",
         [&](Emit_Fixture& f) { return arith(f, OP_MULTIPLY, f.a, f.integer(0)) && arith(f, OP_MULTIPLY, f.f, f.real(0.0)); },
         {"0 zero a", "11 f * c6"}},
        {"of the real zeros only x - 0.0 and x + -0.0 leave x as it is: -0.0 + 0.0 is 0.0",
         [&](Emit_Fixture& f) {
             // x - 0.0 and x + -0.0 give x for every x, so they are dropped; x + 0.0 and x - -0.0
             // turn -0.0 into 0.0, so they stay.
             return arith(f, OP_SUBTRACT, f.f, f.real(0.0)) && arith(f, OP_ADD, f.f, f.real(-0.0)) &&
                    arith(f, OP_ADD, f.f, f.real(0.0)) && arith(f, OP_SUBTRACT, f.f, f.real(-0.0));
         },
         {"11 f + c6", "11 f - c7"}},
        {"multiplying or dividing by -1 negates",
         [&](Emit_Fixture& f) { return arith(f, OP_MULTIPLY, f.s, f.integer(-1, BASIC_TYPE_S32)) && arith(f, OP_DIVIDE, f.s, f.integer(-1)); },
         {"11 s neg s", "11 s neg s"}},
        {"an s8 -1 held in its own octet",
         [&](Emit_Fixture& f) {
             // An s8 constant with 0xFF in its octet counts as -1, so multiplying by it negates.
             Value minus_one = f.integer(0xFF, BASIC_TYPE_S8);
             return arith(f, OP_MULTIPLY, f.s, minus_one);
         },
         {"11 s neg s"}},
        {"an unsigned 255 is no -1", [&](Emit_Fixture& f) { return arith(f, OP_MULTIPLY, f.a, f.integer(255, BASIC_TYPE_U8)); },
         {"12 a * #255"}},
        {"dividing by 0", [&](Emit_Fixture& f) { return arith(f, OP_DIVIDE, f.a, f.integer(0)); }, {},
         {"It looks like you are dividing by zero."}},
        {"the remainder of 0", [&](Emit_Fixture& f) { return arith(f, OP_MODULO, f.a, f.integer(0, BASIC_TYPE_U32)); }, {},
         {"It looks like you are dividing by zero."}},
        {"dividing by 0.0 is left to the processor", [&](Emit_Fixture& f) { return arith(f, OP_DIVIDE, f.f, f.real(0.0)); },
         {"11 f / c6"}},
        {"a 0 through an inline parameter divides from a register",
         [&](Emit_Fixture& f) {
             // `from_parameter` makes the divisor a zero in a register, so no report is made and
             // the division is emitted.
             Value zero = f.integer(0);
             zero.from_parameter = true;
             return arith(f, OP_DIVIDE, f.a, zero) && arith(f, OP_MODULO, f.indirect(f.p), zero);
         },
         {"0 zero t17", "11 a / t17", "0 zero t18", "7 t19 = [p + #0 octets]", "11 t19 % t18", "4 *p = t19"}},
        {"|| 0 makes a boolean of what is not one",
         [&](Emit_Fixture& f) { return arith(f, OP_LOGICAL_OR, f.a, f.integer(0)) && arith(f, OP_LOGICAL_OR, f.flag, f.integer(0)); },
         {"6 bool a"}},
        {"a constant operand", [&](Emit_Fixture& f) { return arith(f, OP_MULTIPLY, f.a, f.integer(3)) && arith(f, OP_ADD, f.a, f.b); },
         {"12 a * #3", "11 a + b"}},
        {"a float constant operand comes from data",
         [&](Emit_Fixture& f) { return arith(f, OP_MULTIPLY, f.f, f.real(2.5)) && arith(f, OP_ADD, f.d, f.real(1.0, BASIC_TYPE_F64)); },
         {"11 f * c6", "11 d + c7"}},
        {"an indirect destination is loaded, worked on and stored",
         [&](Emit_Fixture& f) { return arith(f, OP_ADD, f.indirect(f.p), f.integer(5)) && arith(f, OP_SUBTRACT, f.indirect(f.p), f.b); },
         {"7 t17 = [p + #0 octets]", "12 t17 + #5", "4 *p = t17", "7 t18 = [p + #0 octets]", "11 t18 - b", "4 *p = t18"}},
        {"a negation through an address works on the loaded value",
         [&](Emit_Fixture& f) { return arith(f, OP_MULTIPLY, f.indirect(f.p), f.integer(-1)); },
         {"7 t17 = [p + #0 octets]", "11 t17 neg t17", "4 *p = t17"}},

        // Addresses.
        {"stepping an address of u64 counts 8 octets",
         [&](Emit_Fixture& f) { return arith(f, OP_INCREMENT, f.p, f.p) && arith(f, OP_DECREMENT, f.p, f.p); },
         {"12 p + #8", "12 p - #8"}},
        {"an address of octets steps by one", [&](Emit_Fixture& f) { return arith(f, OP_INCREMENT, f.q, f.q); }, {"11 q ++ q"}},
        {"adding elements", [&](Emit_Fixture& f) {
             // Adding an element count to p is emitted as one address instruction counted in
             // elements, with no scaling here.
             return arith(f, OP_ADD, f.p, f.as_address(f.b)) && arith(f, OP_ADD, f.p, f.as_address(f.integer(3)));
         },
         {"8 p = p + b elements", "8 p = p + #3 elements"}},
        {"subtracting elements scales them in a temporary",
         [&](Emit_Fixture& f) { return arith(f, OP_SUBTRACT, f.p, f.as_address(f.b)) && arith(f, OP_SUBTRACT, f.p, f.as_address(f.integer(3))); },
         {"3 t17 = b", "12 t17 * #8", "11 p - t17", "12 p - #24"}},
        {"a temporary count is scaled in place",
         [&](Emit_Fixture& f) {
             // Marked fresh, t can be multiplied by 8 in place instead of being copied first.
             Value count = f.as_address(f.t);
             count.kind |= VALUE_FRESH;
             return arith(f, OP_SUBTRACT, f.p, count);
         },
         {"12 t * #8", "11 p - t"}},
        {"other operators on an address", [&](Emit_Fixture& f) {
             // `||` runs the second call only after the first fails; both calls fail, so both
             // messages are expected and the case returns false.
             return arith(f, OP_MULTIPLY, f.p, f.as_address(f.integer(2))) || arith(f, OP_BIT_AND, f.p, f.as_address(f.b));
         },
         {}, {"Operator '*' cannot be used on a memory address.", "Operator '&' cannot be used on a memory address."}},
        {"an address calculated into a temporary becomes a load",
         [&](Emit_Fixture& f) {
             Value zero = f.integer(0), one = f.integer(1);
             // An offset of 1 is refused; offset 0 turns tp's address instruction into a load into
             // a; after that, a second replacement for b is refused.
             return instruction_memory_dereference(f.body, 1, 8, &f.tp, &f.p, &zero) &&
                    !try_to_replace_an_lea_by_a_dereference(f.body, &f.a, &f.tp, &one) &&
                    try_to_replace_an_lea_by_a_dereference(f.body, &f.a, &f.tp, &zero) &&
                    !try_to_replace_an_lea_by_a_dereference(f.body, &f.b, &f.tp, &zero);
         },
         {"7 a = [p + #0 octets]"}},
        {"booleans", [&](Emit_Fixture& f) {
             // a is a local copy passed by address, so the second call sees what the first made of
             // it and emits nothing; flag is already boolean and emits nothing.
             Value a = f.a;
             return instruction_make_value_boolean(f.body, &f.flag) && instruction_make_value_boolean(f.body, &a) &&
                    instruction_make_value_boolean(f.body, &a);
         },
         {"6 bool a"}},
        {"casts and their unsigned flag", [&](Emit_Fixture& f) {
             // The unsigned flag is set when the integer side is unsigned, as with a and byte, and
             // not for s; the cast into pf from byte is expected without it.
             return cast(f, 3, f.a, f.s) && cast(f, 3, f.a, f.u8_variable) && cast(f, 3, f.p, f.u8_variable) && cast(f, 3, f.pf, f.u8_variable) &&
                    cast(f, 0, f.f, f.a) && cast(f, 0, f.f, f.s) && cast(f, 1, f.a, f.f) && cast(f, 1, f.s, f.f) &&
                    cast(f, 2, f.u8_variable, f.a);
         },
         {"5 cast3 a = s", "5 cast3 a = byte unsigned", "5 cast3 p = byte unsigned", "5 cast3 pf = byte", "5 cast0 f = a unsigned", "5 cast0 f = s",
          "5 cast1 a = f unsigned", "5 cast1 s = f", "5 cast2 byte = a"}},

        // Compares.
        {"integer, float and block compares", [&](Emit_Fixture& f) {
             // The kind picked follows the operands: integer against a constant or a register,
             // float registers, and strings against a string or a literal; the address p against 0
             // is an integer constant compare.
             return compare(f, f.a, f.integer(5)) && compare(f, f.a, f.b) && compare(f, f.f, f.g) && compare(f, f.str, f.str2) &&
                    compare(f, f.str, string_literal(f, "hi")) && compare(f, f.p, f.integer(0)) && compare(f, f.pf, f.pf);
         },
         {"14 a ? #5", "13 a ? b", "15 f ? g", "17 str ? str2", "18 str ? #\"hi\"", "14 p ? #0", "13 pf ? pf"}},
        {"a sub-program is compared from a register its address is copied into", [&](Emit_Fixture& f) {
             // held() takes a local register first, so the temporaries here are numbered one
             // higher than in other cases.
             Value held = f.held();
             return compare(f, held, f.sub_program_constant(f.signature)) &&
                    compare(f, held, f.sub_program_constant(f.sub_program)) && global_compiler_state.sub_programs.count == 1;
         },
         {"1 t18 = #signature", "13 held ? t18", "1 t19 = #callee", "13 held ? t19"}},
        {"float constants are compared from data", [&](Emit_Fixture& f) {
             // 1.0 and -1.0 come from the shared constants; 2.5 from new constant data c6.
             return compare(f, f.f, f.real(1.0)) && compare(f, f.f, f.real(2.5)) && compare(f, f.d, f.real(-1.0, BASIC_TYPE_F64));
         },
         {"15 f ? one32", "15 f ? c6", "15 d ? minus_one64"}},
        {"compare results", [&](Emit_Fixture& f) {
             // The flags follow the operand: unsigned for a, float for f, neither for s or p.
             return instruction_get_cmp_result(f.body, OP_LESS, &f.flag, &f.a) &&
                    instruction_get_cmp_result(f.body, OP_GREATER, &f.flag, &f.s) &&
                    instruction_get_cmp_result(f.body, OP_EQUAL, &f.flag, &f.f) &&
                    instruction_get_cmp_result(f.body, OP_LESS_EQUAL, &f.flag, &f.p);
         },
         {"20 flag = < unsigned", "20 flag = >", "20 flag = == float", "20 flag = <="}},
    };
    // Each case's name is attached to every failure inside the loop body.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per case, so no case depends on what an earlier one emitted.
        Emit_Fixture f = make_emit_fixture();
        u32 instructions = f.body->instructions.count;
        bool emitted = c.emit(f);
        // A case that expects messages must report failure, and one that expects none must
        // succeed.
        EXPECT_EQ(emitted, c.messages.empty());
        EXPECT_EQ(dump(f), c.expected);
        EXPECT_EQ(compile_error_messages(), c.messages);
        // The count must grow by exactly the number of lines dumped.
        EXPECT_EQ(f.body->instructions.count, instructions + c.expected.size());
    }
}

// Appends more instructions than three buckets hold and checks that the list, its last element and
// its count stay in step.
TEST(Instructions, AppendingKeepsTheListAndTheCount) {
    Emit_Fixture f = make_emit_fixture();
    // More than a bucket's worth, so the list crosses buckets.
    for (u32 i = 0; i < NUM_INSTRUCTIONS_PER_BUCKET * 3 + 1; i++) {
        // Each new instruction must end the list and be what get_last_instruction returns,
        // including when a new bucket begins.
        Instruction* instruction = allocate_an_instruction(f.body, INSTRUCTION_SCOPE_END);
        ASSERT_NE(instruction, nullptr);
        EXPECT_EQ(instruction->next, nullptr);
        EXPECT_EQ(get_last_instruction(f.body), instruction);
    }
    // Walking the list through `next` must reach every appended instruction across all buckets.
    u32 walked = 0;
    for (Instruction* i = (Instruction*)f.body->instructions.first_element; i; i = i->next) walked++;
    EXPECT_EQ(walked, NUM_INSTRUCTIONS_PER_BUCKET * 3 + 1);
    // The body's current lifetime id must equal the number of instructions in its list.
    EXPECT_EQ(get_current_lifetime_id(f.body), walked);
}

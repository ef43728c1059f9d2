// Random programs checked three ways: compiled by the whole pipeline to machine code and run
// in the harness, evaluated directly over the generator's own tree, and printed as C, built
// by gcc (-O0 -fwrapv, reals computed as written) and run. The three must leave the same
// globals, the same elements and members, and pointers that name the same elements.
//
// A program mixes integer types of every width and sign, folds of signed and unsigned
// constants beside run-time values, nested if chains with returns at every depth, while and
// for loops with levelled break and continue, switches, deferred blocks, sub-programs called
// or expanded inline (their parameters often bound to constants, read as loop bounds,
// compared unsigned with "<" and "<=" where a call may bind them to 0, and changed by the
// loops), and addresses of array elements stored into elements, members and locals, read
// back through one or two levels of address. Drawn after that from a stream of
// their own, so that the draws before stay as they were: inline bodies with #if on
// parameters every call binds to constants, and values computed while compiling with
// #constant (or expanded at run time) by recursive inline bodies that stop on an #if. Drawn
// after those from a third stream: pieces in the entry block that sum what they see into a
// u64 global of their own. Reals: f32 and f64 constants named, cast from integers of every
// width and bound to inline parameters, folded beside the same operations at run time on
// locals and globals, compared, cast to integers and seen by their bits (the C twin computes
// each in its own type). Integer divisions in inline bodies whose divisor a call binds to 0,
// behind a test of it or in a branch not taken, and real divisions by 0.0. Sub-program values
// assigned, compared, passed, held in members with defaults and in elements, returned inside
// a struct and called through all of these.
//
// QUARN_TEST_SEED=n runs the draw of seed n alone (any: a fresh one); QUARN_FUZZ_SECONDS=n draws fresh seeds
// for n seconds and prints every failing seed with its program. A draw whose tools (gcc,
// objdump, the twins' program) could not start is tried again a few times, and counted
// apart as not run when it never could.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "tests/compiler/amd64/compiled_program.h"
#include "tests/process_test_support.h"
#include "tests/scratch.h"
#include "tests/test_seed.h"

namespace {

//~ Types

enum Ty : u8 { T_S8, T_U8, T_S16, T_U16, T_S32, T_U32, T_S64, T_U64, T_NODE, T_NODE2 };
const int INTEGER_TYPES = 8;

struct Ty_Info {
    const char* quarn;
    const char* c;
    const char* tag;  // the C helpers' suffix
    u32 size;
    bool is_signed;
};

const Ty_Info TYPES[] = {
    {"s8", "int8_t", "s8", 1, true},          {"u8", "uint8_t", "u8", 1, false},
    {"s16", "int16_t", "s16", 2, true},       {"u16", "uint16_t", "u16", 2, false},
    {"s32", "int32_t", "s32", 4, true},       {"u32", "uint32_t", "u32", 4, false},
    {"s64", "int64_t", "s64", 8, true},       {"u64", "uint64_t", "u64", 8, false},
    {"@Node", "struct Node*", "", 8, false},  {"@@Node", "struct Node**", "", 8, false},
};

// The value cut to the type's size and widened back by its sign.
u64 fit(u64 v, u32 size, bool is_signed) {
    if (size >= 8) return v;
    u32 unused = 64 - 8 * size;
    return is_signed ? (u64)((s64)(v << unused) >> unused) : (v << unused) >> unused;
}
u64 fit(u64 v, Ty t) { return fit(v, TYPES[t].size, TYPES[t].is_signed); }

// Whether a value of one integer type goes into another without a cast.
bool mixes(Ty to, Ty from) {
    if (to == from) return true;
    if (to >= INTEGER_TYPES || from >= INTEGER_TYPES) return false;
    const Ty_Info &d = TYPES[to], &s = TYPES[from];
    if (d.is_signed == s.is_signed) return d.size >= s.size;
    return d.is_signed && d.size > s.size;
}

u32 size_of_magnitude(u64 m) { return m < 0x100 ? 1 : m < 0x10000 ? 2 : m < 0x100000000ull ? 4 : 8; }

// One operation on two values of the operation's size and sign, as the processor does it:
// wrapping, a shift count masked to 5 bits up to 4 octets and to 6 bits for 8, rotations
// within the width. The divisor is never 0, and -1 only where it gives the negation.
u64 operate(const std::string& op, u64 a, u64 b, u32 size, bool is_signed) {
    u32 bits = 8 * size;
    u64 count = b & (size == 8 ? 63 : 31);
    u64 r = 0;
    if (op == "+") r = a + b;
    else if (op == "-") r = a - b;
    else if (op == "*") r = a * b;
    else if (op == "&") r = a & b;
    else if (op == "|") r = a | b;
    else if (op == "^") r = a ^ b;
    else if (op == "/" || op == "%") {
        if (is_signed && (s64)b == -1) r = op == "/" ? 0 - a : 0;
        else if (is_signed) r = (u64)(op == "/" ? (s64)a / (s64)b : (s64)a % (s64)b);
        else r = op == "/" ? a / b : a % b;
    } else if (op == "<<") r = a << count;
    else if (op == ">>") r = is_signed ? (u64)((s64)a >> count) : fit(a, size, false) >> count;
    else {
        u64 field = fit(a, size, false);
        u32 turn = (u32)(count % bits);
        bool left = op == "<<<";
        r = turn ? (left ? field << turn | field >> (bits - turn) : field >> turn | field << (bits - turn)) : field;
    }
    return fit(r, size, is_signed);
}

bool compare(const std::string& relation, u64 a, u64 b, bool is_signed) {
    if (relation == "==") return a == b;
    if (relation == "!=") return a != b;
    bool less = is_signed ? (s64)a < (s64)b : a < b;
    bool greater = is_signed ? (s64)a > (s64)b : a > b;
    if (relation == "<") return less;
    if (relation == "<=") return !greater;
    if (relation == ">") return greater;
    return !less;
}

//~ Programs

// The memory every program shares: a pool of nodes, addresses of nodes and numbers.
const int POOL = 4, PTRS = 3, NUMS = 4;
const char* const FIELDS[] = {"v", "w", "k"};
const Ty FIELD_TYPES[] = {T_S64, T_S32, T_U8};

struct Place;

struct Expr {
    // 'k' a literal, 'v' a variable, 'b' two operands, 'u' one, 'c' a cast, 'f' a call, 'l' a
    // place read, 'h' a call of a helper (op "#constant" when evaluated while compiling); for
    // addresses 'a' @pool[i] and 'd' pool.data + i.
    char kind = 'k';
    Ty type = T_S64;             // a node that is not constant: its type; a cast's target
    bool constant = false;       // folds while compiling: literals and operations on two
    bool signed_class = false;   // a constant's class
    u32 size = 1;                // a constant's octet size, the larger of its operands'
    u64 value = 0;               // a constant's value in 64 bits
    int var = -1;                // a variable, a callee, an element index for 'd'
    std::string op;
    std::vector<Expr> parts;
    std::shared_ptr<Place> place;
};

// Places stored into and read: a variable, a member of a node reached several ways, an
// element of the numbers, and places that hold addresses.
enum Place_Kind {
    P_VAR,        // var
    P_POOL,       // pool[i].f
    P_PTRS,       // ptrs[i].f, through the address
    P_NEXT,       // pool[i].next.f
    P_LOCAL,      // q.f, q a local address
    P_DOUBLE,     // pp[0].f, pp the address of an element of ptrs
    P_NUMS,       // nums[i]
    P_POOL_NEXT,  // pool[i].next (an address)
    P_PTRS_ELEM,  // ptrs[i] (an address)
    P_DOUBLE_ELEM,  // pp[0] (an address)
};

struct Place {
    Place_Kind kind = P_VAR;
    int var = -1;  // the variable, or the local address q or pp
    int field = 0;
    Expr index;
};

struct Cond {
    // 'c' a comparison, '&' or '|' joining two, '!' the opposite of one, 'v' a value tested
    // against zero, 'n' the same negated
    char kind = 'c';
    Expr left, right;
    std::string relation;
    std::shared_ptr<Cond> a, b;
};

struct Stmt;
using Block = std::vector<Stmt>;

// STATIC_IF: "#if" with one condition on parameters bound to constants, its block and an
// else block; their statements belong to the scope around them.
// PIECE: a piece of its own (var is its number), drawn after the rest.
enum Stmt_Kind { DECLARE, ASSIGN, IF, WHILE, FOR, LOOP_JUMP, DEFER, SWITCH, RETURN, FOREIGN_CALL, STATIC_IF, PIECE };

struct Stmt {
    Stmt_Kind kind;
    int var = -1;        // declared or switched; a while's counter, a for's index
    std::string assign = "=";  // "=" or the operator of a compound assignment
    Place place;         // assigned
    Expr expr;           // assigned, declared, returned
    s64 value = 0;       // a while's bound, a for's limit
    int limit = -1;      // a for loop's limit variable
    bool limit_is_parameter = false;  // the limit is a parameter of the sub-program, not a local set to value
    std::vector<Cond> conditions;  // an if chain's links; a while's condition; a jump's or return's
    std::vector<Block> blocks;     // the links' blocks then the else block; a loop's body; the cases; a defer's
    bool has_else = false;
    bool is_break = true;
    int level = 0;
    std::vector<s64> cases;
    std::vector<bool> no_break;
    bool has_default = false;
    int label = 0;  // loops and switches: their number, for the labels of the C twin
};

struct Variable {
    std::string name;
    Ty type;
    bool assignable;
};

struct Sub {
    std::vector<int> parameters;
    std::vector<bool> copied;  // #copy
    std::vector<bool> constant_read;  // every call binds a constant, which the body only reads
    Ty result;
    bool is_inline;
    Block body;  // ends with its return
    std::vector<int> locals;  // every variable the body declares, parameters excluded
};

// An inline sub-program of s64 values that only returns: at or below its base (an #if on
// the first parameter) it returns at_base, else step, which calls the helper itself with
// the first parameter one less. Evaluated while compiling by #constant, or expanded at run
// time with constant arguments.
struct Helper {
    std::vector<int> parameters;
    s64 base = 0;
    bool has_else = false;  // "#if ... { } else { return step; }" or the return after the #if
    Expr at_base, step;
};

// What a piece sees while it is evaluated: the globals, its own locals, the parameters of
// the sub-program of its own being evaluated, and its sum.
struct Piece_Env {
    std::function<u64(int)> global;  // a global's value by id, as its type holds it
    std::vector<f64> reals;          // the piece's real locals by number; an f32 as an f64
    std::vector<u64> integers;       // its other locals by number (a sub-program by its number)
    std::vector<f64> parameters;
    u64* sum = nullptr;
};

// A statement of a piece in both languages (in the C text '@' stands for the program's
// prefix), and what it does.
struct Piece_Step {
    std::string quarn, c;
    std::function<void(Piece_Env&)> run;
};

// Code that stands on its own: declarations before the rest and statements placed in the
// entry block, which add what they see into a u64 global of the piece's own.
struct Piece {
    int number = 0;
    std::string quarn_top, c_top;
    std::vector<Piece_Step> steps;
    int reals = 0, integers = 0;  // locals
};

struct Program {
    std::vector<Piece> pieces;
    std::vector<Variable> vars;  // by id; the globals first
    int globals = 0;
    std::vector<Sub> subs;
    std::vector<Helper> helpers;
    Block body;
    std::vector<int> body_locals;
    int labels = 0;
};

Ty type_of(const Program& program, const Place& p) {
    switch (p.kind) {
        case P_VAR: return program.vars[p.var].type;
        case P_NUMS: return T_S32;
        case P_POOL_NEXT:
        case P_PTRS_ELEM:
        case P_DOUBLE_ELEM: return T_NODE;
        default: return FIELD_TYPES[p.field];
    }
}

//~ The generator

struct Generator {
    std::mt19937 random;
    Program* program;
    std::vector<int> visible;  // variables in reach, innermost last
    int statements = 0;
    int assign_floor = 0;  // the lowest variable assignments may change
    int sub = -1;          // the sub-program being drawn; -1 in the entry block
    bool in_defer = false;
    std::vector<int>* locals = nullptr;
    int plain_depth = -1;              // blocks of this depth belong to the scope around them (#if)
    std::vector<int> constant_params;  // the sub-program's parameters every call binds to constants

    u32 draw(u32 n) { return (u32)(random() % n); }
    bool chance(u32 n) { return draw(n) == 0; }

    int add_variable(const std::string& prefix, Ty type, bool assignable) {
        int id = (int)program->vars.size();
        program->vars.push_back({prefix + std::to_string(id), type, assignable});
        if (locals) locals->push_back(id);
        return id;
    }

    Ty integer_type() {
        static const Ty weighted[] = {T_S8, T_U8, T_S16, T_U16, T_S32, T_U32, T_S64, T_U64, T_S64, T_S32, T_U64, T_S64};
        return weighted[draw(sizeof(weighted) / sizeof(weighted[0]))];
    }

    std::vector<int> visible_of(bool (*want)(Ty)) {
        std::vector<int> found;
        for (int v : visible) {
            if (want(program->vars[v].type)) found.push_back(v);
        }
        return found;
    }

    static bool is_integer(Ty t) { return t < INTEGER_TYPES; }
    static bool is_node(Ty t) { return t == T_NODE; }
    static bool is_node2(Ty t) { return t == T_NODE2; }

    //~ Constants

    Expr literal() {
        static const u64 magnitudes[] = {0, 1, 2, 3, 5, 7, 9, 12, 100, 127, 128, 200, 255, 256, 1000, 32767, 40000,
                                         65535, 70000, 0x7fffffff, 0x80000000ull, 0xffffffffull, 5000000000ull,
                                         0x7fffffffffffffffull};
        Expr e;
        e.constant = true;
        u64 m = draw(3) ? draw(13) : magnitudes[draw(sizeof(magnitudes) / sizeof(magnitudes[0]))];
        e.signed_class = chance(3) && m;
        e.value = e.signed_class ? 0 - m : m;
        e.size = size_of_magnitude(m);
        return e;
    }

    // A fold of literals: its class and size, and its value in 64 bits.
    static void settle(Expr* e) {
        const Expr &l = e->parts[0], &r = e->parts[1];
        e->signed_class = l.signed_class || r.signed_class;
        e->size = std::max(l.size, r.size);
        e->value = operate(e->op, l.value, r.value, 8, e->signed_class);
    }

    Expr constant_expression(int depth = 0) {
        if (depth >= 2 || draw(3)) return literal();
        Expr e;
        e.kind = 'b';
        e.constant = true;
        static const char* ops[] = {"+", "-", "*", "&", "|", "^", "/", "%", "<<", ">>", "+", "-"};
        e.op = ops[draw(12)];
        e.parts.push_back(constant_expression(depth + 1));
        e.parts.push_back(constant_expression(depth + 1));
        if ((e.op == "/" || e.op == "%") && e.parts[1].value == 0) e.parts[1] = small_constant(3 + draw(5));
        settle(&e);
        return e;
    }

    static Expr small_constant(s64 v) {
        Expr e;
        e.constant = true;
        e.signed_class = v < 0;
        e.value = (u64)v;
        e.size = size_of_magnitude(v < 0 ? (u64)(-v) : (u64)v);
        return e;
    }

    // A constant cast to the type, or to one that goes into it without a cast: cut to it, as
    // the machine's cast cuts, and widened from there.
    Expr cast_constant(const Expr& constant, Ty t) {
        std::vector<Ty> narrower;
        for (int n = 0; n < INTEGER_TYPES; n++) {
            if (mixes(t, (Ty)n)) narrower.push_back((Ty)n);
        }
        Expr c;
        c.kind = 'c';
        c.type = narrower[draw((u32)narrower.size())];
        c.parts.push_back(constant);
        return c;
    }

    // Whether a constant may stand where a value of the type is wanted.
    static bool fits(const Expr& e, Ty t) {
        if (!is_integer(t)) return false;
        if (e.signed_class && !TYPES[t].is_signed) return false;
        return e.size <= TYPES[t].size;
    }

    //~ Values

    // The expression made a value of the type: a constant that fits, a value that mixes,
    // or a cast.
    Expr coerce(Expr e, Ty t) {
        if (e.constant) return fits(e, t) ? e : small_constant(draw(10));
        if (e.type == t || mixes(t, e.type)) return e;
        Expr c;
        c.kind = 'c';
        c.type = t;
        c.parts.push_back(e);
        return c;
    }

    Expr variable(int v) {
        Expr e;
        e.kind = 'v';
        e.var = v;
        e.type = program->vars[v].type;
        return e;
    }

    // An index below count: a constant, or a value masked.
    Expr index(int count) {
        std::vector<int> values = visible_of(is_integer);
        if (values.empty() || chance(3)) return small_constant(draw((u32)count));
        Expr e;
        e.kind = 'b';
        e.op = "&";
        e.parts.push_back(variable(values[draw((u32)values.size())]));
        e.type = e.parts[0].type;
        e.parts.push_back(small_constant(count == 4 ? 3 : 1));
        return coerce(e, T_S64);
    }

    Expr read(Place p) {
        Expr e;
        e.kind = 'l';
        e.type = place_type(p);
        e.place = std::make_shared<Place>(p);
        return e;
    }

    Ty place_type(const Place& p) { return type_of(*program, p); }

    // A member or element somewhere in memory.
    Place memory_place() {
        Place p;
        std::vector<int> nodes = visible_of(is_node), doubles = visible_of(is_node2);
        p.field = (int)draw(3);
        switch (draw(6)) {
            case 0: p.kind = P_POOL; p.index = index(POOL); break;
            case 1: p.kind = P_PTRS; p.index = index(PTRS); break;
            case 2: p.kind = P_NEXT; p.index = index(POOL); break;
            case 3:
                if (nodes.empty()) return memory_place();
                p.kind = P_LOCAL;
                p.var = nodes[draw((u32)nodes.size())];
                break;
            case 4:
                if (doubles.empty()) return memory_place();
                p.kind = P_DOUBLE;
                p.var = doubles[draw((u32)doubles.size())];
                break;
            default: p.kind = P_NUMS; p.index = index(NUMS);
        }
        return p;
    }

    Expr leaf(bool calls = true) {
        if (calls && !in_defer && sub != 0 && !program->subs.empty() && chance(7)) return call();
        u32 choice = draw(10);
        if (choice < 5) {
            std::vector<int> values = visible_of(is_integer);
            if (!values.empty()) return variable(values[draw((u32)values.size())]);
        }
        if (choice < 7) return read(memory_place());
        return chance(3) ? constant_expression() : literal();
    }

    Expr call() {
        int callee = (int)draw(sub < 0 ? (u32)program->subs.size() : (u32)sub);
        const Sub& s = program->subs[callee];
        Expr e;
        e.kind = 'f';
        e.var = callee;
        e.type = s.result;
        for (size_t k = 0; k < s.parameters.size(); k++) {
            Ty t = program->vars[s.parameters[k]].type;
            if (k < s.constant_read.size() && s.constant_read[k]) {
                e.parts.push_back(constant_argument(t));
                continue;
            }
            // Constant arguments often, so that an inline body sees its parameters bound to
            // them, whether it changes them or only reads them.
            e.parts.push_back(coerce(draw(2) ? literal() : leaf(false), t));
        }
        return e;
    }

    // A value the compiler knows: a literal, or a parameter of the body that every call
    // binds to a constant.
    Expr constant_argument(Ty t) {
        if (constant_params.empty() || draw(2)) return coerce(literal(), t);
        return coerce(variable(constant_params[draw((u32)constant_params.size())]), t);
    }

    // Whether the compiler may know the value while compiling: made of constants and of
    // parameters of an inline body, which a call may bind to constants the body only reads.
    bool may_be_constant(const Expr& e) {
        if (e.constant) return true;
        if (e.kind == 'v') {
            if (sub < 0 || !program->subs[sub].is_inline) return false;
            const std::vector<int>& p = program->subs[sub].parameters;
            return std::find(p.begin(), p.end(), e.var) != p.end();
        }
        if (e.kind != 'b' && e.kind != 'u' && e.kind != 'c') return false;
        for (const Expr& part : e.parts) {
            if (!may_be_constant(part)) return false;
        }
        return true;
    }

    Expr binary(Expr left, const std::string& op, Expr right) {
        Expr e;
        e.kind = 'b';
        e.op = op;
        if (left.constant && right.constant) {
            e.constant = true;
            e.parts = {left, right};
            if ((op == "/" || op == "%") && right.value == 0) e.parts[1] = small_constant(7);
            settle(&e);
            return e;
        }
        if (left.constant) std::swap(left, right);  // only commutative operators come here so
        e.type = left.type;
        if (right.constant && (!fits(right, e.type) || chance(4))) {
            Expr c = cast_constant(right, e.type);
            if (op != "*" || fit(fit(right.value, c.type), e.type) != 0) right = c;
        }
        right = coerce(right, e.type);
        if (op == "/" || op == "%") right = divisor(right, e.type, op);
        // A product with the constant 0 is the constant 0, typed: not the value drawn.
        if (op == "*" && right.constant && fit(right.value, e.type) == 0) right = small_constant(3);
        e.parts = {left, right};
        return e;
    }

    // A divisor that is never 0, nor -1 at run time: a small constant, or a value masked
    // and moved away from 0.
    Expr divisor(const Expr& right, Ty t, const std::string& op) {
        bool is_signed = TYPES[t].is_signed;
        if (right.constant || draw(2)) {
            static const s64 positive[] = {1, 2, 3, 5, 7, 10};
            static const s64 negative[] = {-2, -3, -7, -1};
            if (is_signed && chance(3)) return small_constant(negative[draw(op == "/" ? 4 : 3)]);
            return small_constant(positive[draw(6)]);
        }
        Expr masked;
        masked.kind = 'b';
        masked.op = "&";
        masked.type = right.type;
        masked.parts = {right, small_constant(7)};
        Expr moved;
        moved.kind = 'b';
        moved.type = right.type;
        moved.op = is_signed && chance(3) ? "-" : "+";
        moved.parts = {masked, small_constant(moved.op == "-" ? 9 : 1)};
        // Through an unsigned type narrower than the operation, the low bits stay all the same.
        if (moved.op == "-" && !TYPES[right.type].is_signed && TYPES[right.type].size < TYPES[t].size) moved.op = "+";
        return coerce(moved, t);
    }

    Expr expression(Ty want, int depth = 0) {
        if (depth >= 2 || chance(3)) return coerce(leaf(), want);
        u32 choice = draw(12);
        if (choice == 0) {
            Expr e;
            e.kind = 'u';
            e.op = chance(2) ? "-" : "~";
            Expr inner = expression(integer_type(), depth + 1);
            if (inner.constant) inner = coerce(inner, want);  // a constant is made a value of the type
            if (inner.constant) return inner;
            e.type = inner.type;
            e.parts.push_back(inner);
            return coerce(e, want);
        }
        if (choice == 1) {
            // A fold of signed and unsigned constants beside a value.
            Expr left = coerce(leaf(), want);
            if (left.constant) return left;
            return coerce(binary(left, chance(2) ? "+" : "-", constant_expression(1)), want);
        }
        static const char* ops[] = {"+", "-", "*", "&", "|", "^", "/", "%", "<<", ">>", "<<<", ">>>", "+", "-", "*"};
        std::string op = ops[draw(15)];
        bool commutative = op == "+" || op == "*" || op == "&" || op == "|" || op == "^";
        Ty t = chance(2) ? want : integer_type();
        Expr left = expression(t, depth + 1);
        Expr right = expression(t, depth + 1);
        if (left.constant && !right.constant && !commutative) std::swap(left, right);
        return coerce(binary(left, op, right), want);
    }

    Cond condition(int depth = 0) {
        Cond c;
        u32 choice = depth >= 2 ? 3 + draw(5) : draw(8);
        if (choice == 0 || choice == 1) {
            c.kind = choice ? '&' : '|';
            c.a = std::make_shared<Cond>(condition(depth + 1));
            c.b = std::make_shared<Cond>(condition(depth + 1));
            return c;
        }
        if (choice == 2) {
            c.kind = '!';
            c.a = std::make_shared<Cond>(condition(depth + 1));
            return c;
        }
        static const char* relations[] = {"<", "<=", ">", ">=", "==", "!="};
        c.relation = relations[draw(6)];
        if (choice == 3 && chance(3)) {
            // Two folds compared, by the class they settle to.
            c.left = constant_expression();
            c.right = constant_expression();
            return c;
        }
        Expr left = leaf(false);
        if (left.constant) {
            std::vector<int> values = visible_of(is_integer);
            left = values.empty() ? read(memory_place()) : variable(values[draw((u32)values.size())]);
        }
        if (choice == 4) {
            c.kind = chance(2) ? 'v' : 'n';
            c.left = left;
            return c;
        }
        c.left = left;
        c.right = coerce(draw(2) ? leaf() : expression(left.type, 1), left.type);
        // An unsigned value is never below 0, and the compiler says so of a constant 0. A value
        // made from inline parameters, which a call may bind to 0, is compared at run time.
        bool zero = c.right.constant && (c.right.value == 0 || fit(c.right.value, left.type) == 0);
        if (!TYPES[left.type].is_signed && zero && (c.relation == "<" || c.relation == "<=")) {
            c.relation = c.relation == "<" ? ">=" : ">";
        }
        return c;
    }

    std::vector<int> targets() {
        std::vector<int> found;
        for (int v : visible) {
            if (program->vars[v].assignable && v >= assign_floor && is_integer(program->vars[v].type)) found.push_back(v);
        }
        return found;
    }

    Stmt assignment() {
        Stmt s{ASSIGN};
        std::vector<int> found = targets();
        if (sub < 0 && (found.empty() || draw(3) == 0)) {
            s.place = memory_place();
        } else if (!found.empty()) {
            s.place.kind = P_VAR;
            s.place.var = found[draw((u32)found.size())];
        } else {
            return Stmt{FOREIGN_CALL};
        }
        Ty t = place_type(s.place);
        static const char* ops[] = {"=", "=", "+", "-", "*", "&", "|", "^", "<<", ">>", "/", "%"};
        s.assign = ops[draw(12)];
        s.expr = expression(t);
        if (s.expr.constant && chance(2)) s.expr = cast_constant(s.expr, t);
        if (s.assign == "/" || s.assign == "%") s.expr = divisor(s.expr, t, "%");
        return s;
    }

    // An address of a node: taken, counted from the array's data, or read from a place.
    Expr node_address() {
        Expr e;
        e.type = T_NODE;
        std::vector<int> nodes = visible_of(is_node), doubles = visible_of(is_node2);
        switch (draw(6)) {
            case 0:
            case 1:
                e.kind = 'a';
                e.parts.push_back(index(POOL));
                return e;
            case 2:
                e.kind = 'd';
                e.var = (int)draw(POOL);
                return e;
            case 3: {
                Place p;
                p.kind = P_POOL_NEXT;
                p.index = index(POOL);
                return read(p);
            }
            case 4: {
                Place p;
                p.kind = P_PTRS_ELEM;
                p.index = index(PTRS);
                return read(p);
            }
        }
        if (!nodes.empty()) return variable(nodes[draw((u32)nodes.size())]);
        if (!doubles.empty()) {
            Place p;
            p.kind = P_DOUBLE_ELEM;
            p.var = doubles[draw((u32)doubles.size())];
            return read(p);
        }
        e.kind = 'a';
        e.parts.push_back(index(POOL));
        return e;
    }

    // Statements of the entry block on addresses: stored into members and elements, into
    // locals, and through the address of an element of ptrs.
    Stmt address_statement() {
        std::vector<int> nodes = visible_of(is_node), doubles = visible_of(is_node2);
        u32 choice = draw(7);
        if (choice == 0 && !in_defer) {
            Stmt s{DECLARE};
            s.var = add_variable("q", T_NODE, true);
            s.expr = node_address();
            visible.push_back(s.var);
            return s;
        }
        if (choice == 1 && !in_defer) {
            Stmt s{DECLARE};
            s.var = add_variable("pp", T_NODE2, true);
            s.expr.kind = 'a';
            s.expr.type = T_NODE2;
            s.expr.parts.push_back(index(PTRS));
            visible.push_back(s.var);
            return s;
        }
        Stmt s{ASSIGN};
        if (choice == 2 && !nodes.empty()) {
            s.place.kind = P_VAR;
            s.place.var = nodes[draw((u32)nodes.size())];
        } else if (choice == 3 && !doubles.empty()) {
            s.place.kind = P_DOUBLE_ELEM;
            s.place.var = doubles[draw((u32)doubles.size())];
        } else if (choice < 5) {
            s.place.kind = P_POOL_NEXT;
            s.place.index = index(POOL);
        } else {
            s.place.kind = P_PTRS_ELEM;
            s.place.index = index(PTRS);
        }
        s.expr = node_address();
        return s;
    }

    Block block(int loops, int depth) {
        Block b;
        size_t scope_start = visible.size();
        for (u32 n = 1 + draw(4); n > 0 && statements < 45; n--) {
            b.push_back(statement(loops, depth));
            if (b.back().kind == RETURN && b.back().conditions.empty()) break;
        }
        // In a sub-program a block may end with a return at any depth.
        if (sub >= 0 && !in_defer && depth > 1 && chance(4) && (b.empty() || b.back().kind != RETURN)) {
            Stmt r{RETURN};
            r.expr = expression(program->subs[sub].result);
            b.push_back(r);
        }
        visible.resize(scope_start);
        return b;
    }

    Stmt declaration() {
        Stmt s{DECLARE};
        Ty t = integer_type();
        s.expr = chance(2) ? coerce(literal(), t) : expression(t);
        if (s.expr.constant && chance(2)) s.expr = cast_constant(s.expr, t);
        s.var = add_variable("v", t, true);
        visible.push_back(s.var);
        return s;
    }

    Stmt statement(int loops, int depth) {
        statements++;
        u32 choice = depth >= 3 ? draw(4) : draw(13);
        if (in_defer && (choice == 0 || choice == 1 || choice >= 6)) choice = 2;
        if (choice == 0) return declaration();
        if (choice == 1) {
            if (sub >= 0 && draw(2)) {
                Stmt s{RETURN};
                s.conditions.push_back(condition());
                s.expr = expression(program->subs[sub].result);
                return s;
            }
            if (loops) {
                Stmt s{LOOP_JUMP};
                s.conditions.push_back(condition());
                s.is_break = draw(2);
                s.level = (int)draw((u32)loops);
                return s;
            }
            return assignment();
        }
        if (choice == 2) return chance(6) ? Stmt{FOREIGN_CALL} : assignment();
        if (choice == 3) {
            if (sub < 0 && !in_defer && draw(2)) return address_statement();
            return assignment();
        }
        if (choice == 4) {
            if (in_defer || depth == plain_depth) return assignment();
            // A deferred block: assignments and if chains, never a jump out of it.
            Stmt s{DEFER};
            in_defer = true;
            int saved = statements;
            s.blocks.push_back(block(0, depth + 1));
            statements = std::max(statements, saved + 1);
            in_defer = false;
            return s;
        }
        if (choice == 5 || choice == 6 || choice == 7) {
            Stmt s{IF};
            for (u32 n = 1 + draw(3); n > 0; n--) {
                s.conditions.push_back(condition());
                s.blocks.push_back(block(loops, depth + 1));
            }
            s.has_else = draw(2);
            if (s.has_else) s.blocks.push_back(block(loops, depth + 1));
            return s;
        }
        if (choice == 8 || choice == 9) {
            // The counter goes first in the body, so a continue cannot skip it.
            Stmt s{WHILE};
            s.label = ++program->labels;
            s.var = add_variable("w", T_S64, false);
            s.value = 1 + draw(3);
            visible.push_back(s.var);
            s.conditions.push_back(condition());
            s.blocks.push_back(block(loops + 1, depth + 1));
            // In a sub-program the loop often runs on a parameter that its body changes, a
            // parameter an inline call may have bound to a constant.
            std::vector<int> parameters;
            if (sub >= 0) {
                for (int p : program->subs[sub].parameters) {
                    if (program->vars[p].assignable) parameters.push_back(p);
                }
            }
            if (!parameters.empty() && draw(2)) {
                int p = parameters[draw((u32)parameters.size())];
                Ty t = program->vars[p].type;
                Cond& c = s.conditions[0];
                c = Cond{};
                c.relation = TYPES[t].is_signed ? (draw(2) ? ">" : "!=") : "!=";
                c.left = variable(p);
                c.right = small_constant(draw(3));
                Stmt step{ASSIGN};
                step.place.var = p;
                step.assign = draw(2) ? "-" : ">>";
                step.expr = small_constant(1);
                Block& body = s.blocks[0];
                size_t at = draw((u32)body.size() + 1);
                if (at == body.size() && at && body.back().kind == RETURN && body.back().conditions.empty()) at--;
                body.insert(body.begin() + (long)at, step);
            }
            return s;
        }
        if (choice == 10) {
            Stmt s{FOR};
            s.label = ++program->labels;
            // In a sub-program the limit is often an s64 parameter, which an inline call may
            // have bound to a constant and which the body may step down.
            std::vector<int> parameters;
            if (sub >= 0) {
                for (int p : program->subs[sub].parameters) {
                    if (program->vars[p].type == T_S64) parameters.push_back(p);
                }
            }
            s.limit_is_parameter = !parameters.empty() && draw(2);
            if (s.limit_is_parameter) {
                s.limit = parameters[draw((u32)parameters.size())];
            } else {
                s.limit = add_variable("l", T_S64, false);
                s.value = draw(5);
                visible.push_back(s.limit);
            }
            s.var = add_variable("i", T_S64, false);
            visible.push_back(s.var);
            s.blocks.push_back(block(loops + 1, depth + 1));
            if (s.limit_is_parameter) {
                Block& body = s.blocks[0];
                if (program->vars[s.limit].assignable && draw(2)) {
                    Stmt step{ASSIGN};
                    step.place.var = s.limit;
                    step.assign = draw(2) ? "-" : ">>";
                    step.expr = small_constant(1);
                    size_t at = draw((u32)body.size() + 1);
                    if (at == body.size() && at && body.back().kind == RETURN && body.back().conditions.empty()) at--;
                    body.insert(body.begin() + (long)at, step);
                }
                // A limit the body raises, or a large constant, ends at a few rounds.
                Stmt guard{LOOP_JUMP};
                Cond c;
                c.relation = ">=";
                c.left = variable(s.var);
                c.right = small_constant(3 + draw(4));
                guard.conditions.push_back(c);
                guard.is_break = true;
                body.insert(body.begin(), guard);
            }
            visible.pop_back();  // the index is the loop's own
            return s;
        }
        std::vector<int> values = visible_of(is_integer);
        if (values.empty()) return assignment();
        Stmt s{SWITCH};
        s.label = ++program->labels;
        s.var = values[draw((u32)values.size())];
        u32 count = 1 + draw(3);
        s64 next = draw(3);
        for (u32 k = 0; k < count; k++) {
            s.cases.push_back(next);
            next += 1 + draw(2);
            s.blocks.push_back(block(loops, depth + 1));
            s.no_break.push_back(k + 1 < count && chance(3));
        }
        s.has_default = draw(2);
        if (s.has_default) s.blocks.push_back(block(loops, depth + 1));
        return s;
    }

    // Every address in memory starts at an element, so reads through them never fault.
    Block start_addresses() {
        Block b;
        for (int k = 0; k < POOL; k++) {
            Stmt s{ASSIGN};
            s.place.kind = P_POOL_NEXT;
            s.place.index = small_constant(k);
            s.expr.kind = 'a';
            s.expr.type = T_NODE;
            s.expr.parts.push_back(small_constant((k + 1) % POOL));
            b.push_back(s);
        }
        for (int k = 0; k < PTRS; k++) {
            Stmt s{ASSIGN};
            s.place.kind = P_PTRS_ELEM;
            s.place.index = small_constant(k);
            s.expr.kind = 'd';
            s.expr.type = T_NODE;
            s.expr.var = (k * 3 + 1) % POOL;
            b.push_back(s);
        }
        return b;
    }
};

//~ Values the compiler knows

void collect_expressions(Block* b, std::vector<Expr*>* out);

// A helper: its first parameter counts down to its base, the others change on the way.
Expr helper_value(Generator* g, const std::vector<int>& parameters, int depth) {
    if (depth >= 2 || g->chance(3)) {
        if (g->draw(2)) return g->variable(parameters[g->draw((u32)parameters.size())]);
        return Generator::small_constant((s64)g->draw(20) - 5);
    }
    static const char* ops[] = {"+", "-", "*", "^", "&", "|"};
    std::string op = ops[g->draw(6)];
    Expr left = helper_value(g, parameters, depth + 1);
    Expr right = helper_value(g, parameters, depth + 1);
    if (left.constant && right.constant) return g->coerce(g->binary(left, op, right), T_S64);
    if (left.constant) std::swap(left, right);
    return g->coerce(g->binary(left, op, right), T_S64);
}

// A call of helper k: its first argument small, so the recursion stops well inside the
// compiler's depth cap; the others any constant.
Expr helper_call(Generator* g, int k, bool while_compiling) {
    const Helper& h = g->program->helpers[k];
    Expr e;
    e.kind = 'h';
    e.var = k;
    e.type = T_S64;
    e.op = while_compiling ? "#constant" : "";
    if (g->constant_params.empty() || g->draw(2)) {
        e.parts.push_back(Generator::small_constant(g->draw(10)));
    } else {
        Expr p = g->variable(g->constant_params[g->draw((u32)g->constant_params.size())]);
        e.parts.push_back(g->coerce(g->binary(p, "&", Generator::small_constant(7)), T_S64));
    }
    for (size_t n = 1; n < h.parameters.size(); n++) e.parts.push_back(g->constant_argument(T_S64));
    return e;
}

Helper draw_helper(Generator* g, int k) {
    Helper h;
    for (u32 n = 1 + g->draw(2); n > 0; n--) h.parameters.push_back(g->add_variable("c", T_S64, false));
    h.base = (s64)g->draw(3);
    h.has_else = g->draw(2);
    h.at_base = helper_value(g, h.parameters, 0);
    Expr again;
    again.kind = 'h';
    again.var = k;
    again.type = T_S64;
    again.parts.push_back(g->binary(g->variable(h.parameters[0]), "-", Generator::small_constant(1)));
    for (size_t n = 1; n < h.parameters.size(); n++) again.parts.push_back(helper_value(g, h.parameters, 0));
    static const char* ops[] = {"+", "-", "*", "^"};
    Expr value = helper_value(g, h.parameters, 1);
    h.step = value.constant ? g->binary(again, "+", value) : g->coerce(g->binary(value, ops[g->draw(4)], again), T_S64);
    // An earlier helper called inside, with its own first argument kept small.
    if (k > 0 && g->chance(2)) {
        Expr inner;
        inner.kind = 'h';
        inner.var = (int)g->draw((u32)k);
        inner.type = T_S64;
        inner.parts.push_back(g->coerce(g->binary(g->variable(h.parameters[0]), "&", Generator::small_constant(7)), T_S64));
        for (size_t n = 1; n < g->program->helpers[inner.var].parameters.size(); n++) {
            inner.parts.push_back(helper_value(g, h.parameters, 1));
        }
        h.step = g->coerce(g->binary(h.step, "+", inner), T_S64);
    }
    return h;
}

// "#if" on a parameter bound to constants, at the start of the body: a block, often an
// else, whose statements belong to the body's own scope. A return that ends such a block
// ends the body where the block is taken, and may be its one return: it gives the local,
// whose value the compiler does not know, so that the calls stay values.
Stmt static_if(Generator* g, int local) {
    Stmt s{STATIC_IF};
    int p = g->constant_params[g->draw((u32)g->constant_params.size())];
    Ty t = g->program->vars[p].type;
    static const char* relations[] = {"<", "<=", ">", ">=", "==", "!="};
    Cond c;
    c.relation = relations[g->draw(6)];
    c.left = g->variable(p);
    c.right = g->coerce(g->literal(), t);
    if (!TYPES[t].is_signed && fit(c.right.value, t) == 0 && (c.relation == "<" || c.relation == "<=")) {
        c.relation = c.relation == "<" ? ">=" : ">";
    }
    s.conditions.push_back(c);
    g->plain_depth = 2;
    s.blocks.push_back(g->block(0, 2));
    s.has_else = g->draw(2);
    if (s.has_else) s.blocks.push_back(g->block(0, 2));
    g->plain_depth = -1;
    for (Block& b : s.blocks) {
        if (!b.empty() && b.back().kind == RETURN && b.back().conditions.empty()) {
            b.back().expr = g->coerce(g->variable(local), g->program->subs[g->sub].result);
        }
    }
    return s;
}

// A value computed by a helper into a local of its own, then added into a variable that
// shows: a global in the entry block, the body's first local in a sub-program.
std::vector<Stmt> helper_use(Generator* g, int into) {
    Stmt declare{DECLARE};
    declare.expr = helper_call(g, (int)g->draw((u32)g->program->helpers.size()), g->draw(3) != 0);
    declare.var = g->add_variable("v", T_S64, true);
    Stmt add{ASSIGN};
    add.place.kind = P_VAR;
    add.place.var = into;
    add.assign = g->draw(2) ? "+" : "^";
    add.expr = g->coerce(g->variable(declare.var), g->program->vars[into].type);
    return {declare, add};
}

// Drawn from a stream of their own, after the rest: helpers, parameters every call binds to
// constants (added to inline sub-programs, the calls drawn before given constants for them),
// #if on those parameters, and helper values in the bodies and the entry block.
void add_constant_uses(Program* program, u32 seed) {
    Generator g{std::mt19937(seed ^ 0x5bd1e995u), program};
    for (int k = 0, count = (int)g.draw(3); k < count; k++) program->helpers.push_back(draw_helper(&g, k));

    for (Sub& sub : program->subs) {
        sub.constant_read.assign(sub.parameters.size(), false);
        if (!sub.is_inline || !g.draw(2)) continue;
        for (u32 n = 1 + g.draw(2); n > 0; n--) {
            sub.parameters.push_back(g.add_variable("a", g.integer_type(), false));
            sub.copied.push_back(g.draw(2));
            sub.constant_read.push_back(true);
        }
    }
    // Calls drawn before: each child before the call that holds it, whose arguments grow.
    auto complete_calls = [&](Block* b) {
        std::vector<Expr*> found;
        collect_expressions(b, &found);
        for (size_t n = found.size(); n-- > 0;) {
            Expr* e = found[n];
            if (e->kind != 'f') continue;
            const Sub& callee = program->subs[e->var];
            for (size_t k = e->parts.size(); k < callee.parameters.size(); k++) {
                e->parts.push_back(g.coerce(g.literal(), program->vars[callee.parameters[k]].type));
            }
        }
    };
    complete_calls(&program->body);
    for (Sub& sub : program->subs) complete_calls(&sub.body);

    for (size_t k = 0; k < program->subs.size(); k++) {
        Sub& sub = program->subs[k];
        g.sub = (int)k;
        g.constant_params.clear();
        for (size_t n = 0; n < sub.parameters.size(); n++) {
            if (sub.constant_read[n]) g.constant_params.push_back(sub.parameters[n]);
        }
        if (g.constant_params.empty() && (program->helpers.empty() || !g.draw(2))) continue;
        // What the body's first statement, its own local, sees.
        int local = sub.body[0].var;
        g.visible.clear();
        for (int v = 0; v < program->globals; v++) g.visible.push_back(v);
        g.visible.insert(g.visible.end(), sub.parameters.begin(), sub.parameters.end());
        g.visible.push_back(local);
        g.assign_floor = sub.parameters[0];
        g.locals = &sub.locals;
        g.statements = 36;
        std::vector<Stmt> added;
        if (!g.constant_params.empty()) added.push_back(static_if(&g, local));
        if (!program->helpers.empty() && g.draw(2)) {
            std::vector<Stmt> use = helper_use(&g, local);
            added.insert(added.end(), use.begin(), use.end());
        }
        sub.body.insert(sub.body.begin() + 1, added.begin(), added.end());
    }
    g.sub = -1;
    g.constant_params.clear();
    g.locals = &program->body_locals;
    if (!program->helpers.empty()) {
        // Anywhere among the entry block's statements after the addresses are set.
        size_t first = POOL + PTRS;
        for (u32 n = 1 + g.draw(2); n > 0; n--) {
            std::vector<Stmt> use = helper_use(&g, (int)g.draw((u32)program->globals));
            size_t at = first + g.draw((u32)(program->body.size() - first + 1));
            program->body.insert(program->body.begin() + (long)at, use.begin(), use.end());
        }
    }
}

std::string c_helper(const std::string& op);

//~ Pieces

// A real value in both languages: f32, f64, an untyped real (a literal or a fold of them,
// folded in f64) or an untyped integer literal; what it evaluates to, an f32 held as an f64.
enum Real_Ty : u8 { R_F32, R_F64, R_UNTYPED, R_INTEGER };

struct Real_Value {
    Real_Ty type = R_UNTYPED;
    bool constant = true;         // known while compiling, or maybe (a parameter bound by a call)
    bool uses_parameters = false;
    std::string quarn, c;
    std::function<f64(const Piece_Env&)> value;  // not for R_INTEGER
    s64 integer = 0;                             // R_INTEGER
};

const char* real_quarn(Real_Ty t) { return t == R_F32 ? "f32" : "f64"; }
const char* real_c(Real_Ty t) { return t == R_F32 ? "float" : "double"; }

f64 round_to(f64 x, Real_Ty t) { return t == R_F32 ? (f64)(f32)x : x; }

// The value where a value of type t is wanted (untyped: as it folds).
f64 real_as(const Real_Value& v, const Piece_Env& env, Real_Ty t) {
    if (v.type == R_INTEGER) return t == R_F32 ? (f64)(f32)v.integer : (f64)v.integer;
    return round_to(v.value(env), t);
}

// The C text of the value where a value of type t is wanted.
std::string real_c_as(const Real_Value& v, Real_Ty t) {
    if (t == R_UNTYPED) return v.type == R_INTEGER ? "((double)" + v.c + ")" : v.c;
    return std::string("((") + real_c(t) + ")" + v.c + ")";
}

f64 operate_real(char op, f64 a, f64 b, Real_Ty t) {
    if (t == R_F32) {
        f32 x = (f32)a, y = (f32)b;
        return op == '+' ? x + y : op == '-' ? x - y : op == '*' ? x * y : x / y;
    }
    return op == '+' ? a + b : op == '-' ? a - b : op == '*' ? a * b : a / b;
}

bool compare_real(const std::string& relation, f64 a, f64 b) {
    if (relation == "==") return a == b;
    if (relation == "!=") return a != b;
    if (relation == "<") return a < b;
    if (relation == "<=") return a <= b;
    if (relation == ">") return a > b;
    return a >= b;
}

// The integer the conversion of an integer of the type to a real gives, from its bits.
f64 integer_to_real(u64 bits, Ty from, Real_Ty t) {
    u64 v = fit(bits, from);
    if (TYPES[from].is_signed) return t == R_F32 ? (f64)(f32)(s64)v : (f64)(s64)v;
    return t == R_F32 ? (f64)(f32)v : (f64)v;
}

struct Piece_Drawer {
    Generator* g;
    Piece piece;
    std::vector<std::pair<int, Real_Ty>> locals;        // real locals: number, type
    std::vector<std::pair<int, Real_Ty>> constants;     // named: number, type
    std::vector<f64> constant_values;
    std::vector<Real_Ty> parameters;  // of the sub-program being drawn; empty elsewhere
    bool in_body = false;
    bool in_call = false;
    bool has_sub = false;
    bool sub_inline = false;
    std::vector<Real_Ty> sub_parameters;
    Real_Ty sub_result = R_F32;
    Real_Value sub_body;

    std::string name(const char* stem, int k) { return std::string(stem) + std::to_string(piece.number) + "_" + std::to_string(k); }

    Real_Ty real_type() { return g->draw(2) ? R_F32 : R_F64; }

    Real_Value literal() {
        static const char* reals[] = {"0.1",   "0.2",       "0.3",       "0.5",        "0.7",        "1.0",
                                      "1.5",   "2.0",       "3.0",       "0.333",      "100.25",     "3.14159",
                                      "1.0000001", "16777216.0", "16777217.0", "33554431.0", "1000000000000.0",
                                      "0.0000001", "123456789.0", "4294967296.5", "0.0"};
        static const s64 integers[] = {0, 1, 2, 3, 7, 100, 16777217, 2147483648ll, 5000000000ll, 1152921573326323713ll,
                                       9007199254740993ll};
        Real_Value v;
        if (g->chance(4)) {
            v.type = R_INTEGER;
            v.integer = integers[g->draw(sizeof(integers) / sizeof(integers[0]))];
            v.quarn = std::to_string(v.integer);
            v.c = "((int64_t)" + std::to_string(v.integer) + "ll)";
            return v;
        }
        std::string text = reals[g->draw(sizeof(reals) / sizeof(reals[0]))];
        f64 x = strtod(text.c_str(), nullptr);
        v.quarn = text;
        v.c = text;
        v.value = [x](const Piece_Env&) { return x; };
        return v;
    }

    // A constant of an integer type made a real by casts, folded as the code converts.
    Real_Value integer_cast(Real_Ty t) {
        Expr e = g->literal();
        Ty from = (Ty)g->draw(INTEGER_TYPES);
        std::string text = Writer_number(e);
        Real_Value v;
        v.type = t;
        v.quarn = "cast(cast(" + text + ", " + TYPES[from].quarn + "), " + real_quarn(t) + ")";
        char c[96];
        snprintf(c, sizeof(c), "((%s)(%s)0x%llxull)", real_c(t), TYPES[from].c, (unsigned long long)e.value);
        v.c = c;
        u64 bits = e.value;
        v.value = [bits, from, t](const Piece_Env&) { return integer_to_real(bits, from, t); };
        return v;
    }

    static std::string Writer_number(const Expr& e) {
        if (e.signed_class && (s64)e.value < 0) return "-" + std::to_string(0 - e.value);
        return std::to_string(e.value);
    }

    // An integer global read as a real of the type.
    Real_Value input(Real_Ty t) {
        int v = (int)g->draw((u32)g->program->globals);
        Ty from = g->program->vars[v].type;
        Real_Value r;
        r.type = t;
        r.constant = false;
        r.quarn = "cast(" + g->program->vars[v].name + ", " + real_quarn(t) + ")";
        r.c = std::string("((") + real_c(t) + ")@" + g->program->vars[v].name + ")";
        r.value = [v, from, t](const Piece_Env& env) { return integer_to_real(env.global(v), from, t); };
        return r;
    }

    Real_Value cast_to(const Real_Value& e, Real_Ty t) {
        Real_Value r;
        r.type = t;
        r.constant = e.constant;
        r.uses_parameters = e.uses_parameters;
        r.quarn = "cast(" + e.quarn + ", " + real_quarn(t) + ")";
        r.c = real_c_as(e, t);
        Real_Value inner = e;
        r.value = [inner, t](const Piece_Env& env) { return real_as(inner, env, t); };
        return r;
    }

    // A divisor, often a zero of its own.
    Real_Value divisor(Real_Value d) {
        if (!g->chance(4)) return d;
        static const char* zeros[] = {"0.0", "-0.0"};
        std::string text = zeros[g->draw(2)];
        Real_Value z;
        z.quarn = text;
        z.c = text;
        f64 x = text[0] == '-' ? -0.0 : 0.0;
        z.value = [x](const Piece_Env&) { return x; };
        return z;
    }

    Real_Value binary(Real_Value l, char op, Real_Value r, Real_Ty t) {
        bool commutative = op == '+' || op == '*';
        bool l_untyped = l.type == R_UNTYPED || l.type == R_INTEGER;
        bool r_untyped = r.type == R_UNTYPED || r.type == R_INTEGER;
        if (l.type == R_INTEGER && r.type == R_INTEGER) r = literal_real("0.5", 0.5);
        // Typed operands of one type; an untyped one on the left of - or / is cast first, so
        // that it takes the type of the other and not the one the statement wants.
        if (!l_untyped && l.type != t) l = cast_to(l, t);
        if (!r_untyped && r.type != t) r = cast_to(r, t);
        if (l_untyped && !r_untyped && !commutative) l = cast_to(l, t), l_untyped = false;
        if (op == '/') r = divisor(r);
        r_untyped = r.type == R_UNTYPED || r.type == R_INTEGER;
        Real_Ty result = l_untyped && r_untyped ? R_UNTYPED : t;
        Real_Value v;
        v.type = result;
        v.constant = l.constant && r.constant;
        v.uses_parameters = l.uses_parameters || r.uses_parameters;
        v.quarn = "(" + l.quarn + " " + op + " " + r.quarn + ")";
        v.c = "(" + real_c_as(l, result) + " " + op + " " + real_c_as(r, result) + ")";
        v.value = [l, r, op, result](const Piece_Env& env) {
            return operate_real(op, real_as(l, env, result), real_as(r, env, result), result);
        };
        return v;
    }

    Real_Value literal_real(const char* text, f64 x) {
        Real_Value v;
        v.quarn = v.c = text;
        v.value = [x](const Piece_Env&) { return x; };
        return v;
    }

    Real_Value leaf(Real_Ty t) {
        switch (g->draw(8)) {
            case 0:
                if (!constants.empty()) {
                    auto [k, type] = constants[g->draw((u32)constants.size())];
                    Real_Value v;
                    v.type = type;
                    v.quarn = name("RC", k);
                    v.c = "@" + name("RC", k);
                    f64 x = constant_values[k];
                    v.value = [x](const Piece_Env&) { return x; };
                    return type == t ? v : cast_to(v, t);
                }
                break;
            case 1:
                if (!locals.empty() && !in_body) {
                    auto [k, type] = locals[g->draw((u32)locals.size())];
                    Real_Value v;
                    v.type = type;
                    v.constant = false;
                    v.quarn = v.c = name("x", k);
                    v.value = [k](const Piece_Env& env) { return env.reals[k]; };
                    return type == t ? v : cast_to(v, t);
                }
                break;
            case 2:
                if (!in_body) return input(t);
                break;
            case 3:
                if (!parameters.empty()) {
                    int k = (int)g->draw((u32)parameters.size());
                    Real_Value v;
                    v.type = parameters[k];
                    v.constant = sub_inline;
                    v.uses_parameters = true;
                    v.quarn = v.c = name("a", k);
                    v.value = [k](const Piece_Env& env) { return env.parameters[k]; };
                    return v.type == t ? v : cast_to(v, t);
                }
                break;
            case 4:
                if (has_sub && !in_body && !in_call) return call(t);
                break;
            case 5: return integer_cast(t);
        }
        return literal();
    }

    Real_Value call(Real_Ty t) {
        std::vector<Real_Value> arguments;
        std::string quarn = name("rs", 0) + "(", c = "@" + name("rs", 0) + "(";
        bool constant = sub_inline;
        in_call = true;
        for (size_t k = 0; k < sub_parameters.size(); k++) {
            Real_Value a = expression(sub_parameters[k], 2);
            constant = constant && a.constant;
            quarn += (k ? ", " : "") + a.quarn;
            c += (k ? ", " : "") + real_c_as(a, sub_parameters[k]);
            arguments.push_back(a);
        }
        in_call = false;
        Real_Value v;
        v.type = sub_result;
        v.constant = constant;
        v.quarn = quarn + ")";
        v.c = c + ")";
        std::vector<Real_Ty> types = sub_parameters;
        Real_Value body = sub_body;
        Real_Ty result = sub_result;
        v.value = [arguments, types, body, result](const Piece_Env& env) {
            Piece_Env inner = env;
            inner.parameters.clear();
            for (size_t k = 0; k < arguments.size(); k++) inner.parameters.push_back(real_as(arguments[k], env, types[k]));
            return real_as(body, inner, result);
        };
        return v.type == t ? v : cast_to(v, t);
    }

    // How deep the brackets of the text nest: the tokeniser takes 16 of a kind at most.
    static int nesting(const std::string& text) {
        int depth = 0, deepest = 0;
        for (char c : text) {
            if (c == '(') deepest = std::max(deepest, ++depth);
            if (c == ')') depth--;
        }
        return deepest;
    }

    // A value of the type, or an untyped constant that becomes one where it is used; one
    // nested too deep is a literal instead.
    Real_Value expression(Real_Ty t, int depth = 0) {
        Real_Value e = drawn_expression(t, depth);
        return nesting(e.quarn) > 11 ? literal_real("1.5", 1.5) : e;
    }

    Real_Value drawn_expression(Real_Ty t, int depth) {
        if (depth >= 3 || g->chance(3)) return leaf(t);
        u32 choice = g->draw(10);
        if (choice == 0) {
            Real_Value inner = expression(t, depth + 1);
            Real_Value v = inner;
            if (inner.type == R_INTEGER) {
                // Written with its sign, a signed literal: -(2) negates an unsigned one, in u64.
                v.integer = -inner.integer;
                v.quarn = std::to_string(v.integer);
                v.c = "((int64_t)" + v.quarn + "ll)";
                return v;
            }
            v.quarn = "-(" + inner.quarn + ")";
            v.c = "(-" + inner.c + ")";
            v.value = [inner](const Piece_Env& env) { return -inner.value(env); };
            return v;
        }
        if (choice == 1) return cast_to(expression(t == R_F32 ? R_F64 : R_F32, depth + 1), t);
        static const char ops[] = {'+', '-', '*', '/', '+', '*'};
        char op = ops[g->draw(6)];
        Real_Value l = expression(t, depth + 1);
        Real_Value r = expression(t, depth + 1);
        return binary(l, op, r, t);
    }

    void step(const std::string& quarn, const std::string& c, std::function<void(Piece_Env&)> run) {
        piece.steps.push_back({quarn, c, std::move(run)});
    }

    // The value's bits added to the sum; a NaN adds 7 whatever its bits.
    void observe(const Real_Value& e, Real_Ty t) {
        int k = piece.reals++;
        std::string x = name("x", k), b = name("b", k), bits = name("Bits", t == R_F32 ? 32 : 64);
        std::string sum = name("r", 0);
        step(x + ": " + real_quarn(t) + " = " + e.quarn + ";", std::string(real_c(t)) + " " + x + " = " + real_c_as(e, t) + ";",
             [e, t, k](Piece_Env& env) {
                 env.reals[k] = real_as(e, env, t);
             });
        step(b + ": " + bits + "; " + b + ".f = " + x + "; if " + x + " == " + x + " { " + sum + " += cast(" + b +
                 ".u, u64); } else { " + sum + " += 7; }",
             "union @" + bits + " " + b + "; " + b + ".f = " + x + "; if (" + x + " == " + x + ") @" + sum +
                 " += (uint64_t)" + b + ".u; else @" + sum + " += 7;",
             [t, k](Piece_Env& env) {
                 f64 v = env.reals[k];
                 if (v != v) {
                     *env.sum += 7;
                 } else if (t == R_F32) {
                     f32 narrow = (f32)v;
                     u32 u;
                     memcpy(&u, &narrow, 4);
                     *env.sum += u;
                 } else {
                     u64 u;
                     memcpy(&u, &v, 8);
                     *env.sum += u;
                 }
             });
    }

    void declare_local(Real_Ty t) {
        Real_Value e = expression(t);
        int k = piece.reals++;
        std::string x = name("x", k);
        step(x + ": " + real_quarn(t) + " = " + e.quarn + ";", std::string(real_c(t)) + " " + x + " = " + real_c_as(e, t) + ";",
             [e, t, k](Piece_Env& env) { env.reals[k] = real_as(e, env, t); });
        locals.push_back({k, t});
    }

    void compound() {
        auto [k, t] = locals[g->draw((u32)locals.size())];
        static const char ops[] = {'+', '-', '*', '/'};
        char op = ops[g->draw(4)];
        Real_Value e = expression(t, 1);
        if (e.type != R_UNTYPED && e.type != R_INTEGER && e.type != t) e = cast_to(e, t);
        if (op == '/') e = divisor(e);
        std::string x = name("x", k);
        step(x + " " + op + "= " + e.quarn + ";", x + " = (" + real_c(t) + ")(" + x + " " + op + " " + real_c_as(e, t) + ");",
             [e, t, k, op](Piece_Env& env) { env.reals[k] = operate_real(op, env.reals[k], real_as(e, env, t), t); });
        observe(Real_Value{t, false, false, x, x, [k](const Piece_Env& env) { return env.reals[k]; }}, t);
    }

    void comparison() {
        Real_Ty t = real_type();
        static const char* relations[] = {"<", "<=", ">", ">=", "==", "!="};
        std::string relation = relations[g->draw(6)];
        Real_Value l = expression(t, 1), r = expression(t, 1);
        if (l.type != t && r.type != t) l = cast_to(l, t);
        u64 add = 1ull << g->draw(40);
        std::string sum = name("r", 0);
        step("if " + l.quarn + " " + relation + " " + r.quarn + " { " + sum + " += " + std::to_string(add) + "; }",
             "if (" + real_c_as(l, t) + " " + relation + " " + real_c_as(r, t) + ") @" + sum + " += " + std::to_string(add) + "ull;",
             [l, r, t, relation, add](Piece_Env& env) {
                 if (compare_real(relation, real_as(l, env, t), real_as(r, env, t))) *env.sum += add;
             });
    }

    // A real cast to an integer type where it lies within the type's range.
    void to_integer() {
        Real_Ty t = real_type();
        static const Ty targets[] = {T_S8, T_U8, T_S16, T_U16, T_S32, T_U32, T_S64, T_U64};
        static const char* low[] = {"-129.0", "-1.0", "-32769.0", "-1.0", "-2147483649.0", "-1.0", "-9223372036854775809.0", "-1.0"};
        static const char* high[] = {"128.0", "256.0", "32768.0", "65536.0", "2147483648.0", "4294967296.0",
                                     "9223372036854775808.0", "18446744073709551616.0"};
        u32 n = g->draw(8);
        Ty to = targets[n];
        Real_Value e = expression(t, 1);
        if (e.type != t) e = cast_to(e, t);
        f64 lo = round_to(strtod(low[n], nullptr), t), hi = round_to(strtod(high[n], nullptr), t);
        std::string sum = name("r", 0);
        std::string cq = "cast(" + e.quarn + ", " + TYPES[to].quarn + ")";
        step("if " + e.quarn + " > " + low[n] + " && " + e.quarn + " < " + high[n] + " { " + sum + " += cast(" + cq + ", u64); }",
             "if (" + e.c + " > (" + real_c(t) + ")" + low[n] + " && " + e.c + " < (" + real_c(t) + ")" + high[n] + ") @" + sum +
                 " += (uint64_t)(" + TYPES[to].c + ")" + e.c + ";",
             [e, t, lo, hi, to](Piece_Env& env) {
                 f64 x = real_as(e, env, t);
                 if (!(x > lo && x < hi)) return;
                 f64 whole = __builtin_trunc(x);
                 u64 bits = TYPES[to].is_signed ? (u64)(s64)whole : whole >= 9223372036854775808.0
                                                                        ? (u64)(s64)(whole - 9223372036854775808.0) ^ (1ull << 63)
                                                                        : (u64)(s64)whole;
                 *env.sum += fit(bits, to);
             });
    }

    void draw_sub() {
        has_sub = true;
        sub_inline = g->draw(2);
        for (u32 n = 1 + g->draw(2); n > 0; n--) sub_parameters.push_back(real_type());
        sub_result = real_type();
        parameters = sub_parameters;
        in_body = true;
        sub_body = expression(sub_result);
        if (!sub_body.uses_parameters || sub_body.type != sub_result) sub_body = cast_to(binary(sub_body, '+', leaf_parameter(), sub_result), sub_result);
        in_body = false;
        parameters.clear();
        std::string quarn = "$" + name("rs", 0) + ": (", c = "static " + std::string(real_c(sub_result)) + " @" + name("rs", 0) + "(";
        for (size_t k = 0; k < sub_parameters.size(); k++) {
            quarn += (k ? ", " : "") + name("a", (int)k) + ": " + real_quarn(sub_parameters[k]);
            c += (k ? ", " : "") + std::string(real_c(sub_parameters[k])) + " " + name("a", (int)k);
        }
        piece.quarn_top += quarn + ") -> " + real_quarn(sub_result) + " = " + (sub_inline ? "#inline " : "") + "{ return " +
                           sub_body.quarn + "; };\n";
        piece.c_top += c + ") { return " + real_c_as(sub_body, sub_result) + "; }\n";
    }

    Real_Value leaf_parameter() {
        Real_Value v;
        v.type = sub_parameters[0];
        v.constant = sub_inline;
        v.uses_parameters = true;
        v.quarn = v.c = name("a", 0);
        v.value = [](const Piece_Env& env) { return env.parameters[0]; };
        return v;
    }

    void draw_reals() {
        for (int k = 0, count = (int)g->draw(4); k < count; k++) {
            Real_Ty t = real_type();
            static const char ops[] = {'+', '-', '*', '/'};
            Real_Value init = literal();
            if (!g->draw(3)) init = binary(init, ops[g->draw(4)], literal(), R_UNTYPED);
            constants.push_back({k, t});
            constant_values.push_back(real_as(init, Piece_Env{}, t));
            piece.quarn_top += "$" + name("RC", k) + ": " + real_quarn(t) + " = " + init.quarn + ";\n";
            piece.c_top += "static const " + std::string(real_c(t)) + " @" + name("RC", k) + " = " + real_c_as(init, t) + ";\n";
        }
        if (g->draw(2)) draw_sub();
        for (int bits : {32, 64}) {
            piece.quarn_top += "$" + name("Bits", bits) + ": #struct = { #union { f: f" + std::to_string(bits) + "; u: u" +
                               std::to_string(bits) + "; } };\n";
            piece.c_top += "union @" + name("Bits", bits) + " { " + (bits == 32 ? "float" : "double") + " f; uint" +
                           std::to_string(bits) + "_t u; };\n";
        }
        for (u32 n = 2 + g->draw(5); n > 0; n--) {
            switch (g->draw(6)) {
                case 0:
                case 1: declare_local(real_type()); break;
                case 2:
                    if (!locals.empty()) {
                        compound();
                        break;
                    }
                    [[fallthrough]];
                case 3: {
                    Real_Ty t = real_type();
                    observe(expression(t), t);
                } break;
                case 4: comparison(); break;
                default: to_integer();
            }
        }
        // What every local holds at the end.
        for (auto [k, t] : std::vector<std::pair<int, Real_Ty>>(locals)) {
            std::string x = name("x", k);
            observe(Real_Value{t, false, false, x, x, [k](const Piece_Env& env) { return env.reals[k]; }}, t);
        }
    }

    //~ Zero divisors through inline parameters

    struct Int_Operand {
        std::string quarn, c;
        std::function<u64(const Piece_Env&)> value;
    };

    Int_Operand int_literal(s64 v, Ty t) {
        u64 bits = fit((u64)v, t);
        return {std::to_string(v), "((" + std::string(TYPES[t].c) + ")" + std::to_string(v) + "ll)",
                [bits](const Piece_Env&) { return bits; }};
    }

    // A literal of the type, or a global cast to it; a small one (1 to 7, or -2 to -4) or a
    // global's lowest three bits, which may be 0, for a divisor.
    Int_Operand integer_operand(Ty t, bool small) {
        if (g->draw(2)) {
            s64 v = small ? 1 + (s64)g->draw(7) : (s64)g->draw(100);
            if (TYPES[t].is_signed && g->chance(3)) v = small ? -2 - (s64)g->draw(3) : -v;
            return int_literal(v, t);
        }
        int v = (int)g->draw((u32)g->program->globals);
        std::string global = g->program->vars[v].name + (small ? " & 7" : "");
        return {"cast(" + global + ", " + TYPES[t].quarn + ")", "((" + std::string(TYPES[t].c) + ")(@" + global + "))",
                [v, t, small](const Piece_Env& env) {
                    u64 x = env.global(v);
                    return fit(small ? (x & 7) : x, t);
                }};
    }

    // A division in an inline body whose divisor a call binds to 0: guarded by a test of the
    // divisor, or a compound one in a branch that a run-time flag keeps from running.
    void draw_zero_divisors() {
        Ty t = g->integer_type();
        std::string op = g->draw(2) ? "/" : "%";
        s64 sentinel = TYPES[t].is_signed ? -1 - (s64)g->draw(5) : 200 + (s64)g->draw(5);
        const char* ty = TYPES[t].quarn;
        std::string cty = TYPES[t].c;
        std::string zd = name("zd", 0), zc = name("zc", 0), sum = name("r", 0);
        piece.quarn_top += "$" + zd + ": (a: " + ty + ", d: " + ty + ") -> " + ty + " = #inline { if d == 0 { return " +
                           std::to_string(sentinel) + "; } return a " + op + " d; };\n";
        piece.quarn_top += "$" + zc + ": (#copy a: " + ty + ", b: " + ty + ", go: b8) -> " + ty + " = #inline { if go { a " + op +
                           "= b; } return a; };\n";
        std::string q_op = "q_" + c_helper(op) + "_" + TYPES[t].tag;
        piece.c_top += "static " + cty + " @" + zd + "(" + cty + " a, " + cty + " d) { if (d == 0) return (" + cty + ")" +
                       std::to_string(sentinel) + "ll; return " + q_op + "(a, d); }\n";
        piece.c_top += "static " + cty + " @" + zc + "(" + cty + " a, " + cty + " b, int go) { if (go) a = " + q_op +
                       "(a, b); return a; }\n";
        std::string go = name("go", 0), on = name("on", 0);
        step(go + ": b8 = 0; " + on + ": b8 = 1;", "int " + go + " = 0, " + on + " = 1;", [](Piece_Env&) {});
        u64 sentinel_bits = fit((u64)sentinel, t);
        for (u32 n = 1 + g->draw(4); n > 0; n--) {
            Int_Operand a = integer_operand(t, false);
            bool zero = g->draw(3) != 0;
            bool guarded = g->draw(2);
            // A divisor the branch divides by is never 0.
            Int_Operand d = zero ? int_literal(0, t) : guarded ? integer_operand(t, true) : int_literal(1 + (s64)g->draw(7), t);
            u32 shift = g->draw(20);
            std::string call, c_call;
            std::function<u64(const Piece_Env&)> value;
            if (guarded) {
                call = zd + "(" + a.quarn + ", " + d.quarn + ")";
                c_call = "@" + zd + "(" + a.c + ", " + d.c + ")";
                value = [a, d, t, op, sentinel_bits](const Piece_Env& env) {
                    u64 x = a.value(env), y = d.value(env);
                    if (fit(y, t) == 0) return sentinel_bits;
                    return operate(op, x, y, TYPES[t].size, TYPES[t].is_signed);
                };
            } else {
                std::string flag = zero ? go : on;
                call = zc + "(" + a.quarn + ", " + d.quarn + ", " + flag + ")";
                c_call = "@" + zc + "(" + a.c + ", " + d.c + ", " + flag + ")";
                value = [a, d, t, op, zero](const Piece_Env& env) {
                    u64 x = a.value(env);
                    return zero ? x : operate(op, x, d.value(env), TYPES[t].size, TYPES[t].is_signed);
                };
            }
            step(sum + " += cast(" + call + ", u64) << " + std::to_string(shift) + ";",
                 "@" + sum + " += (uint64_t)(int64_t)" + c_call + " << " + std::to_string(shift) + ";",
                 [value, t, shift](Piece_Env& env) { *env.sum += fit(value(env), t) << shift; });
        }
    }

    //~ Sub-program values

    // Sub-programs of one signature, each its own operation on x; values of them held in
    // locals, in a member with a default, in elements of an array of such structs, passed,
    // returned inside a struct, compared and called through all of these.
    void draw_sub_program_values() {
        int count = 2 + (int)g->draw(2);
        struct Form {
            std::string op;
            s64 c;
        };
        std::vector<Form> forms;
        static const char* ops[] = {"*", "+", "-", "^", "neg"};
        std::string fn = name("Fn", 0), hold = name("Hold", 0), apply = name("apply", 0), pick = name("pick", 0);
        std::string sum = name("r", 0);
        piece.c_top += "typedef int64_t (*@" + fn + ")(int64_t);\n";
        for (int k = 0; k < count; k++) {
            Form f{ops[g->draw(5)], 2 + (s64)g->draw(9)};
            forms.push_back(f);
            std::string sv = name("sv", k);
            std::string body = f.op == "neg" ? "-x" : "x " + f.op + " " + std::to_string(f.c);
            std::string c_body = f.op == "neg" ? "q_neg_s64(x)" : "q_" + c_helper(f.op) + "_s64(x, " + std::to_string(f.c) + ")";
            piece.quarn_top += "$" + sv + ": (x: s64) -> s64 = { return " + body + "; };\n";
            piece.c_top += "static int64_t @" + sv + "(int64_t x) { return " + c_body + "; }\n";
        }
        auto run_form = [forms](int k, u64 x) {
            const Form& f = forms[k];
            if (f.op == "neg") return 0 - x;
            return operate(f.op, x, (u64)f.c, 8, true);
        };
        int by_default = (int)g->draw((u32)count), picked = (int)g->draw((u32)count);
        bool apply_inline = g->draw(2);
        piece.quarn_top += "$" + hold + ": #struct = { f: (x: s64) -> s64 = " + name("sv", by_default) + "; n: s64 = 3; };\n";
        piece.quarn_top += "$" + apply + ": (f: (x: s64) -> s64, v: s64) -> s64 = " + (apply_inline ? "#inline " : "") +
                           "{ return f(v); };\n";
        piece.quarn_top += "$" + pick + ": (k: s64) -> " + hold + " = { r: " + hold + "; if k != 0 { r.f = " + name("sv", picked) +
                           "; } return r; };\n";
        piece.c_top += "struct @" + hold + " { @" + fn + " f; int64_t n; };\n";
        piece.c_top += "static int64_t @" + apply + "(@" + fn + " f, int64_t v) { return f(v); }\n";
        piece.c_top += "static struct @" + hold + " @" + pick + "(int64_t k) { struct @" + hold + " r = { @" +
                       name("sv", by_default) + ", 3 }; if (k != 0) r.f = @" + name("sv", picked) + "; return r; }\n";

        // Places that hold a value: locals h, members of locals d, elements e of an array.
        struct Holder {
            std::string quarn, c;
            int slot;  // in env.integers
        };
        std::vector<Holder> holders;
        auto new_slot = [&]() { return piece.integers++; };
        auto argument = [&]() -> Int_Operand { return integer_operand(T_S64, false); };
        // A value of the signature: a sub-program's name or a holder.
        struct Source {
            std::string quarn, c;
            std::function<u64(const Piece_Env&)> id;
        };
        auto source = [&]() -> Source {
            if (!holders.empty() && g->draw(2)) {
                const Holder& h = holders[g->draw((u32)holders.size())];
                int slot = h.slot;
                return {h.quarn, h.c, [slot](const Piece_Env& env) { return env.integers[slot]; }};
            }
            int k = (int)g->draw((u32)count);
            return {name("sv", k), "@" + name("sv", k), [k](const Piece_Env&) { return (u64)k; }};
        };
        std::string array = name("e", 0);
        {
            int first = new_slot(), second = new_slot();
            (void)second;
            step(array + ": [2] " + hold + ";", "struct @" + hold + " " + array + "[2] = { { @" + name("sv", by_default) +
                     ", 3 }, { @" + name("sv", by_default) + ", 3 } };",
                 [first, by_default](Piece_Env& env) {
                     env.integers[first] = (u64)by_default;
                     env.integers[first + 1] = (u64)by_default;
                 });
            holders.push_back({array + "[0].f", array + "[0].f", first});
            holders.push_back({array + "[1].f", array + "[1].f", first + 1});
        }
        for (u32 n = 3 + g->draw(6); n > 0; n--) {
            u32 choice = g->draw(9);
            u32 shift = g->draw(16);
            std::string add_c = " << " + std::to_string(shift);
            if (choice == 0) {
                // A local of the signature.
                Source s = source();
                int slot = new_slot();
                std::string h = name("h", slot);
                step(h + ": (x: s64) -> s64 = " + s.quarn + ";", "@" + fn + " " + h + " = " + s.c + ";",
                     [s, slot](Piece_Env& env) { env.integers[slot] = s.id(env); });
                holders.push_back({h, h, slot});
            } else if (choice == 1) {
                // A struct with the default, or made by a literal, or returned.
                int slot = new_slot();
                std::string d = name("d", slot);
                u32 how = g->draw(3);
                if (how == 0) {
                    step(d + ": " + hold + ";", "struct @" + hold + " " + d + " = { @" + name("sv", by_default) + ", 3 };",
                         [slot, by_default](Piece_Env& env) { env.integers[slot] = (u64)by_default; });
                } else if (how == 1) {
                    Source s = source();
                    step(d + " := " + hold + ".{" + s.quarn + ", 5};", "struct @" + hold + " " + d + " = { " + s.c + ", 5 };",
                         [s, slot](Piece_Env& env) { env.integers[slot] = s.id(env); });
                } else {
                    Int_Operand k = integer_operand(T_S64, true);
                    step(d + " := " + pick + "(" + k.quarn + ");", "struct @" + hold + " " + d + " = @" + pick + "(" + k.c + ");",
                         [k, slot, picked, by_default](Piece_Env& env) {
                             env.integers[slot] = (u64)(k.value(env) != 0 ? picked : by_default);
                         });
                }
                holders.push_back({d + ".f", d + ".f", slot});
            } else if (choice == 2) {
                // A holder given another value.
                const Holder h = holders[g->draw((u32)holders.size())];
                Source s = source();
                int slot = h.slot;
                step(h.quarn + " = " + s.quarn + ";", h.c + " = " + s.c + ";",
                     [s, slot](Piece_Env& env) { env.integers[slot] = s.id(env); });
            } else if (choice == 3 || choice == 4) {
                // Compared, on either side, in a condition or stored.
                Source a = source(), b = source();
                bool equal = g->draw(2);
                std::string rel = equal ? " == " : " != ";
                auto truth = [a, b, equal](const Piece_Env& env) { return (a.id(env) == b.id(env)) == equal; };
                if (choice == 3) {
                    step("if " + a.quarn + rel + b.quarn + " { " + sum + " += 1" + add_c + "; }",
                         "if (" + a.c + rel + b.c + ") @" + sum + " += 1ull" + add_c + ";",
                         [truth, shift](Piece_Env& env) {
                             if (truth(env)) *env.sum += 1ull << shift;
                         });
                } else {
                    int slot = new_slot();
                    std::string t = name("t", slot);
                    step(t + " := " + a.quarn + rel + b.quarn + "; " + sum + " += cast(" + t + ", u64)" + add_c + ";",
                         "int " + t + " = " + a.c + rel + b.c + "; @" + sum + " += (uint64_t)" + t + add_c + ";",
                         [truth, shift](Piece_Env& env) { *env.sum += (u64)truth(env) << shift; });
                }
            } else if (choice == 5) {
                // Passed.
                Source s = source();
                Int_Operand x = argument();
                step(sum + " += cast(" + apply + "(" + s.quarn + ", " + x.quarn + "), u64)" + add_c + ";",
                     "@" + sum + " += (uint64_t)@" + apply + "(" + s.c + ", " + x.c + ")" + add_c + ";",
                     [s, x, run_form, shift](Piece_Env& env) { *env.sum += run_form((int)s.id(env), x.value(env)) << shift; });
            } else if (choice == 6) {
                // Returned inside a struct and called there.
                Int_Operand k = integer_operand(T_S64, true), x = argument();
                step(sum + " += cast(" + pick + "(" + k.quarn + ").f(" + x.quarn + "), u64)" + add_c + ";",
                     "@" + sum + " += (uint64_t)@" + pick + "(" + k.c + ").f(" + x.c + ")" + add_c + ";",
                     [k, x, run_form, picked, by_default, shift](Piece_Env& env) {
                         int f = k.value(env) != 0 ? picked : by_default;
                         *env.sum += run_form(f, x.value(env)) << shift;
                     });
            } else if (choice == 7) {
                // An element picked at run time.
                int v = (int)g->draw((u32)g->program->globals);
                std::string index = "cast(" + g->program->vars[v].name + " & 1, s64)";
                std::string c_index = "(int64_t)(@" + g->program->vars[v].name + " & 1)";
                Int_Operand x = argument();
                int first = holders[0].slot;
                step(sum + " += cast(" + array + "[" + index + "].f(" + x.quarn + "), u64)" + add_c + ";",
                     "@" + sum + " += (uint64_t)" + array + "[" + c_index + "].f(" + x.c + ")" + add_c + ";",
                     [v, x, first, run_form, shift](Piece_Env& env) {
                         u64 f = env.integers[first + (env.global(v) & 1)];
                         *env.sum += run_form((int)f, x.value(env)) << shift;
                     });
            } else {
                // Called through a holder or by name.
                Source s = source();
                Int_Operand x = argument();
                step(sum + " += cast(" + s.quarn + "(" + x.quarn + "), u64)" + add_c + ";",
                     "@" + sum + " += (uint64_t)" + s.c + "(" + x.c + ")" + add_c + ";",
                     [s, x, run_form, shift](Piece_Env& env) { *env.sum += run_form((int)s.id(env), x.value(env)) << shift; });
            }
        }
    }
};

// The blocks of the entry block a piece may stand in: all but deferred ones, no deeper than
// leaves room for the piece's own.
void collect_piece_blocks(Block* b, std::vector<Block*>* out, int depth = 0) {
    out->push_back(b);
    if (depth == 3) return;
    for (Stmt& s : *b) {
        if (s.kind == DEFER) continue;
        for (Block& inner : s.blocks) collect_piece_blocks(&inner, out, depth + 1);
    }
}

// Drawn from a third stream after the rest, so that the draws before stay as they were:
// pieces of real arithmetic, zero divisors and sub-program values, each somewhere in the
// entry block after the addresses are set.
void add_pieces(Program* program, u32 seed) {
    Generator g{std::mt19937(seed ^ 0x2545f491u), program};
    for (u32 k = 0, count = g.draw(4); k < count; k++) {
        Piece_Drawer d{&g};
        d.piece.number = (int)k;
        u32 kind = g.draw(4);
        if (kind < 2) d.draw_reals();
        else if (kind == 2) d.draw_zero_divisors();
        else d.draw_sub_program_values();
        std::vector<Block*> blocks;
        collect_piece_blocks(&program->body, &blocks);
        Block* b = blocks[g.draw((u32)blocks.size())];
        size_t first = b == &program->body ? (size_t)(POOL + PTRS) : 0;
        size_t at = first + g.draw((u32)(b->size() - first + 1));
        Stmt s{PIECE};
        s.var = (int)program->pieces.size();
        program->pieces.push_back(d.piece);
        b->insert(b->begin() + (long)at, s);
    }
}

Program draw_program(u32 seed) {
    Program program;
    Generator g{std::mt19937(seed), &program};
    int globals = 2 + (int)g.draw(4);
    for (int k = 0; k < globals; k++) program.vars.push_back({"g" + std::to_string(k), g.integer_type(), true});
    program.globals = globals;
    for (int k = 0; k < globals; k++) g.visible.push_back(k);
    for (u32 n = g.draw(4); n > 0; n--) {
        // A body starts with a local of its own to change and ends with a return; it changes
        // only its own locals and parameters, so a call is a value whatever the order.
        Sub s;
        g.sub = (int)program.subs.size();
        s.is_inline = g.draw(2);
        s.result = g.integer_type();
        program.subs.push_back(s);
        Sub& sub = program.subs.back();
        g.locals = &sub.locals;
        g.assign_floor = (int)program.vars.size();
        for (u32 p = 1 + g.draw(3); p > 0; p--) {
            bool copied = g.draw(4) != 0;
            g.locals = nullptr;
            int id = g.add_variable("a", g.integer_type(), copied);
            g.locals = &sub.locals;
            sub.parameters.push_back(id);
            sub.copied.push_back(copied);
            g.visible.push_back(id);
        }
        Stmt local = g.declaration();
        g.statements = 28;  // a body of some 17 statements at most
        Block body = g.block(0, 1);
        body.insert(body.begin(), local);
        if (body.back().kind != RETURN || !body.back().conditions.empty()) {
            Stmt last{RETURN};
            last.expr = g.expression(sub.result);
            body.push_back(last);
        }
        // An inline body whose one return is a constant makes its calls constants, which
        // take the other operand's type in a sum: the calls stay values here. So too where
        // the compiler may know the value, from parameters bound to constants.
        if (g.may_be_constant(body.back().expr)) body.back().expr = g.coerce(g.variable(local.var), sub.result);
        program.subs.back().body = body;
        g.visible.resize(globals);
    }
    g.sub = -1;
    g.assign_floor = 0;
    g.locals = &program.body_locals;
    g.statements = 0;
    program.body = g.start_addresses();
    Block rest = g.block(0, 0);
    program.body.insert(program.body.end(), rest.begin(), rest.end());
    add_constant_uses(&program, seed);
    add_pieces(&program, seed);
    return program;
}

//~ The source text

struct Writer {
    const Program& program;
    std::ostringstream out;

    std::string name(int var) { return program.vars[var].name; }

    static std::string number(const Expr& e) {
        if (e.signed_class && (s64)e.value < 0) return "-" + std::to_string(0 - e.value);
        return std::to_string(e.value);
    }

    std::string text(const Expr& e) {
        switch (e.kind) {
            case 'k': return number(e);
            case 'v': return name(e.var);
            case 'b': return "(" + text(e.parts[0]) + " " + e.op + " " + text(e.parts[1]) + ")";
            case 'u': return e.op + "(" + text(e.parts[0]) + ")";
            case 'c': return std::string("cast(") + text(e.parts[0]) + ", " + TYPES[e.type].quarn + ")";
            case 'l': return text(*e.place);
            case 'a': return (e.type == T_NODE2 ? "@ptrs[" : "@pool[") + text(e.parts[0]) + "]";
            case 'd': return "pool.data + " + std::to_string(e.var);
            case 'f':
            case 'h': {
                std::string t = (e.kind == 'h' ? (e.op.empty() ? "h" : e.op + " h") : "f") + std::to_string(e.var) + "(";
                for (size_t k = 0; k < e.parts.size(); k++) t += (k ? ", " : "") + text(e.parts[k]);
                return t + ")";
            }
        }
        return "?";
    }

    std::string text(const Place& p) {
        std::string f = FIELDS[p.field];
        switch (p.kind) {
            case P_VAR: return name(p.var);
            case P_POOL: return "pool[" + text(p.index) + "]." + f;
            case P_PTRS: return "ptrs[" + text(p.index) + "]." + f;
            case P_NEXT: return "pool[" + text(p.index) + "].next." + f;
            case P_LOCAL: return name(p.var) + "." + f;
            case P_DOUBLE: return name(p.var) + "[0]." + f;
            case P_NUMS: return "nums[" + text(p.index) + "]";
            case P_POOL_NEXT: return "pool[" + text(p.index) + "].next";
            case P_PTRS_ELEM: return "ptrs[" + text(p.index) + "]";
            case P_DOUBLE_ELEM: return name(p.var) + "[0]";
        }
        return "?";
    }

    std::string text(const Cond& c) {
        auto part = [&](const Cond& p) { return p.kind == 'c' || p.kind == 'v' || p.kind == 'n' ? text(p) : "(" + text(p) + ")"; };
        switch (c.kind) {
            case '&': return part(*c.a) + " && " + part(*c.b);
            case '|': return part(*c.a) + " || " + part(*c.b);
            case '!': return "!(" + text(*c.a) + ")";
            case 'v': return text(c.left);
            case 'n': return "!" + text(c.left);
        }
        return text(c.left) + " " + c.relation + " " + text(c.right);
    }

    void open(const Block& b, int indent) {
        out << "{\n";
        for (const Stmt& s : b) write(s, indent + 1);
        out << std::string(indent * 4, ' ') << "}";
    }

    void write(const Stmt& s, int indent) {
        std::string pad(indent * 4, ' ');
        out << pad;
        switch (s.kind) {
            case DECLARE: out << name(s.var) << ": " << TYPES[program.vars[s.var].type].quarn << " = " << text(s.expr) << ";\n"; break;
            case ASSIGN:
                out << text(s.place) << " " << (s.assign == "=" ? "" : s.assign) << "= " << text(s.expr) << ";\n";
                break;
            case DEFER:
                out << "#defer ";
                open(s.blocks[0], indent);
                out << "\n";
                break;
            case FOREIGN_CALL: out << "go_left();\n"; break;
            case PIECE: {
                const Piece& piece = program.pieces[s.var];
                for (size_t k = 0; k < piece.steps.size(); k++) out << (k ? pad : "") << piece.steps[k].quarn << "\n";
            } break;
            case RETURN:
                if (s.conditions.empty()) out << "return " << text(s.expr) << ";\n";
                else out << "if " << text(s.conditions[0]) << " { return " << text(s.expr) << "; }\n";
                break;
            case LOOP_JUMP:
                out << "if " << text(s.conditions[0]) << " { " << (s.is_break ? "break" : "continue");
                if (s.level) out << " " << s.level;
                out << "; }\n";
                break;
            case IF:
                for (size_t k = 0; k < s.conditions.size(); k++) {
                    out << (k ? " else if " : "if ") << text(s.conditions[k]) << " ";
                    open(s.blocks[k], indent);
                }
                if (s.has_else) {
                    out << " else ";
                    open(s.blocks.back(), indent);
                }
                out << "\n";
                break;
            case WHILE:
                out << name(s.var) << ": s64 = 0;\n" << pad << "while " << name(s.var) << " < " << s.value << " && ("
                    << text(s.conditions[0]) << ") {\n"
                    << pad << "    " << name(s.var) << " += 1;\n";
                for (const Stmt& t : s.blocks[0]) write(t, indent + 1);
                out << pad << "}\n";
                break;
            case STATIC_IF:
                out << "#if " << text(s.conditions[0]) << " ";
                open(s.blocks[0], indent);
                if (s.has_else) {
                    out << " else ";
                    open(s.blocks[1], indent);
                }
                out << "\n";
                break;
            case FOR:
                if (!s.limit_is_parameter) out << name(s.limit) << ": s64 = " << s.value << ";\n" << pad;
                // A parameter may be bound to a constant: with two constant ends the loop would
                // count down from 0 to a negative one, which the C twin does not.
                out << "for 0, " << name(s.limit) << (s.limit_is_parameter ? " #step 1, <" : "") << " -> " << name(s.var) << " ";
                open(s.blocks[0], indent);
                out << "\n";
                break;
            case SWITCH:
                out << "switch " << name(s.var) << " {\n";
                for (size_t k = 0; k < s.cases.size(); k++) {
                    out << pad << "    " << s.cases[k] << " ";
                    open(s.blocks[k], indent + 1);
                    out << (s.no_break[k] ? " #no_break\n" : "\n");
                }
                if (s.has_default) {
                    out << pad << "    ";
                    open(s.blocks.back(), indent + 1);
                    out << "\n";
                }
                out << pad << "}\n";
                break;
        }
    }

    std::string source() {
        out << "$go_left: () = #import;\n";
        out << "$Node: #struct = { v: s64; w: s32; k: u8; next: @Node; };\n";
        out << "pool: [" << POOL << "] Node;\nptrs: [" << PTRS << "] @Node;\nnums: [" << NUMS << "] s32;\n";
        for (const Piece& piece : program.pieces) out << piece.quarn_top << "r" << piece.number << "_0: u64;\n";
        for (size_t k = 0; k < program.helpers.size(); k++) {
            const Helper& h = program.helpers[k];
            out << "$h" << k << ": (";
            for (size_t p = 0; p < h.parameters.size(); p++) out << (p ? ", " : "") << name(h.parameters[p]) << ": s64";
            out << ") -> s64 = #inline { #if " << name(h.parameters[0]) << " <= " << h.base << " { return " << text(h.at_base)
                << "; }" << (h.has_else ? " else { return " : " return ") << text(h.step) << (h.has_else ? "; } };\n" : "; };\n");
        }
        for (size_t k = 0; k < program.subs.size(); k++) {
            const Sub& sub = program.subs[k];
            out << "$f" << k << ": (";
            for (size_t p = 0; p < sub.parameters.size(); p++) {
                int id = sub.parameters[p];
                out << (p ? ", " : "") << (sub.copied[p] ? "#copy " : "") << name(id) << ": "
                    << TYPES[program.vars[id].type].quarn;
            }
            out << ") -> " << TYPES[sub.result].quarn << " = " << (sub.is_inline ? "#inline " : "");
            open(sub.body, 0);
            out << ";\n";
        }
        for (int g = 0; g < program.globals; g++) out << name(g) << ": " << TYPES[program.vars[g].type].quarn << ";\n";
        out << "#on_load ";
        open(program.body, 0);
        out << "\n";
        return out.str();
    }
};

//~ The C twin

// Operations through helpers that give what the processor gives: wrapping in the type's
// width, shift counts masked as the processor masks them, rotations in the width, and a
// division by -1 that negates.
const char C_PRELUDE[] = R"(#include <float.h>
#include <stdint.h>
#include <stdio.h>
#if FLT_EVAL_METHOD != 0
#error "reals must be computed in their own type"
#endif
struct Node { int64_t v; int32_t w; uint8_t k; struct Node* next; };
static void go_left(void) {}
#define Q_OPS(T, UT, N, BITS, SIGNED) \
static T q_add_##N(T a, T b) { return (T)((uint64_t)a + (uint64_t)b); } \
static T q_sub_##N(T a, T b) { return (T)((uint64_t)a - (uint64_t)b); } \
static T q_mul_##N(T a, T b) { return (T)((uint64_t)a * (uint64_t)b); } \
static T q_and_##N(T a, T b) { return (T)(a & b); } \
static T q_or_##N(T a, T b) { return (T)(a | b); } \
static T q_xor_##N(T a, T b) { return (T)(a ^ b); } \
static T q_div_##N(T a, T b) { \
    if (SIGNED && b == (T)-1) return (T)(0 - (uint64_t)a); \
    return SIGNED ? (T)((int64_t)a / (int64_t)b) : (T)((uint64_t)a / (uint64_t)b); } \
static T q_mod_##N(T a, T b) { \
    if (SIGNED && b == (T)-1) return 0; \
    return SIGNED ? (T)((int64_t)a % (int64_t)b) : (T)((uint64_t)a % (uint64_t)b); } \
static unsigned q_count_##N(T b) { return (unsigned)((uint64_t)b & (BITS == 64 ? 63 : 31)); } \
static T q_shl_##N(T a, T b) { return (T)((uint64_t)a << q_count_##N(b)); } \
static T q_shr_##N(T a, T b) { \
    return SIGNED ? (T)((int64_t)a >> q_count_##N(b)) : (T)((uint64_t)(UT)a >> q_count_##N(b)); } \
static T q_rol_##N(T a, T b) { \
    uint64_t f = (UT)a; unsigned t = q_count_##N(b) % BITS; \
    return t ? (T)(UT)((f << t) | (f >> (BITS - t))) : a; } \
static T q_ror_##N(T a, T b) { \
    uint64_t f = (UT)a; unsigned t = q_count_##N(b) % BITS; \
    return t ? (T)(UT)((f >> t) | (f << (BITS - t))) : a; } \
static T q_neg_##N(T a) { return (T)(0 - (uint64_t)a); } \
static T q_not_##N(T a) { return (T)~(uint64_t)a; }
Q_OPS(int8_t, uint8_t, s8, 8, 1)
Q_OPS(uint8_t, uint8_t, u8, 8, 0)
Q_OPS(int16_t, uint16_t, s16, 16, 1)
Q_OPS(uint16_t, uint16_t, u16, 16, 0)
Q_OPS(int32_t, uint32_t, s32, 32, 1)
Q_OPS(uint32_t, uint32_t, u32, 32, 0)
Q_OPS(int64_t, uint64_t, s64, 64, 1)
Q_OPS(uint64_t, uint64_t, u64, 64, 0)
)";

std::string c_helper(const std::string& op) {
    static const std::pair<const char*, const char*> names[] = {
        {"+", "add"}, {"-", "sub"}, {"*", "mul"}, {"&", "and"}, {"|", "or"},   {"^", "xor"},
        {"/", "div"}, {"%", "mod"}, {"<<", "shl"}, {">>", "shr"}, {"<<<", "rol"}, {">>>", "ror"}};
    for (auto& n : names) {
        if (op == n.first) return n.second;
    }
    return "?";
}

struct C_Writer {
    const Program& program;
    std::string prefix;  // the program's own, so that many programs share one file
    std::ostringstream out;

    // A scope being written: its deferred blocks so far, and the loop it is the body of.
    struct Frame {
        std::vector<const Block*> deferred;
        int loop = 0;         // the loop's label when this is a loop's body
        bool is_root = false;  // a sub-program's body
    };
    std::vector<Frame> frames;
    int result_type = -1;  // the sub-program being written: its result type

    std::string name(int var) { return prefix + program.vars[var].name; }

    // A piece's text with the program's prefix where it stands '@'.
    std::string prefixed(const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '@') out += prefix;
            else out += c;
        }
        return out;
    }

    std::string constant(const Expr& e) {
        if (e.kind == 'k') {
            char text[64];
            snprintf(text, sizeof(text), "((%s)0x%llxull)", e.signed_class ? "int64_t" : "uint64_t", (unsigned long long)e.value);
            return text;
        }
        const char* tag = e.signed_class ? "s64" : "u64";
        const char* type = e.signed_class ? "int64_t" : "uint64_t";
        return "q_" + c_helper(e.op) + "_" + tag + "((" + type + ")" + constant(e.parts[0]) + ", (" + type + ")" +
               constant(e.parts[1]) + ")";
    }

    // The expression as a value of the type.
    std::string value(const Expr& e, Ty t) { return std::string("((") + TYPES[t].c + ")" + text(e) + ")"; }

    std::string text(const Expr& e) {
        if (e.constant) return constant(e);
        switch (e.kind) {
            case 'v': return name(e.var);
            case 'b': return "q_" + c_helper(e.op) + "_" + TYPES[e.type].tag + "(" + value(e.parts[0], e.type) + ", " +
                             value(e.parts[1], e.type) + ")";
            case 'u': return std::string("q_") + (e.op == "-" ? "neg_" : "not_") + TYPES[e.type].tag + "(" + text(e.parts[0]) + ")";
            case 'c': return value(e.parts[0], e.type);
            case 'l': return text(*e.place);
            case 'a': return e.type == T_NODE2 ? "&" + prefix + "ptrs[" + text(e.parts[0]) + "]"
                                               : "&" + prefix + "pool[" + text(e.parts[0]) + "]";
            case 'd': return "(" + prefix + "pool + " + std::to_string(e.var) + ")";
            case 'f': {
                const Sub& sub = program.subs[e.var];
                std::string t = prefix + "f" + std::to_string(e.var) + "(";
                for (size_t k = 0; k < e.parts.size(); k++) {
                    t += (k ? ", " : "") + value(e.parts[k], program.vars[sub.parameters[k]].type);
                }
                return t + ")";
            }
            case 'h': {
                std::string t = prefix + "h" + std::to_string(e.var) + "(";
                for (size_t k = 0; k < e.parts.size(); k++) t += (k ? ", " : "") + value(e.parts[k], T_S64);
                return t + ")";
            }
        }
        return "?";
    }

    std::string text(const Place& p) {
        std::string f = FIELDS[p.field];
        switch (p.kind) {
            case P_VAR: return name(p.var);
            case P_POOL: return prefix + "pool[" + text(p.index) + "]." + f;
            case P_PTRS: return prefix + "ptrs[" + text(p.index) + "]->" + f;
            case P_NEXT: return prefix + "pool[" + text(p.index) + "].next->" + f;
            case P_LOCAL: return name(p.var) + "->" + f;
            case P_DOUBLE: return name(p.var) + "[0]->" + f;
            case P_NUMS: return prefix + "nums[" + text(p.index) + "]";
            case P_POOL_NEXT: return prefix + "pool[" + text(p.index) + "].next";
            case P_PTRS_ELEM: return prefix + "ptrs[" + text(p.index) + "]";
            case P_DOUBLE_ELEM: return name(p.var) + "[0]";
        }
        return "?";
    }

    std::string text(const Cond& c) {
        switch (c.kind) {
            case '&': return "(" + text(*c.a) + " && " + text(*c.b) + ")";
            case '|': return "(" + text(*c.a) + " || " + text(*c.b) + ")";
            case '!': return "!(" + text(*c.a) + ")";
            case 'v': return "(" + text(c.left) + " != 0)";
            case 'n': return "(" + text(c.left) + " == 0)";
        }
        if (c.left.constant) {
            // Two folds compare by the class they settle to.
            bool is_signed = c.left.signed_class || c.right.signed_class;
            const char* type = is_signed ? "int64_t" : "uint64_t";
            return std::string("((") + type + ")" + constant(c.left) + " " + c.relation + " (" + type + ")" +
                   constant(c.right) + ")";
        }
        return "(" + value(c.left, c.left.type) + " " + c.relation + " " + value(c.right, c.left.type) + ")";
    }

    // The deferred blocks of the innermost frames, last first, down to (and with) the frame
    // numbered stop.
    void replay(size_t stop, int indent) {
        for (size_t f = frames.size(); f-- > stop;) {
            std::vector<const Block*> d = frames[f].deferred;  // the frames grow as a block is written
            for (size_t k = d.size(); k-- > 0;) {
                out << std::string(indent * 4, ' ') << "{\n";
                block_inside(*d[k], indent + 1);
                out << std::string(indent * 4, ' ') << "}\n";
            }
        }
    }

    // A block's statements and then its deferred blocks, as a scope of its own.
    void block_inside(const Block& b, int indent, int loop = 0, bool is_root = false) {
        frames.push_back(Frame{{}, loop, is_root});
        for (const Stmt& s : b) write(s, indent);
        bool ends_in_jump = !b.empty() && b.back().kind == RETURN && b.back().conditions.empty();
        if (!ends_in_jump) replay(frames.size() - 1, indent);
        frames.pop_back();
    }

    void open(const Block& b, int indent, int loop = 0) {
        out << "{\n";
        block_inside(b, indent + 1, loop);
        out << std::string(indent * 4, ' ') << "}";
    }

    // The frame that is the body of the loop level steps out.
    size_t loop_frame(int level) {
        for (size_t f = frames.size(); f-- > 0;) {
            if (frames[f].loop && level-- == 0) return f;
        }
        return 0;
    }

    void write_return(const Stmt& s, int indent) {
        std::string pad(indent * 4, ' ');
        out << pad << "{ " << TYPES[result_type].c << " result_ = " << value(s.expr, (Ty)result_type) << ";\n";
        size_t root = frames.size();
        while (root > 0 && !frames[root - 1].is_root) root--;
        replay(root - 1, indent + 1);
        out << pad << "  return result_; }\n";
    }

    void write(const Stmt& s, int indent) {
        std::string pad(indent * 4, ' ');
        switch (s.kind) {
            case DECLARE: {
                Ty t = program.vars[s.var].type;
                out << pad << name(s.var) << " = " << (t < INTEGER_TYPES ? value(s.expr, t) : text(s.expr)) << ";\n";
            } break;
            case ASSIGN: {
                Ty t = type_of(program, s.place);
                std::string target = text(s.place);
                if (t >= INTEGER_TYPES) out << pad << target << " = " << text(s.expr) << ";\n";
                else if (s.assign == "=") out << pad << target << " = " << value(s.expr, t) << ";\n";
                else {
                    out << pad << "{ " << TYPES[t].c << "* at_ = &" << target << "; *at_ = q_" << c_helper(s.assign) << "_"
                        << TYPES[t].tag << "(*at_, " << value(s.expr, t) << "); }\n";
                }
            } break;
            case DEFER: frames.back().deferred.push_back(&s.blocks[0]); break;
            case FOREIGN_CALL: out << pad << "go_left();\n"; break;
            case PIECE:
                out << pad << "{\n";
                for (const Piece_Step& step : program.pieces[s.var].steps) out << pad << "    " << prefixed(step.c) << "\n";
                out << pad << "}\n";
                break;
            case RETURN:
                if (s.conditions.empty()) {
                    write_return(s, indent);
                } else {
                    out << pad << "if (" << text(s.conditions[0]) << ") {\n";
                    write_return(s, indent + 1);
                    out << pad << "}\n";
                }
                break;
            case LOOP_JUMP: {
                size_t target = loop_frame(s.level);
                out << pad << "if (" << text(s.conditions[0]) << ") {\n";
                replay(target, indent + 1);
                out << pad << "    goto " << (s.is_break ? "broken_" : "next_") << frames[target].loop << ";\n" << pad << "}\n";
            } break;
            case IF:
                for (size_t k = 0; k < s.conditions.size(); k++) {
                    out << pad << (k ? "else if (" : "if (") << text(s.conditions[k]) << ") ";
                    open(s.blocks[k], indent);
                    out << "\n";
                }
                if (s.has_else) {
                    out << pad << "else ";
                    open(s.blocks.back(), indent);
                    out << "\n";
                }
                break;
            case STATIC_IF:
                out << pad << "if (" << text(s.conditions[0]) << ") ";
                open(s.blocks[0], indent);
                if (s.has_else) {
                    out << " else ";
                    open(s.blocks[1], indent);
                }
                out << "\n";
                break;
            case WHILE:
                out << pad << name(s.var) << " = 0;\n"
                    << pad << "while (" << name(s.var) << " < " << s.value << " && " << text(s.conditions[0]) << ") {\n"
                    << pad << "    " << name(s.var) << " += 1;\n"
                    << pad << "    ";
                open(s.blocks[0], indent + 1, s.label);
                out << "\n" << pad << "    next_" << s.label << ":;\n" << pad << "}\n" << pad << "broken_" << s.label << ":;\n";
                break;
            case FOR:
                if (!s.limit_is_parameter) out << pad << name(s.limit) << " = " << s.value << ";\n";
                out << pad << "for (" << name(s.var) << " = 0; " << name(s.var) << " < " << name(s.limit) << "; "
                    << name(s.var) << "++) {\n"
                    << pad << "    ";
                open(s.blocks[0], indent + 1, s.label);
                out << "\n" << pad << "    next_" << s.label << ":;\n" << pad << "}\n" << pad << "broken_" << s.label << ":;\n";
                break;
            case SWITCH:
                out << pad << "switch (" << name(s.var) << ") {\n";
                for (size_t k = 0; k < s.cases.size(); k++) {
                    out << pad << "case " << s.cases[k] << ": ";
                    open(s.blocks[k], indent + 1);
                    out << (s.no_break[k] ? "\n" : " break;\n");
                }
                if (s.has_default) {
                    out << pad << "default: ";
                    open(s.blocks.back(), indent + 1);
                    out << " break;\n";
                }
                out << pad << "}\n";
                break;
        }
    }

    void declare(const std::vector<int>& vars, int indent) {
        for (int v : vars) {
            out << std::string(indent * 4, ' ') << TYPES[program.vars[v].type].c << " " << name(v) << " = 0;\n";
        }
    }

    // The program's memory, sub-programs and entry block, and a routine that prints what
    // the run left in observation order.
    std::string source(const std::string& run_name) {
        out << "static struct Node " << prefix << "pool[" << POOL << "];\n";
        out << "static struct Node* " << prefix << "ptrs[" << PTRS << "];\n";
        out << "static int32_t " << prefix << "nums[" << NUMS << "];\n";
        for (int g = 0; g < program.globals; g++) out << "static " << TYPES[program.vars[g].type].c << " " << name(g) << ";\n";
        for (const Piece& piece : program.pieces) {
            out << prefixed(piece.c_top) << "static uint64_t " << prefix << "r" << piece.number << "_0;\n";
        }
        for (size_t k = 0; k < program.helpers.size(); k++) {
            const Helper& h = program.helpers[k];
            out << "static int64_t " << prefix << "h" << k << "(";
            for (size_t p = 0; p < h.parameters.size(); p++) out << (p ? ", " : "") << "int64_t " << name(h.parameters[p]);
            out << ") {\n    if (" << name(h.parameters[0]) << " <= " << h.base << ") return " << value(h.at_base, T_S64)
                << ";\n    return " << value(h.step, T_S64) << ";\n}\n";
        }
        for (size_t k = 0; k < program.subs.size(); k++) {
            const Sub& sub = program.subs[k];
            out << "static " << TYPES[sub.result].c << " " << prefix << "f" << k << "(";
            for (size_t p = 0; p < sub.parameters.size(); p++) {
                int id = sub.parameters[p];
                out << (p ? ", " : "") << TYPES[program.vars[id].type].c << " " << name(id);
            }
            out << ") {\n";
            declare(sub.locals, 1);
            result_type = sub.result;
            block_inside(sub.body, 1, 0, true);
            out << "}\n";
        }
        result_type = -1;
        out << "static void " << run_name << "(void) {\n";
        declare(program.body_locals, 1);
        block_inside(program.body, 1);
        // What the run left.
        out << "    printf(\"" << run_name << "\");\n";
        for (int g = 0; g < program.globals; g++) {
            out << "    printf(\" %lld\", (long long)" << name(g) << ");\n";
        }
        out << "    for (int n = 0; n < " << POOL << "; n++) printf(\" %lld %lld %lld %lld\", (long long)" << prefix
            << "pool[n].v, (long long)" << prefix << "pool[n].w, (long long)" << prefix << "pool[n].k, " << prefix << "pool[n].next ? (long long)("
            << prefix << "pool[n].next - " << prefix << "pool) : -1LL);\n";
        out << "    for (int n = 0; n < " << PTRS << "; n++) printf(\" %lld\", " << prefix << "ptrs[n] ? (long long)(" << prefix
            << "ptrs[n] - " << prefix << "pool) : -1LL);\n";
        out << "    for (int n = 0; n < " << NUMS << "; n++) printf(\" %lld\", (long long)" << prefix << "nums[n]);\n";
        for (const Piece& piece : program.pieces) {
            out << "    printf(\" %lld\", (long long)" << prefix << "r" << piece.number << "_0);\n";
        }
        out << "    printf(\"\\n\");\n}\n";
        return out.str();
    }
};

//~ The program evaluated directly

enum Flow { FLOW_NORMAL, FLOW_BREAK, FLOW_CONTINUE, FLOW_RETURN };

struct Outcome {
    Flow flow = FLOW_NORMAL;
    int level = 0;  // loops still to leave
    u64 value = 0;  // returned
};

struct Node_Value {
    u64 v = 0, w = 0, k = 0;
    s64 next = -1;  // an element of the pool by index; -1 for none
};

struct Evaluator {
    const Program* program;
    std::vector<u64> values;  // by variable; an address as the index of what it names
    Node_Value pool[POOL];
    s64 ptrs[PTRS] = {-1, -1, -1};
    u64 nums[NUMS] = {};
    std::vector<u64> sums;  // the pieces'
    std::string fault;  // a read through no address

    // A constant's value where a value of the type is wanted.
    u64 eval(const Expr& e, Ty t) {
        u64 v = eval(e);
        return t < INTEGER_TYPES ? fit(v, t) : v;
    }

    u64 eval(const Expr& e) {
        if (e.constant) return e.value;
        switch (e.kind) {
            case 'v': return values[e.var];
            case 'b': {
                u64 a = eval(e.parts[0], e.type), b = eval(e.parts[1], e.type);
                if ((e.op == "/" || e.op == "%") && (b == 0 || ((s64)b == -1 && !e.parts[1].constant))) {
                    fault = "a division by 0, or by -1 at run time";
                    return 0;
                }
                return operate(e.op, a, b, TYPES[e.type].size, TYPES[e.type].is_signed);
            }
            case 'u': {
                u64 a = eval(e.parts[0]);
                return fit(e.op == "-" ? 0 - a : ~a, e.type);
            }
            case 'c': return fit(eval(e.parts[0]), e.type);
            case 'l': return *at(*e.place);
            case 'a': return below(eval(e.parts[0]), e.type == T_NODE2 ? PTRS : POOL);
            case 'd': return (u64)e.var;
            case 'f': {
                const Sub& sub = program->subs[e.var];
                std::vector<u64> arguments;
                for (size_t k = 0; k < e.parts.size(); k++) {
                    arguments.push_back(eval(e.parts[k], program->vars[sub.parameters[k]].type));
                }
                for (size_t k = 0; k < arguments.size(); k++) values[sub.parameters[k]] = arguments[k];
                for (int v : sub.locals) values[v] = 0;
                return fit(run(sub.body).value, sub.result);
            }
            case 'h': {
                // A helper calls itself: its parameters are set for the call and given back.
                const Helper& h = program->helpers[e.var];
                std::vector<u64> arguments, kept;
                for (const Expr& part : e.parts) arguments.push_back(eval(part, T_S64));
                for (size_t k = 0; k < h.parameters.size(); k++) {
                    kept.push_back(values[h.parameters[k]]);
                    values[h.parameters[k]] = arguments[k];
                }
                u64 result = (s64)values[h.parameters[0]] <= h.base ? eval(h.at_base, T_S64) : eval(h.step, T_S64);
                for (size_t k = 0; k < h.parameters.size(); k++) values[h.parameters[k]] = kept[k];
                return result;
            }
        }
        return 0;
    }

    s64 node(s64 index) {
        if (index < 0 || index >= POOL) {
            fault = "an address that names no node";
            return 0;
        }
        return index;
    }

    u64* field(s64 n, int f) {
        Node_Value& node = pool[this->node(n)];
        return f == 0 ? &node.v : f == 1 ? &node.w : &node.k;
    }

    u64 scratch = 0;

    // An index below count; 0 and a fault for any other.
    u64 below(u64 index, int count) {
        if (index < (u64)count) return index;
        fault = "an index outside its array";
        return 0;
    }

    // The octets a place names (an address as an index).
    u64* at(const Place& p) {
        switch (p.kind) {
            case P_VAR: return &values[p.var];
            case P_POOL: return field((s64)below(eval(p.index), POOL), p.field);
            case P_PTRS: return field(ptrs[below(eval(p.index), PTRS)], p.field);
            case P_NEXT: return field(pool[below(eval(p.index), POOL)].next, p.field);
            case P_LOCAL: return field((s64)values[p.var], p.field);
            case P_DOUBLE: return field(ptrs[below(values[p.var], PTRS)], p.field);
            case P_NUMS: return &nums[below(eval(p.index), NUMS)];
            case P_POOL_NEXT: return (u64*)&pool[below(eval(p.index), POOL)].next;
            case P_PTRS_ELEM: return (u64*)&ptrs[below(eval(p.index), PTRS)];
            case P_DOUBLE_ELEM: return (u64*)&ptrs[below(values[p.var], PTRS)];
        }
        return &scratch;
    }

    // A condition's own && or || goes no further than it must; in brackets both sides are
    // evaluated, so a read there must be sound even when the other side decides.
    bool eval(const Cond& c, bool top = true) {
        switch (c.kind) {
            case '&': {
                bool a = eval(*c.a, false);
                if (top && !a) return false;
                bool b = eval(*c.b, false);
                return a && b;
            }
            case '|': {
                bool a = eval(*c.a, false);
                if (top && a) return true;
                bool b = eval(*c.b, false);
                return a || b;
            }
            case '!': return !eval(*c.a, false);
            case 'v': return eval(c.left) != 0;
            case 'n': return eval(c.left) == 0;
        }
        if (c.left.constant) return compare(c.relation, c.left.value, c.right.value, c.left.signed_class || c.right.signed_class);
        u64 a = eval(c.left), b = eval(c.right, c.left.type);
        return compare(c.relation, a, b, TYPES[c.left.type].is_signed);
    }

    void assign(const Stmt& s) {
        Ty t = type_of(*program, s.place);
        // The value first, then the place: neither has effects of its own.
        u64 v = eval(s.expr, t);
        u64* target = at(s.place);
        if ((s.assign == "/" || s.assign == "%") && (v == 0 || (TYPES[t].is_signed && (s64)fit(v, t) == -1))) {
            fault = "a division by 0, or by -1 at run time";
            return;
        }
        *target = s.assign == "=" ? v : operate(s.assign, *target, v, TYPES[t].size, TYPES[t].is_signed);
    }

    // Deferred blocks run last first however the block is left.
    Outcome run(const Block& b) {
        std::vector<const Stmt*> deferred;
        Outcome o;
        for (const Stmt& s : b) {
            if (s.kind == DEFER) {
                deferred.push_back(&s);
                continue;
            }
            o = run(s);
            if (o.flow != FLOW_NORMAL) break;
        }
        for (auto d = deferred.rbegin(); d != deferred.rend(); ++d) run((*d)->blocks[0]);
        return o;
    }

    // A loop's pass ended so: true when the loop goes on; the outcome left for the loops
    // outside otherwise.
    static bool goes_on(Outcome pass, Outcome* out) {
        if (pass.flow == FLOW_NORMAL || (pass.flow == FLOW_CONTINUE && pass.level == 0)) return true;
        if (pass.flow == FLOW_RETURN) *out = pass;
        else *out = pass.level == 0 ? Outcome{} : Outcome{pass.flow, pass.level - 1};
        return false;
    }

    Outcome run(const Stmt& s) {
        Outcome out;
        switch (s.kind) {
            case DECLARE: values[s.var] = eval(s.expr, program->vars[s.var].type); break;
            case ASSIGN: assign(s); break;
            case DEFER:
            case FOREIGN_CALL: break;
            case PIECE: {
                const Piece& piece = program->pieces[s.var];
                sums.resize(program->pieces.size());
                Piece_Env env;
                env.global = [this](int v) { return values[v]; };
                env.reals.assign(piece.reals, 0.0);
                env.integers.assign(piece.integers, 0);
                env.sum = &sums[s.var];
                for (const Piece_Step& step : piece.steps) step.run(env);
            } break;
            case LOOP_JUMP:
                if (eval(s.conditions[0])) out = Outcome{s.is_break ? FLOW_BREAK : FLOW_CONTINUE, s.level};
                break;
            case RETURN:
                // The value is taken before the deferred blocks of the scopes left run.
                if (s.conditions.empty() || eval(s.conditions[0])) out = Outcome{FLOW_RETURN, 0, eval(s.expr)};
                break;
            case IF:
            case STATIC_IF:
                for (size_t k = 0; k < s.conditions.size(); k++) {
                    if (eval(s.conditions[k])) return run(s.blocks[k]);
                }
                if (s.has_else) return run(s.blocks.back());
                break;
            case WHILE:
                values[s.var] = 0;
                while ((s64)values[s.var] < s.value && eval(s.conditions[0])) {
                    values[s.var] += 1;
                    if (!goes_on(run(s.blocks[0]), &out)) break;
                }
                break;
            case FOR:
                if (!s.limit_is_parameter) values[s.limit] = (u64)s.value;
                for (values[s.var] = 0; (s64)values[s.var] < (s64)values[s.limit]; values[s.var]++) {
                    if (!goes_on(run(s.blocks[0]), &out)) break;
                }
                break;
            case SWITCH: {
                size_t body = s.blocks.size();
                for (size_t k = 0; k < s.cases.size() && body == s.blocks.size(); k++) {
                    if (values[s.var] == (u64)s.cases[k]) body = k;
                }
                if (body == s.blocks.size() && s.has_default) body = s.blocks.size() - 1;
                for (; body < s.blocks.size(); body++) {
                    out = run(s.blocks[body]);
                    if (out.flow != FLOW_NORMAL || body >= s.no_break.size() || !s.no_break[body]) break;
                }
            } break;
        }
        return out;
    }

    // The values the run left, in the order the C twin prints them.
    std::vector<s64> observed() {
        std::vector<s64> o;
        for (int g = 0; g < program->globals; g++) o.push_back((s64)values[g]);
        for (const Node_Value& n : pool) {
            o.insert(o.end(), {(s64)n.v, (s64)n.w, (s64)n.k, n.next});
        }
        for (s64 p : ptrs) o.push_back(p);
        for (u64 n : nums) o.push_back((s64)n);
        sums.resize(program->pieces.size());
        for (u64 sum : sums) o.push_back((s64)sum);
        return o;
    }
};

std::vector<std::string> observation_names(const Program& program) {
    std::vector<std::string> names;
    for (int g = 0; g < program.globals; g++) names.push_back(program.vars[g].name);
    for (int n = 0; n < POOL; n++) {
        for (const char* f : {"v", "w", "k", "next"}) names.push_back("pool[" + std::to_string(n) + "]." + f);
    }
    for (int n = 0; n < PTRS; n++) names.push_back("ptrs[" + std::to_string(n) + "]");
    for (int n = 0; n < NUMS; n++) names.push_back("nums[" + std::to_string(n) + "]");
    for (const Piece& piece : program.pieces) names.push_back("r" + std::to_string(piece.number) + "_0");
    return names;
}

//~ The compiled run

const u32 NODE_SIZE = 24;

// An address read back as the index of the node it names; a place inside no node shows as
// 1000 + its offset from the pool, so a wrong stride differs.
s64 node_index(u64 address, u64 pool_address) {
    if (!address) return -1;
    s64 offset = (s64)(address - pool_address);
    if (offset >= 0 && offset % NODE_SIZE == 0 && offset / NODE_SIZE < POOL) return offset / NODE_SIZE;
    return 1000 + offset;
}

struct Compiled_Run {
    std::string fault;  // a compile error, a signal, a run that did not end
    std::string not_run;  // why a tool it needs could not run: nothing was checked
    std::vector<s64> observed;
};

// The programs a draw runs besides the compiler, a test's stand-ins in their place, and
// whether the compiled code is linted (through objdump: the long runs ask for it).
struct Draw_Tools {
    std::string gcc = "gcc";
    std::string objdump = "objdump";
    bool lint = false;
};

// A tool that could not start is tried again, after a short wait that doubles: a machine
// out of processes for a moment has some back by then.
const int TOOL_TRIES = 4;

void wait_before_try(int tried) { std::this_thread::sleep_for(std::chrono::milliseconds(50 << tried)); }

// The draw being run, told when it never ends.
std::string running;

// A loop that never ends is a fault: the draw is told, and the run ends there.
void stop_runaway(int) {
    static const char text[] = "\nFAILING DRAW: the compiled program ran on for 20 seconds\n";
    ssize_t ignored = write(2, text, sizeof(text) - 1);
    ignored = write(2, running.data(), running.size());
    (void)ignored;
    _exit(3);
}

// The lint reads the machine code through objdump, which takes longer than the rest: the
// long runs ask for it. Each try that objdump could not run counts in retries.
Compiled_Run run_compiled(const Program& program, const std::string& source, const Draw_Tools& tools, u64* retries) {
    Compiled_Run r;
    std::vector<std::string> globals = {"pool", "ptrs", "nums"};
    for (int g = 0; g < program.globals; g++) globals.push_back(program.vars[g].name);
    for (const Piece& piece : program.pieces) globals.push_back("r" + std::to_string(piece.number) + "_0");
    Compiled_Program p = compile_program(source, globals);
    if (!p.ok || !p.errors.empty()) {
        r.fault = "the compile failed: " + testing::PrintToString(p.errors);
        return r;
    }
    // A global the program never names has no place, and keeps its zeros.
    p.missing.clear();
    std::string lint;
    for (int tried = 0; tools.lint; tried++) {
        Objdump_Run objdump{tools.objdump};
        lint = lint_compiled(p, &objdump);
        if (!objdump.failed) break;
        if (tried + 1 == TOOL_TRIES) {
            r.not_run = "objdump could not run: " + lint;
            return r;
        }
        (*retries)++;
        wait_before_try(tried);
    }
    if (!lint.empty()) {
        r.fault = "the lint: " + lint;
        return r;
    }
    // go_left takes nothing and gives nothing: the dispatcher must not write a result
    // that an earlier test asked for.
    harness_record_foreign_calls(0);
    signal(SIGALRM, stop_runaway);
    alarm(20);
    Harness_Run run = harness_run_image(p.image, LAYER_IMAGE_HAS_ON_LOAD, harness_canaries());
    alarm(0);
    if (run.faulted) {
        r.fault = "the run faulted: " + run.fault;
        return r;
    }
    for (int g = 0; g < program.globals; g++) {
        Ty t = program.vars[g].type;
        r.observed.push_back((s64)fit(global_bits(p, run, program.vars[g].name, TYPES[t].size), t));
    }
    // An array holds the address of its elements; an array never named holds zeros.
    static const u8 zeros[POOL * NODE_SIZE] = {};
    auto elements = [&](const char* array, u64* address) -> const u8* {
        auto at = p.globals.find(array);
        if (at == p.globals.end()) return zeros;
        *address = load_u64(run.globals.data() + at->second);
        u64 offset = *address - run.globals_address;
        return offset < run.globals.size() ? run.globals.data() + offset : nullptr;
    };
    u64 pool_address = 0, ignored = 0;
    const u8* pool = elements("pool", &pool_address);
    const u8* ptrs = elements("ptrs", &ignored);
    const u8* nums = elements("nums", &ignored);
    if (!pool || !ptrs || !nums) {
        r.fault = "an array's elements lie outside global data";
        return r;
    }
    for (int n = 0; n < POOL; n++) {
        const u8* node = pool + n * NODE_SIZE;
        r.observed.push_back((s64)load_u64(node));
        r.observed.push_back((s64)(s32)load_u32(node + 8));
        r.observed.push_back((s64)node[12]);
        r.observed.push_back(node_index(load_u64(node + 16), pool_address));
    }
    for (int n = 0; n < PTRS; n++) r.observed.push_back(node_index(load_u64(ptrs + 8 * n), pool_address));
    for (int n = 0; n < NUMS; n++) r.observed.push_back((s64)(s32)load_u32(nums + 4 * n));
    for (const Piece& piece : program.pieces) {
        r.observed.push_back((s64)global_bits(p, run, "r" + std::to_string(piece.number) + "_0", 8));
    }
    return r;
}

//~ Draws

struct Draw {
    u32 seed;
    Program program;
    std::string source;
    std::vector<s64> expected;
    std::string evaluator_fault;
    Compiled_Run compiled;
    std::vector<s64> twin;
    std::string twin_fault;
};

std::string differences(const Draw& d, const std::vector<s64>& got, const char* who) {
    std::vector<std::string> names = observation_names(d.program);
    std::ostringstream out;
    if (got.size() != d.expected.size()) {
        out << who << " gave " << got.size() << " values for " << d.expected.size() << "\n";
        return out.str();
    }
    for (size_t k = 0; k < got.size(); k++) {
        if (got[k] != d.expected[k]) out << who << ": " << names[k] << " is " << got[k] << ", expected " << d.expected[k] << "\n";
    }
    return out.str();
}

// Whether the compiled run of a program differs from its evaluation: a fault, not a refusal.
bool differs(const Program& program) {
    Evaluator e{&program};
    e.values.assign(program.vars.size(), 0);
    e.run(program.body);
    if (!e.fault.empty()) return false;
    u64 retries = 0;
    Compiled_Run r = run_compiled(program, Writer{program}.source(), Draw_Tools{}, &retries);
    if (r.fault.rfind("the compile failed", 0) == 0) return false;
    return !r.fault.empty() || r.observed != e.observed();
}

void collect_blocks(Block* b, std::vector<Block*>* out) {
    out->push_back(b);
    for (Stmt& s : *b) {
        for (Block& inner : s.blocks) collect_blocks(&inner, out);
    }
}

void collect_expressions(Expr* e, std::vector<Expr*>* out);

void collect_expressions(Place* p, std::vector<Expr*>* out) {
    if (p->kind == P_POOL || p->kind == P_PTRS || p->kind == P_NEXT || p->kind == P_NUMS || p->kind == P_POOL_NEXT ||
        p->kind == P_PTRS_ELEM) {
        collect_expressions(&p->index, out);
    }
}

void collect_expressions(Expr* e, std::vector<Expr*>* out) {
    out->push_back(e);
    if (e->constant) return;
    for (Expr& part : e->parts) collect_expressions(&part, out);
    if (e->place) collect_expressions(e->place.get(), out);
}

void collect_expressions(Cond* c, std::vector<Expr*>* out) {
    if (c->a) collect_expressions(c->a.get(), out);
    if (c->b) collect_expressions(c->b.get(), out);
    if (c->kind == 'c' || c->kind == 'v' || c->kind == 'n') collect_expressions(&c->left, out);
    if (c->kind == 'c') collect_expressions(&c->right, out);
}

void collect_expressions(Block* b, std::vector<Expr*>* out) {
    for (Stmt& s : *b) {
        if (s.kind == DECLARE || s.kind == ASSIGN || s.kind == RETURN) collect_expressions(&s.expr, out);
        if (s.kind == ASSIGN) collect_expressions(&s.place, out);
        for (Cond& c : s.conditions) collect_expressions(&c, out);
        for (Block& inner : s.blocks) collect_expressions(&inner, out);
    }
}

// The program with statements taken out, compound statements replaced by one of their
// blocks and values by one of their operands, for as long as it still differs: what is
// left shows the fault.
std::string reduced(Program program) {
    // Blocks and values are found afresh for every try: a change moves what follows it.
    auto blocks = [&]() {
        std::vector<Block*> found;
        collect_blocks(&program.body, &found);
        for (Sub& sub : program.subs) collect_blocks(&sub.body, &found);
        return found;
    };
    auto expressions = [&]() {
        std::vector<Expr*> found;
        collect_expressions(&program.body, &found);
        for (Sub& sub : program.subs) collect_expressions(&sub.body, &found);
        return found;
    };
    int tries = 0;
    const int TRIES = 2000;
    for (bool changed = true; changed && tries < TRIES;) {
        changed = false;
        for (size_t k = 0; k < blocks().size() && tries < TRIES; k++) {
            for (size_t i = blocks()[k]->size(); i-- > 0 && tries < TRIES;) {
                Block* b = blocks()[k];
                Stmt kept = (*b)[i];
                std::vector<Block> choices = {Block{}};
                choices.insert(choices.end(), kept.blocks.begin(), kept.blocks.end());
                for (const Block& choice : choices) {
                    b = blocks()[k];
                    b->erase(b->begin() + (long)i);
                    b->insert(b->begin() + (long)i, choice.begin(), choice.end());
                    tries++;
                    if (differs(program)) {
                        changed = true;
                        break;
                    }
                    b = blocks()[k];
                    b->erase(b->begin() + (long)i, b->begin() + (long)(i + choice.size()));
                    b->insert(b->begin() + (long)i, kept);
                }
                if (i > blocks()[k]->size()) break;
            }
        }
        for (size_t k = 0; k < expressions().size() && tries < TRIES; k++) {
            Expr kept = *expressions()[k];
            if (kept.constant || (kept.kind != 'b' && kept.kind != 'u' && kept.kind != 'c')) continue;
            for (const Expr& part : kept.parts) {
                if (part.constant || part.type >= INTEGER_TYPES) continue;
                Expr simpler = part;
                if (part.type != kept.type) {
                    simpler = Expr{};
                    simpler.kind = 'c';
                    simpler.type = kept.type;
                    simpler.parts.push_back(part);
                }
                *expressions()[k] = simpler;
                tries++;
                if (differs(program)) {
                    changed = true;
                    break;
                }
                *expressions()[k] = kept;
            }
        }
    }
    return Writer{program}.source();
}

// The C twins of a batch in one file, built once and run once: each prints its values on a
// line of its own. Empty when gcc and the twins' program came to their own verdict (a
// refusal or a crash is the draws' fault); else why they could not run.
std::string run_twins(std::vector<Draw>& draws, const std::string& directory, const Draw_Tools& tools) {
    std::string c = directory + "/twins.c", binary = directory + "/twins", output = directory + "/twins.out";
    {
        std::ofstream f(c);
        f << C_PRELUDE;
        for (size_t k = 0; k < draws.size(); k++) {
            C_Writer w{draws[k].program, "p" + std::to_string(k) + "_"};
            f << w.source("run" + std::to_string(k));
        }
        f << "int main(void) {\n";
        for (size_t k = 0; k < draws.size(); k++) f << "    run" << k << "();\n";
        f << "    return 0;\n}\n";
    }
    // Reals as written: no fused operations, and no rewriting of 0.0 - x as -x, which gcc
    // does where the rounding mode is taken as fixed.
    std::string build = shell_word(tools.gcc) + " -O0 -fwrapv -ffp-contract=off -frounding-math -w -o " + shell_word(binary) + " " + shell_word(c) + " > " +
                        shell_word(directory + "/gcc.out") + " 2>&1";
    int status = system(build.c_str());
    if (status != 0) {
        std::string log = read_whole_file(directory + "/gcc.out").substr(0, 4000);
        if (tool_could_not_run(status, log)) return "gcc could not run (status " + std::to_string(status) + "):\n" + log;
        for (Draw& d : draws) d.twin_fault = "gcc refused the C twins:\n" + log;
        return "";
    }
    status = system((shell_word(binary) + " > " + shell_word(output)).c_str());
    if (status != 0 && tool_could_not_run(status, "")) {
        return "the C twins' program could not run (status " + std::to_string(status) + ")";
    }
    if (status != 0) {
        for (Draw& d : draws) d.twin_fault = "the C twins did not run to their end";
    }
    std::ifstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string run;
        words >> run;
        size_t k = (size_t)strtoul(run.c_str() + 3, nullptr, 10);
        if (k >= draws.size()) continue;
        s64 v;
        while (words >> v) draws[k].twin.push_back(v);
    }
    return "";
}

struct Scratch {
    std::string path;
    Scratch() {
        path = make_test_directory("random-programs");
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// What a batch of draws came to: the report of each that differs, of each that could not be
// run (kept apart: nothing was checked), how many were run, and the tries made again.
struct Draw_Results {
    std::vector<std::string> differences;
    std::vector<std::string> not_run;
    u64 run = 0;
    u64 retries = 0;
};

// Draws, compiles and runs the programs of the seeds.
Draw_Results run_draws(const std::vector<u32>& seeds, const Draw_Tools& tools) {
    Draw_Results results;
    std::vector<Draw> draws(seeds.size());
    for (size_t k = 0; k < seeds.size(); k++) {
        Draw& d = draws[k];
        d.seed = seeds[k];
        d.program = draw_program(d.seed);
        d.source = Writer{d.program}.source();
        Evaluator e{&d.program};
        e.values.assign(d.program.vars.size(), 0);
        e.run(d.program.body);
        d.expected = e.observed();
        d.evaluator_fault = e.fault;
        running = "seed " + std::to_string(d.seed) + "\n--- program\n" + d.source;
        d.compiled = run_compiled(d.program, d.source, tools, &results.retries);
    }
    Scratch scratch;
    std::string twins_not_run;
    for (int tried = 0; tried < TOOL_TRIES; tried++) {
        if (tried) {
            results.retries++;
            wait_before_try(tried - 1);
        }
        for (Draw& d : draws) {
            d.twin.clear();
            d.twin_fault.clear();
        }
        twins_not_run = run_twins(draws, scratch.path, tools);
        if (twins_not_run.empty()) break;
    }
    for (const Draw& d : draws) {
        std::string not_run = !d.compiled.not_run.empty() ? d.compiled.not_run : twins_not_run;
        if (!not_run.empty()) {
            results.not_run.push_back("seed " + std::to_string(d.seed) + " not run: " + not_run);
            continue;
        }
        results.run++;
        std::string report = d.evaluator_fault.empty() ? "" : "the evaluation: " + d.evaluator_fault + "\n";
        if (!d.compiled.fault.empty()) report += d.compiled.fault + "\n";
        else report += differences(d, d.compiled.observed, "compiled");
        if (!d.twin_fault.empty()) report += d.twin_fault + "\n";
        else report += differences(d, d.twin, "C twin");
        if (!report.empty()) {
            std::string reduction = differs(d.program) ? "--- reduced\n" + reduced(d.program) : "";
            results.differences.push_back("seed " + std::to_string(d.seed) + "\n" + report + "--- program\n" + d.source +
                                          reduction);
        }
    }
    return results;
}

// Draws that found faults, kept: !(!x) tested as !x (2426211270, 2086749269); an explicit
// cast of a constant not cut to its type before it widened (1942173551, 3544184230; also
// 20261236 of the base's run); an unsigned value compared with "<" or "<=" to an inline
// parameter bound to 0 (3945533998, 228215, 839494966), or to a product of one
// (2824205394), refused as if 0 were written there; an inline body whose one return
// compiled, at the end of an #if block, was a constant that met a narrower variable
// (1832403774); a real constant made an f32 that kept its f64 value (1968948348,
// 1251153729), and a typed f64 constant refused a cast to f32 (162268105); a real variable
// times the constant 0.0 set to +0.0, whatever its sign or an infinity (3279091479,
// 1492495678, 736734317); a C twin whose 0.0 - x gcc made -x (3818738630). And a run of
// seeds from a fixed base.
const u32 FIXED_SEEDS[] = {1416131955u, 2426211270u, 2086749269u, 1942173551u, 3544184230u, 3945533998u,
                           228215u,     839494966u,  1832403774u, 2824205394u, 1968948348u, 1251153729u,
                           162268105u,  3279091479u, 1492495678u, 736734317u,  3818738630u};
const u32 FIXED_BASE = 20261210u;
const u32 FIXED_COUNT = 60;

std::string summary(u64 drawn, const Draw_Results& r) {
    return "draws " + std::to_string(drawn) + ": run " + std::to_string(r.run) + ", differing " +
           std::to_string(r.differences.size()) + ", not run " + std::to_string(r.not_run.size()) + " (tries again " +
           std::to_string(r.retries) + ")";
}

}  // namespace

TEST(RandomPrograms, MatchTheirEvaluationAndTheirCTwin) {
    HARNESS_REQUIRE_AVX();
    const char* forced = getenv("QUARN_TEST_SEED");
    const char* seconds = getenv("QUARN_FUZZ_SECONDS");
    if (seconds) {
        // Fresh seeds for as long as asked; every differing draw is printed and counted, and
        // every draw its tools could not run, apart.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(atoi(seconds));
        std::random_device fresh;
        Draw_Results all;
        u64 drawn = 0;
        Draw_Tools tools;
        tools.lint = true;
        while (std::chrono::steady_clock::now() < end) {
            std::vector<u32> seeds;
            for (int k = 0; k < 50; k++) seeds.push_back(fresh());
            Draw_Results batch = run_draws(seeds, tools);
            for (const std::string& f : batch.differences) std::cout << "FAILING DRAW " << f << "\n" << std::flush;
            for (const std::string& n : batch.not_run) std::cout << "NOT RUN " << n << "\n" << std::flush;
            all.differences.insert(all.differences.end(), batch.differences.begin(), batch.differences.end());
            all.not_run.insert(all.not_run.end(), batch.not_run.begin(), batch.not_run.end());
            all.run += batch.run;
            all.retries += batch.retries;
            drawn += seeds.size();
        }
        std::cout << summary(drawn, all) << "\n";
        EXPECT_EQ(all.differences.size(), 0u);
        EXPECT_GT(all.run, 0u) << "no draw could be run";
        return;
    }
    std::vector<u32> seeds;
    if (forced) {
        seeds.push_back((u32)test_seed(FIXED_BASE));
    } else {
        seeds.assign(std::begin(FIXED_SEEDS), std::end(FIXED_SEEDS));
        for (u32 k = 0; k < FIXED_COUNT; k++) seeds.push_back(FIXED_BASE + k);
    }
    Draw_Results results = run_draws(seeds, Draw_Tools{});
    for (const std::string& f : results.differences) ADD_FAILURE() << f;
    // Nothing was checked of a draw not run: these seeds must be.
    for (const std::string& n : results.not_run) ADD_FAILURE() << n;
}

// A tool that cannot start leaves its draws not run, tried again, and no difference; a tool
// that runs and refuses is a difference.
TEST(RandomPrograms, DrawsWhoseToolsCannotStartAreNotRun) {
    HARNESS_REQUIRE_AVX();
    std::string missing = make_test_directory("random-tools") + "/no such tool";
    struct Case {
        const char* title;
        Draw_Tools tools;
        size_t differing, not_run;
        u64 retries;
    };
    const Case cases[] = {
        {"gcc missing", {missing, "objdump", false}, 0, 2, TOOL_TRIES - 1},
        {"objdump missing", {"gcc", missing, true}, 0, 2, 2 * (TOOL_TRIES - 1)},
        {"gcc refusing", {"false", "objdump", false}, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Draw_Results r = run_draws({FIXED_BASE, FIXED_BASE + 1}, c.tools);
        EXPECT_EQ(r.differences.size(), c.differing);
        EXPECT_EQ(r.not_run.size(), c.not_run);
        EXPECT_EQ(r.run, 2 - c.not_run);
        EXPECT_EQ(r.retries, c.retries);
    }
}

// Random programs as the generator draws them, for random_programs_test.cpp here and in
// tests/compiler/bytecode: the integer types, the tree of a program (its statements,
// sub-programs, helpers and probes), and the generator that draws it. One file draws each
// part; random_program_text.cpp writes a program in both languages and
// random_program_evaluation.cpp evaluates it over the tree.
#pragma once

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/types.h"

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
u64 fit(u64 v, u32 size, bool is_signed);
u64 fit(u64 v, Ty t);

// Whether a value of one integer type goes into another without a cast.
bool mixes(Ty to, Ty from);

u32 size_of_magnitude(u64 m);

// One operation on two values of the operation's size and sign, as the processor does it:
// wrapping, a shift count masked to 5 bits up to 4 octets and to 6 bits for 8, rotations
// within the width. The divisor is never 0, and -1 only where it gives the negation.
u64 operate(const std::string& op, u64 a, u64 b, u32 size, bool is_signed);

bool compare(const std::string& relation, u64 a, u64 b, bool is_signed);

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
// PROBE: a probe of its own (var is its number), drawn after the rest.
enum Stmt_Kind { DECLARE, ASSIGN, IF, WHILE, FOR, LOOP_JUMP, DEFER, SWITCH, RETURN, FOREIGN_CALL, STATIC_IF, PROBE };

struct Stmt {
    Stmt_Kind kind;
    int var = -1;        // declared or switched; a while's counter, a for's index
    std::string assign = "=";  // "=" or the operator of a compound assignment
    Place place;         // assigned
    Expr expr;           // assigned, declared, returned
    s64 value = 0;       // a while's bound, a for's limit
    int limit = -1;      // a for loop's limit variable
    bool limit_is_parameter = false;  // the limit is a parameter of the sub-program, not a local set to value
    bool start_written = true;  // a for loop's start 0, else left out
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

// What a probe sees while it is evaluated: the globals, its own locals, the parameters of
// the sub-program of its own being evaluated, and its sum.
struct Probe_Env {
    std::function<u64(int)> global;  // a global's value by id, as its type holds it
    std::vector<f64> reals;          // the probe's real locals by number; an f32 as an f64
    std::vector<u64> integers;       // its other locals by number (a sub-program by its number)
    std::vector<f64> parameters;
    u64* sum = nullptr;
    u64* routine_calls = nullptr;    // the calls of the editor's routine go_down so far
};

// A statement of a probe in both languages (in the C text '@' stands for the program's
// prefix), and what it does.
struct Probe_Step {
    std::string quarn, c;
    std::function<void(Probe_Env&)> run;
};

// Code that stands on its own: declarations before the rest and statements placed in the
// entry block, which add what they see into a u64 global of the probe's own.
struct Probe {
    int number = 0;
    std::string quarn_top, c_top;
    std::vector<Probe_Step> steps;
    int reals = 0, integers = 0;  // locals
};

// A program the compiler must refuse, and what its first message must say.
struct Refusal {
    std::string source, wanted;
};

struct Program {
    bool memory = true;  // places in memory and addresses: the pool, ptrs and nums
    std::vector<Probe> probes;
    bool uses_routine = false;  // a probe holds the editor's routine go_down as a value
    std::vector<Variable> vars;  // by id; the globals first
    int globals = 0;
    std::vector<Sub> subs;
    std::vector<Helper> helpers;
    Block body;
    std::vector<int> body_locals;
    int labels = 0;
    std::vector<Refusal> refusals;  // compiled apart
};

Ty type_of(const Program& program, const Place& p);

//~ The generator (random_program_statements.cpp)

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

    int add_variable(const std::string& prefix, Ty type, bool assignable);
    Ty integer_type();
    std::vector<int> visible_of(bool (*want)(Ty));
    static bool is_integer(Ty t) { return t < INTEGER_TYPES; }
    static bool is_node(Ty t) { return t == T_NODE; }
    static bool is_node2(Ty t) { return t == T_NODE2; }

    //~ Constants

    Expr literal();
    static void settle(Expr* e);
    Expr constant_expression(int depth = 0);
    static Expr small_constant(s64 v);
    Expr cast_constant(const Expr& constant, Ty t);
    static bool fits(const Expr& e, Ty t);

    //~ Values

    Expr coerce(Expr e, Ty t);
    Expr variable(int v);
    Expr index(int count);
    Expr read(Place p);
    Ty place_type(const Place& p) { return type_of(*program, p); }
    Place memory_place();
    Expr leaf(bool calls = true);
    Expr call();
    Expr constant_argument(Ty t);
    bool may_be_constant(const Expr& e);
    Expr binary(Expr left, const std::string& op, Expr right);
    Expr divisor(const Expr& right, Ty t, const std::string& op);
    Expr expression(Ty want, int depth = 0);
    Cond condition(int depth = 0);
    std::vector<int> targets();
    Stmt assignment();
    Expr node_address();
    Stmt address_statement();
    Block block(int loops, int depth);
    Stmt declaration();
    Stmt statement(int loops, int depth);
    Block start_addresses();
};

// What the probes of signatures may draw besides signatures written out, values of them in
// locals, members and parameters, and calls through values and through one address level.
const u32 SIGNATURE_FORM_NAMED = 1;        // named by #type, with the types made from them
const u32 SIGNATURE_FORM_TWINS = 2;        // two that differ only in a default or in names
const u32 SIGNATURE_FORM_POLYMORPHIC = 4;  // $T: Type, ?F and a polymorphic struct over them
const u32 SIGNATURE_FORM_COMPARED = 8;     // their types compared in #if
const u32 SIGNATURE_FORMS_ALL = 15;

// What a draw may hold besides integer values in variables. The bytecode test's
// interpreter runs neither memory nor the probes (reals, sub-program values, enums).
struct Draw_Options {
    bool memory = true;
    bool probes = true;
    u32 signatures = SIGNATURE_FORMS_ALL;
};

Program draw_program(u32 seed, const Draw_Options& options = {});
// The program of the seed: integer statements first, then from streams of their own the
// values the compiler knows and the probes, so that the draws before stay as they were.

void collect_blocks(Block* b, std::vector<Block*>* out);
void collect_expressions(Block* b, std::vector<Expr*>* out);
// Every block, or every expression, of the tree below b, outer ones first.

//~ Values the compiler knows (random_program_constants.cpp)

void add_constant_uses(Program* program, u32 seed);

//~ Probes (random_program_reals.cpp, random_program_probes.cpp)

void add_probes(Program* program, u32 seed);
void add_later_probes(Program* program, u32 seed);
void add_alignment_record_and_group_probes(Program* program, u32 seed);  // random_program_groups.cpp
// Each from a stream of its own after the rest, so that the draws before stay as they were.

//~ Local types and nested sub-programs (random_program_local_types.cpp)

void add_local_types(Program* program, u32 seed);
// From a fifth stream: probes of records of one name in sibling scopes and of nested
// sub-programs, and a program to be refused.

//~ Signatures (random_program_signatures.cpp)

void add_signature_probes(Program* program, u32 seed, u32 forms);
// From a seventh stream: probes of two or more signatures, their values, polymorphic code
// over them and compares of their types, drawn only of the given forms.

//~ The source text and the C twin (random_program_text.cpp)

extern const char C_PRELUDE[];
// What every C twin stands on: the Node record and operations that give what the processor
// gives.

std::string c_helper(const std::string& op);
// The C helpers' name of an operator ("add" for "+").

std::string quarn_source(const Program& program);
std::string c_twin_source(const Program& program, const std::string& prefix, const std::string& run_name);
// The program's memory, sub-programs and entry block in C, its names prefixed, and a routine
// run_name that prints what the run left in observation order.

//~ The program evaluated directly (random_program_evaluation.cpp)

struct Evaluation {
    std::vector<s64> observed;  // in the order the C twin prints them
    std::string fault;          // a division by 0, a read through no address
};

Evaluation evaluate_program(const Program& program);
std::vector<std::string> observation_names(const Program& program);

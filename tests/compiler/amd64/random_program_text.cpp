// A program written as Quarn source, and as its C twin: the same program in C, every
// operation through a helper that gives what the processor gives, so that gcc at -O0
// computes what the compiled code must.
#include <stdio.h>

#include <sstream>

#include "tests/compiler/amd64/random_programs.h"

//~ The source text

namespace {

// Writes the Quarn text of a Program into out; source() emits the top-level declarations and then
// recurses through text() and write() over the statement tree.
struct Writer {
    const Program& program;
    std::ostringstream out;

    std::string name(int var) { return program.vars[var].name; }

    static std::string number(const Expr& e) {
        // A signed-class constant whose 64-bit pattern is negative is written as a minus and its
        // magnitude, taken by unsigned subtraction: the pattern of -5 gives "-5", and the lowest
        // s64 gives "-9223372036854775808".
        if (e.signed_class && (s64)e.value < 0) return "-" + std::to_string(0 - e.value);
        return std::to_string(e.value);
    }

    std::string text(const Expr& e) {
        switch (e.kind) {
            case 'k': return number(e);
            case 'v': return name(e.var);
            // Every binary operation is fully parenthesised, so the printed text keeps the tree's
            // grouping whatever the language's precedence.
            case 'b': return "(" + text(e.parts[0]) + " " + e.op + " " + text(e.parts[1]) + ")";
            case 'u': return e.op + "(" + text(e.parts[0]) + ")";
            case 'c': return std::string("cast(") + text(e.parts[0]) + ", " + TYPES[e.type].quarn + ")";
            case 'l': return text(*e.place);
            // T_NODE2 selects an element address in ptrs; any other type selects one in pool.
            case 'a': return (e.type == T_NODE2 ? "@ptrs[" : "@pool[") + text(e.parts[0]) + "]";
            case 'd': return "pool.data + " + std::to_string(e.var);
            case 'f':
            case 'h': {
                // An 'h' call with a non-empty op puts that op, then a space, before the name: op
                // "x" and var 2 give "x h2(".
                std::string t = (e.kind == 'h' ? (e.op.empty() ? "h" : e.op + " h") : "f") + std::to_string(e.var) + "(";
                for (size_t k = 0; k < e.parts.size(); k++) t += (k ? ", " : "") + text(e.parts[k]);
                return t + ")";
            }
        }
        return "?";
    }

    std::string text(const Place& p) {
        // In Quarn a field is reached with a dot even through a pointer, so every place kind below
        // uses "." where the C twin uses "->".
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
        // Operands that are themselves '&', '|', '!' or relations are parenthesised, so a mix of
        // && and || keeps the tree's shape. Only 'c', 'v' and 'n' operands stand bare.
        auto part = [&](const Cond& p) { return p.kind == 'c' || p.kind == 'v' || p.kind == 'n' ? text(p) : "(" + text(p) + ")"; };
        switch (c.kind) {
            case '&': return part(*c.a) + " && " + part(*c.b);
            case '|': return part(*c.a) + " || " + part(*c.b);
            case '!': return "!(" + text(*c.a) + ")";
            case 'v': return text(c.left);
            case 'n': return "!" + text(c.left);
        }
        // Any kind not handled above is a relation: left operand, relation text, right operand.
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
                // s.assign holds the operator without its '=': "=" prints "= ", "+" prints "+= ",
                // and "<<<" prints "<<<= ".
                out << text(s.place) << " " << (s.assign == "=" ? "" : s.assign) << "= " << text(s.expr) << ";\n";
                break;
            case DEFER:
                out << "#defer ";
                open(s.blocks[0], indent);
                out << "\n";
                break;
            case FOREIGN_CALL: out << "go_left();\n"; break;
            case PROBE: {
                const Probe& probe = program.probes[s.var];
                // The caller has already padded the first step; each later step gets its own pad,
                // because every step is printed on its own line.
                for (size_t k = 0; k < probe.steps.size(); k++) out << (k ? pad : "") << probe.steps[k].quarn << "\n";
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
                // The counter bounds the loop to s.value passes whatever the condition does. It is
                // bumped first in the body, so a continue still counts a pass, matching the C
                // twin's order.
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
                out << "for " << (s.start_written ? "0, " : "") << name(s.limit) << (s.limit_is_parameter ? " #step 1, <" : "")
                    << " -> " << name(s.var) << " ";
                open(s.blocks[0], indent);
                out << "\n";
                break;
            case SWITCH:
                // The blocks line up with cases; when has_default is set, the default block is the
                // extra last one. A case marked #no_break falls through, like the C twin's case
                // without break.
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

    // Declarations come in a fixed order: imports, the Node struct and the three arrays, probe
    // counters, helpers, sub-programs, globals, and then the #on_load body that runs the program.
    std::string source() {
        out << "$go_left: () = #import;\n";
        if (program.uses_routine) out << "$go_down: (x: s64) -> s64 = #import;\n";
        out << "$Node: #struct = { v: s64; w: s32; k: u8; next: @Node; };\n";
        out << "pool: [" << POOL << "] Node;\nptrs: [" << PTRS << "] @Node;\nnums: [" << NUMS << "] s32;\n";
        // Each probe adds its own top text and a u64 counter named r<number>_0, which the C twin
        // prints last.
        for (const Probe& probe : program.probes) out << probe.quarn_top << "r" << probe.number << "_0: u64;\n";
        for (size_t k = 0; k < program.helpers.size(); k++) {
            const Helper& h = program.helpers[k];
            out << "$h" << k << ": (";
            for (size_t p = 0; p < h.parameters.size(); p++) out << (p ? ", " : "") << name(h.parameters[p]) << ": s64";
            // The base test on the first parameter is a compile-time #if inside an inline body,
            // while the C twin tests it at run time. has_else only chooses between "else { return
            // step; }" and a plain trailing "return step;".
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
        // Globals are the first program.globals entries of vars, ids 0 through globals-1.
        for (int g = 0; g < program.globals; g++) out << name(g) << ": " << TYPES[program.vars[g].type].quarn << ";\n";
        out << "#on_load ";
        open(program.body, 0);
        out << "\n";
        return out.str();
    }
};
}  // namespace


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
static int64_t go_down_calls;
static int64_t go_down(int64_t x) { (void)x; return 4000 + ++go_down_calls; }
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

// Maps a Quarn binary or compound-assignment operator to the suffix of its prelude helper: "<<<"
// gives "rol", so s32 rotation calls q_rol_s32. An operator not in the table gives "?".
std::string c_helper(const std::string& op) {
    static const std::pair<const char*, const char*> names[] = {
        {"+", "add"}, {"-", "sub"}, {"*", "mul"}, {"&", "and"}, {"|", "or"},   {"^", "xor"},
        {"/", "div"}, {"%", "mod"}, {"<<", "shl"}, {">>", "shr"}, {"<<<", "rol"}, {">>>", "ror"}};
    for (auto& n : names) {
        if (op == n.first) return n.second;
    }
    return "?";
}

namespace {

// Writes the C twin of a Program as C text. Deferred blocks are not emitted where they are
// declared: they are copied out at each scope's end and before every return and goto that leaves
// the scope.
struct C_Writer {
    const Program& program;
    std::string prefix;  // the program's own, so that many programs share one file
    std::ostringstream out;

    // A scope being written: its deferred blocks so far, and the loop it is the body of.
    struct Frame {
        // Pointers into the program's own blocks, in the order the DEFER statements were met; the
        // program must outlive the writer.
        std::vector<const Block*> deferred;
        int loop = 0;         // the loop's label when this is a loop's body
        bool is_root = false;  // a sub-program's body
    };
    // The stack of scopes being written, innermost last; replay and loop_frame search it from the
    // top.
    std::vector<Frame> frames;
    // RETURN reads this to choose the result's C type; it stays -1 outside sub-programs.
    int result_type = -1;  // the sub-program being written: its result type

    std::string name(int var) { return prefix + program.vars[var].name; }

    // A probe's text with the program's prefix where it stands '@'.
    std::string prefixed(const std::string& text) {
        // Every '@' becomes the prefix: with prefix "p3_", "@r1_0" becomes "p3_r1_0".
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
            // A leaf fold is printed as its 64-bit pattern in hex, cast to the class's type:
            // signed -1 gives "((int64_t)0xffffffffffffffffull)".
            snprintf(text, sizeof(text), "((%s)0x%llxull)", e.signed_class ? "int64_t" : "uint64_t", (unsigned long long)e.value);
            return text;
        }
        // A folded operation is rebuilt from the same 64-bit helpers in its class (q_add_s64,
        // q_shl_u64 and so on), with both parts cast to that class. gcc then computes the fold
        // with the processor's rules.
        const char* tag = e.signed_class ? "s64" : "u64";
        const char* type = e.signed_class ? "int64_t" : "uint64_t";
        return "q_" + c_helper(e.op) + "_" + tag + "((" + type + ")" + constant(e.parts[0]) + ", (" + type + ")" +
               constant(e.parts[1]) + ")";
    }

    // The expression as a value of the type.
    std::string value(const Expr& e, Ty t) { return std::string("((") + TYPES[t].c + ")" + text(e) + ")"; }

    std::string text(const Expr& e) {
        // A constant node is written by its signed or unsigned class in 64 bits, not by e.type.
        if (e.constant) return constant(e);
        switch (e.kind) {
            case 'v': return name(e.var);
            // Both operands are first converted to the operation's type, so the helper for that
            // width gets values already in its range.
            case 'b': return "q_" + c_helper(e.op) + "_" + TYPES[e.type].tag + "(" + value(e.parts[0], e.type) + ", " +
                             value(e.parts[1], e.type) + ")";
            // An op of "-" gives negation; any other op gives bitwise not. The operand goes in
            // unconverted, and the helper's parameter type converts it.
            case 'u': return std::string("q_") + (e.op == "-" ? "neg_" : "not_") + TYPES[e.type].tag + "(" + text(e.parts[0]) + ")";
            case 'c': return value(e.parts[0], e.type);
            case 'l': return text(*e.place);
            // Quarn's @ becomes C's &, taken on a ptrs element for T_NODE2 and on a pool element
            // otherwise.
            case 'a': return e.type == T_NODE2 ? "&" + prefix + "ptrs[" + text(e.parts[0]) + "]"
                                               : "&" + prefix + "pool[" + text(e.parts[0]) + "]";
            // e.var is an element offset into pool, so this is plain pointer arithmetic: 3 gives
            // the address of pool[3].
            case 'd': return "(" + prefix + "pool + " + std::to_string(e.var) + ")";
            case 'f': {
                const Sub& sub = program.subs[e.var];
                std::string t = prefix + "f" + std::to_string(e.var) + "(";
                for (size_t k = 0; k < e.parts.size(); k++) {
                    // Each argument is converted to the declared type of the sub-program parameter
                    // it binds.
                    t += (k ? ", " : "") + value(e.parts[k], program.vars[sub.parameters[k]].type);
                }
                return t + ")";
            }
            case 'h': {
                std::string t = prefix + "h" + std::to_string(e.var) + "(";
                // Helpers take only int64_t parameters, so every argument is converted to s64.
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
        // A relation whose left side is a fold is written with both sides as folds. They compare
        // in int64_t if either is signed: unsigned 5 against signed -1 gives 5 > -1 as true.
        if (c.left.constant) {
            // Two folds compare by the class they settle to.
            bool is_signed = c.left.signed_class || c.right.signed_class;
            const char* type = is_signed ? "int64_t" : "uint64_t";
            return std::string("((") + type + ")" + constant(c.left) + " " + c.relation + " (" + type + ")" +
                   constant(c.right) + ")";
        }
        // Otherwise both sides are converted to the left side's type before comparing.
        return "(" + value(c.left, c.left.type) + " " + c.relation + " " + value(c.right, c.left.type) + ")";
    }

    // The deferred blocks of the innermost frames, last first, down to (and with) the frame
    // numbered stop.
    void replay(size_t stop, int indent) {
        // Frames are visited from the innermost down to stop, inclusive. Within each frame the
        // blocks run last-registered first, so the newest DEFER runs first.
        for (size_t f = frames.size(); f-- > stop;) {
            std::vector<const Block*> d = frames[f].deferred;  // the frames grow as a block is written
            for (size_t k = d.size(); k-- > 0;) {
                // Each deferred block gets its own braces and its own frame through block_inside,
                // so DEFERs inside a deferred block replay at that block's end.
                out << std::string(indent * 4, ' ') << "{\n";
                block_inside(*d[k], indent + 1);
                out << std::string(indent * 4, ' ') << "}\n";
            }
        }
    }

    // A block's statements and then its deferred blocks, as a scope of its own.
    void block_inside(const Block& b, int indent, int loop = 0, bool is_root = false) {
        // The new frame collects this block's DEFERs; the loop label lets loop_frame find it.
        frames.push_back(Frame{{}, loop, is_root});
        for (const Stmt& s : b) write(s, indent);
        // A block ending in an unconditional return has already replayed every frame up to the
        // root inside write_return. Anything written after that return would never run, so the
        // end-of-scope replay is skipped.
        bool ends_in_jump = !b.empty() && b.back().kind == RETURN && b.back().conditions.empty();
        if (!ends_in_jump) replay(frames.size() - 1, indent);
        frames.pop_back();
    }

    // The loop label is passed only when this block is a WHILE or FOR body.
    void open(const Block& b, int indent, int loop = 0) {
        out << "{\n";
        block_inside(b, indent + 1, loop);
        out << std::string(indent * 4, ' ') << "}";
    }

    // The frame that is the body of the loop level steps out.
    size_t loop_frame(int level) {
        // Level 0 is the innermost loop body, level 1 the next one out, and so on; frames that are
        // not loop bodies are skipped without counting. Example: for frames [root, loop 7, if,
        // loop 9] and level 1, loop 9 takes level to 0, the if is skipped, and loop 7 at index 1
        // is returned. If no frame matches, 0 is returned.
        for (size_t f = frames.size(); f-- > 0;) {
            if (frames[f].loop && level-- == 0) return f;
        }
        return 0;
    }

    void write_return(const Stmt& s, int indent) {
        std::string pad(indent * 4, ' ');
        // The result is computed into result_ before any deferred block runs. A deferred block
        // that changes a variable the expression reads therefore does not change the value
        // returned.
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
                // Locals are already declared, zeroed, at the top of the function, so a DECLARE
                // becomes a plain assignment. Integer values are converted to the variable's type;
                // other types (pointers) are assigned as written.
                out << pad << name(s.var) << " = " << (t < INTEGER_TYPES ? value(s.expr, t) : text(s.expr)) << ";\n";
            } break;
            case ASSIGN: {
                Ty t = type_of(program, s.place);
                std::string target = text(s.place);
                // Non-integer places take the value as written.
                if (t >= INTEGER_TYPES) out << pad << target << " = " << text(s.expr) << ";\n";
                else if (s.assign == "=") out << pad << target << " = " << value(s.expr, t) << ";\n";
                else {
                    // The place's address is taken once, so its index expression, which may
                    // contain calls, runs a single time. For example pool[f0(x)].v += y yields {
                    // T* at_ = &pool[f0(x)].v; *at_ = q_add_...(*at_, y); }.
                    out << pad << "{ " << TYPES[t].c << "* at_ = &" << target << "; *at_ = q_" << c_helper(s.assign) << "_"
                        << TYPES[t].tag << "(*at_, " << value(s.expr, t) << "); }\n";
                }
            } break;
            // Nothing is emitted here. The block is recorded in the current frame and written out
            // at the scope's end or before a return or loop jump that leaves it.
            case DEFER: frames.back().deferred.push_back(&s.blocks[0]); break;
            case FOREIGN_CALL: out << pad << "go_left();\n"; break;
            case PROBE:
                out << pad << "{\n";
                for (const Probe_Step& step : program.probes[s.var].steps) out << pad << "    " << prefixed(step.c) << "\n";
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
                // The goto jumps past the closing braces of every scope out to the target loop's
                // body, skipping those scopes' end-of-scope replays. So the deferred blocks of all
                // frames from the innermost through the target body are replayed here first.
                size_t target = loop_frame(s.level);
                out << pad << "if (" << text(s.conditions[0]) << ") {\n";
                replay(target, indent + 1);
                // "next_" labels the end of the loop body, so a continue still reaches the counter
                // bump or the for increment; "broken_" labels the point after the loop.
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
                // The compile-time #if of the Quarn text becomes an ordinary run-time if; both
                // must take the same branch.
                out << pad << "if (" << text(s.conditions[0]) << ") ";
                open(s.blocks[0], indent);
                if (s.has_else) {
                    out << " else ";
                    open(s.blocks[1], indent);
                }
                out << "\n";
                break;
            case WHILE:
                // The counter is zeroed every time the statement runs, matching the Quarn
                // declaration "name: s64 = 0".
                out << pad << name(s.var) << " = 0;\n"
                    << pad << "while (" << name(s.var) << " < " << s.value << " && " << text(s.conditions[0]) << ") {\n"
                    << pad << "    " << name(s.var) << " += 1;\n"
                    << pad << "    ";
                open(s.blocks[0], indent + 1, s.label);
                // next_ lies after the body's closing brace, which is where that body's
                // end-of-scope replay was written. That is why a loop jump replays its target
                // frame itself.
                out << "\n" << pad << "    next_" << s.label << ":;\n" << pad << "}\n" << pad << "broken_" << s.label << ":;\n";
                break;
            case FOR:
                // A limit that is not a parameter is set to s.value here, as the Quarn text
                // declares it.
                if (!s.limit_is_parameter) out << pad << name(s.limit) << " = " << s.value << ";\n";
                // The loop counts var from 0 up to limit, exclusive, so a limit of 0 or below runs
                // no passes.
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
                    // A #no_break case omits the break, so C falls through into the next case just
                    // as the Quarn case does.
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

    // Every local is declared up front and zeroed. The gotos written for loop jumps then never
    // cross a declaration, and DECLARE only assigns.
    void declare(const std::vector<int>& vars, int indent) {
        for (int v : vars) {
            out << std::string(indent * 4, ' ') << TYPES[program.vars[v].type].c << " " << name(v) << " = 0;\n";
        }
    }

    // The program's memory, sub-programs and entry block, and a routine that prints what
    // the run left in observation order.
    std::string source(const std::string& run_name) {
        // Every file-scope name carries the prefix, so the twins of many programs can share one C
        // file without clashes.
        out << "static struct Node " << prefix << "pool[" << POOL << "];\n";
        out << "static struct Node* " << prefix << "ptrs[" << PTRS << "];\n";
        out << "static int32_t " << prefix << "nums[" << NUMS << "];\n";
        for (int g = 0; g < program.globals; g++) out << "static " << TYPES[program.vars[g].type].c << " " << name(g) << ";\n";
        // A probe's top text may refer to its own names through '@', so it is passed through
        // prefixed before use.
        for (const Probe& probe : program.probes) {
            out << prefixed(probe.c_top) << "static uint64_t " << prefix << "r" << probe.number << "_0;\n";
        }
        for (size_t k = 0; k < program.helpers.size(); k++) {
            const Helper& h = program.helpers[k];
            out << "static int64_t " << prefix << "h" << k << "(";
            for (size_t p = 0; p < h.parameters.size(); p++) out << (p ? ", " : "") << "int64_t " << name(h.parameters[p]);
            // The C twin tests the base at run time with the same two returns. Both results are
            // converted to s64.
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
            // Set before the body so each RETURN in it knows the sub-program's result type; it is
            // reset to -1 after the last sub-program.
            result_type = sub.result;
            // Marking the body as root is what stops write_return's replay at this sub-program.
            block_inside(sub.body, 1, 0, true);
            out << "}\n";
        }
        result_type = -1;
        // The call counter restarts for each run, so that run's first go_down call returns 4001,
        // the second 4002, and so on.
        out << "static void " << run_name << "(void) {\n    go_down_calls = 0;\n";
        declare(program.body_locals, 1);
        // The entry body is not marked as root, and it has no loop label.
        block_inside(program.body, 1);
        // What the run left.
        out << "    printf(\"" << run_name << "\");\n";
        for (int g = 0; g < program.globals; g++) {
            out << "    printf(\" %lld\", (long long)" << name(g) << ");\n";
        }
        // Pool fields are printed in order. A next pointer is printed as its pool index, or -1
        // when null, so the output does not depend on where the arrays sit in memory.
        out << "    for (int n = 0; n < " << POOL << "; n++) printf(\" %lld %lld %lld %lld\", (long long)" << prefix
            << "pool[n].v, (long long)" << prefix << "pool[n].w, (long long)" << prefix << "pool[n].k, " << prefix << "pool[n].next ? (long long)("
            << prefix << "pool[n].next - " << prefix << "pool) : -1LL);\n";
        // Each ptrs element is printed the same way, as a pool index or -1.
        out << "    for (int n = 0; n < " << PTRS << "; n++) printf(\" %lld\", " << prefix << "ptrs[n] ? (long long)(" << prefix
            << "ptrs[n] - " << prefix << "pool) : -1LL);\n";
        out << "    for (int n = 0; n < " << NUMS << "; n++) printf(\" %lld\", (long long)" << prefix << "nums[n]);\n";
        for (const Probe& probe : program.probes) {
            out << "    printf(\" %lld\", (long long)" << prefix << "r" << probe.number << "_0);\n";
        }
        out << "    printf(\"\\n\");\n}\n";
        return out.str();
    }
};
}  // namespace

// Returns the whole Quarn program text for the given Program.
std::string quarn_source(const Program& program) { return Writer{program}.source(); }

// The prefix keeps this program's C names apart from other programs' in the same file. run_name
// names the routine that runs the body and prints what it left, and starts its output line.
std::string c_twin_source(const Program& program, const std::string& prefix, const std::string& run_name) {
    C_Writer w{program, prefix};
    return w.source(run_name);
}

// Probes of the sixth stream: array literals at the alignment #align gives, built at run time
// and constant, in a sub-program that calls itself to several depths; constant structs and
// arrays that an inline body makes from its parameter, their members and elements read as
// divisors and as unsigned compare operands behind tests; and conditions with negated and
// bracketed groups at any depth whose calls count, with reads through an address that may be
// null guarded by the group, beside the same groups stored and passed, where both sides run.
#include <algorithm>

#include "tests/compiler/amd64/random_program_probes.h"

namespace {

using Operand = Probe_Drawer::Int_Operand;

std::string cast_text(const std::string& c_type, const std::string& c) { return "((" + c_type + ")(" + c + "))"; }

//~ Literals at an alignment

struct Aligned {
    Ty type;
    u32 align;
    int count;
    int capacity;     // a fixed-size array's, else 0
    bool constant;    // $A := T.[...]
    std::vector<int> elements;  // -1 the depth, -2 - j the seed + j, else a literal index
    std::vector<s64> literals;
    int read;         // the element read back
};

// An element's text in both languages, and its value for the depth and the seed.
std::string element_quarn(const Aligned& a, int k) {
    int e = a.elements[k];
    if (e >= 0) return std::to_string(a.literals[e]);
    std::string v = e == -1 ? "n" : "s + " + std::to_string(-2 - e);
    return "cast(" + v + ", " + TYPES[a.type].quarn + ")";
}

std::string element_c(const Aligned& a, int k) {
    int e = a.elements[k];
    if (e >= 0) return std::to_string(a.literals[e]) + "ll";
    std::string v = e == -1 ? "n" : "q_add_s64(s, " + std::to_string(-2 - e) + ")";
    return cast_text(TYPES[a.type].c, v);
}

u64 element_value(const Aligned& a, int k, u64 n, u64 s) {
    int e = a.elements[k];
    if (e >= 0) return fit((u64)a.literals[e], a.type);
    return fit(e == -1 ? n : s + (u64)(-2 - e), a.type);
}

// A literal's draw; one of global data holds constants only.
Aligned draw_aligned(Generator* g, bool may_be_constant, bool literals_only = false) {
    static const u32 alignments[] = {16, 32, 64, 16, 32, 64, 2, 4, 8, 128};
    Aligned a;
    a.type = (Ty)g->draw(INTEGER_TYPES);
    a.align = alignments[g->draw(10)];
    a.count = 1 + (int)g->draw(4);
    a.constant = may_be_constant && g->chance(3);
    a.capacity = !a.constant && g->chance(4) ? a.count + (int)g->draw(3) : 0;
    for (int k = 0; k < a.count; k++) {
        if (a.constant || literals_only || g->draw(2)) {
            s64 v = (s64)g->draw(100);
            if (TYPES[a.type].is_signed && g->draw(2)) v = -v;
            a.elements.push_back((int)a.literals.size());
            a.literals.push_back(v);
        } else {
            a.elements.push_back(g->chance(3) ? -1 : -2 - (int)g->draw(5));
        }
    }
    a.read = (int)g->draw((u32)a.count);
    return a;
}

// The declaration of literal k in both languages, and the s64 it adds to m: the offset of its
// elements from the alignment, weighted, and the element read back.
void declare_aligned(const Aligned& a, const std::string& name, std::string* quarn, std::string* c, std::string* add_quarn,
                     std::string* add_c) {
    const char* ty = TYPES[a.type].quarn;
    std::string elements, c_elements;
    for (int k = 0; k < a.count; k++) {
        elements += (k ? ", " : "") + element_quarn(a, k);
        c_elements += (k ? ", " : "") + element_c(a, k);
    }
    std::string align = "#align(" + std::to_string(a.align) + ") ";
    // C cannot ask for less than the type's own alignment, which is a multiple of a smaller one.
    std::string c_align = std::to_string(std::max(a.align, TYPES[a.type].size));
    if (a.constant) {
        *quarn = "$" + name + " := " + ty + ".[" + align + elements + "];";
        *c = "static const _Alignas(" + c_align + ") " + TYPES[a.type].c + " " + name + "[] = { " + c_elements + " };";
    } else {
        std::string array = a.capacity ? "[" + std::to_string(a.capacity) + "] " : "[] ";
        *quarn = name + ": " + array + ty + " = .[" + align + elements + "];";
        int size = a.capacity ? a.capacity : a.count;
        *c = "_Alignas(" + c_align + ") " + TYPES[a.type].c + " " + name + "[" + std::to_string(size) + "] = { " +
             c_elements + " };";
    }
    std::string mask = std::to_string(a.align - 1), at = std::to_string(a.read);
    *add_quarn = "m += (cast(" + name + ".data, s64) & " + mask + ") * 1000003 + cast(" + name + "[" + at + "], s64);";
    *add_c = "m = q_add_s64(m, q_add_s64(q_mul_s64((int64_t)((uintptr_t)" + name + " & " + mask + "u), 1000003), (int64_t)" + name +
             "[" + at + "]));";
}

// A sub-program that builds literals at alignments, and calls itself to a depth before or
// after them, with a frame padded by a few octets; an inline body that builds one of its own,
// expanded in it and in the entry block; and a literal of global data.
void draw_aligned_literals(Probe_Drawer& d) {
    Generator* g = d.g;
    std::string al = d.name("al", 0), ai = d.name("ai", 0), sum = d.name("r", 0), ga = d.name("ga", 0);
    std::vector<Aligned> literals;
    for (u32 k = 1 + g->draw(3); k > 0; k--) literals.push_back(draw_aligned(g, true));
    Aligned inner = draw_aligned(g, false);
    Aligned global = draw_aligned(g, false, true);
    bool recurse_first = g->draw(2), with_inner = g->draw(2), inner_inline = g->draw(3) != 0;
    u32 pad = g->draw(10);

    // The inline body (or a sub-program called), with its own literal.
    {
        std::string q, c, add_q, add_c;
        declare_aligned(inner, "b", &q, &c, &add_q, &add_c);
        d.probe.quarn_top += "$" + ai + ": (n: s64, s: s64) -> s64 = " + (inner_inline ? "#inline " : "") + "{ m: s64 = 0; " + q +
                             " " + add_q + " return m; };\n";
        d.probe.c_top += "static int64_t @" + ai + "(int64_t n, int64_t s) { int64_t m = 0; " + c + " " + add_c + " return m; }\n";
    }
    // The recursive one.
    std::string body_q = "m: s64 = 0; ", body_c = "int64_t m = 0; ";
    if (pad) {
        body_q += "pad: [" + std::to_string(pad) + "] u8; pad[0] = cast(s, u8); ";
        body_c += "uint8_t pad[" + std::to_string(pad) + "] = {0}; pad[0] = (uint8_t)s; (void)pad; ";
    }
    std::string recurse_q = "if n > 0 { m += " + al + "(n - 1, s + 1); } ";
    std::string recurse_c = "if (n > 0) m = q_add_s64(m, @" + al + "(n - 1, q_add_s64(s, 1))); ";
    if (recurse_first) {
        body_q += recurse_q;
        body_c += recurse_c;
    }
    for (size_t k = 0; k < literals.size(); k++) {
        std::string q, c, add_q, add_c;
        declare_aligned(literals[k], "a" + std::to_string(k), &q, &c, &add_q, &add_c);
        body_q += q + " " + add_q + " ";
        body_c += c + " " + add_c + " ";
    }
    if (with_inner) {
        body_q += "m += " + ai + "(n, s); ";
        body_c += "m = q_add_s64(m, @" + ai + "(n, s)); ";
    }
    if (!recurse_first) {
        body_q += recurse_q;
        body_c += recurse_c;
    }
    d.probe.quarn_top += "$" + al + ": (n: s64, s: s64) -> s64 = { " + body_q + "return m; };\n";
    d.probe.c_top += "static int64_t @" + al + "(int64_t n, int64_t s) { " + body_c + "return m; }\n";
    {
        int size = global.capacity ? global.capacity : global.count;
        std::string elements, c_elements;
        for (int k = 0; k < global.count; k++) {
            elements += (k ? ", " : "") + element_quarn(global, k);
            c_elements += (k ? ", " : "") + element_c(global, k);
        }
        d.probe.quarn_top += ga + ": [" + std::to_string(size) + "] " + TYPES[global.type].quarn + " = .[#align(" +
                             std::to_string(global.align) + ") " + elements + "];\n";
        d.probe.c_top += "static _Alignas(" + std::to_string(std::max(global.align, TYPES[global.type].size)) + ") " +
                         TYPES[global.type].c + " @" + ga + "[" + std::to_string(size) + "] = { " + c_elements + " };\n";
    }

    struct Run {
        std::vector<Aligned> literals;
        Aligned inner;
        bool with_inner;
        u64 inner_value(u64 n, u64 s) const { return element_value(inner, inner.read, n, s); }
        u64 al(u64 n, u64 s) const {
            u64 m = 0;
            for (const Aligned& a : literals) m += element_value(a, a.read, n, s);
            if (with_inner) m += inner_value(n, s);
            if ((s64)n > 0) m += al(n - 1, s + 1);
            return m;
        }
    };
    auto run = std::make_shared<Run>(Run{literals, inner, with_inner});
    for (u32 k = 1 + g->draw(3); k > 0; k--) {
        u32 choice = g->draw(4);
        u32 shift = g->draw(8);
        std::string s_add = " << " + std::to_string(shift);
        if (choice < 2) {
            s64 depth = g->draw(2) ? (s64)g->draw(4) : (s64)g->draw(12);
            Operand seed = d.integer_operand(T_S64, false);
            d.step(sum + " += cast(" + al + "(" + std::to_string(depth) + ", " + seed.quarn + "), u64)" + s_add + ";",
                   "@" + sum + " += (uint64_t)@" + al + "(" + std::to_string(depth) + "ll, " + seed.c + ")" + s_add + ";",
                   [run, depth, seed, shift](Probe_Env& env) { *env.sum += run->al((u64)depth, seed.value(env)) << shift; });
        } else if (choice == 2) {
            Operand depth = d.integer_operand(T_S64, true), seed = d.integer_operand(T_S64, false);
            d.step(sum + " += cast(" + ai + "(" + depth.quarn + ", " + seed.quarn + "), u64)" + s_add + ";",
                   "@" + sum + " += (uint64_t)@" + ai + "(" + depth.c + ", " + seed.c + ")" + s_add + ";",
                   [run, depth, seed, shift](Probe_Env& env) {
                       *env.sum += run->inner_value(depth.value(env), seed.value(env)) << shift;
                   });
        } else {
            std::string mask = std::to_string(global.align - 1), at = std::to_string(global.read);
            u64 v = element_value(global, global.read, 0, 0);
            d.step(sum + " += cast((cast(" + ga + ".data, s64) & " + mask + ") * 1000003 + cast(" + ga + "[" + at + "], s64), u64)" +
                       s_add + ";",
                   "@" + sum + " += (uint64_t)q_add_s64(q_mul_s64((int64_t)((uintptr_t)@" + ga + " & " + mask +
                       "u), 1000003), (int64_t)@" + ga + "[" + at + "])" + s_add + ";",
                   [v, shift](Probe_Env& env) { *env.sum += v << shift; });
        }
    }
}

//~ Constant records made from an inline parameter

// How a body makes a constant record from its parameter n and reads n back: the
// declarations, and the text of the member or element read.
struct Record_Shape {
    std::string declarations, read;
};

Record_Shape record_shape(Generator* g, const std::string& pair, const std::string& ty, const std::string& stem) {
    std::string P = stem + "P", A = stem + "A";
    Record_Shape r;
    switch (g->draw(6)) {
        case 0: r = {"$" + P + " := " + pair + ".{n, 1}; ", P + ".a"}; break;
        case 1: r = {"$" + P + " := " + pair + ".{1, n}; ", P + ".b"}; break;
        case 2: r = {"$" + P + ": " + pair + " = .{b = 1, a = n}; ", P + ".a"}; break;
        case 3: r = {"$" + A + " := " + ty + ".[n, 1]; ", A + "[0]"}; break;
        case 4: r = {"$" + A + " := " + ty + ".[1, 2, n]; ", A + "[2]"}; break;
        default: r = {"$" + A + " := " + pair + ".[.{2, 3}, .{n, 1}]; ", A + "[1].a"}; break;
    }
    if (g->chance(3)) {
        r.declarations += "$" + stem + "K := " + r.read + "; ";
        r.read = stem + "K";
    }
    return r;
}

// Divisions in inline bodies by a member or element of a constant record made from the
// divisor parameter, behind a test of it or in a branch a flag keeps from running, with calls
// that bind it to 0 and to others; and unsigned values compared with < and <= to one.
void draw_constant_records(Probe_Drawer& d) {
    Generator* g = d.g;
    Ty t = g->integer_type();
    static const Ty unsigned_types[] = {T_U8, T_U16, T_U32, T_U64};
    Ty u = unsigned_types[g->draw(4)];
    const char* ty = TYPES[t].quarn;
    std::string cty = TYPES[t].c;
    std::string pair = d.name("Pr", 0), upair = d.name("Pu", 0), cd = d.name("cd", 0), cz = d.name("cz", 0), cu = d.name("cu", 0);
    std::string sum = d.name("r", 0);
    std::string op = g->draw(2) ? "/" : "%";
    s64 sentinel = TYPES[t].is_signed ? -1 - (s64)g->draw(5) : 200 + (s64)g->draw(5);
    d.probe.quarn_top += "$" + pair + ": #struct = { a: " + ty + "; b: " + ty + "; };\n";
    d.probe.quarn_top += "$" + upair + ": #struct = { a: " + TYPES[u].quarn + "; b: " + TYPES[u].quarn + "; };\n";
    Record_Shape guard = record_shape(g, pair, ty, "");
    std::string test;
    switch (g->draw(3)) {
        case 0: test = "if " + guard.read + " == 0 { return " + std::to_string(sentinel) + "; } return a " + op + " " + guard.read + ";"; break;
        case 1: test = "if " + guard.read + " != 0 { return a " + op + " " + guard.read + "; } return " + std::to_string(sentinel) + ";"; break;
        default: test = "if !(" + guard.read + " != 0) { return " + std::to_string(sentinel) + "; } return a " + op + " " + guard.read + ";"; break;
    }
    d.probe.quarn_top += "$" + cd + ": (a: " + ty + ", n: " + ty + ") -> " + ty + " = #inline { " + guard.declarations + test + " };\n";
    Record_Shape flagged = record_shape(g, pair, ty, "");
    d.probe.quarn_top += "$" + cz + ": (#copy a: " + ty + ", n: " + ty + ", go: b8) -> " + ty + " = #inline { " +
                         flagged.declarations + "if go { a " + op + "= " + flagged.read + "; } return a; };\n";
    Record_Shape bound = record_shape(g, upair, TYPES[u].quarn, "");
    bool flipped = g->draw(2);
    std::string below = flipped ? bound.read + " > v" : "v < " + bound.read;
    std::string at_most = flipped ? bound.read + " >= v" : "v <= " + bound.read;
    d.probe.quarn_top += "$" + cu + ": (v: " + std::string(TYPES[u].quarn) + ", n: " + TYPES[u].quarn + ") -> s64 = #inline { " +
                         bound.declarations + "if " + below + " { return 1; } if " + at_most + " { return 2; } return 3; };\n";
    std::string q_op = "q_" + c_helper(op) + "_" + TYPES[t].tag;
    d.probe.c_top += "static " + cty + " @" + cd + "(" + cty + " a, " + cty + " n) { if (n == 0) return (" + cty + ")" +
                     std::to_string(sentinel) + "ll; return " + q_op + "(a, n); }\n";
    d.probe.c_top += "static " + cty + " @" + cz + "(" + cty + " a, " + cty + " n, int go) { if (go) a = " + q_op + "(a, n); return a; }\n";
    std::string cu_ty = TYPES[u].c;
    d.probe.c_top += "static int64_t @" + cu + "(" + cu_ty + " v, " + cu_ty + " n) { if (v < n) return 1; if (v <= n) return 2; return 3; }\n";
    std::string go = d.name("go", 0), on = d.name("on", 0);
    d.step(go + ": b8 = 0; " + on + ": b8 = 1;", "int " + go + " = 0, " + on + " = 1;", [](Probe_Env&) {});
    u64 sentinel_bits = fit((u64)sentinel, t);
    for (u32 n = 2 + g->draw(5); n > 0; n--) {
        u32 choice = g->draw(3);
        u32 shift = g->draw(20);
        std::string s_add = " << " + std::to_string(shift);
        bool zero = g->draw(2);
        if (choice == 2) {
            Operand v = d.integer_operand(u, g->draw(2));
            Operand bound_n = d.int_literal(zero ? 0 : (s64)g->draw(8), u);
            d.step(sum + " += cast(" + cu + "(" + v.quarn + ", " + bound_n.quarn + "), u64)" + s_add + ";",
                   "@" + sum + " += (uint64_t)@" + cu + "(" + v.c + ", " + bound_n.c + ")" + s_add + ";",
                   [v, bound_n, u, shift](Probe_Env& env) {
                       u64 a = fit(v.value(env), u), b = fit(bound_n.value(env), u);
                       *env.sum += (u64)(a < b ? 1 : a <= b ? 2 : 3) << shift;
                   });
            continue;
        }
        Operand a = d.integer_operand(t, false);
        Operand divisor = d.int_literal(zero ? 0 : 1 + (s64)g->draw(7), t);
        if (!zero && TYPES[t].is_signed && g->chance(3)) divisor = d.int_literal(-2 - (s64)g->draw(3), t);
        std::string call, c_call;
        std::function<u64(const Probe_Env&)> value;
        if (choice == 0) {
            call = cd + "(" + a.quarn + ", " + divisor.quarn + ")";
            c_call = "@" + cd + "(" + a.c + ", " + divisor.c + ")";
            value = Probe_Drawer::guarded_quotient(a, divisor, t, op, sentinel_bits);
        } else {
            std::string flag = zero ? go : on;
            call = cz + "(" + a.quarn + ", " + divisor.quarn + ", " + flag + ")";
            c_call = "@" + cz + "(" + a.c + ", " + divisor.c + ", " + flag + ")";
            value = Probe_Drawer::flagged_quotient(a, divisor, t, op, zero);
        }
        d.step(sum + " += cast(" + call + ", u64)" + s_add + ";", "@" + sum + " += (uint64_t)(int64_t)" + c_call + s_add + ";",
               [value, t, shift](Probe_Env& env) { *env.sum += fit(value(env), t) << shift; });
    }
}

//~ Groups in conditions

// A part of a condition: its text in both languages, whether it may stand in a value (a
// boolean), and its truth, which runs what it calls.
struct Leaf {
    std::string quarn, c;
    bool boolean = true;
    std::function<bool(Probe_Env&)> test;
};

struct Group {
    // 'l' a leaf, '&' and '|' two joined, '!' a negated group, '(' a bracketed one
    char kind = 'l';
    Leaf leaf;
    std::shared_ptr<Group> a, b;
};

using Group_Ptr = std::shared_ptr<Group>;

Group_Ptr make_leaf(Leaf leaf) {
    auto g = std::make_shared<Group>();
    g->leaf = std::move(leaf);
    return g;
}

Group_Ptr make_group(char kind, Group_Ptr a, Group_Ptr b = nullptr) {
    auto g = std::make_shared<Group>();
    g->kind = kind;
    g->a = std::move(a);
    g->b = std::move(b);
    return g;
}

bool is_joined(const Group& g) { return g.kind == '&' || g.kind == '|'; }

// Written as a condition: && and || of one priority in Quarn, so every operand that is itself
// joined is bracketed (a left one of the same operator reads the same without).
std::string quarn_text(const Group& g) {
    switch (g.kind) {
        case '!': return "!(" + quarn_text(*g.a) + ")";
        case '(': return "(" + quarn_text(*g.a) + ")";
        case '&':
        case '|': {
            std::string op = g.kind == '&' ? " && " : " || ";
            std::string left = quarn_text(*g.a), right = quarn_text(*g.b);
            if (is_joined(*g.a) && g.a->kind != g.kind) left = "(" + left + ")";
            if (is_joined(*g.b)) right = "(" + right + ")";
            return left + op + right;
        }
    }
    return g.leaf.quarn;
}

// The C twin: as a condition with && and ||, as a value with & and | on values of 0 and 1,
// which compute both sides as the compiled code does there.
std::string c_text(const Group& g, bool value) {
    switch (g.kind) {
        case '!': return "!(" + c_text(*g.a, value) + ")";
        case '(': return "(" + c_text(*g.a, value) + ")";
        case '&':
        case '|': {
            std::string op = value ? (g.kind == '&' ? " & " : " | ") : (g.kind == '&' ? " && " : " || ");
            return "(" + c_text(*g.a, value) + op + c_text(*g.b, value) + ")";
        }
    }
    return value ? "(" + g.leaf.c + " != 0)" : "(" + g.leaf.c + ")";
}

bool holds(const Group& g, Probe_Env& env, bool value) {
    switch (g.kind) {
        case '!': return !holds(*g.a, env, value);
        case '(': return holds(*g.a, env, value);
        case '&':
        case '|': {
            bool left = holds(*g.a, env, value);
            if (!value && left == (g.kind == '|')) return left;
            bool right = holds(*g.b, env, value);
            return g.kind == '&' ? left && right : left || right;
        }
    }
    return g.leaf.test(env);
}

struct Group_Drawer {
    Probe_Drawer& d;
    std::string pk, pb;
    int addresses = 0;      // locals that hold an address or null
    int first_address = 0;  // their slots in env.integers; the array's two elements after them
    int array_slot = 0;

    u64 weight() { return 1ull << d.g->draw(62); }

    // A value of s64 from a global or a literal, sometimes made a constant the compiler knows.
    Operand operand() {
        if (d.g->chance(5)) return d.int_literal((s64)d.g->draw(9) - 2, T_S64);
        return d.integer_operand(T_S64, d.g->draw(2));
    }

    std::string relation() {
        static const char* relations[] = {"<", "<=", ">", ">=", "==", "!="};
        return relations[d.g->draw(6)];
    }

    // A part that counts its calls, or compares without any.
    Leaf leaf(bool value) {
        Generator* g = d.g;
        u32 choice = g->draw(value ? 3 : 5);
        Operand x = operand();
        std::string rel = relation();
        s64 against = (s64)g->draw(8) - 2;
        std::string against_text = std::to_string(against);
        if (choice == 0) {
            // A call compared: pk adds its weight to the sum and gives its first argument.
            u64 w = weight();
            std::string call = pk + "(" + x.quarn + ", " + std::to_string(w) + ")";
            std::string c_call = "@" + pk + "(" + x.c + ", " + std::to_string(w) + "ull)";
            return {call + " " + rel + " " + against_text, c_call + " " + rel + " " + against_text + "ll", true,
                    [x, w, rel, against](Probe_Env& env) {
                        *env.sum += w;
                        return compare(rel, x.value(env), (u64)against, true);
                    }};
        }
        if (choice == 1) {
            // A call of b8, maybe negated.
            u64 w = weight();
            bool negated = g->draw(2);
            std::string call = pb + "(" + x.quarn + " " + rel + " " + against_text + ", " + std::to_string(w) + ")";
            std::string c_call = "@" + pb + "(" + x.c + " " + rel + " " + against_text + "ll, " + std::to_string(w) + "ull)";
            return {(negated ? "!" : "") + call, (negated ? "!" : "") + c_call, true, [x, w, rel, against, negated](Probe_Env& env) {
                        *env.sum += w;
                        return compare(rel, x.value(env), (u64)against, true) != negated;
                    }};
        }
        if (choice == 2) {
            return {x.quarn + " " + rel + " " + against_text, x.c + " " + rel + " " + against_text + "ll", true,
                    [x, rel, against](Probe_Env& env) { return compare(rel, x.value(env), (u64)against, true); }};
        }
        // A call's s64 tested against 0, maybe negated: in conditions only.
        u64 w = weight();
        bool negated = choice == 4;
        std::string call = pk + "(" + x.quarn + ", " + std::to_string(w) + ")";
        std::string c_call = "@" + pk + "(" + x.c + ", " + std::to_string(w) + "ull)";
        return {(negated ? "!" : "") + call, (negated ? "!" : "") + c_call, false, [x, w, negated](Probe_Env& env) {
                    *env.sum += w;
                    return (x.value(env) != 0) != negated;
                }};
    }

    // p && p[0] == c, or !p || p[0] == c: the read only where p holds an address.
    Group_Ptr guarded() {
        Generator* g = d.g;
        int k = (int)g->draw((u32)addresses);
        std::string p = d.name("p", k);
        int slot = first_address + k, elements = array_slot;
        std::string rel = relation();
        s64 against = (s64)g->draw(8) - 2;
        Leaf read{p + "[0] " + rel + " " + std::to_string(against), p + "[0] " + rel + " " + std::to_string(against) + "ll", false,
                  [slot, elements, rel, against](Probe_Env& env) {
                      u64 at = env.integers[slot];
                      // Never read through null: the group guards it (a fault shows elsewhere).
                      u64 v = at ? env.integers[elements + at - 1] : 0xdeadull;
                      return compare(rel, v, (u64)against, true);
                  }};
        if (g->draw(2)) {
            Leaf test{p, p, false, [slot](Probe_Env& env) { return env.integers[slot] != 0; }};
            return make_group('&', make_leaf(test), make_leaf(read));
        }
        Leaf test{"!" + p, "!" + p, false, [slot](Probe_Env& env) { return env.integers[slot] == 0; }};
        return make_group('|', make_leaf(test), make_leaf(read));
    }

    Group_Ptr group(int depth, bool value) {
        Generator* g = d.g;
        if (!value && addresses && g->chance(5)) {
            Group_Ptr guard = guarded();
            return g->draw(2) ? make_group(g->draw(3) ? '!' : '(', guard) : guard;
        }
        if (depth >= 3 || g->chance(depth ? 3 : 6)) {
            Group_Ptr l = make_leaf(leaf(value));
            if (g->chance(5)) return make_group(g->draw(2) ? '!' : '(', l);
            return l;
        }
        u32 choice = g->draw(7);
        if (choice == 0) return make_group('!', group(depth + 1, value));
        if (choice == 1) return make_group('(', group(depth + 1, value));
        return make_group(choice < 4 ? '&' : '|', group(depth + 1, value), group(depth + 1, value));
    }
};

// Sub-programs that count their calls in the sum; addresses that may be null; then if chains,
// while loops, values stored and arguments whose conditions mix && and ||, negated and
// bracketed groups at any depth, counting calls and guarded reads.
void draw_groups(Probe_Drawer& d) {
    Generator* g = d.g;
    Group_Drawer gd{d};
    gd.pk = d.name("pk", 0);
    gd.pb = d.name("pb", 0);
    std::string pv = d.name("pv", 0), sum = d.name("r", 0);
    auto maybe_inline = [&]() { return g->draw(3) ? std::string() : std::string("#inline "); };
    d.probe.quarn_top += "$" + gd.pk + ": (x: s64, w: u64) -> s64 = " + maybe_inline() + "{ " + sum + " += w; return x; };\n";
    d.probe.quarn_top += "$" + gd.pb + ": (v: b8, w: u64) -> b8 = " + maybe_inline() + "{ " + sum + " += w; return v; };\n";
    d.probe.quarn_top += "$" + pv + ": (v: b8, w: u64) -> u64 = " + maybe_inline() + "{ if v { return w; } return 0; };\n";
    // The sum is declared after the probe's own text: a tentative definition before it.
    d.probe.c_top += "static uint64_t @" + sum + ";\n";
    d.probe.c_top += "static int64_t @" + gd.pk + "(int64_t x, uint64_t w) { @" + sum + " += w; return x; }\n";
    d.probe.c_top += "static int @" + gd.pb + "(int v, uint64_t w) { @" + sum + " += w; return v != 0; }\n";
    d.probe.c_top += "static uint64_t @" + pv + "(int v, uint64_t w) { if (v) return w; return 0; }\n";

    // Two elements and the addresses, null or one of them by a global's bit.
    gd.addresses = (int)g->draw(3);
    gd.first_address = d.probe.integers;
    d.probe.integers += gd.addresses;
    gd.array_slot = d.probe.integers;
    d.probe.integers += 2;
    if (gd.addresses) {
        std::string ar = d.name("ar", 0);
        Operand e0 = d.integer_operand(T_S64, true), e1 = d.integer_operand(T_S64, true);
        int elements = gd.array_slot;
        d.step(ar + ": [2] s64; " + ar + "[0] = " + e0.quarn + "; " + ar + "[1] = " + e1.quarn + ";",
               "int64_t " + ar + "[2]; " + ar + "[0] = " + e0.c + "; " + ar + "[1] = " + e1.c + ";",
               [elements, e0, e1](Probe_Env& env) {
                   env.integers[elements] = e0.value(env);
                   env.integers[elements + 1] = e1.value(env);
               });
        for (int k = 0; k < gd.addresses; k++) {
            std::string p = d.name("p", k);
            int slot = gd.first_address + k;
            u64 at = g->draw(2);
            u32 how = g->draw(3);
            std::string set_q = p + ": @s64;", set_c = "int64_t* " + p + " = 0;";
            if (how == 0) {
                d.step(set_q, set_c, [slot](Probe_Env& env) { env.integers[slot] = 0; });
                continue;
            }
            int v = (int)g->draw((u32)g->program->globals);
            std::string global = g->program->vars[v].name;
            u64 bit = how == 1 ? 1 : 2;
            d.step(set_q + " if (cast(" + global + ", s64) & " + std::to_string(bit) + ") != 0 { " + p + " = @" + ar + "[" +
                       std::to_string(at) + "]; }",
                   set_c + " if (((int64_t)@" + global + " & " + std::to_string(bit) + ") != 0) " + p + " = &" + ar + "[" +
                       std::to_string(at) + "];",
                   [slot, v, bit, at](Probe_Env& env) { env.integers[slot] = (fit(env.global(v), T_S64) & bit) ? at + 1 : 0; });
        }
    }

    for (u32 n = 2 + g->draw(4); n > 0; n--) {
        u32 choice = g->draw(6);
        if (choice < 2) {
            // An if chain, its links and else adding weights of their own.
            std::vector<Group_Ptr> links;
            std::vector<u64> weights;
            for (u32 k = 1 + g->draw(3); k > 0; k--) {
                links.push_back(gd.group(0, false));
                weights.push_back(gd.weight());
            }
            bool has_else = g->draw(2);
            u64 else_weight = gd.weight();
            std::string q, c;
            for (size_t k = 0; k < links.size(); k++) {
                q += (k ? " else if " : "if ") + quarn_text(*links[k]) + " { " + sum + " += " + std::to_string(weights[k]) + "; }";
                c += (k ? " else if (" : "if (") + c_text(*links[k], false) + ") @" + sum + " += " + std::to_string(weights[k]) + "ull;";
            }
            if (has_else) {
                q += " else { " + sum + " += " + std::to_string(else_weight) + "; }";
                c += " else @" + sum + " += " + std::to_string(else_weight) + "ull;";
            }
            d.step(q, c, [links, weights, has_else, else_weight](Probe_Env& env) {
                for (size_t k = 0; k < links.size(); k++) {
                    if (holds(*links[k], env, false)) {
                        *env.sum += weights[k];
                        return;
                    }
                }
                if (has_else) *env.sum += else_weight;
            });
        } else if (choice == 2) {
            // A while loop: the condition bracketed before a count, or alone with a break.
            Group_Ptr condition = gd.group(0, false);
            u64 w = gd.weight();
            s64 rounds = 1 + (s64)g->draw(3);
            std::string wc = d.name("wc", d.probe.integers++);
            bool counted = g->draw(2);
            std::string q, c;
            if (counted) {
                q = wc + ": s64 = 0; while (" + quarn_text(*condition) + ") && " + wc + " < " + std::to_string(rounds) + " { " + wc +
                    " += 1; " + sum + " += " + std::to_string(w) + "; }";
                c = "int64_t " + wc + " = 0; while ((" + c_text(*condition, false) + ") && " + wc + " < " + std::to_string(rounds) +
                    ") { " + wc + " += 1; @" + sum + " += " + std::to_string(w) + "ull; }";
            } else {
                q = wc + ": s64 = 0; while " + quarn_text(*condition) + " { " + wc + " += 1; " + sum + " += " + std::to_string(w) +
                    "; if " + wc + " >= " + std::to_string(rounds) + " { break; } }";
                c = "int64_t " + wc + " = 0; while (" + c_text(*condition, false) + ") { " + wc + " += 1; @" + sum + " += " +
                    std::to_string(w) + "ull; if (" + wc + " >= " + std::to_string(rounds) + ") break; }";
            }
            d.step(q, c, [condition, w, rounds, counted](Probe_Env& env) {
                for (s64 wc = 0;;) {
                    if (counted) {
                        if (!holds(*condition, env, false) || !(wc < rounds)) break;
                    } else if (!holds(*condition, env, false)) {
                        break;
                    }
                    wc += 1;
                    *env.sum += w;
                    if (!counted && wc >= rounds) break;
                }
            });
        } else if (choice == 3 || choice == 4) {
            // Stored: both sides computed.
            Group_Ptr value = gd.group(0, true);
            u32 shift = g->draw(62);
            std::string t = d.name("t", d.probe.integers++);
            d.step(t + ": b8 = " + quarn_text(*value) + "; " + sum + " += cast(" + t + ", u64) << " + std::to_string(shift) + ";",
                   "int " + t + " = " + c_text(*value, true) + "; @" + sum + " += (uint64_t)" + t + " << " + std::to_string(shift) + ";",
                   [value, shift](Probe_Env& env) { *env.sum += (u64)holds(*value, env, true) << shift; });
        } else {
            // Passed: both sides computed.
            Group_Ptr value = gd.group(0, true);
            u64 w = gd.weight();
            std::string t = d.name("t", d.probe.integers++);
            d.step(t + " := " + pv + "(" + quarn_text(*value) + ", " + std::to_string(w) + "); " + sum + " += " + t + ";",
                   "uint64_t " + t + " = @" + pv + "(" + c_text(*value, true) + ", " + std::to_string(w) + "ull); @" + sum + " += " + t + ";",
                   [value, w](Probe_Env& env) {
                       if (holds(*value, env, true)) *env.sum += w;
                   });
        }
    }
}

}  // namespace

// From a sixth stream, after every other: literals at an alignment, constant records made
// from inline parameters, and groups in conditions.
void add_alignment_record_and_group_probes(Program* program, u32 seed) {
    Generator g{std::mt19937(seed ^ 0x7f4a7c15u), program};
    draw_probe_stream<Probe_Drawer>(&g, program, 4, [&](Probe_Drawer& d) {
        u32 kind = g.draw(4);
        if (kind == 0) draw_aligned_literals(d);
        else if (kind == 1) draw_constant_records(d);
        else draw_groups(d);
    });
}

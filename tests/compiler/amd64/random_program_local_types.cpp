// Probes of local types and nested sub-programs, drawn from a fifth stream: record types of
// one name declared in sibling scopes, each with members and a size of its own, handed to
// polymorphic sub-programs and a polymorphic struct, so that one instance shared between two
// of them would show; sub-programs nested in a body, calling and inline, that read its
// constants and $ parameters (an inline one its other parameters too); and programs that
// must be refused, whose nested sub-program names a variable or parameter of the call
// around it.
#include <algorithm>

#include "tests/compiler/amd64/random_program_probes.h"

namespace {

const char* const MEMBERS[] = {"a", "b", "c"};

// As the compiler lays a struct out, and as C does: each member at its own alignment, the
// whole rounded up to the largest.
u32 layout(const std::vector<Ty>& members) {
    u32 at = 0, align = 1;
    for (Ty t : members) {
        u32 s = TYPES[t].size;
        at = (at + s - 1) / s * s + s;
        align = std::max(align, s);
    }
    return (at + align - 1) / align * align;
}

// What one call of an outer sub-program sees while it is evaluated.
struct Call_State {
    u64 it[3] = {};   // the record's members, each as its type holds it
    u64 box[3] = {};  // the record inside the polymorphic struct
    u64 tag = 0;
    u64 acc = 0, x = 0, n = 0;
};

struct Step {
    std::string quarn, c;
    std::function<void(Call_State&)> run;
};

struct Local_Drawer {
    Generator* g;
    Probe probe;
    std::vector<std::vector<Ty>> types;  // the records' members, all named Item
    s64 add_a = 0, xor_b = 0, copy_a = 0, box_a = 0;
    std::vector<s64> k_values;  // each outer sub-program's constant K
    std::vector<bool> deep;     // whether it nests a sub-program in a nested one
    bool in_blocks = false;     // two records in the blocks of an if and its else of one sub-program

    std::string name(const std::string& stem) { return stem + std::to_string(probe.number); }
    std::string suffixed(const std::string& stem, size_t k) { return name(stem) + "_" + std::to_string(k); }

    void draw_types();
    void draw_polymorphic();
    std::vector<Ty> inners;  // the types ldecl's records are declared of, in C
    void declare_inner(Ty t) {
        if (std::find(inners.begin(), inners.end(), t) != inners.end()) return;
        inners.push_back(t);
        std::string tag = TYPES[t].tag;
        probe.c_top += "struct @" + name("Inner") + "_" + tag + " { " + TYPES[t].c + " a; uint8_t b; };\n";
        probe.c_top += "static int64_t @" + name("ldecl") + "_" + tag + "(void) { struct @" + name("Inner") + "_" + tag +
                       " t = {0}; t.b = (uint8_t)(t.b + 5); return (int64_t)sizeof(t) * 10 + (int64_t)t.b; }\n";
    }
    std::vector<Step> nested(size_t j, bool reads_x);
    std::vector<Step> scope(size_t k, size_t j, const std::vector<Step>& calls);
    void draw();
};

void Local_Drawer::draw_types() {
    size_t count = in_blocks ? 2 : 2 + g->draw(2);
    std::vector<u32> sizes;
    for (int tries = 0; types.size() < count && tries < 100; tries++) {
        std::vector<Ty> members;
        for (u32 n = 2 + g->draw(2); n > 0; n--) members.push_back(g->integer_type());
        // The first two of sizes of their own, so that a shared instance shows in #size_of; a
        // third may share a size, its members of other signs or places.
        u32 size = layout(members);
        if (types.size() < 2 && std::find(sizes.begin(), sizes.end(), size) != sizes.end()) continue;
        if (std::find(types.begin(), types.end(), members) != types.end()) continue;
        sizes.push_back(size);
        types.push_back(members);
    }
}

void Local_Drawer::draw_polymorphic() {
    add_a = 1 + g->draw(9), xor_b = 1 + g->draw(9), copy_a = 1 + g->draw(9), box_a = 1 + g->draw(9);
    std::string lsz = name("lsz"), lval = name("lval"), lty = name("lty"), lbox = name("lbox"), box = name("LBox");
    probe.quarn_top += "$" + lsz + ": (p: @?T) -> s64 = { p.a += " + std::to_string(add_a) + "; p.b ^= " +
                       std::to_string(xor_b) + "; return #size_of(T) * 1000 + cast(p.a, s64) * 7 + cast(p.b, s64); };\n";
    probe.quarn_top += "$" + lval + ": (v: ?T) -> s64 = { copy := v; copy.a += " + std::to_string(copy_a) +
                       "; return #size_of(copy) * 100 + cast(copy.a, s64) + cast(v.a, s64) * 3; };\n";
    probe.quarn_top += "$" + lty + ": ($T: Type) -> s64 = { t: T; t.b += 5; return #size_of(T) * 10 + cast(t.b, s64); };\n";
    probe.quarn_top += "$" + box + ": #struct ($T: Type) = { v: T; tag: s64; };\n";
    probe.quarn_top += "$" + name("lpair") + ": (p: @?T, q: ?U) -> s64 = { return #size_of(T) * 100 + #size_of(U) + cast(p.a, s64); };\n";
    probe.quarn_top += "$" + name("ldecl") + ": ($T: Type) -> s64 = { $Inner: #struct = { a: T; b: u8; }; return " + lty +
                       "(Inner); };\n";
    probe.quarn_top += "$" + lbox + ": (b: @?B) -> s64 = { b.v.a += " + std::to_string(box_a) +
                       "; b.tag += #size_of(B); return #size_of(B) * 10 + cast(b.v.b, s64); };\n";
    // In C each record is a struct of its own with the instances of its own.
    for (size_t k = 0; k < types.size(); k++) {
        const std::vector<Ty>& t = types[k];
        std::string item = "struct " + suffixed("@Item", k), boxed = "struct " + suffixed("@LBox", k);
        std::string s = "_" + std::to_string(k);
        probe.c_top += item + " {";
        for (size_t m = 0; m < t.size(); m++) probe.c_top += std::string(" ") + TYPES[t[m]].c + " " + MEMBERS[m] + ";";
        probe.c_top += " };\n" + boxed + " { " + item + " v; int64_t tag; };\n";
        std::string ca = TYPES[t[0]].c, cb = TYPES[t[1]].c;
        probe.c_top += "static int64_t @" + lsz + s + "(" + item + "* p) { p->a = (" + ca + ")(p->a + " + std::to_string(add_a) +
                       "); p->b = (" + cb + ")(p->b ^ " + std::to_string(xor_b) +
                       "); return (int64_t)sizeof(*p) * 1000 + (int64_t)p->a * 7 + (int64_t)p->b; }\n";
        probe.c_top += "static int64_t @" + lval + s + "(" + item + " v) { " + item + " copy = v; copy.a = (" + ca +
                       ")(copy.a + " + std::to_string(copy_a) +
                       "); return (int64_t)sizeof(copy) * 100 + (int64_t)copy.a + (int64_t)v.a * 3; }\n";
        probe.c_top += "static int64_t @" + lty + s + "(void) { " + item + " t = {0}; t.b = (" + cb +
                       ")(t.b + 5); return (int64_t)sizeof(t) * 10 + (int64_t)t.b; }\n";
        probe.c_top += "static int64_t @" + name("lpair") + s + "(" + item + "* p, " + boxed +
                       " q) { return (int64_t)sizeof(*p) * 100 + (int64_t)sizeof(q) + (int64_t)p->a; }\n";
        probe.c_top += "static int64_t @" + lbox + s + "(" + boxed + "* b) { b->v.a = (" + ca + ")(b->v.a + " +
                       std::to_string(box_a) +
                       "); b->tag += (int64_t)sizeof(*b); return (int64_t)sizeof(*b) * 10 + (int64_t)b->v.b; }\n";
    }
}

// The sub-programs nested in outer sub-program j, declared in its body after its constant K,
// and the steps that call them: one calling that reads K and $N, an inline one that reads the
// parameter x too where it can (an inline body looks no further out for variables), one with
// a $ parameter of its own, and one that nests another reading N and K two levels down.
std::vector<Step> Local_Drawer::nested(size_t j, bool reads_x) {
    s64 k = k_values[j];
    std::string ks = std::to_string(k);
    std::string nest = suffixed("@nest", j), nin = suffixed("@nin", j), twice = suffixed("@twice", j), dp = suffixed("@deep", j);
    probe.c_top += "static int64_t " + nest + "(int64_t N, int64_t y) { return y * " + ks + " + N; }\n";
    probe.c_top += "static int64_t " + nin + "(int64_t N, int64_t x, int64_t y) { return y + " + ks + " - N" +
                   (reads_x ? " + x" : "") + "; }\n";
    probe.c_top += "static int64_t " + twice + "(int64_t N, int64_t M, int64_t y) { return y * M + N - " + ks + "; }\n";
    probe.c_top += "static int64_t " + dp + "(int64_t N, int64_t y) { return (y * N + " + ks + ") ^ " + ks + "; }\n";
    std::vector<Step> calls;
    calls.push_back({"acc += nest(acc);", "acc += " + nest + "(N, acc);",
                     [k](Call_State& s) { s.acc += s.acc * (u64)k + s.n; }});
    calls.push_back({"acc += nin(acc);", "acc += " + nin + "(N, x, acc);",
                     [k, reads_x](Call_State& s) { s.acc += s.acc + (u64)k - s.n + (reads_x ? s.x : 0); }});
    s64 m = (s64)g->draw(7) - 2;
    calls.push_back({"acc += twice(" + std::to_string(m) + ", acc);",
                     "acc += " + twice + "(N, " + std::to_string(m) + ", acc);",
                     [k, m](Call_State& s) { s.acc += s.acc * (u64)m + s.n - (u64)k; }});
    if (deep[j]) {
        calls.push_back({"acc += deep(acc);", "acc += " + dp + "(N, acc);",
                         [k](Call_State& s) { s.acc += (s.acc * s.n + (u64)k) ^ (u64)k; }});
    }
    return calls;
}

// The statements of a scope that declares record k, in outer sub-program j: with nested
// sub-programs, one of its own that makes a record of it, and calls of the nested ones
// around it, polymorphic ones among them.
std::vector<Step> Local_Drawer::scope(size_t k, size_t j, const std::vector<Step>& calls) {
    const std::vector<Ty> t = types[k];
    u32 size = layout(t), box_size = (size + 7) / 8 * 8 + 8;
    std::string s = "_" + std::to_string(k);
    std::string item = "struct " + suffixed("@Item", k), boxed = "struct " + suffixed("@LBox", k);
    std::vector<Step> steps;
    {
        std::string q = "$Item: #struct = {", init, c_init;
        for (size_t m = 0; m < t.size(); m++) {
            q += std::string(" ") + MEMBERS[m] + ": " + TYPES[t[m]].quarn + ";";
            init += std::string(m ? ", " : "") + "cast(x + " + std::to_string(m) + ", " + TYPES[t[m]].quarn + ")";
            c_init += std::string(m ? ", " : "") + "(" + TYPES[t[m]].c + ")(x + " + std::to_string(m) + ")";
        }
        q += " }; it := Item.{" + init + "}; bx: " + name("LBox") + "(Item); bx.v = it; bx.tag = N;";
        std::string c = item + " it = { " + c_init + " }; " + boxed + " bx = {0}; bx.v = it; bx.tag = N;";
        steps.push_back({q, c, [t](Call_State& st) {
                             for (size_t m = 0; m < t.size(); m++) st.it[m] = st.box[m] = fit(st.x + m, t[m]);
                             st.tag = st.n;
                         }});
    }
    bool nests = !calls.empty();
    s64 kv = k_values[j];
    std::string ks = std::to_string(kv), js = "_" + std::to_string(j) + s;
    if (nests) {
        // A nested sub-program of this scope that makes a record of it.
        std::string cb = TYPES[t[1]].c;
        probe.c_top += "static " + item + " " + name("@nmake") + js + "(int64_t N, int64_t y) { " + item + " r = {0}; r.b = (" + cb +
                       ")(y * N + " + ks + "); return r; }\n";
        probe.c_top += "static int64_t " + name("@nsize") + js + "(int64_t N, " + item + " v) { return (int64_t)sizeof(v) * " + ks +
                       " + N + (int64_t)v.a; }\n";
        probe.c_top += "static int64_t " + name("@nty") + js + "(int64_t N) { " + item + " w = {0}; return (int64_t)sizeof(w) + " +
                       ks + " * N + " + name("@lsz") + s + "(&w); }\n";
        steps.push_back({std::string("$nmake: (y: s64) -> Item = { r: Item; r.b = cast(y * N + K, ") + TYPES[t[1]].quarn +
                             "); return r; };",
                         "", [](Call_State&) {}});
    }
    s64 add_a = this->add_a, xor_b = this->xor_b, copy_a = this->copy_a, box_a = this->box_a;
    for (u32 n = 4 + g->draw(6); n > 0; n--) {
        u32 choice = g->draw(nests ? 15 : 10);
        u64 times = 1 + g->draw(9);
        std::string ts = std::to_string(times);
        size_t member = g->draw((u32)t.size());
        std::string mq = MEMBERS[member];
        switch (choice) {
            case 0:
                steps.push_back({"acc += " + name("lsz") + "(@it) * " + ts + ";", "acc += @" + name("lsz") + s + "(&it) * " + ts + ";",
                                 [t, size, add_a, xor_b, times](Call_State& st) {
                                     st.it[0] = fit(st.it[0] + (u64)add_a, t[0]);
                                     st.it[1] = fit(st.it[1] ^ (u64)xor_b, t[1]);
                                     st.acc += ((u64)size * 1000 + st.it[0] * 7 + st.it[1]) * times;
                                 }});
                break;
            case 1:
                steps.push_back({"acc += " + name("lval") + "(it) * " + ts + ";", "acc += @" + name("lval") + s + "(it) * " + ts + ";",
                                 [t, size, copy_a, times](Call_State& st) {
                                     u64 copy = fit(st.it[0] + (u64)copy_a, t[0]);
                                     st.acc += ((u64)size * 100 + copy + st.it[0] * 3) * times;
                                 }});
                break;
            case 2:
                steps.push_back({"acc += " + name("lty") + "(Item) * " + ts + ";", "acc += @" + name("lty") + s + "() * " + ts + ";",
                                 [t, size, times](Call_State& st) { st.acc += ((u64)size * 10 + fit(5, t[1])) * times; }});
                break;
            case 3:
                steps.push_back({"acc += " + name("lbox") + "(@bx) * " + ts + ";", "acc += @" + name("lbox") + s + "(&bx) * " + ts + ";",
                                 [t, box_size, box_a, times](Call_State& st) {
                                     st.box[0] = fit(st.box[0] + (u64)box_a, t[0]);
                                     st.tag += box_size;
                                     st.acc += ((u64)box_size * 10 + st.box[1]) * times;
                                 }});
                break;
            case 4:
                steps.push_back({"acc += cast(it." + mq + ", s64) * " + ts + ";", "acc += (int64_t)it." + mq + " * " + ts + ";",
                                 [member, times](Call_State& st) { st.acc += st.it[member] * times; }});
                break;
            case 5:
                steps.push_back({"acc += cast(bx.v." + mq + ", s64) * " + ts + " + bx.tag;",
                                 "acc += (int64_t)bx.v." + mq + " * " + ts + " + bx.tag;",
                                 [member, times](Call_State& st) { st.acc += st.box[member] * times + st.tag; }});
                break;
            case 6:
                steps.push_back({"it." + mq + " = cast(acc, " + TYPES[t[member]].quarn + ");",
                                 "it." + mq + " = (" + TYPES[t[member]].c + ")acc;",
                                 [t, member](Call_State& st) { st.it[member] = fit(st.acc, t[member]); }});
                break;
            case 7:
                steps.push_back({"bx.v = it;", "bx.v = it;", [](Call_State& st) {
                                     for (int m = 0; m < 3; m++) st.box[m] = st.it[m];
                                 }});
                break;
            case 8:
                steps.push_back({"acc += " + name("lpair") + "(@it, bx);", "acc += @" + name("lpair") + s + "(&it, bx);",
                                 [size, box_size](Call_State& st) { st.acc += (u64)size * 100 + box_size + st.it[0]; }});
                break;
            case 9: {
                // A record declared in a polymorphic body, of a member's type.
                Ty inner = t[member];
                declare_inner(inner);
                u32 inner_size = layout({inner, T_U8});
                steps.push_back({"acc += " + name("ldecl") + "(" + TYPES[inner].quarn + ") * " + ts + ";",
                                 "acc += @" + name("ldecl") + "_" + TYPES[inner].tag + "() * " + ts + ";",
                                 [inner_size, times](Call_State& st) { st.acc += ((u64)inner_size * 10 + 5) * times; }});
            } break;
            case 10:
                steps.push_back({"acc += nsize(it);", "acc += " + name("@nsize") + js + "(N, it);",
                                 [size, kv](Call_State& st) { st.acc += (u64)size * (u64)kv + st.n + st.it[0]; }});
                break;
            case 11:
                steps.push_back({"acc += nty(Item);", "acc += " + name("@nty") + js + "(N);",
                                 [t, size, kv, add_a, xor_b](Call_State& st) {
                                     u64 zeros = (u64)size * 1000 + fit((u64)add_a, t[0]) * 7 + fit((u64)xor_b, t[1]);
                                     st.acc += (u64)size + (u64)kv * st.n + zeros;
                                 }});
                break;
            case 12:
                steps.push_back({"it = nmake(acc);", "it = " + name("@nmake") + js + "(N, acc);",
                                 [t, kv](Call_State& st) {
                                     st.it[0] = st.it[2] = 0;
                                     st.it[1] = fit(st.acc * st.n + (u64)kv, t[1]);
                                 }});
                break;
            default:
                steps.push_back(calls[g->draw((u32)calls.size())]);
                break;
        }
    }
    return steps;
}

// Where the records of a probe are declared: in sibling sub-programs, one each; in the
// blocks of an if and its else in one sub-program; in sibling anonymous blocks of one
// sub-program, all run; or in sibling anonymous blocks in the entry block.
enum Local_Scopes { IN_SUBS, IN_IF_ELSE, IN_BLOCKS, IN_ENTRY };

// Outer sub-programs ($N: s64, x: s64) -> s64, called or inline, or a block of the entry block that declares N
// and x: each declares its constant K and its nested sub-programs, then the records in
// sibling scopes.
void Local_Drawer::draw() {
    static const Local_Scopes modes[] = {IN_SUBS, IN_SUBS, IN_IF_ELSE, IN_BLOCKS, IN_ENTRY};
    Local_Scopes mode = modes[g->draw(5)];
    in_blocks = mode == IN_IF_ELSE;
    draw_types();
    draw_polymorphic();
    size_t outers = mode == IN_SUBS ? types.size() : 1;
    std::vector<std::function<u64(u64, u64)>> runs;
    std::string sum = name("r") + "_0";
    s64 entry_bound = (s64)g->draw(26) - 5;
    for (size_t j = 0; j < outers; j++) {
        k_values.push_back((s64)g->draw(40) - 10);
        deep.push_back(g->draw(2));
        bool has_nested = g->draw(4) != 0;
        std::string ks = std::to_string(k_values[j]);
        std::string q, c;
        bool outer_inline = false;
        if (mode == IN_ENTRY) {
            q = "$N: s64 = " + std::to_string(entry_bound) + "; x := cast(@G, s64); acc: s64 = 0; $K: s64 = " + ks + ";\n";
            c = "const int64_t N = " + std::to_string(entry_bound) + "; int64_t x = (int64_t)@G; int64_t acc = 0;\n";
        } else {
            // Often expanded inline, its nested sub-programs made again in every expansion.
            outer_inline = g->chance(3);
            q = "$" + suffixed("lt", j) + ": ($N: s64, x: s64) -> s64 = " + (outer_inline ? "#inline " : "") +
                "{\n    acc: s64 = 0; $K: s64 = " + ks + ";\n";
            c = "static int64_t " + suffixed("@lt", j) + "(int64_t N, int64_t x) {\n    int64_t acc = 0;\n";
        }
        std::vector<Step> calls;
        if (has_nested) {
            // An inline body reaches the parameter x of a sub-program called; in an inline
            // expansion x is a variable, as it is in the entry block, and out of its reach.
            bool reads_x = mode != IN_ENTRY && !outer_inline;
            q += "    $nest: (y: s64) -> s64 = { return y * K + N; };\n";
            q += std::string("    $nin: (y: s64) -> s64 = #inline { return y + K - N") + (reads_x ? " + x" : "") + "; };\n";
            q += "    $twice: ($M: s64, y: s64) -> s64 = { return y * M + N - K; };\n";
            if (deep[j]) {
                q += "    $deep: (y: s64) -> s64 = { $deeper: (z: s64) -> s64 = { return z * N + K; }; return deeper(y) ^ K; };\n";
            }
            q += "    $nsize: (v: ?T) -> s64 = { return #size_of(T) * K + N + cast(v.a, s64); };\n";
            q += "    $nty: ($T: Type) -> s64 = { w: T; return #size_of(w) + K * N + " + name("lsz") + "(@w); };\n";
            calls = nested(j, reads_x);
        }
        std::vector<std::vector<Step>> scopes;
        if (mode == IN_SUBS) {
            scopes.push_back(scope(j, j, calls));
        } else {
            for (size_t k = 0; k < types.size(); k++) scopes.push_back(scope(k, j, calls));
        }
        auto write = [&](const std::vector<Step>& steps) {
            for (const Step& s : steps) q += "        " + s.quarn + "\n", c += s.c.empty() ? "" : "        " + s.c + "\n";
        };
        if (mode == IN_IF_ELSE) {
            q += "    if (x & 1) != 0 {\n";
            c += "    if ((x & 1) != 0) {\n";
            write(scopes[0]);
            q += "    } else {\n";
            c += "    } else {\n";
            write(scopes[1]);
            q += "    }\n";
            c += "    }\n";
        } else {
            for (const std::vector<Step>& steps : scopes) {
                q += "    {\n";
                c += "    {\n";
                write(steps);
                q += "    }\n";
                c += "    }\n";
            }
        }
        bool two = in_blocks, one = mode == IN_SUBS;
        runs.push_back([scopes, two, one](u64 n, u64 x) {
            Call_State st;
            st.n = n;
            st.x = x;
            if (two) {
                for (const Step& s : scopes[(x & 1) == 0 ? 1 : 0]) s.run(st);
            } else {
                for (size_t k = 0; k < (one ? 1 : scopes.size()); k++) {
                    for (const Step& s : scopes[k]) s.run(st);
                }
            }
            return st.acc;
        });
        if (mode == IN_ENTRY) {
            // One step, a block of the entry block.
            int v = (int)g->draw((u32)g->program->globals);
            std::string global = g->program->vars[v].name;
            u32 shift = g->draw(16);
            q += "    " + sum + " += cast(acc, u64) << " + std::to_string(shift) + ";\n";
            c += "    @" + sum + " += (uint64_t)acc << " + std::to_string(shift) + ";\n";
            q.replace(q.find("@G"), 2, global);
            c.replace(c.find("@G"), 2, "@" + global);
            auto run = runs[j];
            probe.steps.push_back({"{ " + q + "}", "{ " + c + "}",
                                   [run, entry_bound, v, shift](Probe_Env& env) { *env.sum += run((u64)entry_bound, env.global(v)) << shift; }});
            return;
        }
        q += "    return acc;\n};\n";
        c += "    return acc;\n}\n";
        probe.quarn_top += q;
        probe.c_top += c;
    }
    // The calls, in the entry block: each outer sub-program at least once, with $N bound to
    // constants and x read from a global.
    for (size_t n = 0, count = outers + g->draw(3); n < count; n++) {
        size_t j = n < outers ? n : g->draw((u32)outers);
        s64 bound = (s64)g->draw(26) - 5;
        int v = (int)g->draw((u32)g->program->globals);
        std::string global = g->program->vars[v].name;
        u32 shift = g->draw(16);
        auto run = runs[j];
        probe.steps.push_back({sum + " += cast(" + suffixed("lt", j) + "(" + std::to_string(bound) + ", cast(" + global +
                                   ", s64)), u64) << " + std::to_string(shift) + ";",
                               "@" + sum + " += (uint64_t)" + suffixed("@lt", j) + "(" + std::to_string(bound) + ", (int64_t)@" +
                                   global + ") << " + std::to_string(shift) + ";",
                               [run, bound, v, shift](Probe_Env& env) { *env.sum += run((u64)bound, env.global(v)) << shift; }});
    }
}

// A program whose nested sub-program, not inline, names a variable or a parameter that is
// not constant of a sub-program around it: refused, with a message that says whose call it
// belongs to. Beside it an inline nested body reads the parameters, as it may.
Refusal draw_refusal(Generator* g) {
    std::string tag = std::to_string(g->draw(100));
    std::string outer = "outer" + tag, inner = "inner" + tag, deeper = "deeper" + tag;
    struct Form {
        const char* body;  // 'D' stands for deeper's name
        const char* named;
        int owner;  // 0 outer, 1 inner, 2 deeper
        int user;
    };
    static const Form forms[] = {
        {"return m + base;", "base", 0, 1},
        {"return m * K + v;", "v", 0, 1},
        {"if base > m { return N; } return K;", "base", 0, 1},
        {"v = m; return m;", "v", 0, 1},
        {"p := @v; return m + N;", "v", 0, 1},
        {"while m < v { m += 1; } return m;", "v", 0, 1},
        {"$D: (z: s64) -> s64 = { return z + N + base; }; return D(m);", "base", 0, 2},
        {"$D: (z: s64) -> s64 = { return z + K * v; }; return D(m);", "v", 0, 2},
        {"$D: (z: s64) -> s64 = { return z + m; }; return D(m);", "m", 1, 2},
        {"w := m * 2; $D: (z: s64) -> s64 = { return z + w + N; }; return D(m);", "w", 1, 2},
        // The other ways to a name: a cast, a switch, a deferred block, a for loop's limit, a
        // sub-program value called, a member, an element, an argument, a size.
        {"return cast(cast(v, u8), s64) + m;", "v", 0, 1},
        {"switch base { 5: return 1; } return m;", "base", 0, 1},
        {"#defer { v += 1; } return m;", "v", 0, 1},
        {"s: s64 = 0; for 0, v -> i { s += i; } return s + m;", "v", 0, 1},
        {"return f(m);", "f", 0, 1},
        {"return t.a + m;", "t", 0, 1},
        {"t.b = m; return N;", "t", 0, 1},
        {"return arr[1] + m;", "arr", 0, 1},
        {"return plus(base);", "base", 0, 1},
        {"return #size_of(t) + m;", "t", 0, 1},
    };
    const Form& f = forms[g->draw(sizeof(forms) / sizeof(forms[0]))];
    std::string body = f.body;
    for (size_t at; (at = body.find('D')) != std::string::npos;) body.replace(at, 1, deeper);
    const std::string names[] = {outer, inner, deeper};
    Refusal r;
    // Declared in the body, or in a block of it.
    std::string declared = "$" + inner + ": (#copy m: s64) -> s64 = { " + body + " };";
    const std::string placed[] = {
        declared + "\n    return " + inner + "(2) + near(1) + v;",
        "if base > 0 { " + declared + " v += " + inner + "(2); }\n    return near(1) + v;",
        "i: s64 = 0; while i < 2 { " + declared + " v += " + inner + "(i); i += 1; }\n    return near(1) + v;",
    };
    r.source = "r: s64;\n$plus: (x: s64) -> s64 = { return x + 1; };\n$Two: #struct = { a: s64; b: s64; };\n$" + outer +
               ": ($N: s64, base: s64) -> s64 = { v: s64 = base + N; $K: s64 = 3;\n" +
               "    f: (x: s64) -> s64 = plus; t: Two; arr: [3] s64;\n" +
               "    $near: (m: s64) -> s64 = #inline { return m + base * N + K; };\n    " + placed[g->draw(3)] +
               " };\n#on_load { r = " + outer + "(4, 5); }\n";
    r.wanted = "'" + std::string(f.named) + "' belongs to the call of '" + names[f.owner] + "', the sub-program around '" +
               names[f.user] + "'";
    return r;
}

}  // namespace

void add_local_types(Program* program, u32 seed) {
    Generator g{std::mt19937(seed ^ 0x3c6ef372u), program};
    draw_probe_stream<Local_Drawer>(&g, program, 3, [](Local_Drawer& d) { d.draw(); });
    if (g.chance(3)) program->refusals.push_back(draw_refusal(&g));
}

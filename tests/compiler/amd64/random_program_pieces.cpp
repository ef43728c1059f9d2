// Pieces of integer divisions in inline bodies whose divisor a call binds to 0, and of
// sub-program values; and where the pieces stand in the entry block.
#include "tests/compiler/amd64/random_program_pieces.h"

//~ Zero divisors through inline parameters

Piece_Drawer::Int_Operand Piece_Drawer::int_literal(s64 v, Ty t) {
    u64 bits = fit((u64)v, t);
    return {std::to_string(v), "((" + std::string(TYPES[t].c) + ")" + std::to_string(v) + "ll)",
            [bits](const Piece_Env&) { return bits; }};
}

// A literal of the type, or a global cast to it; a small one (1 to 7, or -2 to -4) or a
// global's lowest three bits, which may be 0, for a divisor.
Piece_Drawer::Int_Operand Piece_Drawer::integer_operand(Ty t, bool small) {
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
void Piece_Drawer::draw_zero_divisors() {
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
void Piece_Drawer::draw_sub_program_values() {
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

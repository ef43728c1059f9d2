// Probes of integer divisions in inline bodies whose divisor a call binds to 0, and of
// sub-program values; and where the probes stand in the entry block.
#include "tests/compiler/amd64/random_program_probes.h"

//~ Zero divisors through inline parameters

Probe_Drawer::Int_Operand Probe_Drawer::int_literal(s64 v, Ty t) {
    u64 bits = fit((u64)v, t);
    return {std::to_string(v), "((" + std::string(TYPES[t].c) + ")" + std::to_string(v) + "ll)",
            [bits](const Probe_Env&) { return bits; }};
}

// A literal of the type, or a global cast to it; a small one (1 to 7, or -2 to -4) or a
// global's lowest three bits, which may be 0, for a divisor.
Probe_Drawer::Int_Operand Probe_Drawer::integer_operand(Ty t, bool small) {
    if (g->draw(2)) {
        s64 v = small ? 1 + (s64)g->draw(7) : (s64)g->draw(100);
        if (TYPES[t].is_signed && g->chance(3)) v = small ? -2 - (s64)g->draw(3) : -v;
        return int_literal(v, t);
    }
    int v = (int)g->draw((u32)g->program->globals);
    std::string global = g->program->vars[v].name + (small ? " & 7" : "");
    return {"cast(" + global + ", " + TYPES[t].quarn + ")", "((" + std::string(TYPES[t].c) + ")(@" + global + "))",
            [v, t, small](const Probe_Env& env) {
                u64 x = env.global(v);
                return fit(small ? (x & 7) : x, t);
            }};
}

// A chain of one to three named constants of an inline body made from its parameter p, each
// the one before through an operation that keeps its value: the text declaring them, and
// the last one's name.
std::string Probe_Drawer::named_chain(const std::string& p, const std::string& stem, std::string* last) {
    static const char* keeping[] = {" + 0", " - 0", " * 1", " | 0", " ^ 0", ""};
    std::string text, before = p;
    for (u32 n = 1 + g->draw(3), k = 0; k < n; k++) {
        std::string named = stem + std::to_string(k);
        text += "$" + named + " := " + before + keeping[g->draw(6)] + "; ";
        before = named;
    }
    *last = before;
    return text;
}

// A division in an inline body whose divisor a call binds to 0: guarded by a test of the
// divisor, or a compound one in a branch that a run-time flag keeps from running. With
// named, the body divides by named constants made from the divisor, and an unsigned value is
// compared with "<" and "<=" to one made from a parameter that calls bind to 0 and others.

std::function<u64(const Probe_Env&)> Probe_Drawer::guarded_quotient(Int_Operand a, Int_Operand d, Ty t, const std::string& op,
                                                                     u64 sentinel_bits) {
    return [a, d, t, op, sentinel_bits](const Probe_Env& env) {
        u64 y = fit(d.value(env), t);
        if (y == 0) return sentinel_bits;
        return operate(op, a.value(env), y, TYPES[t].size, TYPES[t].is_signed);
    };
}

std::function<u64(const Probe_Env&)> Probe_Drawer::flagged_quotient(Int_Operand a, Int_Operand d, Ty t, const std::string& op,
                                                                     bool left_out) {
    return [a, d, t, op, left_out](const Probe_Env& env) {
        u64 x = a.value(env);
        return left_out ? x : operate(op, x, d.value(env), TYPES[t].size, TYPES[t].is_signed);
    };
}

void Probe_Drawer::draw_zero_divisors(bool named) {
    Ty t = g->integer_type();
    std::string op = g->draw(2) ? "/" : "%";
    s64 sentinel = TYPES[t].is_signed ? -1 - (s64)g->draw(5) : 200 + (s64)g->draw(5);
    const char* ty = TYPES[t].quarn;
    std::string cty = TYPES[t].c;
    std::string zd = name("zd", 0), zc = name("zc", 0), sum = name("r", 0);
    std::string d_text = "d", b_text = "b", d_chain, b_chain;
    if (named) {
        d_chain = named_chain("d", "K", &d_text);
        b_chain = named_chain("b", "L", &b_text);
    }
    probe.quarn_top += "$" + zd + ": (a: " + ty + ", d: " + ty + ") -> " + ty + " = #inline { " + d_chain + "if " + d_text +
                       " == 0 { return " + std::to_string(sentinel) + "; } return a " + op + " " + d_text + "; };\n";
    probe.quarn_top += "$" + zc + ": (#copy a: " + ty + ", b: " + ty + ", go: b8) -> " + ty + " = #inline { if go { " + b_chain +
                       "a " + op + "= " + b_text + "; } return a; };\n";
    std::string q_op = "q_" + c_helper(op) + "_" + TYPES[t].tag;
    probe.c_top += "static " + cty + " @" + zd + "(" + cty + " a, " + cty + " d) { if (d == 0) return (" + cty + ")" +
                   std::to_string(sentinel) + "ll; return " + q_op + "(a, d); }\n";
    probe.c_top += "static " + cty + " @" + zc + "(" + cty + " a, " + cty + " b, int go) { if (go) a = " + q_op +
                   "(a, b); return a; }\n";
    std::string go = name("go", 0), on = name("on", 0);
    step(go + ": b8 = 0; " + on + ": b8 = 1;", "int " + go + " = 0, " + on + " = 1;", [](Probe_Env&) {});
    u64 sentinel_bits = fit((u64)sentinel, t);
    for (u32 n = 1 + g->draw(4); n > 0; n--) {
        Int_Operand a = integer_operand(t, false);
        bool zero = g->draw(3) != 0;
        bool guarded = g->draw(2);
        // A divisor the branch divides by is never 0; a named constant is made from a constant.
        Int_Operand d = zero              ? int_literal(0, t)
                        : guarded && !named ? integer_operand(t, true)
                                            : int_literal(1 + (s64)g->draw(7), t);
        u32 shift = g->draw(20);
        std::string call, c_call;
        std::function<u64(const Probe_Env&)> value;
        if (guarded) {
            call = zd + "(" + a.quarn + ", " + d.quarn + ")";
            c_call = "@" + zd + "(" + a.c + ", " + d.c + ")";
            value = guarded_quotient(a, d, t, op, sentinel_bits);
        } else {
            std::string flag = zero ? go : on;
            call = zc + "(" + a.quarn + ", " + d.quarn + ", " + flag + ")";
            c_call = "@" + zc + "(" + a.c + ", " + d.c + ", " + flag + ")";
            value = flagged_quotient(a, d, t, op, zero);
        }
        step(sum + " += cast(" + call + ", u64) << " + std::to_string(shift) + ";",
             "@" + sum + " += (uint64_t)(int64_t)" + c_call + " << " + std::to_string(shift) + ";",
             [value, t, shift](Probe_Env& env) { *env.sum += fit(value(env), t) << shift; });
    }
    if (named) draw_unsigned_compares();
}

void Probe_Drawer::draw_unsigned_compares() {
    static const Ty unsigned_types[] = {T_U8, T_U16, T_U32, T_U64};
    Ty u = unsigned_types[g->draw(4)];
    const char* ty = TYPES[u].quarn;
    std::string cty = TYPES[u].c;
    std::string zu = name("zu", 0), sum = name("r", 0), bound;
    std::string chain = named_chain("n", "M", &bound);
    probe.quarn_top += "$" + zu + ": (v: " + ty + ", n: " + ty + ") -> s64 = #inline { " + chain + "if v < " + bound +
                       " { return 1; } if v <= " + bound + " { return 2; } return 3; };\n";
    probe.c_top += "static int64_t @" + zu + "(" + cty + " v, " + cty + " n) { if (v < n) return 1; if (v <= n) return 2; return 3; }\n";
    for (u32 k = 1 + g->draw(3); k > 0; k--) {
        Int_Operand v = integer_operand(u, g->draw(2));
        Int_Operand n = int_literal(g->draw(2) ? 0 : (s64)g->draw(8), u);
        u32 shift = g->draw(20);
        step(sum + " += cast(" + zu + "(" + v.quarn + ", " + n.quarn + "), u64) << " + std::to_string(shift) + ";",
             "@" + sum + " += (uint64_t)@" + zu + "(" + v.c + ", " + n.c + ") << " + std::to_string(shift) + ";",
             [v, n, u, shift](Probe_Env& env) {
                 u64 a = fit(v.value(env), u), b = fit(n.value(env), u);
                 *env.sum += (u64)(a < b ? 1 : a <= b ? 2 : 3) << shift;
             });
    }
}

//~ Enums

// An enum on an integer base with members at its extreme values (an unsigned base's top, a
// signed base's lowest and highest), locals of it set from members and from globals, and
// compares of them, stored and in conditions, either way round and folded: each compares as
// its base does.
void Probe_Drawer::draw_enum_compares() {
    static const Ty bases[] = {T_U8, T_U16, T_U32, T_U64, T_U8, T_U16, T_U32, T_U64, T_S8, T_S16, T_S32, T_S64};
    Ty base = bases[g->draw(12)];
    const Ty_Info& info = TYPES[base];
    u64 top = info.is_signed ? fit(~0ull, info.size, false) >> 1 : fit(~0ull, base);
    u64 lowest = info.is_signed ? fit(top + 1, base) : g->draw(2);
    static const s64 middles[] = {-1, 0, 1};
    u64 middle = info.is_signed ? (u64)middles[g->draw(3)] : g->draw(2) ? top - 1 : (top >> 1) + g->draw(2);
    std::string en = name("EN", 0), sum = name("r", 0);
    auto text = [&](u64 v) { return info.is_signed && (s64)v < 0 ? "-" + std::to_string(0 - v) : std::to_string(v); };
    const char* members[] = {"LOW", "MID", "TOP"};
    u64 values[] = {lowest, middle, top};
    probe.quarn_top += "$" + en + ": #enum " + info.quarn + " = { ";
    for (int k = 0; k < 3; k++) {
        probe.quarn_top += std::string("$") + members[k] + " := " + text(values[k]) + "; ";
        char c[128];
        snprintf(c, sizeof(c), "static const %s @%s_%s = (%s)0x%llxull;\n", info.c, en.c_str(), members[k], info.c,
                 (unsigned long long)values[k]);
        probe.c_top += c;
    }
    probe.quarn_top += "};\n";

    struct Operand {
        std::string quarn, c;
        bool variable;
        std::function<u64(const Probe_Env&)> value;  // cut to the base, widened by its sign
    };
    std::vector<int> slots;  // the locals, in env.integers
    auto member = [&](int k) -> Operand {
        u64 v = values[k];
        return {en + "." + members[k], "@" + en + "_" + members[k], false, [v](const Probe_Env&) { return v; }};
    };
    // A value for a local: a member, or a global cut to the base.
    auto value_of = [&](std::string* quarn, std::string* c) -> std::function<u64(const Probe_Env&)> {
        if (g->draw(2)) {
            int k = (int)g->draw(3);
            *quarn = std::string(".") + members[k];
            *c = "@" + en + "_" + members[k];
            u64 v = values[k];
            return [v](const Probe_Env&) { return v; };
        }
        int v = (int)g->draw((u32)g->program->globals);
        std::string global = g->program->vars[v].name;
        *quarn = "cast(cast(" + global + ", " + info.quarn + "), " + en + ")";
        *c = "(" + std::string(info.c) + ")(@" + global + ")";
        return [v, base](const Probe_Env& env) { return fit(env.global(v), base); };
    };
    auto operand = [&]() -> Operand {
        if (!slots.empty() && g->draw(3)) {
            int slot = slots[g->draw((u32)slots.size())];
            std::string local = name("e", slot);
            return {local, local, true, [slot](const Probe_Env& env) { return env.integers[slot]; }};
        }
        return member((int)g->draw(3));
    };
    for (u32 n = 1 + g->draw(3); n > 0; n--) {
        int slot = probe.integers++;
        std::string local = name("e", slot), quarn, c;
        auto value = value_of(&quarn, &c);
        step(local + ": " + en + " = " + quarn + ";", std::string(info.c) + " " + local + " = " + c + ";",
             [slot, value](Probe_Env& env) { env.integers[slot] = value(env); });
        slots.push_back(slot);
    }
    static const char* relations[] = {"<", "<=", ">", ">=", "==", "!="};
    for (u32 n = 3 + g->draw(6); n > 0; n--) {
        u32 choice = g->draw(5);
        if (choice == 0) {
            // A local given another value.
            int slot = slots[g->draw((u32)slots.size())];
            std::string local = name("e", slot), quarn, c;
            auto value = value_of(&quarn, &c);
            step(local + " = " + quarn + ";", local + " = " + c + ";",
                 [slot, value](Probe_Env& env) { env.integers[slot] = value(env); });
            continue;
        }
        Operand a = operand(), b = operand();
        std::string relation = relations[g->draw(6)];
        // An unsigned value is never below 0, and the compiler says so of a constant 0.
        if (!info.is_signed && a.variable && !b.variable && b.value(Probe_Env{}) == 0 && (relation == "<" || relation == "<=")) {
            relation = relation == "<" ? ">=" : ">";
        }
        u32 shift = g->draw(40);
        auto truth = [a, b, relation, info](const Probe_Env& env) { return compare(relation, a.value(env), b.value(env), info.is_signed); };
        std::string q = a.quarn + " " + relation + " " + b.quarn, cc = "(" + a.c + " " + relation + " " + b.c + ")";
        if (choice < 3) {
            step("if " + q + " { " + sum + " += " + std::to_string(1ull << shift) + "; }",
                 "if " + cc + " @" + sum + " += " + std::to_string(1ull << shift) + "ull;",
                 [truth, shift](Probe_Env& env) {
                     if (truth(env)) *env.sum += 1ull << shift;
                 });
        } else {
            std::string t = name("t", probe.integers++);
            step(t + " := " + q + "; " + sum + " += cast(" + t + ", u64) << " + std::to_string(shift) + ";",
                 "int " + t + " = " + cc + "; @" + sum + " += (uint64_t)" + t + " << " + std::to_string(shift) + ";",
                 [truth, shift](Probe_Env& env) { *env.sum += (u64)truth(env) << shift; });
        }
    }
}

//~ Sub-program values

// Sub-programs of one signature, each its own operation on x; values of them held in
// locals, in a member with a default, in elements of an array of such structs, passed,
// returned inside a struct, compared and called through all of these. With routine, the
// editor's routine go_down is one of them: the dispatcher gives its n-th call 4000 + n.
void Probe_Drawer::draw_sub_program_values(bool routine) {
    int count = 2 + (int)g->draw(2);
    int values = count + (routine ? 1 : 0);  // the routine is the last
    if (routine) g->program->uses_routine = true;
    auto sv_name = [&](int k) { return k == count ? std::string("go_down") : name("sv", k); };
    auto sv_c = [&](int k) { return k == count ? std::string("go_down") : "@" + name("sv", k); };
    struct Form {
        std::string op;
        s64 c;
    };
    std::vector<Form> forms;
    static const char* ops[] = {"*", "+", "-", "^", "neg"};
    std::string fn = name("Fn", 0), hold = name("Hold", 0), apply = name("apply", 0), pick = name("pick", 0);
    std::string sum = name("r", 0);
    probe.c_top += "typedef int64_t (*@" + fn + ")(int64_t);\n";
    for (int k = 0; k < count; k++) {
        Form f{ops[g->draw(5)], 2 + (s64)g->draw(9)};
        forms.push_back(f);
        std::string sv = name("sv", k);
        std::string body = f.op == "neg" ? "-x" : "x " + f.op + " " + std::to_string(f.c);
        std::string c_body = f.op == "neg" ? "q_neg_s64(x)" : "q_" + c_helper(f.op) + "_s64(x, " + std::to_string(f.c) + ")";
        probe.quarn_top += "$" + sv + ": (x: s64) -> s64 = { return " + body + "; };\n";
        probe.c_top += "static int64_t @" + sv + "(int64_t x) { return " + c_body + "; }\n";
    }
    auto run_form = [forms](Probe_Env& env, int k, u64 x) {
        if (k == (int)forms.size()) return 4000 + ++*env.routine_calls;
        const Form& f = forms[k];
        if (f.op == "neg") return 0 - x;
        return operate(f.op, x, (u64)f.c, 8, true);
    };
    int by_default = (int)g->draw((u32)values), picked = (int)g->draw((u32)values);
    bool apply_inline = g->draw(2);
    probe.quarn_top += "$" + hold + ": #struct = { f: (x: s64) -> s64 = " + sv_name(by_default) + "; n: s64 = 3; };\n";
    probe.quarn_top += "$" + apply + ": (f: (x: s64) -> s64, v: s64) -> s64 = " + (apply_inline ? "#inline " : "") +
                       "{ return f(v); };\n";
    probe.quarn_top += "$" + pick + ": (k: s64) -> " + hold + " = { r: " + hold + "; if k != 0 { r.f = " + sv_name(picked) +
                       "; } return r; };\n";
    probe.c_top += "struct @" + hold + " { @" + fn + " f; int64_t n; };\n";
    probe.c_top += "static int64_t @" + apply + "(@" + fn + " f, int64_t v) { return f(v); }\n";
    probe.c_top += "static struct @" + hold + " @" + pick + "(int64_t k) { struct @" + hold + " r = { " + sv_c(by_default) +
                   ", 3 }; if (k != 0) r.f = " + sv_c(picked) + "; return r; }\n";

    // Places that hold a value: locals h, members of locals d, elements e of an array.
    struct Holder {
        std::string quarn, c;
        int slot;  // in env.integers
    };
    std::vector<Holder> holders;
    auto new_slot = [&]() { return probe.integers++; };
    auto argument = [&]() -> Int_Operand { return integer_operand(T_S64, false); };
    // A value of the signature: a sub-program's name or a holder.
    struct Source {
        std::string quarn, c;
        std::function<u64(const Probe_Env&)> id;
    };
    auto source = [&]() -> Source {
        if (!holders.empty() && g->draw(2)) {
            const Holder& h = holders[g->draw((u32)holders.size())];
            int slot = h.slot;
            return {h.quarn, h.c, [slot](const Probe_Env& env) { return env.integers[slot]; }};
        }
        int k = (int)g->draw((u32)values);
        return {sv_name(k), sv_c(k), [k](const Probe_Env&) { return (u64)k; }};
    };
    std::string array = name("e", 0);
    {
        int first = new_slot(), second = new_slot();
        (void)second;
        step(array + ": [2] " + hold + ";", "struct @" + hold + " " + array + "[2] = { { " + sv_c(by_default) + ", 3 }, { " +
                 sv_c(by_default) + ", 3 } };",
             [first, by_default](Probe_Env& env) {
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
                 [s, slot](Probe_Env& env) { env.integers[slot] = s.id(env); });
            holders.push_back({h, h, slot});
        } else if (choice == 1) {
            // A struct with the default, or made by a literal, or returned.
            int slot = new_slot();
            std::string d = name("d", slot);
            u32 how = g->draw(3);
            if (how == 0) {
                step(d + ": " + hold + ";", "struct @" + hold + " " + d + " = { " + sv_c(by_default) + ", 3 };",
                     [slot, by_default](Probe_Env& env) { env.integers[slot] = (u64)by_default; });
            } else if (how == 1) {
                Source s = source();
                step(d + " := " + hold + ".{" + s.quarn + ", 5};", "struct @" + hold + " " + d + " = { " + s.c + ", 5 };",
                     [s, slot](Probe_Env& env) { env.integers[slot] = s.id(env); });
            } else {
                Int_Operand k = integer_operand(T_S64, true);
                step(d + " := " + pick + "(" + k.quarn + ");", "struct @" + hold + " " + d + " = @" + pick + "(" + k.c + ");",
                     [k, slot, picked, by_default](Probe_Env& env) {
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
                 [s, slot](Probe_Env& env) { env.integers[slot] = s.id(env); });
        } else if (choice == 3 || choice == 4) {
            // Compared, on either side, in a condition or stored.
            Source a = source(), b = source();
            bool equal = g->draw(2);
            std::string rel = equal ? " == " : " != ";
            auto truth = [a, b, equal](const Probe_Env& env) { return (a.id(env) == b.id(env)) == equal; };
            if (choice == 3) {
                step("if " + a.quarn + rel + b.quarn + " { " + sum + " += 1" + add_c + "; }",
                     "if (" + a.c + rel + b.c + ") @" + sum + " += 1ull" + add_c + ";",
                     [truth, shift](Probe_Env& env) {
                         if (truth(env)) *env.sum += 1ull << shift;
                     });
            } else {
                int slot = new_slot();
                std::string t = name("t", slot);
                step(t + " := " + a.quarn + rel + b.quarn + "; " + sum + " += cast(" + t + ", u64)" + add_c + ";",
                     "int " + t + " = " + a.c + rel + b.c + "; @" + sum + " += (uint64_t)" + t + add_c + ";",
                     [truth, shift](Probe_Env& env) { *env.sum += (u64)truth(env) << shift; });
            }
        } else if (choice == 5) {
            // Passed.
            Source s = source();
            Int_Operand x = argument();
            step(sum + " += cast(" + apply + "(" + s.quarn + ", " + x.quarn + "), u64)" + add_c + ";",
                 "@" + sum + " += (uint64_t)@" + apply + "(" + s.c + ", " + x.c + ")" + add_c + ";",
                 [s, x, run_form, shift](Probe_Env& env) { *env.sum += run_form(env, (int)s.id(env), x.value(env)) << shift; });
        } else if (choice == 6) {
            // Returned inside a struct and called there.
            Int_Operand k = integer_operand(T_S64, true), x = argument();
            step(sum + " += cast(" + pick + "(" + k.quarn + ").f(" + x.quarn + "), u64)" + add_c + ";",
                 "@" + sum + " += (uint64_t)@" + pick + "(" + k.c + ").f(" + x.c + ")" + add_c + ";",
                 [k, x, run_form, picked, by_default, shift](Probe_Env& env) {
                     int f = k.value(env) != 0 ? picked : by_default;
                     *env.sum += run_form(env, f, x.value(env)) << shift;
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
                 [v, x, first, run_form, shift](Probe_Env& env) {
                     u64 f = env.integers[first + (env.global(v) & 1)];
                     *env.sum += run_form(env, (int)f, x.value(env)) << shift;
                 });
        } else {
            // Called through a holder or by name.
            Source s = source();
            Int_Operand x = argument();
            step(sum + " += cast(" + s.quarn + "(" + x.quarn + "), u64)" + add_c + ";",
                 "@" + sum + " += (uint64_t)" + s.c + "(" + x.c + ")" + add_c + ";",
                 [s, x, run_form, shift](Probe_Env& env) { *env.sum += run_form(env, (int)s.id(env), x.value(env)) << shift; });
        }
    }
}

// The blocks of the entry block a probe may stand in: all but deferred ones, no deeper than
// leaves room for the probe's own.
void collect_probe_blocks(Block* b, std::vector<Block*>* out, int depth = 0) {
    out->push_back(b);
    if (depth == 3) return;
    for (Stmt& s : *b) {
        if (s.kind == DEFER) continue;
        for (Block& inner : s.blocks) collect_probe_blocks(&inner, out, depth + 1);
    }
}

// Drawn from a third stream after the rest, so that the draws before stay as they were:
// probes of real arithmetic, zero divisors and sub-program values, each somewhere in the
// entry block after the addresses are set.
void place_probe(Generator* g, Program* program, const Probe& probe, bool outermost) {
    std::vector<Block*> blocks;
    collect_probe_blocks(&program->body, &blocks);
    Block* b = outermost ? &program->body : blocks[g->draw((u32)blocks.size())];
    size_t first = b == &program->body ? (size_t)(POOL + PTRS) : 0;
    size_t at = first + g->draw((u32)(b->size() - first + 1));
    Stmt s{PROBE};
    s.var = (int)program->probes.size();
    program->probes.push_back(probe);
    b->insert(b->begin() + (long)at, s);
}

void add_probes(Program* program, u32 seed) {
    Generator g{std::mt19937(seed ^ 0x2545f491u), program};
    draw_probe_stream<Probe_Drawer>(&g, program, 4, [&](Probe_Drawer& d) {
        u32 kind = g.draw(4);
        if (kind < 2) d.draw_reals();
        else if (kind == 2) d.draw_zero_divisors(false);
        else d.draw_sub_program_values(false);
    });
}

// From a fourth stream: real constants whose type is inferred, enums compared at their
// extreme values, zero divisors and unsigned compares through named constants of inline
// bodies, and sub-program values among which an editor's routine (one probe of those at
// most: the routine is declared once).
void add_later_probes(Program* program, u32 seed) {
    Generator g{std::mt19937(seed ^ 0x68e31da4u), program};
    draw_probe_stream<Probe_Drawer>(&g, program, 4, [&](Probe_Drawer& d) {
        u32 kind = g.draw(4);
        if (kind == 0) d.draw_inferred_reals();
        else if (kind == 1) d.draw_enum_compares();
        else if (kind == 2) d.draw_zero_divisors(true);
        else d.draw_sub_program_values(!program->uses_routine);
    });
}

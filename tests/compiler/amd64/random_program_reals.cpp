// Probes of real arithmetic: f32 and f64 constants named, cast from integers of every
// width and bound to inline parameters, folded beside the same operations at run time on
// locals and globals, compared, cast to integers and seen by their bits.
#include <string.h>

#include "tests/compiler/amd64/random_program_probes.h"

static const char* real_quarn(Real_Ty t) { return t == R_F32 ? "f32" : "f64"; }
static const char* real_c(Real_Ty t) { return t == R_F32 ? "float" : "double"; }

// An f32 is held as an f64 by rounding through f32 and back, so 0.1 becomes
// 0.100000001490116119384765625. Every other type, untyped included, passes through unchanged.
static f64 round_to(f64 x, Real_Ty t) { return t == R_F32 ? (f64)(f32)x : x; }

// The value where a value of type t is wanted (untyped: as it folds).
static f64 real_as(const Real_Value& v, const Probe_Env& env, Real_Ty t) {
    // An integer literal is converted straight from its s64 to the wanted width. An f32 is
    // therefore rounded once, not first to f64 and then again to f32. An untyped or f64 target
    // takes the f64 conversion.
    if (v.type == R_INTEGER) return t == R_F32 ? (f64)(f32)v.integer : (f64)v.integer;
    // Real values are evaluated in f64 and then rounded to f32 only where f32 is wanted, so an
    // untyped target keeps the fold as it stands.
    return round_to(v.value(env), t);
}

// The C text of the value where a value of type t is wanted.
static std::string real_c_as(const Real_Value& v, Real_Ty t) {
    // Untyped target: an integer literal gets a double cast so that C does the operation in double
    // and not in integer arithmetic. An untyped real keeps its own text, which C reads as a double
    // literal.
    if (t == R_UNTYPED) return v.type == R_INTEGER ? "((double)" + v.c + ")" : v.c;
    // A typed target is cast explicitly, so C converts at the same point where the quarn text has
    // a cast or where the value is converted by real_as.
    return std::string("((") + real_c(t) + ")" + v.c + ")";
}

// f32 operations narrow both operands and compute in f32, so the result is rounded as an f32 would
// be before it is widened on return. Any op other than +, - or * is taken as division, and a zero
// divisor gives an infinity or NaN by IEEE rules.
static f64 operate_real(char op, f64 a, f64 b, Real_Ty t) {
    if (t == R_F32) {
        f32 x = (f32)a, y = (f32)b;
        return op == '+' ? x + y : op == '-' ? x - y : op == '*' ? x * y : x / y;
    }
    return op == '+' ? a + b : op == '-' ? a - b : op == '*' ? a * b : a / b;
}

// Any relation other than the first five is taken as >=. With a NaN operand only != holds, as in
// both languages.
static bool compare_real(const std::string& relation, f64 a, f64 b) {
    if (relation == "==") return a == b;
    if (relation == "!=") return a != b;
    if (relation == "<") return a < b;
    if (relation == "<=") return a <= b;
    if (relation == ">") return a > b;
    return a >= b;
}

// The integer the conversion of an integer of the type to a real gives, from its bits.
static f64 integer_to_real(u64 bits, Ty from, Real_Ty t) {
    // The bits are first passed through fit for the source type. A signed source is then read as
    // s64 and an unsigned one as u64, and the result is converted once to the target width,
    // matching the two casts in the C text.
    u64 v = fit(bits, from);
    if (TYPES[from].is_signed) return t == R_F32 ? (f64)(f32)(s64)v : (f64)(s64)v;
    return t == R_F32 ? (f64)(f32)v : (f64)v;
}
// An untyped literal: sometimes an integer (R_INTEGER, with no value function), otherwise a real
// whose quarn and C text are the same string.
Real_Value Probe_Drawer::literal() {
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
        // In C the integer is cast to int64_t with an ll suffix, so it is a 64-bit signed value
        // that real_c_as then casts to the wanted real type.
        v.c = "((int64_t)" + std::to_string(v.integer) + "ll)";
        return v;
    }
    std::string text = reals[g->draw(sizeof(reals) / sizeof(reals[0]))];
    // The value is parsed from the very text both programs are given, so the simulated value is
    // the double nearest that text.
    f64 x = strtod(text.c_str(), nullptr);
    v.quarn = text;
    v.c = text;
    v.value = [x](const Probe_Env&) { return x; };
    return v;
}

// A constant of an integer type made a real by casts, folded as the code converts.
Real_Value Probe_Drawer::integer_cast(Real_Ty t) {
    // The quarn text writes the literal in decimal through Writer_number, while the C text uses
    // its raw bits in hex. Both pass through the same integer type before the real type, and the
    // simulator converts the same bits with integer_to_real.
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
    v.value = [bits, from, t](const Probe_Env&) { return integer_to_real(bits, from, t); };
    return v;
}

std::string Probe_Drawer::Writer_number(const Expr& e) {
    // A signed literal whose bits are negative as s64 is written as a minus sign and its
    // magnitude, computed in u64. The bits of -5 give 0 - 0xFFFFFFFFFFFFFFFB = 5, so "-5". The
    // bits of the s64 minimum give 9223372036854775808, which has no s64 counterpart but is
    // written correctly.
    if (e.signed_class && (s64)e.value < 0) return "-" + std::to_string(0 - e.value);
    return std::to_string(e.value);
}

// An integer global read as a real of the type.
Real_Value Probe_Drawer::input(Real_Ty t) {
    // Only the first program->globals variables are drawn. The read is marked not constant, so any
    // expression containing it is never treated as folded, and its value comes from env.global at
    // run time.
    int v = (int)g->draw((u32)g->program->globals);
    Ty from = g->program->vars[v].type;
    Real_Value r;
    r.type = t;
    r.constant = false;
    r.quarn = "cast(" + g->program->vars[v].name + ", " + real_quarn(t) + ")";
    r.c = std::string("((") + real_c(t) + ")@" + g->program->vars[v].name + ")";
    r.value = [v, from, t](const Probe_Env& env) { return integer_to_real(env.global(v), from, t); };
    return r;
}

// The cast keeps the inner value's constness and parameter use. Its value converts the inner value
// as real_as does, so an untyped inner is rounded to t once and an integer literal is converted
// directly.
Real_Value Probe_Drawer::cast_to(const Real_Value& e, Real_Ty t) {
    Real_Value r;
    r.type = t;
    r.constant = e.constant;
    r.uses_parameters = e.uses_parameters;
    r.quarn = "cast(" + e.quarn + ", " + real_quarn(t) + ")";
    r.c = real_c_as(e, t);
    Real_Value inner = e;
    r.value = [inner, t](const Probe_Env& env) { return real_as(inner, env, t); };
    return r;
}

// A divisor, often a zero of its own.
Real_Value Probe_Drawer::divisor(Real_Value d) {
    // When g->chance(4) fails the divisor is kept. Otherwise it becomes an untyped, constant 0.0
    // or -0.0; the sign of the zero decides the sign of the infinity a nonzero dividend gives, and
    // 0/0 gives a NaN.
    if (!g->chance(4)) return d;
    static const char* zeros[] = {"0.0", "-0.0"};
    std::string text = zeros[g->draw(2)];
    Real_Value z;
    z.quarn = text;
    z.c = text;
    f64 x = text[0] == '-' ? -0.0 : 0.0;
    z.value = [x](const Probe_Env&) { return x; };
    return z;
}

Real_Value Probe_Drawer::binary(Real_Value l, char op, Real_Value r, Real_Ty t) {
    bool commutative = op == '+' || op == '*';
    bool l_untyped = l.type == R_UNTYPED || l.type == R_INTEGER;
    bool r_untyped = r.type == R_UNTYPED || r.type == R_INTEGER;
    // Two integer literals are never combined; the right one is replaced by the untyped real 0.5,
    // so at least one operand is a real.
    if (l.type == R_INTEGER && r.type == R_INTEGER) r = literal_real("0.5", 0.5);
    // Typed operands of one type; an untyped one on the left of - or / is cast first, so
    // that it takes the type of the other and not the one the statement wants.
    if (!l_untyped && l.type != t) l = cast_to(l, t);
    if (!r_untyped && r.type != t) r = cast_to(r, t);
    if (l_untyped && !r_untyped && !commutative) l = cast_to(l, t), l_untyped = false;
    if (op == '/') r = divisor(r);
    r_untyped = r.type == R_UNTYPED || r.type == R_INTEGER;
    // The result is untyped only when both operands are, and an untyped fold is evaluated in f64
    // through real_as.
    Real_Ty result = l_untyped && r_untyped ? R_UNTYPED : t;
    Real_Value v;
    v.type = result;
    v.constant = l.constant && r.constant;
    v.uses_parameters = l.uses_parameters || r.uses_parameters;
    v.quarn = "(" + l.quarn + " " + op + " " + r.quarn + ")";
    // Both C operands are converted to the result type, so C computes in the same width the
    // simulator uses in operate_real.
    v.c = "(" + real_c_as(l, result) + " " + op + " " + real_c_as(r, result) + ")";
    v.value = [l, r, op, result](const Probe_Env& env) {
        return operate_real(op, real_as(l, env, result), real_as(r, env, result), result);
    };
    return v;
}

// The caller must pass an x equal to what the text parses to, since the C text and the simulated
// value are taken from different arguments.
Real_Value Probe_Drawer::literal_real(const char* text, f64 x) {
    Real_Value v;
    v.quarn = v.c = text;
    v.value = [x](const Probe_Env&) { return x; };
    return v;
}

// Cases 6 and 7, and any case whose source is unavailable, fall through to a plain literal.
Real_Value Probe_Drawer::leaf(Real_Ty t) {
    switch (g->draw(8)) {
        case 0:
            if (!constants.empty()) {
                Real_Value v = constant_leaf((int)g->draw((u32)constants.size()));
                return v.type == t ? v : cast_to(v, t);
            }
            break;
        case 1:
            // Locals and globals are left out while the sub-program body is drawn. The body is
            // written into the top text, where the locals declared by the steps are not in scope.
            if (!locals.empty() && !in_body) {
                auto [k, type] = locals[g->draw((u32)locals.size())];
                Real_Value v;
                v.type = type;
                v.constant = false;
                v.quarn = v.c = name("x", k);
                v.value = [k](const Probe_Env& env) { return env.reals[k]; };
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
                // A parameter counts as constant only for an inline sub-program, where a call with
                // constant arguments may fold it.
                v.constant = sub_inline;
                v.uses_parameters = true;
                v.quarn = v.c = name("a", k);
                v.value = [k](const Probe_Env& env) { return env.parameters[k]; };
                return v.type == t ? v : cast_to(v, t);
            }
            break;
        case 4:
            // A call is drawn neither inside the sub-program's own body nor inside another call's
            // arguments.
            if (has_sub && !in_body && !in_call) return call(t);
            break;
        case 5: return integer_cast(t);
    }
    return literal();
}

Real_Value Probe_Drawer::call(Real_Ty t) {
    std::vector<Real_Value> arguments;
    // Arguments are drawn from depth 2, so they stay shallow, and in_call blocks any nested call
    // while they are drawn. The result is constant only if the sub-program is inline and every
    // argument is constant.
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
    // The simulator evaluates each argument in the caller's environment and converts it to its
    // parameter type. It then reads the body in a copy of the environment that has only those
    // parameters, converted to the result type.
    v.value = [arguments, types, body, result](const Probe_Env& env) {
        Probe_Env inner = env;
        inner.parameters.clear();
        for (size_t k = 0; k < arguments.size(); k++) inner.parameters.push_back(real_as(arguments[k], env, types[k]));
        return real_as(body, inner, result);
    };
    return v.type == t ? v : cast_to(v, t);
}

// How deep the brackets of the text nest: the tokeniser takes 16 of a kind at most.
int Probe_Drawer::nesting(const std::string& text) {
    // Only the brackets in the text count. For "((a) + (b))" the depth reaches 2 and falls back at
    // each ')'.
    int depth = 0, deepest = 0;
    for (char c : text) {
        if (c == '(') deepest = std::max(deepest, ++depth);
        if (c == ')') depth--;
    }
    return deepest;
}

// A value of the type, or an untyped constant that becomes one where it is used; one
// nested too deep is a literal instead.
Real_Value Probe_Drawer::expression(Real_Ty t, int depth) {
    Real_Value e = drawn_expression(t, depth);
    // The cut at 11 leaves room below the tokeniser's 16 for brackets that statements and casts
    // add around the expression later.
    return nesting(e.quarn) > 11 ? literal_real("1.5", 1.5) : e;
}

Real_Value Probe_Drawer::drawn_expression(Real_Ty t, int depth) {
    // At depth 3 and beyond a leaf is always drawn, which bounds recursion. Otherwise one draw in
    // ten negates, one casts from the other width, and the rest make a binary operation with + and
    // * each weighted twice.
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
        // Negation keeps the inner value's type, constness and parameter use, because v starts as
        // a copy of it.
        v.value = [inner](const Probe_Env& env) { return -inner.value(env); };
        return v;
    }
    // The value is drawn in the other width and cast back, so conversions between f32 and f64 are
    // exercised.
    if (choice == 1) return cast_to(expression(t == R_F32 ? R_F64 : R_F32, depth + 1), t);
    static const char ops[] = {'+', '-', '*', '/', '+', '*'};
    char op = ops[g->draw(6)];
    Real_Value l = expression(t, depth + 1);
    Real_Value r = expression(t, depth + 1);
    return binary(l, op, r, t);
}

void Probe_Drawer::step(const std::string& quarn, const std::string& c, std::function<void(Probe_Env&)> run) {
    // Steps run in the order they are appended. Each step holds its quarn text, its C text and a
    // closure that updates the simulated environment in the same way.
    probe.steps.push_back({quarn, c, std::move(run)});
}

// The value's bits added to the sum; a NaN adds 7 whatever its bits.
void Probe_Drawer::observe(const Real_Value& e, Real_Ty t) {
    // Each observed value takes a new real slot k. The first step stores it, and the second reads
    // its bits through the Bits union of its width.
    int k = probe.reals++;
    std::string x = name("x", k), b = name("b", k), bits = name("Bits", t == R_F32 ? 32 : 64);
    std::string sum = name("r", 0);
    step(x + ": " + real_quarn(t) + " = " + e.quarn + ";", std::string(real_c(t)) + " " + x + " = " + real_c_as(e, t) + ";",
         [e, t, k](Probe_Env& env) {
             env.reals[k] = real_as(e, env, t);
         });
    step(b + ": " + bits + "; " + b + ".f = " + x + "; if " + x + " == " + x + " { " + sum + " += cast(" + b +
             ".u, u64); } else { " + sum + " += 7; }",
         "union @" + bits + " " + b + "; " + b + ".f = " + x + "; if (" + x + " == " + x + ") @" + sum +
             " += (uint64_t)" + b + ".u; else @" + sum + " += 7;",
         [t, k](Probe_Env& env) {
             f64 v = env.reals[k];
             // A NaN is detected by v != v, and it adds 7 because the bits of a NaN may differ
             // between the two compiled programs.
             if (v != v) {
                 *env.sum += 7;
             } else if (t == R_F32) {
                 // The f32 held as an f64 narrows back exactly, so 1.0 adds its bits 0x3F800000,
                 // which is 1065353216.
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

void Probe_Drawer::declare_local(Real_Ty t) {
    Real_Value e = expression(t);
    // The local is registered only after its expression is drawn, so its own initializer can never
    // read it.
    int k = probe.reals++;
    std::string x = name("x", k);
    step(x + ": " + real_quarn(t) + " = " + e.quarn + ";", std::string(real_c(t)) + " " + x + " = " + real_c_as(e, t) + ";",
         [e, t, k](Probe_Env& env) { env.reals[k] = real_as(e, env, t); });
    locals.push_back({k, t});
}

void Probe_Drawer::compound() {
    // The caller makes sure there is at least one local. The operand is cast to the local's type
    // unless it is untyped, and a divisor may become a signed zero.
    auto [k, t] = locals[g->draw((u32)locals.size())];
    static const char ops[] = {'+', '-', '*', '/'};
    char op = ops[g->draw(4)];
    Real_Value e = expression(t, 1);
    if (e.type != R_UNTYPED && e.type != R_INTEGER && e.type != t) e = cast_to(e, t);
    if (op == '/') e = divisor(e);
    std::string x = name("x", k);
    // The C text writes x = (T)(x op e), so the result is narrowed to the local's type as the
    // quarn compound assignment would be. The simulator does the same with operate_real in t.
    step(x + " " + op + "= " + e.quarn + ";", x + " = (" + real_c(t) + ")(" + x + " " + op + " " + real_c_as(e, t) + ");",
         [e, t, k, op](Probe_Env& env) { env.reals[k] = operate_real(op, env.reals[k], real_as(e, env, t), t); });
    // The local is observed right after the update, as a non-constant read of its slot.
    observe(Real_Value{t, false, false, x, x, [k](const Probe_Env& env) { return env.reals[k]; }}, t);
}

void Probe_Drawer::comparison() {
    Real_Ty t = real_type();
    static const char* relations[] = {"<", "<=", ">", ">=", "==", "!="};
    std::string relation = relations[g->draw(6)];
    Real_Value l = expression(t, 1), r = expression(t, 1);
    // An expression of type t is either t or untyped, so when neither side is t both are untyped,
    // and the left one is cast so that the comparison is typed.
    if (l.type != t && r.type != t) l = cast_to(l, t);
    // Each comparison adds a single bit below 2 to the power 40, so a difference in outcome shows
    // in the sum.
    u64 add = 1ull << g->draw(40);
    std::string sum = name("r", 0);
    step("if " + l.quarn + " " + relation + " " + r.quarn + " { " + sum + " += " + std::to_string(add) + "; }",
         "if (" + real_c_as(l, t) + " " + relation + " " + real_c_as(r, t) + ") @" + sum + " += " + std::to_string(add) + "ull;",
         [l, r, t, relation, add](Probe_Env& env) {
             if (compare_real(relation, real_as(l, env, t), real_as(r, env, t))) *env.sum += add;
         });
}

// A real cast to an integer type where it lies within the type's range.
void Probe_Drawer::to_integer() {
    Real_Ty t = real_type();
    static const Ty targets[] = {T_S8, T_U8, T_S16, T_U16, T_S32, T_U32, T_S64, T_U64};
    // Each bound lies one past the edge of its type. For s8, -129 < x < 128 truncates to -128
    // through 127, so the conversion is only reached inside the range.
    static const char* low[] = {"-129.0", "-1.0", "-32769.0", "-1.0", "-2147483649.0", "-1.0", "-9223372036854775809.0", "-1.0"};
    static const char* high[] = {"128.0", "256.0", "32768.0", "65536.0", "2147483648.0", "4294967296.0",
                                 "9223372036854775808.0", "18446744073709551616.0"};
    u32 n = g->draw(8);
    Ty to = targets[n];
    Real_Value e = expression(t, 1);
    if (e.type != t) e = cast_to(e, t);
    // The bounds are rounded to t, as the C casts of the bound texts round them.
    f64 lo = round_to(strtod(low[n], nullptr), t), hi = round_to(strtod(high[n], nullptr), t);
    std::string sum = name("r", 0);
    std::string cq = "cast(" + e.quarn + ", " + TYPES[to].quarn + ")";
    step("if " + e.quarn + " > " + low[n] + " && " + e.quarn + " < " + high[n] + " { " + sum + " += cast(" + cq + ", u64); }",
         "if (" + e.c + " > (" + real_c(t) + ")" + low[n] + " && " + e.c + " < (" + real_c(t) + ")" + high[n] + ") @" + sum +
             " += (uint64_t)(" + TYPES[to].c + ")" + e.c + ";",
         [e, t, lo, hi, to](Probe_Env& env) {
             f64 x = real_as(e, env, t);
             if (!(x > lo && x < hi)) return;
             // The value is truncated toward zero, as a C conversion to integer is.
             f64 whole = __builtin_trunc(x);
             // An unsigned value of 2 to the power 63 or more cannot go through s64 directly. 2 to
             // the power 63 is subtracted first and the top bit set back, so 2^63 + 2048 gives
             // 2048 with bit 63 set.
             u64 bits = TYPES[to].is_signed ? (u64)(s64)whole : whole >= 9223372036854775808.0
                                                                    ? (u64)(s64)(whole - 9223372036854775808.0) ^ (1ull << 63)
                                                                    : (u64)(s64)whole;
             *env.sum += fit(bits, to);
         });
}

void Probe_Drawer::draw_sub() {
    has_sub = true;
    sub_inline = g->draw(2);
    // The sub-program has one or two parameters; parameters is set so that leaves drawn in the
    // body may read them.
    for (u32 n = 1 + g->draw(2); n > 0; n--) sub_parameters.push_back(real_type());
    sub_result = real_type();
    parameters = sub_parameters;
    in_body = true;
    sub_body = expression(sub_result);
    // A body that reads no parameter, or has the wrong type, gets a0 added and is cast to the
    // result, so it always depends on its arguments.
    if (!sub_body.uses_parameters || sub_body.type != sub_result) sub_body = cast_to(binary(sub_body, '+', leaf_parameter(), sub_result), sub_result);
    in_body = false;
    // Clearing parameters stops leaves drawn later in the steps from reading them.
    parameters.clear();
    std::string quarn = "$" + name("rs", 0) + ": (", c = "static " + std::string(real_c(sub_result)) + " @" + name("rs", 0) + "(";
    for (size_t k = 0; k < sub_parameters.size(); k++) {
        quarn += (k ? ", " : "") + name("a", (int)k) + ": " + real_quarn(sub_parameters[k]);
        c += (k ? ", " : "") + std::string(real_c(sub_parameters[k])) + " " + name("a", (int)k);
    }
    // The sub-program is written into the top text of both programs, marked #inline on the quarn
    // side when sub_inline holds.
    probe.quarn_top += quarn + ") -> " + real_quarn(sub_result) + " = " + (sub_inline ? "#inline " : "") + "{ return " +
                       sub_body.quarn + "; };\n";
    probe.c_top += c + ") { return " + real_c_as(sub_body, sub_result) + "; }\n";
}

Real_Value Probe_Drawer::leaf_parameter() {
    Real_Value v;
    v.type = sub_parameters[0];
    v.constant = sub_inline;
    v.uses_parameters = true;
    v.quarn = v.c = name("a", 0);
    v.value = [](const Probe_Env& env) { return env.parameters[0]; };
    return v;
}

// The named constant k; while a constant is declared, its C text is the other's value, which
// a C initializer may use where it may not use the other's name.
Real_Value Probe_Drawer::constant_leaf(int k) {
    // Constant k was added as number k, so number and index agree.
    auto [number, type] = constants[k];
    Real_Value v;
    v.type = type;
    v.quarn = name("RC", number);
    // A C static const initializer may not read another const object, so the C text inlines that
    // constant's initializer in place of its name.
    v.c = in_constant_init ? "(" + constant_c[k] + ")" : "@" + name("RC", number);
    f64 x = constant_values[k];
    v.value = [x](const Probe_Env&) { return x; };
    return v;
}

void Probe_Drawer::add_constant(Real_Value init, Real_Ty t, bool inferred) {
    int k = (int)constants.size();
    constants.push_back({k, t});
    // The value is folded with an empty environment, so an initializer may hold only literals and
    // constants.
    constant_values.push_back(real_as(init, Probe_Env{}, t));
    constant_c.push_back(real_c_as(init, t));
    // An inferred constant is declared with := and no type; the others state the type.
    probe.quarn_top += "$" + name("RC", k) + (inferred ? " := " : std::string(": ") + real_quarn(t) + " = ") + init.quarn + ";\n";
    probe.c_top += "static const " + std::string(real_c(t)) + " @" + name("RC", k) + " = " + constant_c.back() + ";\n";
}

void Probe_Drawer::draw_reals() {
    // Each constant is a literal, sometimes folded with another literal as an untyped value, then
    // converted to its declared type.
    for (int k = 0, count = (int)g->draw(4); k < count; k++) {
        Real_Ty t = real_type();
        static const char ops[] = {'+', '-', '*', '/'};
        Real_Value init = literal();
        if (!g->draw(3)) init = binary(init, ops[g->draw(4)], literal(), R_UNTYPED);
        add_constant(init, t, false);
    }
    draw_real_steps(false);
}

// Constants whose type is inferred: an untyped real makes an f32, a fold of constants
// before it their type; each holds what its type holds, read in folds, compares and #if.
void Probe_Drawer::draw_inferred_reals() {
    static const char ops[] = {'+', '-', '*', '/'};
    // At least one constant is drawn, and the first always comes from literals, so a later one can
    // find a constant to fold.
    for (int k = 0, count = 1 + (int)g->draw(4); k < count; k++) {
        Real_Value init;
        if (k > 0 && g->draw(2)) {
            // The fold takes the type of its first constant; in_constant_init makes the C texts of
            // both operands inline initializers.
            in_constant_init = true;
            int j = (int)g->draw((u32)constants.size());
            Real_Value l = constant_leaf(j);
            Real_Value r = g->draw(2) ? literal() : constant_leaf((int)g->draw((u32)constants.size()));
            init = binary(l, ops[g->draw(4)], r, constants[j].second);
            in_constant_init = false;
        } else {
            init = literal();
            // A bare integer literal is always folded with another literal. With two integers the
            // right becomes 0.5, so the fold is untyped real, never R_INTEGER.
            if (init.type == R_INTEGER || !g->draw(3)) init = binary(init, ops[g->draw(4)], literal(), R_UNTYPED);
        }
        add_constant(init, init.type == R_UNTYPED ? R_F32 : init.type, true);
    }
    draw_real_steps(true);
}

// "#if" on the constants: one against another or a literal, each branch adding its own.
void Probe_Drawer::static_comparison() {
    static const char* relations[] = {"<", "<=", ">", ">=", "==", "!="};
    // The caller makes sure there is at least one constant. A literal on the right stays untyped
    // and is converted to t where it is used.
    int k = (int)g->draw((u32)constants.size());
    Real_Ty t = constants[k].second;
    std::string relation = relations[g->draw(6)];
    Real_Value l = constant_leaf(k), r;
    if (g->draw(2)) {
        int j = (int)g->draw((u32)constants.size());
        r = constant_leaf(j);
        if (constants[j].second != t) r = cast_to(r, t);
    } else {
        r = literal();
    }
    u64 taken = 1ull << g->draw(40), other = 1ull << g->draw(40);
    std::string sum = name("r", 0);
    // The quarn text uses #if while C uses a plain if; each branch adds its own bit, so the
    // simulated outcome must match either way.
    step("#if " + l.quarn + " " + relation + " " + r.quarn + " { " + sum + " += " + std::to_string(taken) + "; } else { " + sum +
             " += " + std::to_string(other) + "; }",
         "if (" + real_c_as(l, t) + " " + relation + " " + real_c_as(r, t) + ") @" + sum + " += " + std::to_string(taken) +
             "ull; else @" + sum + " += " + std::to_string(other) + "ull;",
         [l, r, t, relation, taken, other](Probe_Env& env) {
             *env.sum += compare_real(relation, real_as(l, env, t), real_as(r, env, t)) ? taken : other;
         });
}

void Probe_Drawer::draw_real_steps(bool static_ifs) {
    // The sub-program is drawn before any step, so leaves in the steps can call it.
    if (g->draw(2)) draw_sub();
    for (int bits : {32, 64}) {
        // Both Bits unions are declared in the top text for observe: a real field f overlaid on an
        // unsigned field u of the same width.
        probe.quarn_top += "$" + name("Bits", bits) + ": #struct = { #union { f: f" + std::to_string(bits) + "; u: u" +
                           std::to_string(bits) + "; } };\n";
        probe.c_top += "union @" + name("Bits", bits) + " { " + (bits == 32 ? "float" : "double") + " f; uint" +
                       std::to_string(bits) + "_t u; };\n";
    }
    // Between two and six steps are drawn. Case 6 exists only with static_ifs; a compound with no
    // locals becomes an observation, and a static comparison with no constants becomes a cast to
    // integer.
    for (u32 n = 2 + g->draw(5); n > 0; n--) {
        switch (g->draw(static_ifs ? 7 : 6)) {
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
            case 6:
                if (!constants.empty()) {
                    static_comparison();
                    break;
                }
                [[fallthrough]];
            default: to_integer();
        }
    }
    // What every local holds at the end.
    for (auto [k, t] : std::vector<std::pair<int, Real_Ty>>(locals)) {
        // Each local's final value is observed, so assignments after its last observation still
        // reach the sum.
        std::string x = name("x", k);
        observe(Real_Value{t, false, false, x, x, [k](const Probe_Env& env) { return env.reals[k]; }}, t);
    }
}

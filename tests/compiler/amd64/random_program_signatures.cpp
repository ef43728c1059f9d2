// Probes of sub-program signatures, drawn from a seventh stream: two or more signatures in
// one program, of differing parameters and results, named by #type or written out, and
// some that differ only in a default value or in their parameters' names; values of them in
// locals, fixed and view arrays, members and parameters, compared, and called through values
// and through one address level; polymorphic code over them ($T: Type, ?F, a polymorphic
// struct) made for two signatures in either order; and compares of signature types in #if.
// The C twin holds function pointers; a value of one signature is never given to another.
#include <algorithm>

#include "tests/compiler/amd64/random_program_probes.h"

namespace {

//~ Signatures and the sub-programs of them

// Parameters and results are among these; a b8 is a result only.
enum Sig_Ty : u8 { Y_S64, Y_S32, Y_U8, Y_F64, Y_PT, Y_B8 };
const int PARAMETER_TYPES = 5;
const char* const SIG_TY_QUARN[] = {"s64", "s32", "u8", "f64", "Pt", "b8"};
const char* const SIG_TY_C[] = {"int64_t", "int32_t", "uint8_t", "double", "", "int"};  // a Pt: the probe's own
const char* const PARAMETER_NAMES[] = {"a", "b", "c", "n", "m"};

// A value: an integer as its type holds it, an f64 as its number of quarters, a Pt's members,
// a b8 as 0 or 1.
struct Sv {
    s64 a = 0, b = 0;
};

struct Param {
    std::string name;
    Sig_Ty type;
    bool has_default = false;
    s64 fallback = 0;  // the default (quarters for an f64)
};

struct Signature {
    std::vector<Param> params;
    Sig_Ty result = Y_S64;
    bool named = false;  // $Name := #type(...), else written out where it is used
};

// A sub-program of a signature: k = constant + the sum of factor * each parameter as an
// integer, and its result made from k (a Pt's second member k * 3 + other, a b8 k > other).
struct Impl {
    int sig;
    std::vector<s64> factors;
    s64 constant, other;
};

// Two signatures are one type where their parameters' types pair up, their results are the
// same and so are their address depths; names and defaults take no part.
bool same_type(const Signature& a, int depth_a, const Signature& b, int depth_b) {
    if (depth_a != depth_b || a.result != b.result || a.params.size() != b.params.size()) return false;
    for (size_t k = 0; k < a.params.size(); k++) {
        if (a.params[k].type != b.params[k].type) return false;
    }
    return true;
}

s64 as_integer(Sig_Ty t, Sv v) { return t == Y_PT ? v.a * 3 + v.b : v.a; }

Sv result_of(Sig_Ty t, s64 k, s64 other) {
    switch (t) {
        case Y_S32: return {(s64)fit((u64)k, T_S32)};
        case Y_U8: return {(s64)fit((u64)k, T_U8)};
        case Y_PT: return {k, k * 3 + other};
        case Y_B8: return {k > other ? 1 : 0};
        default: return {k};
    }
}

// What a result adds to the sum: an f64 its quarters, a Pt x * 7 + y.
u64 observe(Sig_Ty t, Sv v) { return t == Y_PT ? (u64)(v.a * 7 + v.b) : (u64)v.a; }

struct Model {
    std::vector<Signature> sigs;
    std::vector<Impl> impls;

    Sv run(int impl, const std::vector<Sv>& args) const {
        const Impl& f = impls[impl];
        const Signature& s = sigs[f.sig];
        s64 k = f.constant;
        for (size_t p = 0; p < s.params.size(); p++) k += f.factors[p] * as_integer(s.params[p].type, args[p]);
        return result_of(s.result, k, f.other);
    }
};

//~ Arguments and calls

// What an argument sees: the probe's state, and the s64 parameters x and y of a body that
// calls.
struct Ctx {
    const Probe_Env* env;
    s64 x = 0, y = 0;
};

// An s64 operand of an argument.
struct Src {
    std::string quarn, c;
    std::function<s64(const Ctx&)> value;
};

// An argument as written: by name or by place, or left empty for its default; its text is
// written for a parameter of its type.
struct Arg {
    std::string name;
    bool empty = false;
    Sig_Ty type = Y_S64;
    Src a, b;  // b is a Pt's y
};

using Call = std::vector<Arg>;

std::string arg_quarn(const Arg& arg, const std::string& pt) {
    switch (arg.type) {
        case Y_S32:
        case Y_U8: return "cast(" + arg.a.quarn + ", " + SIG_TY_QUARN[arg.type] + ")";
        case Y_F64: return "cast(" + arg.a.quarn + ", f64) * 0.25";
        case Y_PT: return pt + ".{" + arg.a.quarn + ", " + arg.b.quarn + "}";
        default: return arg.a.quarn;
    }
}

std::string arg_c(const Arg& arg, const std::string& pt) {
    switch (arg.type) {
        case Y_S32: return "(int32_t)(" + arg.a.c + ")";
        case Y_U8: return "(uint8_t)(" + arg.a.c + ")";
        case Y_F64: return "(double)(" + arg.a.c + ") * 0.25";
        case Y_PT: return "((struct @" + pt + "){" + arg.a.c + ", " + arg.b.c + "})";
        default: return "(int64_t)(" + arg.a.c + ")";
    }
}

Sv arg_value(const Arg& arg, const Ctx& ctx) {
    s64 a = arg.a.value(ctx);
    switch (arg.type) {
        case Y_S32: return {(s64)fit((u64)a, T_S32)};
        case Y_U8: return {(s64)fit((u64)a, T_U8)};
        case Y_PT: return {a, arg.b.value(ctx)};
        default: return {a};
    }
}

std::string default_text(const Param& p) {
    if (p.type != Y_F64) return std::to_string(p.fallback);
    // Quarters, exact in a few decimals.
    s64 q = p.fallback;
    std::string sign = q < 0 ? "-" : "";
    u64 m = (u64)(q < 0 ? -q : q);
    static const char* fractions[] = {".0", ".25", ".5", ".75"};
    return sign + std::to_string(m / 4) + fractions[m % 4];
}

std::string default_c(const Param& p) {
    if (p.type == Y_F64) return "(" + default_text(p) + ")";
    return "(" + std::string(SIG_TY_C[p.type]) + ")" + std::to_string(p.fallback) + "ll";
}

// The argument each parameter takes under the rules of a call: its index in the call, or -1
// for its default. False where the call does not fit the signature.
bool bind_call(const Signature& s, const Call& call, std::vector<int>* out) {
    size_t n = s.params.size();
    out->assign(n, -2);
    size_t next = 0, bound = 0;
    for (size_t i = 0; i < call.size(); i++) {
        const Arg& arg = call[i];
        if (bound == n) return false;
        size_t at = next;
        if (!arg.name.empty()) {
            at = n;
            for (size_t p = 0; p < n; p++) {
                if (s.params[p].name == arg.name) at = p;
            }
            if (at == n || (*out)[at] != -2) return false;
        } else if (at >= n) {
            return false;
        }
        if (arg.empty) {
            if (!s.params[at].has_default) return false;
            (*out)[at] = -1;
        } else {
            if (s.params[at].type != arg.type) return false;
            (*out)[at] = (int)i;
        }
        bound++;
        next = 0;
        while (next < n && (*out)[next] != -2) next++;
    }
    for (size_t p = 0; p < n; p++) {
        if ((*out)[p] != -2) continue;
        if (!s.params[p].has_default) return false;
        (*out)[p] = -1;
    }
    return true;
}

std::string call_quarn(const Call& call, const std::string& pt) {
    std::string text;
    for (size_t i = 0; i < call.size(); i++) {
        const Arg& arg = call[i];
        text += (i ? ", " : "") + (arg.name.empty() ? "" : arg.name + " = ") + (arg.empty ? "" : arg_quarn(arg, pt));
    }
    return "(" + text + ")";
}

// The C call: every argument in the parameters' order, the defaults written out.
std::string call_c(const Signature& s, const Call& call, const std::string& pt) {
    std::vector<int> binding;
    bind_call(s, call, &binding);
    std::string text;
    for (size_t p = 0; p < s.params.size(); p++) {
        text += (p ? ", " : "") + (binding[p] >= 0 ? arg_c(call[binding[p]], pt) : default_c(s.params[p]));
    }
    return "(" + text + ")";
}

std::vector<Sv> call_values(const Signature& s, const Call& call, const Ctx& ctx) {
    std::vector<int> binding;
    bind_call(s, call, &binding);
    std::vector<Sv> values;
    for (size_t p = 0; p < s.params.size(); p++) {
        const Param& param = s.params[p];
        values.push_back(binding[p] >= 0 ? arg_value(call[binding[p]], ctx) : Sv{param.fallback});
    }
    return values;
}

//~ The drawer

// A place that holds a value of a signature, or (address) the address of such a place: its
// slot in env.integers holds the sub-program's number, or the slot of the place it names.
struct Holder {
    std::string quarn, c;
    int sig;
    bool address = false;
    bool addressable = true;  // @ of it is an address a place keeps
};

// A value of a signature where one is wanted: a sub-program's name or a place's value.
struct Fn_Src {
    std::string quarn, c;
    std::function<int(const Probe_Env&)> impl;
};

struct Sig_Drawer {
    Generator* g;
    Probe probe;
    u32 forms = ~0u;
    std::shared_ptr<Model> model = std::make_shared<Model>();
    std::vector<Holder> holders;
    std::vector<int> holder_slots;  // each holder's slot
    // Per signature: the call in the body of the sub-program it is passed to, by value and by
    // address (none yet: not declared), and its struct's member default (-1: not declared).
    std::vector<std::shared_ptr<Call>> applies, address_applies;
    std::vector<int> member_default;
    std::string pt;
    std::vector<bool> boxed;  // per signature: its instance of the polymorphic struct declared in C
    int polymorphics = 0;

    std::string name(const char* stem, int k) { return std::string(stem) + std::to_string(probe.number) + "_" + std::to_string(k); }
    const Signature& sig(int k) { return model->sigs[k]; }

    void step(const std::string& quarn, const std::string& c, std::function<void(Probe_Env&)> run) {
        probe.steps.push_back({quarn, c, std::move(run)});
    }

    // The text of a signature where a type is written.
    std::string written(int k) {
        const Signature& s = sig(k);
        std::string text = "(";
        for (size_t p = 0; p < s.params.size(); p++) {
            const Param& param = s.params[p];
            text += (p ? ", " : "") + param.name + ": " + quarn_type(param.type);
            if (param.has_default) text += " = " + default_text(param);
        }
        return text + ") -> " + quarn_type(s.result);
    }
    std::string quarn_type(Sig_Ty t) { return t == Y_PT ? pt : SIG_TY_QUARN[t]; }
    std::string c_of(Sig_Ty t) { return t == Y_PT ? "struct @" + pt : SIG_TY_C[t]; }
    std::string type_text(int k) { return sig(k).named ? name("Sg", k) : written(k); }
    std::string c_type(int k) { return "@" + name("Sg", k); }

    // A type as an #if compares it: the signature at a depth, by name, by #type or by the
    // type of a value of it.
    std::string type_value(int k, int depth, bool in_body);
    int partner(int k, bool polymorphic);

    Sig_Ty parameter_type() { return (Sig_Ty)g->draw(PARAMETER_TYPES); }
    Sig_Ty result_type() { return g->chance(7) ? Y_B8 : (Sig_Ty)g->draw(PARAMETER_TYPES); }
    Param parameter(const std::vector<Param>& before);
    void draw_signatures();
    void declare_signatures();

    Src entry_src();
    Src body_src();
    Call draw_call(int k, bool in_body);
    Call positional_call(int k, bool in_body);

    // Values and places.
    int new_slot() { return probe.integers++; }
    int impl_of(int k) {
        std::vector<int> found;
        for (size_t i = 0; i < model->impls.size(); i++) {
            if (model->impls[i].sig == k) found.push_back((int)i);
        }
        return found[g->draw((u32)found.size())];
    }
    std::vector<int> holders_of(int k, bool address);
    Fn_Src fn_src(int k);
    void add_holder(const Holder& h, int slot) {
        holders.push_back(h);
        holder_slots.push_back(slot);
    }

    void observe_call(Sig_Ty result, const std::string& quarn, const std::string& c,
                      std::function<Sv(const Probe_Env&)> value);
    std::string obs_quarn(Sig_Ty t, const std::string& o);
    std::string obs_c(Sig_Ty t, const std::string& o);

    void declare_local(int k);
    void declare_member(int k);
    void declare_array(int k);
    void declare_address(int k);
    void reassign();
    void call_held(int k);
    void call_through(int h);
    void pass(int k);
    int addressable_holder(int k);
    void draw_polymorphic();
    void draw_box();
    void make_box(int k);
    void compare_types();
    void compare_values(int k);
    void draw();
};

Param Sig_Drawer::parameter(const std::vector<Param>& before) {
    Param p;
    for (;;) {
        p.name = PARAMETER_NAMES[g->draw(5)];
        bool taken = false;
        for (const Param& q : before) taken = taken || q.name == p.name;
        if (!taken) break;
    }
    p.type = parameter_type();
    if (p.type != Y_PT && g->chance(3)) {
        p.has_default = true;
        p.fallback = p.type == Y_U8 ? (s64)g->draw(200) : (s64)g->draw(41) - 20;
    }
    return p;
}

// The first signature, then each made from one before by another result, another
// parameter's type, one parameter more or less, or (twins) another default or names swapped.
void Sig_Drawer::draw_signatures() {
    std::vector<Signature>& sigs = model->sigs;
    for (u32 n = 2 + g->draw(3); sigs.size() < n;) {
        Signature s;
        if (sigs.empty() || g->chance(5)) {
            for (u32 p = g->draw(4); p > 0; p--) s.params.push_back(parameter(s.params));
            s.result = result_type();
        } else {
            s = sigs[g->draw((u32)sigs.size())];
            u32 how = g->draw((forms & SIGNATURE_FORM_TWINS) ? 8 : 4);
            if (how == 0) {
                Sig_Ty r = s.result;
                while (r == s.result) r = result_type();
                s.result = r;
            } else if (how == 1 && !s.params.empty()) {
                Param& p = s.params[g->draw((u32)s.params.size())];
                Sig_Ty t = p.type;
                while (t == p.type) t = parameter_type();
                p.type = t;
                if (t == Y_PT) p.has_default = false;
                if (p.type == Y_U8 && p.fallback < 0) p.fallback = -p.fallback;
            } else if (how == 2 && s.params.size() < 3) {
                s.params.insert(s.params.begin() + g->draw((u32)s.params.size() + 1), parameter(s.params));
            } else if (how == 3 && !s.params.empty()) {
                s.params.erase(s.params.begin() + g->draw((u32)s.params.size()));
            } else if (how >= 4) {
                // A twin: another default where one stands, or two names of one type swapped.
                std::vector<size_t> defaults;
                std::vector<std::pair<size_t, size_t>> swaps;
                for (size_t p = 0; p < s.params.size(); p++) {
                    if (s.params[p].has_default) defaults.push_back(p);
                    for (size_t q = p + 1; q < s.params.size(); q++) {
                        if (s.params[p].type == s.params[q].type) swaps.push_back({p, q});
                    }
                }
                if (!defaults.empty() && (swaps.empty() || g->draw(2))) {
                    Param& p = s.params[defaults[g->draw((u32)defaults.size())]];
                    p.fallback += 1 + (s64)g->draw(9);
                    if (p.type == Y_U8) p.fallback %= 256;
                } else if (!swaps.empty()) {
                    auto [p, q] = swaps[g->draw((u32)swaps.size())];
                    std::swap(s.params[p].name, s.params[q].name);
                } else {
                    continue;
                }
            } else {
                continue;
            }
        }
        s.named = (forms & SIGNATURE_FORM_NAMED) && g->draw(3) != 0;
        sigs.push_back(s);
    }
}

// The record of Pt, the signatures named and typed in C, and the sub-programs of each.
void Sig_Drawer::declare_signatures() {
    probe.quarn_top += "$" + pt + ": #struct = { x: s64; y: s64; };\n";
    probe.c_top += "struct @" + pt + " { int64_t x, y; };\n";
    for (size_t k = 0; k < model->sigs.size(); k++) {
        const Signature& s = model->sigs[k];
        if (s.named) probe.quarn_top += "$" + name("Sg", (int)k) + " := #type(" + written((int)k) + ");\n";
        std::string params;
        for (size_t p = 0; p < s.params.size(); p++) params += (p ? ", " : "") + c_of(s.params[p].type);
        probe.c_top += "typedef " + c_of(s.result) + " (*" + c_type((int)k) + ")(" + (params.empty() ? "void" : params) + ");\n";
        for (u32 n = 1 + g->draw(2); n > 0; n--) {
            Impl f{(int)k, {}, (s64)g->draw(100), (s64)g->draw(40) - 20};
            for (size_t p = 0; p < s.params.size(); p++) {
                s64 factor = 1 + (s64)g->draw(9);
                f.factors.push_back(g->draw(3) ? factor : -factor);
            }
            int i = (int)model->impls.size();
            model->impls.push_back(f);
            // Declared with the signature's own text, its names and defaults.
            std::string body = "k: s64 = " + std::to_string(f.constant) + "; ", c_body = "int64_t k = " + std::to_string(f.constant) + "ll; ";
            std::string c_params;
            for (size_t p = 0; p < s.params.size(); p++) {
                const Param& param = s.params[p];
                std::string v = param.name, q = v, c = v;
                switch (param.type) {
                    case Y_S32:
                    case Y_U8: q = "cast(" + v + ", s64)"; c = "(int64_t)" + v; break;
                    case Y_F64: q = "cast(" + v + " * 4.0, s64)"; c = "(int64_t)(" + v + " * 4.0)"; break;
                    case Y_PT: q = "(" + v + ".x * 3 + " + v + ".y)"; c = "(" + v + ".x * 3 + " + v + ".y)"; break;
                    default: break;
                }
                body += "k += " + std::to_string(f.factors[p]) + " * " + q + "; ";
                c_body += "k += " + std::to_string(f.factors[p]) + "ll * " + c + "; ";
                c_params += (p ? ", " : "") + c_of(param.type) + " " + v;
            }
            std::string other = std::to_string(f.other);
            std::string result, c_result;
            switch (s.result) {
                case Y_S32: result = "cast(k, s32)", c_result = "(int32_t)k"; break;
                case Y_U8: result = "cast(k, u8)", c_result = "(uint8_t)k"; break;
                case Y_F64: result = "cast(k, f64) * 0.25", c_result = "(double)k * 0.25"; break;
                case Y_PT: result = pt + ".{k, k * 3 + " + other + "}", c_result = "(struct @" + pt + "){k, k * 3 + " + other + "}"; break;
                case Y_B8: result = "k > " + other, c_result = "k > " + other; break;
                default: result = "k", c_result = "k"; break;
            }
            std::string fn = name("sf", i);
            probe.quarn_top += "$" + fn + ": " + written((int)k) + " = { " + body + "return " + result + "; };\n";
            probe.c_top += "static " + c_of(s.result) + " @" + fn + "(" + (c_params.empty() ? "void" : c_params) + ") { " + c_body +
                           "return " + c_result + "; }\n";
        }
    }
    applies.assign(model->sigs.size(), nullptr);
    address_applies.assign(model->sigs.size(), nullptr);
    member_default.assign(model->sigs.size(), -1);
    boxed.assign(model->sigs.size(), false);
}

// An operand in the entry block: a literal, or a global's lowest bits.
Src Sig_Drawer::entry_src() {
    if (g->draw(2)) {
        s64 v = (s64)g->draw(41) - 10;
        return {std::to_string(v), std::to_string(v) + "ll", [v](const Ctx&) { return v; }};
    }
    int v = (int)g->draw((u32)g->program->globals);
    std::string global = g->program->vars[v].name;
    return {"cast(" + global + " & 63, s64)", "(int64_t)(@" + global + " & 63)",
            [v](const Ctx& ctx) { return (s64)(ctx.env->global(v) & 63); }};
}

// An operand in a body that calls: its parameters x and y, or a literal.
Src Sig_Drawer::body_src() {
    u32 choice = g->draw(4);
    if (choice == 0) {
        s64 v = (s64)g->draw(21) - 5;
        return {std::to_string(v), std::to_string(v) + "ll", [v](const Ctx&) { return v; }};
    }
    if (choice == 1) return {"y", "y", [](const Ctx& ctx) { return ctx.y; }};
    return {"x", "x", [](const Ctx& ctx) { return ctx.x; }};
}

// Every argument by place, none left out: fits every signature of the same types.
Call Sig_Drawer::positional_call(int k, bool in_body) {
    Call call;
    for (const Param& p : sig(k).params) {
        Arg arg;
        arg.type = p.type;
        arg.a = in_body ? body_src() : entry_src();
        arg.b = in_body ? body_src() : entry_src();
        call.push_back(arg);
    }
    return call;
}

// A call of signature k: some arguments by name (written first), defaults left out at the
// end or left empty between others.
Call Sig_Drawer::draw_call(int k, bool in_body) {
    const Signature& s = sig(k);
    Call named, placed;
    std::vector<bool> by_name(s.params.size()), left_out(s.params.size());
    for (size_t p = 0; p < s.params.size(); p++) {
        // A body that calls leaves defaults out more often: where a twin shares its instance, they show.
        left_out[p] = s.params[p].has_default && g->draw(in_body ? 4 : 2);
        by_name[p] = !left_out[p] && g->chance(3);
    }
    for (size_t p = 0; p < s.params.size(); p++) {
        const Param& param = s.params[p];
        Arg arg;
        arg.type = param.type;
        arg.a = in_body ? body_src() : entry_src();
        arg.b = in_body ? body_src() : entry_src();
        if (by_name[p]) {
            arg.name = param.name;
            named.insert(named.begin() + g->draw((u32)named.size() + 1), arg);
        } else if (left_out[p]) {
            arg.empty = true;
            placed.push_back(arg);
        } else {
            placed.push_back(arg);
        }
    }
    // Defaults at the end need no empty argument, sometimes.
    while (!placed.empty() && placed.back().empty && g->draw(2)) placed.pop_back();
    named.insert(named.end(), placed.begin(), placed.end());
    std::vector<int> binding;
    if (!bind_call(s, named, &binding)) return positional_call(k, in_body);
    return named;
}

std::vector<int> Sig_Drawer::holders_of(int k, bool address) {
    std::vector<int> found;
    for (size_t h = 0; h < holders.size(); h++) {
        if (holders[h].sig == k && holders[h].address == address) found.push_back((int)h);
    }
    return found;
}

// A sub-program of signature k by name, or the value a place of it holds.
Fn_Src Sig_Drawer::fn_src(int k) {
    std::vector<int> found = holders_of(k, false);
    if (!found.empty() && g->draw(2)) {
        int h = found[g->draw((u32)found.size())];
        int slot = holder_slots[h];
        return {holders[h].quarn, holders[h].c, [slot](const Probe_Env& env) { return (int)env.integers[slot]; }};
    }
    int i = impl_of(k);
    std::string fn = name("sf", i);
    return {fn, "@" + fn, [i](const Probe_Env&) { return i; }};
}

std::string Sig_Drawer::obs_quarn(Sig_Ty t, const std::string& o) {
    switch (t) {
        case Y_F64: return "cast(" + o + " * 4.0, s64)";
        case Y_PT: return "(" + o + ".x * 7 + " + o + ".y)";
        default: return "cast(" + o + ", s64)";
    }
}

std::string Sig_Drawer::obs_c(Sig_Ty t, const std::string& o) {
    switch (t) {
        case Y_F64: return "(int64_t)(" + o + " * 4.0)";
        case Y_PT: return "(" + o + ".x * 7 + " + o + ".y)";
        default: return "(int64_t)(" + o + ")";
    }
}

// A call's result added to the sum, shifted: a Pt through a local, the rest in place.
void Sig_Drawer::observe_call(Sig_Ty result, const std::string& quarn, const std::string& c,
                              std::function<Sv(const Probe_Env&)> value) {
    u32 shift = g->draw(16);
    std::string sum = name("r", 0), s = std::to_string(shift);
    auto run = [value, result, shift](Probe_Env& env) { *env.sum += observe(result, value(env)) << shift; };
    if (result == Y_PT || g->chance(4)) {
        std::string o = name("o", new_slot());
        step(o + " := " + quarn + "; " + sum + " += cast(" + obs_quarn(result, o) + ", u64) << " + s + ";",
             c_of(result) + " " + o + " = " + c + "; @" + sum + " += (uint64_t)" + obs_c(result, o) + " << " + s + ";", run);
        return;
    }
    step(sum + " += cast(" + obs_quarn(result, quarn) + ", u64) << " + s + ";",
         "@" + sum + " += (uint64_t)" + obs_c(result, c) + " << " + s + ";", run);
}

//~ Places

void Sig_Drawer::declare_local(int k) {
    Fn_Src s = fn_src(k);
    int slot = new_slot();
    std::string h = name("h", slot);
    // Typed as written, by name, or as what it is given.
    std::string declared = g->chance(4) && s.quarn.rfind("sf", 0) == 0 ? h + " := " + s.quarn + ";"
                                                                         : h + ": " + type_text(k) + " = " + s.quarn + ";";
    step(declared, c_type(k) + " " + h + " = " + s.c + ";", [s, slot](Probe_Env& env) { env.integers[slot] = (u64)s.impl(env); });
    add_holder({h, h, k}, slot);
}

// A struct of one member of the signature, with a default, and n.
void Sig_Drawer::declare_member(int k) {
    std::string hd = name("Hd", k);
    if (member_default[k] < 0) {
        member_default[k] = impl_of(k);
        probe.quarn_top += "$" + hd + ": #struct = { f: " + type_text(k) + " = " + name("sf", member_default[k]) + "; n: s64 = 3; };\n";
        probe.c_top += "struct @" + hd + " { " + c_type(k) + " f; int64_t n; };\n";
    }
    int slot = new_slot();
    std::string d = name("d", slot);
    u32 how = g->draw(3);
    if (how == 0) {
        int i = member_default[k];
        step(d + ": " + hd + ";", "struct @" + hd + " " + d + " = { @" + name("sf", i) + ", 3 };",
             [slot, i](Probe_Env& env) { env.integers[slot] = (u64)i; });
    } else {
        Fn_Src s = fn_src(k);
        if (how == 1) {
            step(d + " := " + hd + ".{" + s.quarn + ", 5};", "struct @" + hd + " " + d + " = { " + s.c + ", 5 };",
                 [s, slot](Probe_Env& env) { env.integers[slot] = (u64)s.impl(env); });
        } else {
            step(d + ": " + hd + "; " + d + ".f = " + s.quarn + ";", "struct @" + hd + " " + d + " = { 0, 3 }; " + d + ".f = " + s.c + ";",
                 [s, slot](Probe_Env& env) { env.integers[slot] = (u64)s.impl(env); });
        }
    }
    add_holder({d + ".f", d + ".f", k}, slot);
}

// A fixed array of two values of a named signature, set one by one or by a literal, and
// sometimes a view of it whose elements are the same places.
void Sig_Drawer::declare_array(int k) {
    Fn_Src s0 = fn_src(k), s1 = fn_src(k);
    int slot = new_slot();
    new_slot();
    std::string t = name("t", slot), ty = type_text(k);
    auto run = [s0, s1, slot](Probe_Env& env) {
        u64 first = (u64)s0.impl(env), second = (u64)s1.impl(env);
        env.integers[slot] = first;
        env.integers[slot + 1] = second;
    };
    std::string c = c_type(k) + " " + t + "[2]; " + t + "[0] = " + s0.c + "; " + t + "[1] = " + s1.c + ";";
    if (g->draw(2)) {
        step(t + ": [2] " + ty + "; " + t + "[0] = " + s0.quarn + "; " + t + "[1] = " + s1.quarn + ";", c, run);
    } else {
        step(t + ": [2] " + ty + " = .[" + s0.quarn + ", " + s1.quarn + "];", c, run);
    }
    add_holder({t + "[0]", t + "[0]", k}, slot);
    add_holder({t + "[1]", t + "[1]", k}, slot + 1);
    if (g->draw(2)) {
        std::string v = name("v", slot);
        step(v + ": [] " + ty + "; " + v + ".data = " + t + ".data; " + v + ".count = 2;", c_type(k) + "* " + v + " = " + t + ";",
             [](Probe_Env&) {});
        add_holder({v + "[0]", v + "[0]", k}, slot);
        add_holder({v + "[1]", v + "[1]", k}, slot + 1);
    }
}

// The address of a place of signature k, kept in a local.
void Sig_Drawer::declare_address(int k) {
    std::vector<int> found;
    for (int h : holders_of(k, false)) {
        if (holders[h].addressable) found.push_back(h);
    }
    if (found.empty()) return declare_local(k);
    int target = found[g->draw((u32)found.size())];
    int target_slot = holder_slots[target];
    int slot = new_slot();
    std::string p = name("p", slot);
    std::string declared = sig(k).named && g->draw(2) ? p + ": @" + name("Sg", k) + " = @" + holders[target].quarn + ";"
                                                      : p + " := @" + holders[target].quarn + ";";
    step(declared, c_type(k) + "* " + p + " = &" + holders[target].c + ";",
         [slot, target_slot](Probe_Env& env) { env.integers[slot] = (u64)target_slot; });
    add_holder({p, "(*" + p + ")", k, true, false}, slot);
}

// A place given another value of its signature, also through an address.
void Sig_Drawer::reassign() {
    int h = (int)g->draw((u32)holders.size());
    Holder target = holders[h];
    Fn_Src s = fn_src(target.sig);
    int slot = holder_slots[h];
    if (target.address) {
        step(target.quarn + "[0] = " + s.quarn + ";", target.c + " = " + s.c + ";",
             [s, slot](Probe_Env& env) { env.integers[env.integers[slot]] = (u64)s.impl(env); });
        return;
    }
    step(target.quarn + " = " + s.quarn + ";", target.c + " = " + s.c + ";",
         [s, slot](Probe_Env& env) { env.integers[slot] = (u64)s.impl(env); });
}

// A call through a place, an address or a name.
void Sig_Drawer::call_held(int k) {
    std::vector<int> found;
    for (size_t h = 0; h < holders.size(); h++) {
        if (holders[h].sig == k) found.push_back((int)h);
    }
    if (found.empty() || g->chance(5)) {
        Call call = draw_call(k, false);
        std::shared_ptr<const Model> m = model;
        const Signature s = sig(k);
        int i = impl_of(k);
        observe_call(s.result, name("sf", i) + call_quarn(call, pt), "@" + name("sf", i) + call_c(s, call, pt),
                     [m, s, call, i](const Probe_Env& env) { return m->run(i, call_values(s, call, Ctx{&env})); });
        return;
    }
    call_through(found[g->draw((u32)found.size())]);
}

// A call through the value a place holds, or the place an address names.
void Sig_Drawer::call_through(int h) {
    int k = holders[h].sig;
    Call call = draw_call(k, false);
    std::shared_ptr<const Model> m = model;
    const Signature s = sig(k);
    int slot = holder_slots[h];
    bool address = holders[h].address;
    observe_call(s.result, holders[h].quarn + call_quarn(call, pt), holders[h].c + call_c(s, call, pt),
                 [m, s, call, slot, address](const Probe_Env& env) {
                     u64 at = address ? env.integers[env.integers[slot]] : env.integers[slot];
                     return m->run((int)at, call_values(s, call, Ctx{&env}));
                 });
}

// Passed as a value to a sub-program that calls it, or by its address.
void Sig_Drawer::pass(int k) {
    const Signature s = sig(k);
    std::shared_ptr<const Model> m = model;
    std::string ret = quarn_type(s.result);
    std::string c_ret = c_of(s.result);
    bool by_address = false;
    std::vector<int> addressable;
    for (int h : holders_of(k, false)) {
        if (holders[h].addressable) addressable.push_back(h);
    }
    if (sig(k).named && !addressable.empty()) by_address = g->draw(2);
    std::string fn = name(by_address ? "sp" : "sa", k);
    std::shared_ptr<Call>& declared = by_address ? address_applies[k] : applies[k];
    // The body's call is drawn once, with the sub-program.
    if (!declared) {
        Call call = draw_call(k, true);
        declared = std::make_shared<Call>(call);
        std::string parameter = by_address ? "pf: @" + name("Sg", k) : "f: " + type_text(k);
        std::string callee = by_address ? "pf" : "f", c_callee = by_address ? "(*pf)" : "f";
        bool is_inline = g->chance(3);
        probe.quarn_top += "$" + fn + ": (" + parameter + ", x: s64, y: s64) -> " + ret + " = " + (is_inline ? "#inline " : "") +
                           "{ return " + callee + call_quarn(call, pt) + "; };\n";
        probe.c_top += "static " + c_ret + " @" + fn + "(" + c_type(k) + (by_address ? "* pf" : " f") +
                       ", int64_t x, int64_t y) { return " + c_callee + call_c(s, call, pt) + "; }\n";
    }
    Call call = *declared;
    Src x = entry_src(), y = entry_src();
    if (by_address) {
        int h = addressable[g->draw((u32)addressable.size())];
        int slot = holder_slots[h];
        observe_call(s.result, fn + "(@" + holders[h].quarn + ", " + x.quarn + ", " + y.quarn + ")",
                     "@" + fn + "(&" + holders[h].c + ", " + x.c + ", " + y.c + ")", [m, s, call, slot, x, y](const Probe_Env& env) {
                         Ctx outer{&env};
                         Ctx inner{&env, x.value(outer), y.value(outer)};
                         return m->run((int)env.integers[slot], call_values(s, call, inner));
                     });
        return;
    }
    Fn_Src f = fn_src(k);
    observe_call(s.result, fn + "(" + f.quarn + ", " + x.quarn + ", " + y.quarn + ")",
                 "@" + fn + "(" + f.c + ", " + x.c + ", " + y.c + ")", [m, s, call, f, x, y](const Probe_Env& env) {
                     Ctx outer{&env};
                     Ctx inner{&env, x.value(outer), y.value(outer)};
                     return m->run(f.impl(env), call_values(s, call, inner));
                 });
}

//~ Polymorphic code and compares

// A signature to set beside k: often one of the same parameters' types (another result, or
// a twin), else any; for polymorphic code, one the forms drawn allow (twins with
// SIGNATURE_FORM_TWINS, another result with SIGNATURE_FORM_COMPARED), or -1 where there is none.
int Sig_Drawer::partner(int k, bool polymorphic) {
    std::vector<int> twins, close, all;
    for (size_t j = 0; j < model->sigs.size(); j++) {
        if ((int)j == k) continue;
        Signature a = sig(k), b = sig((int)j);
        bool twin = same_type(a, 0, b, 0);
        a.result = b.result;
        bool same_parameters = same_type(a, 0, b, 0);
        if (polymorphic && twin && !(forms & SIGNATURE_FORM_TWINS)) continue;
        if (polymorphic && same_parameters && !twin && !(forms & SIGNATURE_FORM_COMPARED)) continue;
        all.push_back((int)j);
        if (same_parameters) close.push_back((int)j);
        if (twin) twins.push_back((int)j);
    }
    if (all.empty()) return polymorphic ? -1 : k;
    if (polymorphic && !twins.empty() && g->draw(2)) return twins[g->draw((u32)twins.size())];
    if (!close.empty() && g->draw(3)) return close[g->draw((u32)close.size())];
    return all[g->draw((u32)all.size())];
}

std::string Sig_Drawer::type_value(int k, int depth, bool in_body) {
    std::vector<std::string> texts;
    std::string named = name("Sg", k);
    if (sig(k).named) texts.push_back(depth ? "#type(@" + named + ")" : named);
    if (!depth) {
        texts.push_back("#type(" + written(k) + ")");
        texts.push_back("#type_of(" + name("sf", impl_of(k)) + ")");
    }
    if (!in_body) {
        for (size_t h = 0; h < holders.size(); h++) {
            if (holders[h].sig != k) continue;
            if (holders[h].address && depth == 1) texts.push_back("#type_of(" + holders[h].quarn + ")");
            if (!holders[h].address) texts.push_back("#type_of(" + std::string(depth ? "@" : "") + holders[h].quarn + ")");
        }
    }
    if (texts.empty()) return "";
    return texts[g->draw((u32)texts.size())];
}

// A place of signature k whose address a value may keep: one declared when there is none.
int Sig_Drawer::addressable_holder(int k) {
    std::vector<int> found;
    for (int h : holders_of(k, false)) {
        if (holders[h].addressable) found.push_back(h);
    }
    if (found.empty()) {
        declare_local(k);
        return (int)holders.size() - 1;
    }
    return found[g->draw((u32)found.size())];
}

// Signature k at an address depth, as a polymorphic sub-program is made for it.
struct Target {
    int sig, depth;
};

// A polymorphic sub-program over two types of signature, by $T: Type or by ?F: its body an
// #if on the type that picks a call for each, or one call that fits both where they are one
// type; called for the two in either order, and again. The C twin has one function for each.
void Sig_Drawer::draw_polymorphic() {
    bool by_type = g->draw(2);
    std::string v = by_type ? "T" : "F";
    // Two depths of one signature, or two apart only by their depths, are compared forms.
    bool compared = forms & SIGNATURE_FORM_COMPARED;
    int a = (int)g->draw((u32)model->sigs.size());
    // Often a signature that has a twin, where the forms allow them: a shared instance shows.
    std::vector<int> twinned;
    for (size_t j = 0; j < model->sigs.size(); j++) {
        for (size_t i = 0; i < model->sigs.size(); i++) {
            if (i != j && same_type(sig((int)i), 0, sig((int)j), 0) && (forms & SIGNATURE_FORM_TWINS)) {
                twinned.push_back((int)j);
                break;
            }
        }
    }
    if (!twinned.empty() && g->draw(2)) a = twinned[g->draw((u32)twinned.size())];
    int b = partner(a, true);
    if (b < 0 && !(compared && sig(a).named)) return call_held(a);
    if (b < 0) b = a;
    bool deep = sig(a).named && sig(b).named && g->chance(4);
    Target targets[2] = {{a, deep}, {b, deep}};
    if (compared && g->chance(3)) targets[g->draw(2)].depth = sig(a).named && sig(b).named ? !deep : 0;
    if (a == b && targets[0].depth == targets[1].depth) {
        if (!sig(a).named) return call_held(a);
        targets[1].depth = 1 - targets[0].depth;
    }
    auto same = [&](const Target& x, const Target& y) { return same_type(sig(x.sig), x.depth, sig(y.sig), y.depth); };
    bool alike = same(targets[0], targets[1]);
    // The branch tested first, and whether its test is == or !=; without an #if, one call.
    int first = (int)g->draw(2);
    bool chain = !alike || g->draw(2);
    bool equal = g->draw(2);
    std::string tested = type_value(targets[first].sig, targets[first].depth, true);
    if (tested.empty()) {
        first = 1 - first;
        tested = type_value(targets[first].sig, targets[first].depth, true);
    }
    Call calls[2] = {draw_call(targets[0].sig, true), draw_call(targets[1].sig, true)};
    // The branch each target takes: the one tested first where the types are one.
    int taken[2];
    for (int t = 0; t < 2; t++) taken[t] = !chain ? first : same(targets[t], targets[first]) ? first : 1 - first;
    for (int t = 0; t < 2; t++) {
        std::vector<int> binding;
        if (!bind_call(sig(targets[t].sig), calls[taken[t]], &binding)) calls[taken[t]] = positional_call(targets[taken[t]].sig, true);
    }
    auto branch = [&](int t) {
        const Call& call = calls[t];
        return "o := f" + call_quarn(call, pt) + "; return " + obs_quarn(sig(targets[t].sig).result, "o") + ";";
    };
    std::string body;
    if (!chain) {
        body = branch(first);
    } else if (equal) {
        body = "#if " + v + " == " + tested + " { " + branch(first) + " } else { " + branch(1 - first) + " } return -1;";
    } else {
        body = "#if " + v + " != " + tested + " { " + branch(1 - first) + " } else { " + branch(first) + " } return -1;";
    }
    int j = polymorphics++;
    std::string fn = name(by_type ? "pt" : "pq", j);
    bool is_inline = g->chance(4);
    probe.quarn_top += "$" + fn + ": (" + (by_type ? "$T: Type, f: T" : "f: ?F") + ", x: s64, y: s64) -> s64 = " +
                       (is_inline ? "#inline " : "") + "{ " + body + " };\n";
    for (int t = 0; t < 2; t++) {
        const Target& target = targets[t];
        Sig_Ty result = sig(target.sig).result;
        probe.c_top += "static int64_t @" + fn + "_" + std::to_string(t) + "(" + c_type(target.sig) + (target.depth ? "* f" : " f") +
                       ", int64_t x, int64_t y) { " + c_of(result) + " o = " + (target.depth ? "(*f)" : "f") +
                       call_c(sig(target.sig), calls[taken[t]], pt) + "; return " + obs_c(result, "o") + "; }\n";
    }
    std::shared_ptr<const Model> m = model;
    auto call_for = [&](int t) {
        const Target& target = targets[t];
        int k = target.sig;
        const Signature s = sig(k);
        const Call call = calls[taken[t]];
        std::string type_argument;
        if (by_type) {
            if (s.named) type_argument = (target.depth ? "#type(@" + name("Sg", k) + ")" : name("Sg", k)) + ", ";
            else type_argument = "#type(" + written(k) + "), ";
        }
        Src x = entry_src(), y = entry_src();
        std::string suffix = ", " + x.quarn + ", " + y.quarn + ")", c_suffix = ", " + x.c + ", " + y.c + ")";
        std::string c_fn = "@" + fn + "_" + std::to_string(t) + "(";
        auto run = [m, s, call, x, y](const Probe_Env& env, int impl) {
            Ctx outer{&env};
            Ctx inner{&env, x.value(outer), y.value(outer)};
            return Sv{(s64)observe(s.result, m->run(impl, call_values(s, call, inner)))};
        };
        if (target.depth) {
            int h = addressable_holder(k);
            int slot = holder_slots[h];
            observe_call(Y_S64, fn + "(" + type_argument + "@" + holders[h].quarn + suffix, c_fn + "&" + holders[h].c + c_suffix,
                         [run, slot](const Probe_Env& env) { return run(env, (int)env.integers[slot]); });
            return;
        }
        Fn_Src f = fn_src(k);
        observe_call(Y_S64, fn + "(" + type_argument + f.quarn + suffix, c_fn + f.c + c_suffix,
                     [run, f](const Probe_Env& env) { return run(env, f.impl(env)); });
    };
    int order = (int)g->draw(2);
    call_for(order);
    call_for(1 - order);
    for (u32 n = g->draw(3); n > 0; n--) call_for((int)g->draw(2));
}

// Values of a polymorphic struct made for two signatures in either order (or one), named or
// written in #type: a member of the signature, and one that keeps the address of another
// place of it; calls through both. The struct's argument is a type made by #type.
void Sig_Drawer::draw_box() {
    int count = (int)model->sigs.size();
    if (!(forms & SIGNATURE_FORM_NAMED)) return call_held((int)g->draw((u32)count));
    int a = (int)g->draw((u32)count), b = partner(a, true);
    make_box(a);
    if (b >= 0 && b != a) make_box(b);
}

void Sig_Drawer::make_box(int k) {
    std::string bx = name("Bx", 0), c_bx = "struct @" + name("Bx", k);
    if (std::find(boxed.begin(), boxed.end(), true) == boxed.end()) {
        probe.quarn_top += "$" + bx + ": #struct ($T: Type) = { f: T; p: @T; n: s64; };\n";
    }
    if (!boxed[k]) {
        boxed[k] = true;
        probe.c_top += c_bx + " { " + c_type(k) + " f; " + c_type(k) + "* p; int64_t n; };\n";
    }
    int target = addressable_holder(k);
    int target_slot = holder_slots[target];
    Fn_Src s = fn_src(k);
    int slot = new_slot();
    new_slot();
    std::string b = name("b", slot);
    std::string argument = sig(k).named ? name("Sg", k) : "#type(" + written(k) + ")";
    step(b + ": " + bx + "(" + argument + "); " + b + ".f = " + s.quarn + "; " + b + ".p = @" + holders[target].quarn + ";",
         c_bx + " " + b + " = {0}; " + b + ".f = " + s.c + "; " + b + ".p = &" + holders[target].c + ";",
         [s, slot, target_slot](Probe_Env& env) {
             env.integers[slot] = (u64)s.impl(env);
             env.integers[slot + 1] = (u64)target_slot;
         });
    add_holder({b + ".f", b + ".f", k}, slot);
    add_holder({b + ".p", "(*" + b + ".p)", k, true, false}, slot + 1);
    call_through((int)holders.size() - 2);
    call_through((int)holders.size() - 1);
}

// Two types of signature compared in #if: of one signature at two depths, of two that
// differ only in their result, twins, or any two.
void Sig_Drawer::compare_types() {
    int k1 = (int)g->draw((u32)model->sigs.size());
    int k2 = g->chance(3) ? k1 : partner(k1, false);
    int d1 = g->chance(3) ? 1 : 0, d2 = g->chance(3) ? 1 : 0;
    std::string x = type_value(k1, d1, false), y = type_value(k2, d2, false);
    if (x.empty()) x = type_value(k1, d1 = 0, false);
    if (y.empty()) y = type_value(k2, d2 = 0, false);
    bool equal = g->draw(2);
    bool truth = same_type(sig(k1), d1, sig(k2), d2) == equal;
    u64 w1 = 1ull << g->draw(48), w2 = 1ull << g->draw(48);
    std::string sum = name("r", 0);
    u64 w = truth ? w1 : w2;
    step("#if " + x + (equal ? " == " : " != ") + y + " { " + sum + " += " + std::to_string(w1) + "; } else { " + sum + " += " +
             std::to_string(w2) + "; }",
         "@" + sum + " += " + std::to_string(w) + "ull;", [w](Probe_Env& env) { *env.sum += w; });
}

// Two values of signature k compared: the same sub-program or not.
void Sig_Drawer::compare_values(int k) {
    Fn_Src a = fn_src(k), b = fn_src(k);
    bool equal = g->draw(2);
    u64 w = 1ull << g->draw(48);
    std::string op = equal ? " == " : " != ", sum = name("r", 0);
    step("if " + a.quarn + op + b.quarn + " { " + sum + " += " + std::to_string(w) + "; }",
         "if (" + a.c + op + b.c + ") @" + sum + " += " + std::to_string(w) + "ull;", [a, b, equal, w](Probe_Env& env) {
             if ((a.impl(env) == b.impl(env)) == equal) *env.sum += w;
         });
}

// Signatures and their sub-programs; a place of the first two, so that types made from both
// stand in the program; then places, calls, passes, polymorphic code and compares.
void Sig_Drawer::draw() {
    pt = name("Pt", 0);
    draw_signatures();
    declare_signatures();
    int count = (int)model->sigs.size();
    for (int k = 0; k < 2; k++) {
        u32 how = g->draw(3);
        if (how == 0 && sig(k).named) declare_array(k);
        else if (how == 1) declare_member(k);
        else declare_local(k);
    }
    for (u32 n = 4 + g->draw(9); n > 0; n--) {
        int k = (int)g->draw((u32)count);
        switch (g->draw(14)) {
            case 0: declare_local(k); break;
            case 1: declare_member(k); break;
            case 2: sig(k).named ? declare_array(k) : declare_local(k); break;
            case 3: declare_address(k); break;
            case 4: reassign(); break;
            case 5:
            case 6: call_held(k); break;
            case 7: pass(k); break;
            case 8:
            case 9:
            case 10: (forms & SIGNATURE_FORM_POLYMORPHIC) ? draw_polymorphic() : call_held(k); break;
            case 11: (forms & SIGNATURE_FORM_POLYMORPHIC) ? draw_box() : call_held(k); break;
            case 12: compare_values(k); break;
            default: (forms & SIGNATURE_FORM_COMPARED) ? compare_types() : call_held(k); break;
        }
    }
}

}  // namespace

// From a seventh stream, after every other: up to two probes of signatures of the given
// forms, most in the entry block itself, where they always run.
void add_signature_probes(Program* program, u32 seed, u32 forms) {
    Generator g{std::mt19937(seed ^ 0x510e527fu), program};
    for (u32 k = 0, count = g.draw(3); k < count; k++) {
        Sig_Drawer d{&g};
        d.probe.number = (int)program->probes.size();
        d.forms = forms;
        d.draw();
        place_probe(&g, program, d.probe, g.draw(3) != 0);
    }
}

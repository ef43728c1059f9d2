// What the program does, worked out over the generator's own tree: the values every place
// holds after the run, as the processor's arithmetic gives them, and the first fault met.
#include "tests/compiler/amd64/random_programs.h"

//~ Arithmetic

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

//~ The program evaluated directly

namespace {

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
    std::vector<u64> sums;  // the probes'
    u64 routine_calls = 0;  // of go_down, whose n-th call gives 4000 + n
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
            case PROBE: {
                const Probe& probe = program->probes[s.var];
                sums.resize(program->probes.size());
                Probe_Env env;
                env.global = [this](int v) { return values[v]; };
                env.reals.assign(probe.reals, 0.0);
                env.integers.assign(probe.integers, 0);
                env.sum = &sums[s.var];
                env.routine_calls = &routine_calls;
                for (const Probe_Step& step : probe.steps) step.run(env);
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
        sums.resize(program->probes.size());
        for (u64 sum : sums) o.push_back((s64)sum);
        return o;
    }
};
}  // namespace

Evaluation evaluate_program(const Program& program) {
    Evaluator e{&program};
    e.values.assign(program.vars.size(), 0);
    e.run(program.body);
    return {e.observed(), e.fault};
}

std::vector<std::string> observation_names(const Program& program) {
    std::vector<std::string> names;
    for (int g = 0; g < program.globals; g++) names.push_back(program.vars[g].name);
    for (int n = 0; n < POOL; n++) {
        for (const char* f : {"v", "w", "k", "next"}) names.push_back("pool[" + std::to_string(n) + "]." + f);
    }
    for (int n = 0; n < PTRS; n++) names.push_back("ptrs[" + std::to_string(n) + "]");
    for (int n = 0; n < NUMS; n++) names.push_back("nums[" + std::to_string(n) + "]");
    for (const Probe& probe : program.probes) names.push_back("r" + std::to_string(probe.number) + "_0");
    return names;
}

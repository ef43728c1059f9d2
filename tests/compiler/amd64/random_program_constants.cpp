// Values the compiler knows, drawn from a stream of their own after the statements: inline
// helpers that call themselves down to an #if, evaluated while compiling with #constant or
// expanded at run time, parameters every call binds to constants, and #if on them.
#include "tests/compiler/amd64/random_programs.h"

//~ Values the compiler knows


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
        size_t first = program->memory ? POOL + PTRS : 0;
        for (u32 n = 1 + g.draw(2); n > 0; n--) {
            std::vector<Stmt> use = helper_use(&g, (int)g.draw((u32)program->globals));
            size_t at = first + g.draw((u32)(program->body.size() - first + 1));
            program->body.insert(program->body.begin() + (long)at, use.begin(), use.end());
        }
    }
}

// The generator's integer statements: literals and folds of signed and unsigned constants,
// values of every integer type, conditions, assignments and compound ones, if chains,
// loops with levelled jumps, switches, deferred blocks, returns at any depth, and addresses
// of array elements stored and read back; and the program they make up.
#include <algorithm>

#include "tests/compiler/amd64/random_programs.h"

//~ The generator

int Generator::add_variable(const std::string& prefix, Ty type, bool assignable) {
    int id = (int)program->vars.size();
    program->vars.push_back({prefix + std::to_string(id), type, assignable});
    if (locals) locals->push_back(id);
    return id;
}

Ty Generator::integer_type() {
    static const Ty weighted[] = {T_S8, T_U8, T_S16, T_U16, T_S32, T_U32, T_S64, T_U64, T_S64, T_S32, T_U64, T_S64};
    return weighted[draw(sizeof(weighted) / sizeof(weighted[0]))];
}

std::vector<int> Generator::visible_of(bool (*want)(Ty)) {
    std::vector<int> found;
    for (int v : visible) {
        if (want(program->vars[v].type)) found.push_back(v);
    }
    return found;
}

//~ Constants

Expr Generator::literal() {
    static const u64 magnitudes[] = {0, 1, 2, 3, 5, 7, 9, 12, 100, 127, 128, 200, 255, 256, 1000, 32767, 40000,
                                     65535, 70000, 0x7fffffff, 0x80000000ull, 0xffffffffull, 5000000000ull,
                                     0x7fffffffffffffffull};
    Expr e;
    e.constant = true;
    u64 m = draw(3) ? draw(13) : magnitudes[draw(sizeof(magnitudes) / sizeof(magnitudes[0]))];
    e.signed_class = chance(3) && m;
    e.value = e.signed_class ? 0 - m : m;
    e.size = size_of_magnitude(m);
    return e;
}

// A fold of literals: its class and size, and its value in 64 bits.
void Generator::settle(Expr* e) {
    const Expr &l = e->parts[0], &r = e->parts[1];
    e->signed_class = l.signed_class || r.signed_class;
    e->size = std::max(l.size, r.size);
    e->value = operate(e->op, l.value, r.value, 8, e->signed_class);
}

Expr Generator::constant_expression(int depth) {
    if (depth >= 2 || draw(3)) return literal();
    Expr e;
    e.kind = 'b';
    e.constant = true;
    static const char* ops[] = {"+", "-", "*", "&", "|", "^", "/", "%", "<<", ">>", "+", "-"};
    e.op = ops[draw(12)];
    e.parts.push_back(constant_expression(depth + 1));
    e.parts.push_back(constant_expression(depth + 1));
    if ((e.op == "/" || e.op == "%") && e.parts[1].value == 0) e.parts[1] = small_constant(3 + draw(5));
    settle(&e);
    return e;
}

Expr Generator::small_constant(s64 v) {
    Expr e;
    e.constant = true;
    e.signed_class = v < 0;
    e.value = (u64)v;
    e.size = size_of_magnitude(v < 0 ? (u64)(-v) : (u64)v);
    return e;
}

// A constant cast to the type, or to one that goes into it without a cast: cut to it, as
// the machine's cast cuts, and widened from there.
Expr Generator::cast_constant(const Expr& constant, Ty t) {
    std::vector<Ty> narrower;
    for (int n = 0; n < INTEGER_TYPES; n++) {
        if (mixes(t, (Ty)n)) narrower.push_back((Ty)n);
    }
    Expr c;
    c.kind = 'c';
    c.type = narrower[draw((u32)narrower.size())];
    c.parts.push_back(constant);
    return c;
}

// Whether a constant may stand where a value of the type is wanted.
bool Generator::fits(const Expr& e, Ty t) {
    if (!is_integer(t)) return false;
    if (e.signed_class && !TYPES[t].is_signed) return false;
    return e.size <= TYPES[t].size;
}

//~ Values

// The expression made a value of the type: a constant that fits, a value that mixes,
// or a cast.
Expr Generator::coerce(Expr e, Ty t) {
    if (e.constant) return fits(e, t) ? e : small_constant(draw(10));
    if (e.type == t || mixes(t, e.type)) return e;
    Expr c;
    c.kind = 'c';
    c.type = t;
    c.parts.push_back(e);
    return c;
}

Expr Generator::variable(int v) {
    Expr e;
    e.kind = 'v';
    e.var = v;
    e.type = program->vars[v].type;
    return e;
}

// An index below count: a constant, or a value masked.
Expr Generator::index(int count) {
    std::vector<int> values = visible_of(is_integer);
    if (values.empty() || chance(3)) return small_constant(draw((u32)count));
    Expr e;
    e.kind = 'b';
    e.op = "&";
    e.parts.push_back(variable(values[draw((u32)values.size())]));
    e.type = e.parts[0].type;
    e.parts.push_back(small_constant(count == 4 ? 3 : 1));
    return coerce(e, T_S64);
}

Expr Generator::read(Place p) {
    Expr e;
    e.kind = 'l';
    e.type = place_type(p);
    e.place = std::make_shared<Place>(p);
    return e;
}

// A member or element somewhere in memory.
Place Generator::memory_place() {
    Place p;
    std::vector<int> nodes = visible_of(is_node), doubles = visible_of(is_node2);
    p.field = (int)draw(3);
    switch (draw(6)) {
        case 0: p.kind = P_POOL; p.index = index(POOL); break;
        case 1: p.kind = P_PTRS; p.index = index(PTRS); break;
        case 2: p.kind = P_NEXT; p.index = index(POOL); break;
        case 3:
            if (nodes.empty()) return memory_place();
            p.kind = P_LOCAL;
            p.var = nodes[draw((u32)nodes.size())];
            break;
        case 4:
            if (doubles.empty()) return memory_place();
            p.kind = P_DOUBLE;
            p.var = doubles[draw((u32)doubles.size())];
            break;
        default: p.kind = P_NUMS; p.index = index(NUMS);
    }
    return p;
}

Expr Generator::leaf(bool calls) {
    if (calls && !in_defer && sub != 0 && !program->subs.empty() && chance(7)) return call();
    u32 choice = draw(10);
    if (choice < 5 || (choice < 7 && !program->memory)) {
        std::vector<int> values = visible_of(is_integer);
        if (!values.empty()) return variable(values[draw((u32)values.size())]);
    }
    if (choice < 7 && program->memory) return read(memory_place());
    return chance(3) ? constant_expression() : literal();
}

Expr Generator::call() {
    int callee = (int)draw(sub < 0 ? (u32)program->subs.size() : (u32)sub);
    const Sub& s = program->subs[callee];
    Expr e;
    e.kind = 'f';
    e.var = callee;
    e.type = s.result;
    for (size_t k = 0; k < s.parameters.size(); k++) {
        Ty t = program->vars[s.parameters[k]].type;
        if (k < s.constant_read.size() && s.constant_read[k]) {
            e.parts.push_back(constant_argument(t));
            continue;
        }
        // Constant arguments often, so that an inline body sees its parameters bound to
        // them, whether it changes them or only reads them.
        e.parts.push_back(coerce(draw(2) ? literal() : leaf(false), t));
    }
    return e;
}

// A value the compiler knows: a literal, or a parameter of the body that every call
// binds to a constant.
Expr Generator::constant_argument(Ty t) {
    if (constant_params.empty() || draw(2)) return coerce(literal(), t);
    return coerce(variable(constant_params[draw((u32)constant_params.size())]), t);
}

// Whether the compiler may know the value while compiling: made of constants and of
// parameters of an inline body, which a call may bind to constants the body only reads.
bool Generator::may_be_constant(const Expr& e) {
    if (e.constant) return true;
    if (e.kind == 'v') {
        if (sub < 0 || !program->subs[sub].is_inline) return false;
        const std::vector<int>& p = program->subs[sub].parameters;
        return std::find(p.begin(), p.end(), e.var) != p.end();
    }
    if (e.kind != 'b' && e.kind != 'u' && e.kind != 'c') return false;
    // x * 0 is the constant 0 whatever x is: one factor that may be 0 is enough.
    if (e.kind == 'b' && e.op == "*") {
        for (const Expr& part : e.parts) {
            if (part.constant ? part.value == 0 : may_be_constant(part)) return true;
        }
    }
    for (const Expr& part : e.parts) {
        if (!may_be_constant(part)) return false;
    }
    return true;
}

Expr Generator::binary(Expr left, const std::string& op, Expr right) {
    Expr e;
    e.kind = 'b';
    e.op = op;
    if (left.constant && right.constant) {
        e.constant = true;
        e.parts = {left, right};
        if ((op == "/" || op == "%") && right.value == 0) e.parts[1] = small_constant(7);
        settle(&e);
        return e;
    }
    if (left.constant) std::swap(left, right);  // only commutative operators come here so
    e.type = left.type;
    if (right.constant && (!fits(right, e.type) || chance(4))) {
        Expr c = cast_constant(right, e.type);
        if (op != "*" || fit(fit(right.value, c.type), e.type) != 0) right = c;
    }
    right = coerce(right, e.type);
    if (op == "/" || op == "%") right = divisor(right, e.type, op);
    // A product with the constant 0 is the constant 0, typed: not the value drawn.
    if (op == "*" && right.constant && fit(right.value, e.type) == 0) right = small_constant(3);
    e.parts = {left, right};
    return e;
}

// A divisor that is never 0, nor -1 at run time: a small constant, or a value masked
// and moved away from 0.
Expr Generator::divisor(const Expr& right, Ty t, const std::string& op) {
    bool is_signed = TYPES[t].is_signed;
    if (right.constant || draw(2)) {
        static const s64 positive[] = {1, 2, 3, 5, 7, 10};
        static const s64 negative[] = {-2, -3, -7, -1};
        if (is_signed && chance(3)) return small_constant(negative[draw(op == "/" ? 4 : 3)]);
        return small_constant(positive[draw(6)]);
    }
    Expr masked;
    masked.kind = 'b';
    masked.op = "&";
    masked.type = right.type;
    masked.parts = {right, small_constant(7)};
    Expr moved;
    moved.kind = 'b';
    moved.type = right.type;
    moved.op = is_signed && chance(3) ? "-" : "+";
    moved.parts = {masked, small_constant(moved.op == "-" ? 9 : 1)};
    // Through an unsigned type narrower than the operation, the low bits stay all the same.
    if (moved.op == "-" && !TYPES[right.type].is_signed && TYPES[right.type].size < TYPES[t].size) moved.op = "+";
    return coerce(moved, t);
}

Expr Generator::expression(Ty want, int depth) {
    if (depth >= 2 || chance(3)) return coerce(leaf(), want);
    u32 choice = draw(12);
    if (choice == 0) {
        Expr e;
        e.kind = 'u';
        e.op = chance(2) ? "-" : "~";
        Expr inner = expression(integer_type(), depth + 1);
        if (inner.constant) inner = coerce(inner, want);  // a constant is made a value of the type
        if (inner.constant) return inner;
        e.type = inner.type;
        e.parts.push_back(inner);
        return coerce(e, want);
    }
    if (choice == 1) {
        // A fold of signed and unsigned constants beside a value.
        Expr left = coerce(leaf(), want);
        if (left.constant) return left;
        return coerce(binary(left, chance(2) ? "+" : "-", constant_expression(1)), want);
    }
    static const char* ops[] = {"+", "-", "*", "&", "|", "^", "/", "%", "<<", ">>", "<<<", ">>>", "+", "-", "*"};
    std::string op = ops[draw(15)];
    bool commutative = op == "+" || op == "*" || op == "&" || op == "|" || op == "^";
    Ty t = chance(2) ? want : integer_type();
    Expr left = expression(t, depth + 1);
    Expr right = expression(t, depth + 1);
    if (left.constant && !right.constant && !commutative) std::swap(left, right);
    return coerce(binary(left, op, right), want);
}

Cond Generator::condition(int depth) {
    Cond c;
    u32 choice = depth >= 2 ? 3 + draw(5) : draw(8);
    if (choice == 0 || choice == 1) {
        c.kind = choice ? '&' : '|';
        c.a = std::make_shared<Cond>(condition(depth + 1));
        c.b = std::make_shared<Cond>(condition(depth + 1));
        return c;
    }
    if (choice == 2) {
        c.kind = '!';
        c.a = std::make_shared<Cond>(condition(depth + 1));
        return c;
    }
    static const char* relations[] = {"<", "<=", ">", ">=", "==", "!="};
    c.relation = relations[draw(6)];
    if (choice == 3 && chance(3)) {
        // Two folds compared, by the class they settle to.
        c.left = constant_expression();
        c.right = constant_expression();
        return c;
    }
    Expr left = leaf(false);
    if (left.constant) {
        std::vector<int> values = visible_of(is_integer);
        left = values.empty() ? read(memory_place()) : variable(values[draw((u32)values.size())]);
    }
    if (choice == 4) {
        c.kind = chance(2) ? 'v' : 'n';
        c.left = left;
        return c;
    }
    c.left = left;
    c.right = coerce(draw(2) ? leaf() : expression(left.type, 1), left.type);
    // An unsigned value is never below 0, and the compiler says so of a constant 0. A value
    // made from inline parameters, which a call may bind to 0, is compared at run time.
    bool zero = c.right.constant && (c.right.value == 0 || fit(c.right.value, left.type) == 0);
    if (!TYPES[left.type].is_signed && zero && (c.relation == "<" || c.relation == "<=")) {
        c.relation = c.relation == "<" ? ">=" : ">";
    }
    return c;
}

std::vector<int> Generator::targets() {
    std::vector<int> found;
    for (int v : visible) {
        if (program->vars[v].assignable && v >= assign_floor && is_integer(program->vars[v].type)) found.push_back(v);
    }
    return found;
}

Stmt Generator::assignment() {
    Stmt s{ASSIGN};
    std::vector<int> found = targets();
    if (sub < 0 && program->memory && (found.empty() || draw(3) == 0)) {
        s.place = memory_place();
    } else if (!found.empty()) {
        s.place.kind = P_VAR;
        s.place.var = found[draw((u32)found.size())];
    } else {
        return Stmt{FOREIGN_CALL};
    }
    Ty t = place_type(s.place);
    static const char* ops[] = {"=", "=", "+", "-", "*", "&", "|", "^", "<<", ">>", "/", "%"};
    s.assign = ops[draw(12)];
    s.expr = expression(t);
    if (s.expr.constant && chance(2)) s.expr = cast_constant(s.expr, t);
    if (s.assign == "/" || s.assign == "%") s.expr = divisor(s.expr, t, "%");
    return s;
}

// An address of a node: taken, counted from the array's data, or read from a place.
Expr Generator::node_address() {
    Expr e;
    e.type = T_NODE;
    std::vector<int> nodes = visible_of(is_node), doubles = visible_of(is_node2);
    switch (draw(6)) {
        case 0:
        case 1:
            e.kind = 'a';
            e.parts.push_back(index(POOL));
            return e;
        case 2:
            e.kind = 'd';
            e.var = (int)draw(POOL);
            return e;
        case 3: {
            Place p;
            p.kind = P_POOL_NEXT;
            p.index = index(POOL);
            return read(p);
        }
        case 4: {
            Place p;
            p.kind = P_PTRS_ELEM;
            p.index = index(PTRS);
            return read(p);
        }
    }
    if (!nodes.empty()) return variable(nodes[draw((u32)nodes.size())]);
    if (!doubles.empty()) {
        Place p;
        p.kind = P_DOUBLE_ELEM;
        p.var = doubles[draw((u32)doubles.size())];
        return read(p);
    }
    e.kind = 'a';
    e.parts.push_back(index(POOL));
    return e;
}

// Statements of the entry block on addresses: stored into members and elements, into
// locals, and through the address of an element of ptrs.
Stmt Generator::address_statement() {
    std::vector<int> nodes = visible_of(is_node), doubles = visible_of(is_node2);
    u32 choice = draw(7);
    if (choice == 0 && !in_defer) {
        Stmt s{DECLARE};
        s.var = add_variable("q", T_NODE, true);
        s.expr = node_address();
        visible.push_back(s.var);
        return s;
    }
    if (choice == 1 && !in_defer) {
        Stmt s{DECLARE};
        s.var = add_variable("pp", T_NODE2, true);
        s.expr.kind = 'a';
        s.expr.type = T_NODE2;
        s.expr.parts.push_back(index(PTRS));
        visible.push_back(s.var);
        return s;
    }
    Stmt s{ASSIGN};
    if (choice == 2 && !nodes.empty()) {
        s.place.kind = P_VAR;
        s.place.var = nodes[draw((u32)nodes.size())];
    } else if (choice == 3 && !doubles.empty()) {
        s.place.kind = P_DOUBLE_ELEM;
        s.place.var = doubles[draw((u32)doubles.size())];
    } else if (choice < 5) {
        s.place.kind = P_POOL_NEXT;
        s.place.index = index(POOL);
    } else {
        s.place.kind = P_PTRS_ELEM;
        s.place.index = index(PTRS);
    }
    s.expr = node_address();
    return s;
}

Block Generator::block(int loops, int depth) {
    Block b;
    size_t scope_start = visible.size();
    for (u32 n = 1 + draw(4); n > 0 && statements < 45; n--) {
        b.push_back(statement(loops, depth));
        if (b.back().kind == RETURN && b.back().conditions.empty()) break;
    }
    // In a sub-program a block may end with a return at any depth.
    if (sub >= 0 && !in_defer && depth > 1 && chance(4) && (b.empty() || b.back().kind != RETURN)) {
        Stmt r{RETURN};
        r.expr = expression(program->subs[sub].result);
        b.push_back(r);
    }
    visible.resize(scope_start);
    return b;
}

Stmt Generator::declaration() {
    Stmt s{DECLARE};
    Ty t = integer_type();
    s.expr = chance(2) ? coerce(literal(), t) : expression(t);
    if (s.expr.constant && chance(2)) s.expr = cast_constant(s.expr, t);
    s.var = add_variable("v", t, true);
    visible.push_back(s.var);
    return s;
}

Stmt Generator::statement(int loops, int depth) {
    statements++;
    u32 choice = depth >= 3 ? draw(4) : draw(13);
    if (in_defer && (choice == 0 || choice == 1 || choice >= 6)) choice = 2;
    if (choice == 0) return declaration();
    if (choice == 1) {
        if (sub >= 0 && draw(2)) {
            Stmt s{RETURN};
            s.conditions.push_back(condition());
            s.expr = expression(program->subs[sub].result);
            return s;
        }
        if (loops) {
            Stmt s{LOOP_JUMP};
            s.conditions.push_back(condition());
            s.is_break = draw(2);
            s.level = (int)draw((u32)loops);
            return s;
        }
        return assignment();
    }
    if (choice == 2) return chance(6) ? Stmt{FOREIGN_CALL} : assignment();
    if (choice == 3 && !program->memory && !in_defer) {
        // Without memory, deferred blocks, loops, jumps out of them and foreign calls take the
        // addresses' part.
        if (depth < 3) {
            static const u32 instead[] = {4, 8, 9, 10};
            choice = instead[draw(4)];
        } else if (loops && draw(3)) {
            Stmt s{LOOP_JUMP};
            s.conditions.push_back(condition());
            s.is_break = draw(2);
            s.level = (int)draw((u32)loops);
            return s;
        } else {
            return Stmt{FOREIGN_CALL};
        }
    }
    if (choice == 3) {
        if (sub < 0 && !in_defer && program->memory && draw(2)) return address_statement();
        return assignment();
    }
    if (choice == 4) {
        if (in_defer || depth == plain_depth) return assignment();
        // A deferred block: assignments and if chains, never a jump out of it.
        Stmt s{DEFER};
        in_defer = true;
        int saved = statements;
        s.blocks.push_back(block(0, depth + 1));
        statements = std::max(statements, saved + 1);
        in_defer = false;
        return s;
    }
    if (choice == 5 || choice == 6 || choice == 7) {
        Stmt s{IF};
        for (u32 n = 1 + draw(3); n > 0; n--) {
            s.conditions.push_back(condition());
            s.blocks.push_back(block(loops, depth + 1));
        }
        s.has_else = draw(2);
        if (s.has_else) s.blocks.push_back(block(loops, depth + 1));
        return s;
    }
    if (choice == 8 || choice == 9) {
        // The counter goes first in the body, so a continue cannot skip it.
        Stmt s{WHILE};
        s.label = ++program->labels;
        s.var = add_variable("w", T_S64, false);
        s.value = 1 + draw(3);
        visible.push_back(s.var);
        s.conditions.push_back(condition());
        s.blocks.push_back(block(loops + 1, depth + 1));
        // In a sub-program the loop often runs on a parameter that its body changes, a
        // parameter an inline call may have bound to a constant.
        std::vector<int> parameters;
        if (sub >= 0) {
            for (int p : program->subs[sub].parameters) {
                if (program->vars[p].assignable) parameters.push_back(p);
            }
        }
        if (!parameters.empty() && draw(2)) {
            int p = parameters[draw((u32)parameters.size())];
            Ty t = program->vars[p].type;
            Cond& c = s.conditions[0];
            c = Cond{};
            c.relation = TYPES[t].is_signed ? (draw(2) ? ">" : "!=") : "!=";
            c.left = variable(p);
            c.right = small_constant(draw(3));
            Stmt step{ASSIGN};
            step.place.var = p;
            step.assign = draw(2) ? "-" : ">>";
            step.expr = small_constant(1);
            Block& body = s.blocks[0];
            size_t at = draw((u32)body.size() + 1);
            if (at == body.size() && at && body.back().kind == RETURN && body.back().conditions.empty()) at--;
            body.insert(body.begin() + (long)at, step);
        }
        return s;
    }
    if (choice == 10) {
        Stmt s{FOR};
        s.label = ++program->labels;
        // In a sub-program the limit is often an s64 parameter, which an inline call may
        // have bound to a constant and which the body may step down.
        std::vector<int> parameters;
        if (sub >= 0) {
            for (int p : program->subs[sub].parameters) {
                if (program->vars[p].type == T_S64) parameters.push_back(p);
            }
        }
        s.limit_is_parameter = !parameters.empty() && draw(2);
        if (s.limit_is_parameter) {
            s.limit = parameters[draw((u32)parameters.size())];
        } else {
            s.limit = add_variable("l", T_S64, false);
            s.value = draw(5);
            visible.push_back(s.limit);
            // Draws without memory (the bytecode test's) also leave the start out.
            if (!program->memory) s.start_written = draw(2);
        }
        s.var = add_variable("i", T_S64, false);
        visible.push_back(s.var);
        s.blocks.push_back(block(loops + 1, depth + 1));
        if (s.limit_is_parameter) {
            Block& body = s.blocks[0];
            if (program->vars[s.limit].assignable && draw(2)) {
                Stmt step{ASSIGN};
                step.place.var = s.limit;
                step.assign = draw(2) ? "-" : ">>";
                step.expr = small_constant(1);
                size_t at = draw((u32)body.size() + 1);
                if (at == body.size() && at && body.back().kind == RETURN && body.back().conditions.empty()) at--;
                body.insert(body.begin() + (long)at, step);
            }
            // A limit the body raises, or a large constant, ends at a few rounds.
            Stmt guard{LOOP_JUMP};
            Cond c;
            c.relation = ">=";
            c.left = variable(s.var);
            c.right = small_constant(3 + draw(4));
            guard.conditions.push_back(c);
            guard.is_break = true;
            body.insert(body.begin(), guard);
        }
        visible.pop_back();  // the index is the loop's own
        return s;
    }
    std::vector<int> values = visible_of(is_integer);
    if (values.empty()) return assignment();
    Stmt s{SWITCH};
    s.label = ++program->labels;
    s.var = values[draw((u32)values.size())];
    u32 count = 1 + draw(3);
    s64 next = draw(3);
    for (u32 k = 0; k < count; k++) {
        s.cases.push_back(next);
        next += 1 + draw(2);
        s.blocks.push_back(block(loops, depth + 1));
        s.no_break.push_back(k + 1 < count && chance(3));
    }
    s.has_default = draw(2);
    if (s.has_default) s.blocks.push_back(block(loops, depth + 1));
    return s;
}

// Every address in memory starts at an element, so reads through them never fault.
Block Generator::start_addresses() {
    Block b;
    for (int k = 0; k < POOL; k++) {
        Stmt s{ASSIGN};
        s.place.kind = P_POOL_NEXT;
        s.place.index = small_constant(k);
        s.expr.kind = 'a';
        s.expr.type = T_NODE;
        s.expr.parts.push_back(small_constant((k + 1) % POOL));
        b.push_back(s);
    }
    for (int k = 0; k < PTRS; k++) {
        Stmt s{ASSIGN};
        s.place.kind = P_PTRS_ELEM;
        s.place.index = small_constant(k);
        s.expr.kind = 'd';
        s.expr.type = T_NODE;
        s.expr.var = (k * 3 + 1) % POOL;
        b.push_back(s);
    }
    return b;
}

Program draw_program(u32 seed, const Draw_Options& options) {
    Program program;
    program.memory = options.memory;
    Generator g{std::mt19937(seed), &program};
    int globals = 2 + (int)g.draw(4);
    for (int k = 0; k < globals; k++) program.vars.push_back({"g" + std::to_string(k), g.integer_type(), true});
    program.globals = globals;
    for (int k = 0; k < globals; k++) g.visible.push_back(k);
    for (u32 n = g.draw(4); n > 0; n--) {
        // A body starts with a local of its own to change and ends with a return; it changes
        // only its own locals and parameters, so a call is a value whatever the order.
        Sub s;
        g.sub = (int)program.subs.size();
        s.is_inline = g.draw(2);
        s.result = g.integer_type();
        program.subs.push_back(s);
        Sub& sub = program.subs.back();
        g.locals = &sub.locals;
        g.assign_floor = (int)program.vars.size();
        for (u32 p = 1 + g.draw(3); p > 0; p--) {
            bool copied = g.draw(4) != 0;
            g.locals = nullptr;
            int id = g.add_variable("a", g.integer_type(), copied);
            g.locals = &sub.locals;
            sub.parameters.push_back(id);
            sub.copied.push_back(copied);
            g.visible.push_back(id);
        }
        Stmt local = g.declaration();
        g.statements = 28;  // a body of some 17 statements at most
        Block body = g.block(0, 1);
        body.insert(body.begin(), local);
        if (body.back().kind != RETURN || !body.back().conditions.empty()) {
            Stmt last{RETURN};
            last.expr = g.expression(sub.result);
            body.push_back(last);
        }
        // An inline body whose one return is a constant makes its calls constants, which
        // take the other operand's type in a sum: the calls stay values here. So too where
        // the compiler may know the value, from parameters bound to constants.
        if (g.may_be_constant(body.back().expr)) body.back().expr = g.coerce(g.variable(local.var), sub.result);
        program.subs.back().body = body;
        g.visible.resize(globals);
    }
    g.sub = -1;
    g.assign_floor = 0;
    g.locals = &program.body_locals;
    g.statements = 0;
    if (program.memory) program.body = g.start_addresses();
    Block rest = g.block(0, 0);
    program.body.insert(program.body.end(), rest.begin(), rest.end());
    add_constant_uses(&program, seed);
    if (options.probes) {
        add_probes(&program, seed);
        add_later_probes(&program, seed);
        add_local_types(&program, seed);
        add_alignment_record_and_group_probes(&program, seed);
        add_signature_probes(&program, seed, options.signatures);
    }
    return program;
}

//~ Walks over the tree

void collect_blocks(Block* b, std::vector<Block*>* out) {
    out->push_back(b);
    for (Stmt& s : *b) {
        for (Block& inner : s.blocks) collect_blocks(&inner, out);
    }
}

void collect_expressions(Expr* e, std::vector<Expr*>* out);

void collect_expressions(Place* p, std::vector<Expr*>* out) {
    if (p->kind == P_POOL || p->kind == P_PTRS || p->kind == P_NEXT || p->kind == P_NUMS || p->kind == P_POOL_NEXT ||
        p->kind == P_PTRS_ELEM) {
        collect_expressions(&p->index, out);
    }
}

void collect_expressions(Expr* e, std::vector<Expr*>* out) {
    out->push_back(e);
    if (e->constant) return;
    for (Expr& part : e->parts) collect_expressions(&part, out);
    if (e->place) collect_expressions(e->place.get(), out);
}

void collect_expressions(Cond* c, std::vector<Expr*>* out) {
    if (c->a) collect_expressions(c->a.get(), out);
    if (c->b) collect_expressions(c->b.get(), out);
    if (c->kind == 'c' || c->kind == 'v' || c->kind == 'n') collect_expressions(&c->left, out);
    if (c->kind == 'c') collect_expressions(&c->right, out);
}

void collect_expressions(Block* b, std::vector<Expr*>* out) {
    for (Stmt& s : *b) {
        if (s.kind == DECLARE || s.kind == ASSIGN || s.kind == RETURN) collect_expressions(&s.expr, out);
        if (s.kind == ASSIGN) collect_expressions(&s.place, out);
        for (Cond& c : s.conditions) collect_expressions(&c, out);
        for (Block& inner : s.blocks) collect_expressions(&inner, out);
    }
}

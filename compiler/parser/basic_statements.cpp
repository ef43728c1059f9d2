// The statements the driver hands on: declarations ("x: T;", "x := v;", "$C := v;", local
// structs, enums and sub-programs), calls, assignments with '=' or a compound operator, and
// expressions evaluated for what they do. The first tokens decide which one a statement is.
#include <string.h>

#include "compiler/parser/parser.h"

// True when the token list has run out (a null next) or the statement's end token is reached, so
// every check on `after` below stays within the statement.
static b8 at_end(Token* token, Token* end) { return !token || token == end; }

// Returns false so that callers can return the report directly.
static b8 report_global_code(Token* token) {
    print_error_on_token(token, "You cannot execute instructions in global scope.");
    return false;
}

static char* name_of(Token* name) { return token_to_c_string(name); }

//~ Declarations

// A variable with a type and no value: its register, its elements for a fixed-size array,
// or its type's default.
static b8 place_variable(Scope* scope, Identifier* variable, Identifier* type) {
    // A type of size zero gets no register and no default: nothing is stored for it.
    if (!type->size) return true;
    variable->register_id = allocate_a_register(scope, type->size, type, type->alignment);
    if (!register_id_is_valid(variable->register_id)) return false;
    mark_register_as_owned_by_identifier(scope, variable->register_id);
    // Only a fixed-size array held by value places its own elements; an address of one, like every
    // other type, just takes its type's default.
    if (!type->pointer_depth && (type->flags & TYPE_FIXED_SIZE_ARRAY)) {
        return place_fixed_size_array_elements(scope, variable, type);
    }
    Value value;
    make_dynamic_value_from_register(&value, variable->register_id, type, variable->declaration);
    return set_dynamic_default_value(scope, 0, &value);
}

// The declared type comes first; any tokens left after it are the "= value" part, handled with
// that type as the one the value must take.
static b8 declare_with_type(Scope* scope, Identifier* identifier, Token* first, Token* end, b8 constant) {
    Identifier* type;
    Token* stop;
    if (!parse_type(scope, &type, first, end, &stop, 0, 0, 0)) return false;
    identifier->type = type;
    if (!at_end(stop, end)) return handle_declaration_assignment(scope, identifier, constant, type, stop, end);
    if (identifier->flags & IDENTIFIER_CONSTANT) {
        // The report points at the statement's end, where the missing "= value" would have been.
        print_error_on_token(end, "Constants must be assigned a value.");
        return false;
    }
    return place_variable(scope, identifier, type);
}

// With '$' the whole sub-program, body included, is declared; without it the identifier is a
// variable of the signature's type.
static b8 declare_sub_program(Scope* scope, Identifier* identifier, Token* open, Token* end, b8 is_constant) {
    if (is_constant) return parse_sub_program_declaration(scope, identifier, open, end);
    Token* stop;
    if (!parse_sub_program_signature(scope, identifier, open, end, &stop)) return false;
    // The identifier itself is passed as the type, since the signature just parsed is held in it.
    if (at_end(stop, end)) return place_variable(scope, identifier, identifier);
    // Only a plain '=' may follow a signature; a compound operator falls through to the error
    // below.
    if ((stop->kind & TOKEN_OPERATOR) && stop->value == OP_ASSIGN) {
        return handle_declaration_assignment(scope, identifier, 0, identifier, stop, end);
    }
    print_error_on_token(stop, "Expected an assignment or nothing but got '%s' instead.", token_to_c_string(stop));
    return false;
}

static b8 parse_declaration(Scope* scope, Token* name, Token* colon, Token* end, b8 is_constant, b8 outer) {
    if (outer) {
        print_error_on_token(name, "You cannot declare a symbol within an outer scope.");
        return false;
    }
    // On failure this returns without a report of its own.
    Identifier* identifier =
        add_identifier_with_error(scope, name, is_constant ? IDENTIFIER_KIND_CONSTANT : IDENTIFIER_KIND_VARIABLE);
    if (!identifier) return false;
    if (is_constant) identifier->flags |= IDENTIFIER_CONSTANT;
    // Everything declared in the global scope is known while compiling.
    b8 constant = is_constant || !scope->parent;

    Token* after = colon->next;
    b8 declared;
    // The token after ':' picks the form: '=' infers the type ("x := v"), '(' starts a
    // sub-program, a directive names a struct, an enum or #type_of, and an identifier, '[' or '@'
    // starts a type.
    if (!at_end(after, end) && (after->kind & TOKEN_OPERATOR) && after->value == OP_ASSIGN) {
        declared = handle_declaration_assignment(scope, identifier, constant, 0, after, end);
    } else if (!at_end(after, end) && (after->kind & TOKEN_OPEN_PARENTHESIS)) {
        declared = declare_sub_program(scope, identifier, after, end, is_constant);
    } else if (!at_end(after, end) && (after->kind & TOKEN_DIRECTIVE)) {
        if (token_is_word(after, STR("#struct"))) {
            declared = parse_struct_declaration(scope, identifier, after->next, end);
        } else if (token_is_word(after, STR("#enum")) || token_is_word(after, STR("#enum_flags"))) {
            // The same parser serves both directives; the last argument is true only for
            // #enum_flags.
            declared = parse_enum_declaration(scope, identifier, after->next, token_is_word(after, STR("#enum_flags")));
        } else if (token_is_word(after, STR("#type_of"))) {
            declared = declare_with_type(scope, identifier, after, end, constant);
        } else if (token_is_word(after, STR("#type"))) {
            // Returns at once, so the identifier is never flagged IDENTIFIER_DECLARED.
            return report_signature_in_place_of_type(after);
        } else {
            print_error_on_token(after, "Directive '%s' is unknown or not usable here.", token_to_c_string(after));
            return false;
        }
    } else if (!at_end(after, end) && (after->kind & (TOKEN_IDENTIFIER | TOKEN_OPEN_BRACKET | TOKEN_AT))) {
        declared = declare_with_type(scope, identifier, after, end, constant);
    } else {
        char* text = name_of(name);
        // `after` is null when the token list ends right after the colon, so the report falls back
        // to the name.
        print_error_on_token(after ? after : name,
                             "This is unexpected. Note that if you are trying to declare a variable or a constant you need "
                             "to put a ':' after its name like this:\n%s: <type>; or %s := <value>;",
                             text, text);
        return false;
    }
    // The flag is set only when the declaration succeeded.
    if (declared) identifier->flags |= IDENTIFIER_DECLARED;
    return declared;
}

//~ Calls, assignments and expressions

static b8 parse_call_statement(Scope* scope, Token* name, Token* open, b8 is_constant, b8 outer) {
    if (is_constant) {
        print_error_on_token(name,
                             "'$' is used to declare a constant. It looks like you are trying to call a sub-program here "
                             "instead. If you want to call a constant sub-program remove the '$'.");
        return false;
    }
    // A call runs code, so it is refused in the global scope (the scope with no parent).
    if (!scope->parent) return report_global_code(name);
    Identifier* identifier = get_identifier_with_error(scope, name, outer);
    if (!identifier) return false;
    Value callee, result;
    make_value_from_identifier(&callee, identifier, make_trace_from_token(name));
    // The call's result is not used: the statement is kept only for what the call does.
    return parse_call(scope, open, &result, 0, 0, callee);
}

// The named identifier as the target of an assignment. An inline parameter bound to a
// constant is changed here: it gets a register for it first.
static b8 get_named_target(Scope* scope, Token* name, b8 outer, Value* target) {
    Identifier* identifier = get_identifier_with_error(scope, name, outer);
    // The inline parameter is changed before its value is made, so that the target is its new
    // register rather than a copy of the constant it was bound to.
    if (!identifier || !change_inline_parameter(scope, identifier)) return false;
    Trace trace = make_trace_from_token(name);
    make_value_from_identifier(target, identifier, trace);
    // A register value counts as undeclared when the identifier has no type yet or holds no valid
    // register.
    if (!target->kind || ((target->kind & VALUE_REGISTER) && (!identifier->type || !register_id_is_valid(target->dynamic.register_id)))) {
        print_error_on_token(name, "'%s' was not previously declared.", name_of(name));
        return false;
    }
    // The trace is the name's, so later reports, such as the one in assign, point at it.
    target->source = trace;
    return true;
}

// Types a compound assignment works on: addresses, integers, reals, booleans and enums.
#define COMPOUND_ASSIGNMENT_TYPES (TYPE_UNSIGNED | TYPE_SIGNED | TYPE_FLOAT | TYPE_BOOLEAN | TYPE_ENUM)

// The checks run in order: a constant target, then the global scope, then a target without a type;
// only after them is the value parsed.
static b8 assign(Scope* scope, Value* target, Token* assignment, Token* end) {
    if (target->kind & VALUE_CONSTANT) {
        print_error_on_token(assignment, "You cannot reassign a value to a constant.");
        return false;
    }
    if (!scope->parent) {
        print_error_on_token(assignment, "You cannot reassign a value in global scope.");
        return false;
    }
    Identifier* type = get_type_from_value(target);
    if (!type) {
        print_error_on_trace(target->source, "You cannot assign a value to this.");
        return false;
    }
    Value value;
    // The value is parsed with the target's type as hint and cast to it, for '=' and compound
    // operators alike.
    if (!parse_assignment_value(scope, EXPRESSION_FRESH_REGISTER, 0, type, assignment->next, end, &value) ||
        !cast_value_to_type(&value, scope, type, &value)->kind) {
        return false;
    }
    b8 is_constant = value.kind & VALUE_CONSTANT;
    if (assignment->value == OP_ASSIGN) {
        return is_constant ? instruction_copy_constant(scope, target, &value) : copy_into_register(scope, target, &value);
    }
    Identifier* resolved = get_resolved_type(type);
    if (!resolved->pointer_depth && !(resolved->flags & COMPOUND_ASSIGNMENT_TYPES)) {
        print_error_on_token(assignment, "You cannot do this operation on values of type %s.", type_to_c_string(type));
        return false;
    }
    // A compound token's value is its operator bit joined with OP_ASSIGN, so clearing OP_ASSIGN
    // leaves the arithmetic: "+=" gives the '+' bit.
    u64 operator_bit = assignment->value & ~OP_ASSIGN;
    if (!type_and_operation_match(type, operator_bit, make_trace_from_token(assignment))) return false;
    // Only the parameter marks still in reach of this scope are kept on the operand.
    value.from_parameter = parameter_mark_in_reach(scope, value.from_parameter);
    if (is_constant) return instruction_arithmetic_constant(scope, operator_bit, target, &value);
    // An indirect operand is first copied into a register of its own before the arithmetic.
    if (value.kind & VALUE_INDIRECT && !copy_dynamic_value(&value, scope, &value)->kind) return false;
    return instruction_arithmetic(scope, operator_bit, target, &value);
}

static b8 parse_assignment_or_expression(Scope* scope, Token* first, Token* name, Token* end, b8 outer) {
    Token* after = name->next;
    // A name followed at once by '=' or a compound operator is the target itself; otherwise the
    // first assignment operator up to the end is searched for, as in "a[i] += 1;".
    b8 named = (after->kind & TOKEN_OPERATOR) && (after->value & OP_ASSIGN);
    Token* assignment = named ? after : get_first_operator_like_bounded(first, OP_ASSIGN, end);
    // An expression without an assignment is refused in the global scope here; an assignment there
    // is refused later, in assign.
    if (!assignment && !scope->parent) return report_global_code(first);
    Value target;
    if (named) {
        if (!get_named_target(scope, name, outer, &target)) return false;
    } else {
        // The tokens before the operator are parsed as a place to write into; with no operator
        // they are a statement evaluated for what it does.
        u8 flags = EXPRESSION_PLACE | EXPRESSION_FRESH_REGISTER | EXPRESSION_ASSIGNMENT_TARGET;
        if (!assignment) flags |= EXPRESSION_STATEMENT;
        if (!parse_simple_statement(scope, first, assignment ? assignment : end, 0, 0, flags, 0, &target)) return false;
        // With no assignment, evaluating the expression was the whole statement.
        if (!assignment) return true;
    }
    return assign(scope, &target, assignment, end);
}

//~ The statement

b8 make_basic_instructions(Scope* scope, Token* first, Token* end) {
    Token* name = first;
    b8 outer = false, is_constant = false;
    // A leading quote selects the outer scope and must come before '$'; each one is consumed in
    // turn.
    if (!at_end(name, end) && (name->kind & TOKEN_QUOTE)) {
        outer = true;
        name = name->next;
    }
    if (!at_end(name, end) && (name->kind & TOKEN_DOLLAR)) {
        is_constant = true;
        name = name->next;
    }
    if (at_end(name, end) || !(name->kind & TOKEN_IDENTIFIER)) {
        // When the tokens run out, the report goes on the last token reached, or on the first one
        // if none is left.
        print_error_on_token(at_end(name, end) ? (name ? name : first) : name, "Expected an identifier.");
        return false;
    }
    Token* after = name->next;
    if (at_end(after, end)) {
        print_error_on_token(name, "Expected an instruction.");
        return false;
    }

    // A call stands alone only when its ')' ends the statement: "f(1) + 2;" is an expression.
    b8 call = (after->kind & TOKEN_OPEN_PARENTHESIS) && ((Token*)after->value)->next == end && !token_is_word(name, STR("cast"));
    // "cast(...)" looks like a call but is excluded above, so it reaches the expression branch
    // below.
    if (call) return parse_call_statement(scope, name, after, is_constant, outer);
    if (after->kind & TOKEN_COLON) return parse_declaration(scope, name, after, end, is_constant, outer);
    // A cast, an operator, a bracket or a parenthesis after the name means an assignment or an
    // expression; '$' there is refused, as it only declares.
    if (token_is_word(name, STR("cast")) || (after->kind & (TOKEN_OPERATOR | TOKEN_OPEN_BRACKET | TOKEN_CLOSE_BRACKET | TOKEN_OPEN_PARENTHESIS))) {
        if (is_constant) {
            print_error_on_token(name,
                                 "'$' is used to declare a constant. If you want to declare a constant and infer its type do "
                                 "it like this: $%s := <value>;",
                                 name_of(name));
            return false;
        }
        return parse_assignment_or_expression(scope, first, name, end, outer);
    }
    // Any other token after the name is reported, with the three forms of declaration shown as a
    // hint.
    char* text = name_of(name);
    print_error_on_token(after,
                         "This is unexpected. Note that if you are trying to declare a variable or a constant you need to "
                         "put a ':' after its name like this:\n%s: <type>; or %s := <value>; or %s: <type> = <value>;",
                         text, text, text);
    return false;
}

// What declarations and assignments go through: the value after '=' (a #code block, a type
// where a Type is expected, or an expression), the giving of that value to a newly declared
// identifier with its type inferred when none was written, and the mark that makes a
// register a variable's.
#include <string.h>

#include "compiler/parser/parser.h"

// Reads the compiler's table of basic types; a slot can hold null, as the check for Code below
// shows, so callers test what they get.
static Identifier* get_basic_type(Basic_Type_Slot slot) { return global_compiler_state.basic_types[slot]; }

// A token list that runs out before end is treated the same as reaching end, so a null next never
// has to be tested separately.
static b8 at_end(Token* token, Token* end) { return !token || token == end; }

//~ Assignment values

static b8 parse_code_value(Token* directive, Token* end, Value* out) {
    // The opener must be '{' or ':' and carry its closing token in value, because the code literal
    // is read up to that token.
    Token* opener = directive->next;
    if (at_end(opener, end) || !(opener->kind & (TOKEN_OPEN_BRACE | TOKEN_COLON)) || !opener->value) {
        print_error_on_token(directive, "#code is used like this:\n#code: a = 2; or #code { a = 2; }");
        return false;
    }
    if (!get_basic_type(BASIC_TYPE_CODE)) {
        print_error_on_token(directive, "inject.8 must declare 'Code'.");
        return false;
    }
    // A result with no kind ends the parse with false; no further report is added here.
    if (!make_constant_value_from_code_literal(out, opener)->kind) return false;
    // The closing token ends the code, so nothing but end may follow it. For example, with end
    // being the token after '}' in "#code { a = 2; }", closing->next equals end and the text
    // passes.
    Token* closing = (Token*)opener->value;
    if (closing != end && closing->next != end) {
        // The report points at the stray token, or at the closing token when the list ends right
        // after it.
        Token* at = closing->next ? closing->next : closing;
        print_error_on_token(at, "This is unexpected. Did you forget a ';' or a ','?");
        return false;
    }
    return true;
}

// Where a Type is expected, a text that only a type can be ("@ T", "[4] T", "Outer.Inner",
// "#type_of(x)") names one; "P(u8, 4)" names an instance, which a value only names, so
// it need not be laid out yet.
static b8 is_type_text(Token* first, Token* end) {
    if (first->kind & (TOKEN_AT | TOKEN_OPEN_BRACKET)) return true;
    if (token_is_word(first, STR("#type_of"))) return true;
    // A lone identifier is not taken as type text, so "T : Type = U" goes through the expression
    // parser, while "P(u8, 4)" (a '(' follows) and "Outer.Inner" (a '.' operator follows) take the
    // type route.
    return (first->kind & TOKEN_IDENTIFIER) && !at_end(first->next, end) &&
           ((first->next->kind & TOKEN_OPEN_PARENTHESIS) || ((first->next->kind & TOKEN_BINARY_OPERATOR) && first->next->value == OP_DOT));
}

static b8 parse_type_value(Scope* scope, Token* first, Token* end, Value* out) {
    // The trace covers the whole type text and becomes the source of the Type constant.
    Trace trace = make_trace_from_tokens2(first, end);
    Token* open = first->next;
    // The instance form applies only when the text is exactly Name(...): the ')' stored in
    // open->value must be followed directly by end. "P(u8, 4) x" would fall through to parse_type
    // instead.
    if ((first->kind & TOKEN_IDENTIFIER) && (open->kind & TOKEN_OPEN_PARENTHESIS) && ((Token*)open->value)->next == end) {
        Identifier* polymorphic = get_identifier_with_error(scope, first, 0);
        if (!polymorphic) return false;
        if (!(polymorphic->flags & TYPE_POLYMORPHIC) || !(polymorphic->flags & TYPE_STRUCT)) {
            print_error_on_token(first, "Type '%s' is not a polymorphic struct.", token_to_c_string(first));
            return false;
        }
        // The struct instance is made from the polymorphic declaration with the bracketed
        // arguments; it is not laid out here.
        Identifier* instance = make_struct_from_polymorphic(polymorphic, scope, open, end);
        if (!instance) return false;
        make_constant_value_from_type(out, instance, trace);
        return true;
    }
    Identifier* type;
    Token* stop;
    // parse_type reports where it stopped; any token left before end is refused, so the whole text
    // must be one type.
    if (!parse_type(scope, &type, first, end, &stop, 0, 0, 0)) return false;
    if (!at_end(stop, end)) {
        print_error_on_token(stop, "This is unexpected.");
        return false;
    }
    make_constant_value_from_type(out, type, trace);
    return true;
}

// Three forms are tried in order: a #code block, then type text but only where the expected type
// resolves to Type, and otherwise an expression parsed with expected_type as its target. The kind
// is preset to constant or register before any form fills in the rest.
b8 parse_assignment_value(Scope* scope, u8 flags, u8 constant, Identifier* expected_type, Token* first, Token* end,
                          Value* out) {
    // Zeroing means every field that a branch leaves alone starts at zero, including source when
    // first is null.
    memset(out, 0, sizeof(*out));
    if (first) out->source = make_trace_from_token(first);
    out->kind = constant ? VALUE_CONSTANT : VALUE_REGISTER;
    if (!at_end(first, end) && token_is_word(first, STR("#code"))) return parse_code_value(first, end, out);
    Identifier* type_type = get_basic_type(BASIC_TYPE_TYPE);
    // For "T : Type = [4] u8" the expected type resolves to Type and the text is type text, so it
    // becomes a Type constant without evaluating any expression.
    if (!at_end(first, end) && expected_type && get_resolved_type(expected_type) == type_type && is_type_text(first, end)) {
        return parse_type_value(scope, first, end, out);
    }
    return parse_simple_statement(scope, first, end, expected_type, 0, flags, constant, out);
}

//~ Declarations

void mark_register_as_owned_by_identifier(Scope*, Register_Id id) {
    // Invalid ids and register kinds outside the CONSTANT_DATA to CALL_DATA range are left
    // unmarked; the test relies on the order of the register kinds.
    if (id.index == INVALID_REGISTER_ID.index || id.kind < REGISTER_CONSTANT_DATA || id.kind > REGISTER_CALL_DATA) return;
    Register* row = get_register(id);
    // An id for which get_register gives null marks nothing.
    if (row) row->flags |= REGISTER_OWNED_BY_IDENTIFIER;
}

// Handles "x : T = ?". A constant is refused because it needs a value. A missing type is refused
// because '?' gives nothing to infer from. The '?' must be the last token.
static b8 declare_without_value(Scope* scope, Identifier* identifier, Identifier* declared_type, Token* question, Token* end) {
    if (identifier->flags & IDENTIFIER_CONSTANT) {
        print_error_on_token(question, "Constants must be assigned a value.");
        return false;
    }
    if (!declared_type) {
        print_error_on_token(question,
                             "It looks like %.*s's type is being infered from the value you assign to it but said value is "
                             "'%s' which the compiler cannot use to infer the type.",
                             (int)identifier->name.count, (char*)identifier->name.data, token_to_c_string(question));
        return false;
    }
    if (!at_end(question->next, end)) {
        print_error_on_token(question->next, "This is unexpected.");
        return false;
    }
    // The flag is set before the struct-members return, so a struct member declared with '?'
    // carries it too.
    identifier->flags |= IDENTIFIER_NO_INITIAL_VALUE;
    // In a struct's member scope no register is allocated; only the flag is recorded.
    if (scope->flags & SCOPE_STRUCT_MEMBERS) return true;
    // The register is sized and aligned by the declared type and left unwritten, apart from what
    // the two cases below fill in.
    identifier->register_id = allocate_a_register(scope, declared_type->size, declared_type, declared_type->alignment);
    if (!register_id_is_valid(identifier->register_id)) return false;
    mark_register_as_owned_by_identifier(scope, identifier->register_id);
    // An array still points at elements of its own. A member whose default names a
    // sub-program keeps it: a call through unknown octets would run whatever they point at.
    if (!declared_type->pointer_depth && (declared_type->flags & TYPE_FIXED_SIZE_ARRAY)) {
        return place_fixed_size_array_elements(scope, identifier, declared_type);
    }
    // A type with no member defaulting to a sub-program needs nothing written, so its octets stay
    // as allocated.
    if (!get_member_defaulting_to_sub_program(declared_type)) return true;
    Value variable;
    // The register is wrapped as a dynamic value so that set_dynamic_default_value can write the
    // defaults into the variable.
    make_dynamic_value_from_register(&variable, identifier->register_id, declared_type, identifier->declaration);
    return set_dynamic_default_value(scope, 0, &variable);
}

// A variable that holds a sub-program's address: refused for what has no address to hold.
static b8 take_sub_program(Identifier* identifier, Value* value, Token* assignment) {
    // A constant names its sub-program unless it is an address given the signature's type.
    Sub_Program* sub_program = (value->kind & VALUE_CONSTANT) ? get_sub_program_named_by(&value->constant)
                                                               : get_resolved_type(value->dynamic.type);
    // Only an identified sub-program can be refused for its address; a null one gives no refusal.
    const char* refusal = sub_program ? get_sub_program_address_refusal(sub_program) : 0;
    // A constant identifier is refused whatever the sub-program is, and this message replaces any
    // earlier refusal.
    if (identifier->flags & IDENTIFIER_CONSTANT) {
        refusal = "You cannot substitute the body of a constant sub-program with another sub-program. This may change in the future.";
    }
    if (refusal) {
        print_error_on_token(assignment, "%s", refusal);
        return false;
    }
    if (sub_program) {
        // The variable takes the body scope and the no-context, call-location and C-call flags of
        // the sub-program it names; when there is no sub-program it gets none of these.
        identifier->body_scope = sub_program->body_scope;
        identifier->flags |= sub_program->flags & (SUB_PROGRAM_NO_CONTEXT | SUB_PROGRAM_CALL_LOCATION | SUB_PROGRAM_C_CALL);
    }
    // The flag is set even when no sub-program was found, as for an address typed by a signature.
    identifier->flags |= TYPE_SUB_PROGRAM;
    return true;
}

// A constant named type: the identifier becomes another name of the type it holds. A
// signature written in place goes by the first constant's name in messages, while no type
// made over it bears its text.
static void make_type_alias(Identifier* identifier, Identifier* type) {
    if (is_signature_written_in_place(type) && !type->named_by && !type->derived_types) type->named_by = identifier;
    // The value and declared type are saved across the copy and put back after it, so the alias
    // keeps its own type and value whatever copy_type_aliasing_stuff sets on the identifier.
    Value value = identifier->constant_value;
    Identifier* declared_type = identifier->type;
    copy_type_aliasing_stuff(identifier, type, 1);
    // Whatever flags the copy leaves, the alias loses IDENTIFIER_DECLARED and is marked constant.
    identifier->flags = (identifier->flags & ~IDENTIFIER_DECLARED) | IDENTIFIER_CONSTANT;
    identifier->type = declared_type;
    identifier->constant_value = value;
}

// Flow: the operator must be '='; '?' means no value; otherwise the value is parsed, then cast to
// the declared type or used to infer one. A constant identifier stores the value and returns. A
// variable either takes over the value's fresh register or gets its own, which is then written.
// False follows a report.
b8 handle_declaration_assignment(Scope* scope, Identifier* identifier, u8 constant, Identifier* declared_type,
                                 Token* assignment, Token* end) {
    if (!(assignment->kind & TOKEN_OPERATOR) || assignment->value != OP_ASSIGN) {
        print_error_on_token(assignment,
                             "When declaring a variable or a constant and assigning a value to it make sure to use operator "
                             "'='. It looks like you are using '%s' instead.",
                             token_to_c_string(assignment));
        return false;
    }
    Token* first = assignment->next;
    // A missing value is reported on end when there is one, otherwise on the '=' itself.
    if (at_end(first, end)) {
        if (end) print_error_on_token(end, "The compiler expected a value.");
        else print_error_on_token(assignment, "The compiler expected a value.");
        return false;
    }
    if (first->kind & TOKEN_QUESTION_MARK) return declare_without_value(scope, identifier, declared_type, first, end);

    b8 constant_identifier = identifier->flags & IDENTIFIER_CONSTANT;
    // The value must be constant either because the caller asks for it (enum members pass 1) or
    // because the identifier is itself constant.
    b8 constant_value = constant || constant_identifier;
    // A variable's value is asked for in a fresh register, so that it can be taken over below
    // without a copy.
    u8 flags = constant_identifier ? 0x24 : EXPRESSION_FRESH_REGISTER;
    Value value;
    if (!parse_assignment_value(scope, flags, constant_value, declared_type, first, end, &value)) return false;

    Identifier* type = declared_type;
    if (type) {
        // The cast writes back into the same value; a result with no kind means it failed.
        if (!cast_value_to_type(&value, scope, type, &value)->kind) return false;
    } else {
        // With no written type, the type comes from the value, dereferenced as INFER_DEREFERENCE
        // asks.
        type = infer_type_from_value(INFER_DEREFERENCE, &value);
        if (!type) {
            String text = value_to_string(&value);
            print_error_on_token(first,
                                 "It looks like %.*s's type is being infered from the value you assign to it but said value "
                                 "is '%.*s' which the compiler cannot use to infer the type.",
                                 (int)identifier->name.count, (char*)identifier->name.data, (int)text.count, (char*)text.data);
            return false;
        }
        // Only an inferred type that is a sub-program itself, and not a pointer to one, goes
        // through take_sub_program, for example "f := g" where g is a sub-program.
        if (!type->pointer_depth && (type->flags & TYPE_SUB_PROGRAM) && !take_sub_program(identifier, &value, assignment)) {
            return false;
        }
    }
    identifier->type = type;

    if (constant_value) {
        // An inferred f32 rounds here, as a written one rounds in its cast.
        give_constant_its_type(&value.constant, type);
        identifier->constant_value = value;
        // Only a constant identifier returns here. A constant value given to a variable still gets
        // a register below.
        if (constant_identifier) {
            Identifier* type_type = get_basic_type(BASIC_TYPE_TYPE);
            // The Type constant's data holds the Identifier of the type; zero data makes no alias.
            if (type_type && get_resolved_type(type) == type_type && value.constant.data) {
                make_type_alias(identifier, (Identifier*)value.constant.data);
            }
            return true;
        }
    }

    // The register is taken over only when it is fresh, direct and holds a constant or temporary,
    // and only inside a sub-program. In the global scope, which has no parent, a new register is
    // always made.
    b8 taken_over = (value.kind & (VALUE_REGISTER | VALUE_FRESH)) == (VALUE_REGISTER | VALUE_FRESH) &&
                    !(value.kind & VALUE_INDIRECT) && check_if_value_is_constant_or_temporary(&value) && scope->parent;
    if (taken_over) {
        identifier->register_id = value.dynamic.register_id;
    } else if (!(scope->flags & SCOPE_STRUCT_MEMBERS) && type->size) {
        identifier->register_id = allocate_a_register(scope, type->size, type, type->alignment);
        if (!register_id_is_valid(identifier->register_id)) return false;
        Value variable;
        make_dynamic_value_from_register(&variable, identifier->register_id, type, identifier->declaration);
        b8 written;
        // At global scope the constant's data is copied straight into the register, with no
        // instruction. Inside a sub-program, a constant is written by an instruction and a
        // run-time value is copied in.
        if (!scope->parent) written = copy_constant_value_data(identifier->register_id, type, &value);
        else if (value.kind & VALUE_CONSTANT) written = instruction_copy_constant(scope, &variable, &value);
        else written = copy_into_register(scope, &variable, &value);
        if (!written) return false;
    }
    // This marks both a taken-over register and a newly allocated one.
    mark_register_as_owned_by_identifier(scope, identifier->register_id);
    return true;
}

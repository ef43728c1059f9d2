// Sub-program declarations: one parameter of a signature ("$", "#copy", name, type and
// default), and the whole declaration after its name: the signature, '=', the #import and
// #inline directives and the body, compiled at once unless the body is expanded at every
// call (#inline) or compiled once per instance (polymorphic).
#include <string.h>

#include "compiler/parser/parser.h"
#include "foundation/meow_hash.h"
#include "compiler/core/foreign_routine_table.h"

// Treats a null token the same as the end bound, so a walk that runs off the token list stops as
// if it had reached end.
static b8 at_end(Token* token, Token* end) { return !token || token == end; }

// True only for an operator token whose value is OP_ASSIGN; it separates a parameter's type from
// its default, and it finds the '=' that starts a declaration's body part.
static b8 is_assign(Token* token) { return (token->kind & TOKEN_OPERATOR) && token->value == OP_ASSIGN; }

//~ Parameters

// The default written after '=': a constant of the parameter's type, which it gives the
// parameter when none was written.
static b8 parse_default_value(Scope* body, Identifier* parameter, Token* first, Token* end) {
    Value value;
    // The default is parsed toward the parameter's type when one was written. In "a := 3" no type
    // was written, so the type is inferred from the value, and a value that gives no type is
    // reported.
    if (!parse_assignment_value(body, 0, 1, parameter->type, first, end, &value)) return false;
    Identifier* type = parameter->type ? parameter->type : infer_type_from_value(0, &value);
    if (!type) {
        print_error_on_token(end, "Did you forget to specify a type for parameter '%s'?", get_report_name(parameter));
        return false;
    }
    // The cast runs even when the type was written, so the stored constant always has exactly the
    // parameter's type. It writes over value in place.
    if (!cast_value_to_type(&value, body, type, &value)->kind) return false;
    parameter->type = type;
    parameter->constant_value = value;
    return true;
}

// Reads, in order, an optional '$' (a constant, which also makes the parameter polymorphic), an
// optional #copy, the name, ':', an optional type and an optional '= default'; a parameter needs
// at least a type or a default. For "$n: u32 = 4" the type ends at '='. Because of '$', only the
// pending tokens of the type and the default are kept, and the parameter is not marked declared.
Identifier* preparse_sub_program_param(Sub_Program* sub_program, Token* first, Token* end) {
    Scope* body = sub_program->body_scope;
    Token* token = first;
    b8 constant = false, copied = false;
    if (!at_end(token, end) && (token->kind & TOKEN_DOLLAR)) {
        constant = true;
        token = token->next;
    }
    if (!at_end(token, end) && (token->kind & TOKEN_DIRECTIVE)) {
        if (token_is_word(token, STR("#no_copy"))) {
            print_error_on_token(token, "#no_copy is deprecated. Inlined call arguments are *not* copied by default anymore, so "
                                        "if you need to copy them use #copy, e.g. $f: (#copy a: u32) -> #inline {...};.");
            return 0;
        }
        if (!token_is_word(token, STR("#copy"))) {
            print_error_on_token(token, "Directive %s is either invalid or cannot be used here.", token_to_c_string(token));
            return 0;
        }
        copied = true;
        token = token->next;
    }
    if (at_end(token, end) || !(token->kind & TOKEN_IDENTIFIER)) {
        // The token is null when the list ran out, so the report is placed on end instead.
        Token* at = token ? token : end;
        print_error_on_token(at, "Expected a parameter name but got '%s' instead.", token_to_c_string(at));
        return 0;
    }
    Token* name = token;
    // Names are checked before the add, so a second "a" in one signature is reported rather than
    // added as a second parameter.
    if (get_identifier_in_list(body, IDENTIFIER_KIND_PARAMETER, name->text, name->length)) {
        print_error_on_token(name, "Parameter '%s' already exists.", token_to_c_string(name));
        return 0;
    }
    Identifier* parameter = add_identifier(body, name->text, name->length, IDENTIFIER_KIND_PARAMETER, make_trace_from_token(name));
    if (!parameter) return 0;
    parameter->parameter_end = end;
    if (constant) parameter->flags |= IDENTIFIER_CONSTANT | TYPE_POLYMORPHIC;
    // Not copying is the default; only #copy leaves this flag off.
    if (!copied) parameter->flags |= PARAMETER_NOT_COPIED;

    Token* colon = name->next;
    if (at_end(colon, end) || !(colon->kind & TOKEN_COLON)) {
        Token* at = colon ? colon : end;
        print_error_on_token(at, "Expected ':' but got '%s' instead.", token_to_c_string(at));
        return 0;
    }
    b8 polymorphic_sub_program = (sub_program->flags & TYPE_POLYMORPHIC) != 0;
    token = colon->next;
    // After ':' anything but '=' starts a type, while "a := 3" goes straight to the default.
    b8 typed = !at_end(token, end) && !is_assign(token);
    if (typed) {
        // The type stops at the '=' of a default when there is one, otherwise at end.
        Token* assignment = get_assignment_bounded(token, end);
        Token* type_end = assignment ? assignment : end;
        // The type's tokens are recorded before any parsing, because in a polymorphic sub-program
        // the type is not parsed here at all.
        parameter->pending_type_first = token;
        parameter->pending_type_end = type_end;
        if (!polymorphic_sub_program) {
            Identifier* type;
            Token* stop;
            // The polymorphic-signature mode lets parse_type succeed with a null type; such a
            // parameter becomes polymorphic.
            if (!parse_type(body, &type, token, type_end, &stop, PARSE_TYPE_POLYMORPHIC_SIGNATURE, 0, 0)) return 0;
            // The type must use every token up to the '=' or end; the first leftover token is
            // reported.
            if (!at_end(stop, type_end)) {
                print_error_on_token(stop, "This is unexpected.");
                return 0;
            }
            parameter->type = type;
            if (!type) parameter->flags |= TYPE_POLYMORPHIC;
        }
        token = type_end;
    }
    b8 has_default = !at_end(token, end);
    if (has_default) {
        if (!is_assign(token)) {
            print_error_on_token(token, "This is unexpected.");
            return 0;
        }
        // Catches "a: u32 =" with nothing after the '='.
        if (at_end(token->next, end)) {
            print_error_on_token(token, "Did you forget to specify a value?");
            return 0;
        }
        parameter->pending_value_first = token->next;
        // The default is evaluated now only when neither the sub-program nor the parameter is
        // polymorphic; otherwise only its first token is kept.
        b8 polymorphic = polymorphic_sub_program || (parameter->flags & TYPE_POLYMORPHIC);
        if (!polymorphic && !parse_default_value(body, parameter, token->next, end)) return 0;
    }
    if (!typed && !has_default) {
        print_error_on_token(end, "Did you forget to specify a type for parameter '%s'?", token_to_c_string(name));
        return 0;
    }
    // A parameter is declared here only when its type is already fixed.
    if (!polymorphic_sub_program && !(parameter->flags & TYPE_POLYMORPHIC)) parameter->flags |= IDENTIFIER_DECLARED;
    return parameter;
}

//~ Declarations

static b8 is_foreign_routine(String name) {
    // A linear scan of the foreign routine table by name; #import is accepted only for a name
    // found there.
    for (u32 i = 0; i < FOREIGN_ROUTINE_COUNT; i++) {
        if (strings_equal(foreign_routines[i].name, name)) return true;
    }
    return false;
}

static void report_missing_assignment(Sub_Program* sub_program, Token* first) {
    const char* message = "Expected '=' followed by a block of code or #import after the signature of sub-program '%s'.";
    // With no tokens at all, the report falls back to the declaration's trace.
    if (first) print_error_on_token(first, message, get_report_name(sub_program));
    else print_error_on_trace(sub_program->declaration, message, get_report_name(sub_program));
}

static void report_no_body(Sub_Program* sub_program, Token* at) {
    const char* message = "Expected an '#import' directive or a block of code but got '%s' instead.";
    if (at) print_error_on_token(at, message, token_to_c_string(at));
    else print_error_on_trace(sub_program->declaration, message, "");
}

// Works in a fixed order: it finds '=', reads the directives after it, parses the signature,
// refuses the combinations the signature rules out, sets up registers, takes the body and finally
// stores the signature text. For "f: (a: u32) -> u32 = #inline { ... }" the body is kept but not
// compiled here.
b8 parse_sub_program_declaration(Scope* scope, Sub_Program* sub_program, Token* first, Token* end) {
    // The '=' is searched for only inside the bounds; an empty range skips the search and is
    // reported.
    Token* assignment = at_end(first, end) ? 0 : get_assignment_bounded(first, end);
    if (!assignment) {
        report_missing_assignment(sub_program, first);
        return false;
    }
    Token* import_directive = 0;
    Token* inline_directive = 0;
    Token* token = assignment->next;
    // Directives are taken one after another, so #import and #inline may both appear; any other
    // directive ends the declaration with a report.
    for (; !at_end(token, end) && (token->kind & TOKEN_DIRECTIVE); token = token->next) {
        if (token->length == 7 && token_is_word(token, STR("#import"))) {
            if (!is_foreign_routine(sub_program->name)) {
                print_error_on_token(token, "'%s' is not a foreign routine of this editor.", get_report_name(sub_program));
                return false;
            }
            import_directive = token;
            sub_program->flags |= IDENTIFIER_FOREIGN;
            // A foreign routine never returns through the scalar path, so its flag is cleared
            // here.
            sub_program->flags &= ~SUB_PROGRAM_SCALAR_RETURN;
            // The hash of the name's bytes is computed once and only its low half is kept.
            sub_program->import_hash = MeowHash((u64)sub_program->name.count, sub_program->name.data).low;
        } else if (token->length == 7 && token_is_word(token, STR("#inline"))) {
            inline_directive = token;
            sub_program->flags |= IDENTIFIER_INLINE;
            sub_program->flags &= ~SUB_PROGRAM_SCALAR_RETURN;
        } else {
            print_error_on_token(token, "This directive is unknown or not supported here.");
            return false;
        }
    }

    Token* stop;
    if (!parse_sub_program_signature(scope, sub_program, first, end, &stop)) return false;
    b8 polymorphic = (sub_program->flags & TYPE_POLYMORPHIC) != 0;
    // Both refusals need what the signature says, so they follow it.
    if (import_directive && polymorphic) {
        print_error_on_token(import_directive, "Polymorphic sub-programs cannot be imported for now.");
        return false;
    }
    if (inline_directive && (sub_program->flags & SUB_PROGRAM_C_CALL)) {
        print_error_on_token(inline_directive, "You cannot inline a sub-program marked as #c_call.");
        return false;
    }
    // When both #import and #inline were given, the foreign routine wins and inline is dropped.
    if (sub_program->flags & IDENTIFIER_FOREIGN) sub_program->flags &= ~IDENTIFIER_INLINE;
    b8 is_inline = (sub_program->flags & IDENTIFIER_INLINE) != 0;
    if (is_inline) sub_program->flags &= ~SUB_PROGRAM_SCALAR_RETURN;
    // Scalar return has already been cleared for inline and foreign sub-programs.
    // set_sub_program_registers does not set it again for either, because it returns early for
    // inline and skips foreign.
    if (!polymorphic && !set_sub_program_registers(scope, sub_program)) return false;
    if (is_inline) {
        // Every parameter of an inline sub-program carries the inline flag as well.
        for (Identifier* p = (Identifier*)sub_program->body_scope->parameters.first_element; p; p = p->next) {
            p->flags |= IDENTIFIER_INLINE;
        }
    }

    // A bare "= #import" with nothing after it is the only declaration allowed without a body.
    if (at_end(token, end)) {
        if (!(sub_program->flags & IDENTIFIER_FOREIGN)) {
            report_no_body(sub_program, end);
            return false;
        }
    } else if (token->kind & (TOKEN_OPEN_BRACE | TOKEN_COLON)) {
        // The opening token's value holds its matching closing token when that is already known;
        // otherwise the block end is searched for.
        Token* closing = (Token*)token->value;
        if (!closing) closing = get_block_end(token, end);
        if (!closing) return false;
        // The block must be the last thing before end; a token after its closing one is reported.
        if (!at_end(closing, end) && !at_end(closing->next, end)) {
            print_error_on_token(closing->next, "This is unexpected.");
            return false;
        }
        sub_program->body_token = token;
        // Only a sub-program that is neither polymorphic nor inline is compiled here; the others
        // keep just body_token.
        if (!polymorphic && !is_inline) {
            // Its code runs in the loaded layer, even where it is declared in a body evaluated at compile time.
            u32 constant_depth = call_limits.constant_depth;
            // The depth is restored whether or not compiling succeeded.
            call_limits.constant_depth = 0;
            b8 compiled = make_instructions_in_scope(sub_program->body_scope, token->next, closing, 0, 0);
            call_limits.constant_depth = constant_depth;
            if (!compiled) return false;
        }
    } else {
        report_no_body(sub_program, token);
        return false;
    }
    // A polymorphic sub-program gets no signature text, since its parameters may still lack types.
    if (polymorphic) return true;

    // The text is built in the temporary memory and kept only as its copy: a layer of many
    // sub-programs would fill the temporary memory otherwise.
    u64 used = tmp_get_used();
    String signature = get_sub_program_signature(sub_program, sub_program->body_scope, sub_program->element_type, false);
    if (signature.data) sub_program->signature_text = copy_to_compiler_static_strings(signature);
    tmp_set_used(used);
    // Fails when the text could not be built or its copy into the static strings failed.
    return signature.data && sub_program->signature_text.data != 0;
}

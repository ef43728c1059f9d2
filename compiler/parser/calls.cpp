// Calls written in source: the callee checked, its arguments bound to its parameters by
// position, by name or by default, each converted to its parameter's type, and the call
// handed on. Polymorphic callees go to their own binder. Also the choice among several
// sub-programs of one name (overloads), by the arguments they accept.
#include <string.h>

#include "compiler/parser/parser.h"

// Both a null token and the bounding token count as the end, so callers can test this before
// reading a token's kind or next.
static b8 at_end(Token* token, Token* end) { return !token || token == end; }

// The argument's end is its first comma before the closing bracket, or the closing bracket itself
// for the last argument; either way the end token is not part of the argument.
Token* get_argument_end(Token* piece, Token* closing) {
    Token* comma = get_first_token_like_bounded(piece, TOKEN_COMMA, closing);
    return comma ? comma : closing;
}

// Recognises "name = value" by an identifier followed at once by the assignment operator, both
// inside the piece, and gives the identifier; the value then starts two tokens later.
Token* get_argument_name(Token* piece, Token* piece_end) {
    if (at_end(piece, piece_end) || !(piece->kind & TOKEN_IDENTIFIER)) return 0;
    Token* equals = piece->next;
    if (at_end(equals, piece_end) || !(equals->kind & TOKEN_OPERATOR) || equals->value != OP_ASSIGN) return 0;
    return piece;
}

// Walks the body scope's parameter list in declaration order. With a null out it only counts, so
// callers call it once to size storage and again to fill exactly that many slots.
u32 get_parameters(Sub_Program* sub_program, Identifier** out) {
    u32 count = 0;
    for (Identifier* p = (Identifier*)sub_program->body_scope->parameters.first_element; p; p = p->next) {
        if (out) out[count] = p;
        count++;
    }
    return count;
}

//~ The callee

// The sub-program a callee value names: its constant, or the type of the register holding
// its address.
static Sub_Program* get_callee(Value* callee) {
    Identifier* type = 0;
    if (callee->kind & VALUE_CONSTANT) {
        Sub_Program* named = get_sub_program_named_by(&callee->constant);
        // A sub-program named by the constant but lacking a body scope is reported as not callable
        // rather than tried through its type.
        if (named) return named->body_scope ? named : 0;
        if (callee->constant.mask & CONSTANT_TYPED) type = callee->constant.type;
    } else if (callee->kind & VALUE_REGISTER) {
        type = callee->dynamic.type;
    }
    // Another name for a signature stands for it.
    if (type && !type->pointer_depth && type->leaf_type && type->leaf_type != type && (type->leaf_type->flags & TYPE_SUB_PROGRAM)) {
        type = type->leaf_type;
    }
    // Only a signature that is not itself an address and has a body scope is accepted; one level
    // of address is read through beforehand by read_callee_through_address.
    if (!type || type->pointer_depth || !(type->flags & TYPE_SUB_PROGRAM) || !type->body_scope) return 0;
    return type;
}

//~ parse_call

struct Call_Binding {
    // The four fields are indexed alike: parameters[i] in declaration order, arguments[i] the
    // value bound to it, set[i] non-zero once bound, and bound the number of set entries, never
    // above count.
    Identifier** parameters;
    Value* arguments;
    u8* set;
    u32 count;
    u32 bound;
};

static b8 make_binding(Sub_Program* sub_program, Call_Binding* binding) {
    u32 count = get_parameters(sub_program, 0);
    // One temporary block holds count Values, then count parameter pointers, then count set bytes;
    // for 3 parameters that is 3 * (sizeof(Value) + sizeof(Identifier*) + 1) bytes.
    u64 size = (u64)count * (sizeof(Value) + sizeof(Identifier*) + 1);
    // A sub-program with no parameters still asks for 1 byte so that an empty binding is not taken
    // for a failed allocation.
    u8* block = (u8*)tmp_allocate_aligned(size ? size : 1, 16);
    if (!block) {
        report_out_of_compiler_memory("temporary memory");
        return false;
    }
    // Zeroing leaves every set byte clear and every argument with kind 0 until it is bound.
    memset(block, 0, size);
    binding->arguments = (Value*)block;
    binding->parameters = (Identifier**)(binding->arguments + count);
    binding->set = (u8*)(binding->parameters + count);
    binding->count = count;
    binding->bound = 0;
    get_parameters(sub_program, binding->parameters);
    return true;
}

// Gives count when every parameter is set, which is also where bind_argument reports too many
// arguments.
static u32 get_first_unset(Call_Binding* binding) {
    u32 index = 0;
    while (index < binding->count && binding->set[index]) index++;
    return index;
}

static b8 take_default(Call_Binding* binding, u32 index, Token* at, Trace trace) {
    Identifier* parameter = binding->parameters[index];
    // A zero constant_value kind means the parameter was declared without a default.
    if (!parameter->constant_value.kind) {
        print_error_on_token(at, "Parameter '%s' has no default value and must be set.", get_report_name(parameter));
        return false;
    }
    binding->arguments[index] = parameter->constant_value;
    // The copied default is re-traced to the call so later reports point at the call, not the
    // declaration.
    binding->arguments[index].source = trace;
    return true;
}

static b8 bind_argument(Scope* scope, Sub_Program* callee, Call_Binding* binding, Token* piece, Token* piece_end,
                        u8 constant_arguments, u32* next_index) {
    // Once every parameter holds a value, any further piece is one too many: f(1, 2, 3) for a
    // two-parameter f fails on the third piece.
    if (binding->bound == binding->count) {
        print_error_on_token(piece == piece_end ? piece_end : piece, "Sub-program '%s' cannot take more than %u %s.",
                             get_report_name(callee), binding->count, binding->count == 1 ? "argument" : "arguments");
        return false;
    }
    u32 index = *next_index;
    Token* value_first = piece;
    Token* name = get_argument_name(piece, piece_end);
    if (name) {
        // A named argument ignores the positional index and finds its parameter by name; an
        // unknown name or one already bound is an error.
        index = 0;
        while (index < binding->count && !token_is_word(name, binding->parameters[index]->name)) index++;
        if (index == binding->count) {
            print_error_on_token(name, "'%s' is not a parameter of sub-program '%s'.", token_to_c_string(name), get_report_name(callee));
            return false;
        }
        if (binding->set[index]) {
            print_error_on_token(name, "Parameter '%s' is already set in this call.", token_to_c_string(name));
            return false;
        }
        // Skips the name and the '=' to reach the value's first token.
        value_first = name->next->next;
    }
    Identifier* parameter = binding->parameters[index];
    Trace trace = make_trace_from_token(value_first);
    // An empty value, as in "f(a, )" or "x =" with nothing after it, takes the parameter's default
    // or fails.
    if (value_first == piece_end) {
        if (!take_default(binding, index, name ? name : piece_end, trace)) return false;
    } else {
        Value* argument = &binding->arguments[index];
        // The argument must be known while compiling when the whole call is, or when its parameter
        // is declared constant.
        u8 constant = constant_arguments || (parameter->flags & IDENTIFIER_CONSTANT);
        // The value is parsed with the parameter's type as its target and then converted to it in
        // place, so arguments always hold the parameter's type.
        if (!parse_assignment_value(scope, 0, constant, parameter->type, value_first, piece_end, argument) ||
            !cast_value_to_type(argument, scope, parameter->type, argument)->kind) {
            return false;
        }
        argument->source = trace;
    }
    binding->set[index] = 1;
    binding->bound++;
    *next_index = get_first_unset(binding);
    return true;
}

// A value that holds the address of a signature's value is called through it: the
// sub-program's address is read from where it points.
static b8 read_callee_through_address(Scope* scope, Value* callee) {
    Identifier* type = (callee->kind & VALUE_REGISTER) ? callee->dynamic.type : 0;
    // Anything but a register holding one level of address of a signature is left as it is, and
    // that is not an error.
    if (!type || type->pointer_depth != 1 || !(type->flags & TYPE_SUB_PROGRAM)) return true;
    // Marking the register indirect makes the load read the sub-program's address from where the
    // register points.
    callee->kind |= VALUE_INDIRECT;
    return load_value_if_indirect(scope, callee);
}

b8 report_callee_not_callable(Value* callee) {
    Identifier* type = get_type_from_value(callee);
    Identifier* leaf = type && type->pointer_depth ? type->leaf_type : type;
    b8 sub_program = (type && (type->flags & TYPE_SUB_PROGRAM)) || (leaf && (leaf->flags & TYPE_SUB_PROGRAM));
    // The detailed message is only for two or more levels of address of a sub-program; everything
    // else gets the general one, and both paths return false.
    if (!sub_program || !type || type->pointer_depth < 2) {
        print_error_on_trace(callee->source, "It looks like you are trying to call something that is not a sub-program.");
        return false;
    }
    // "an address of an address of a sub-program", and the "[0]" that reads each level but the last.
    u32 depth = type->pointer_depth < 8 ? type->pointer_depth : 8;
    // Each "an address of " is 14 characters and at most 8 are written, with "a sub-program" and
    // its terminator fitting in the extra 16; reads holds up to 7 "[0]". At depth 2 the message
    // says "an address of an address of a sub-program" and suggests 'p[0](...)'.
    char what[8 * 14 + 16] = "", reads[8 * 3 + 1] = "";
    for (u32 i = 0; i < depth; i++) strcat(what, "an address of ");
    strcat(what, "a sub-program");
    for (u32 i = 1; i < depth; i++) strcat(reads, "[0]");
    print_error_on_trace(callee->source,
                         "This is %s, which cannot be called as it is: '%.*s%s(...)' calls the sub-program it leads to.", what,
                         (int)callee->source.length, (char*)callee->source.text_start, reads);
    return false;
}

b8 parse_call(Scope* scope, Token* open, Value* out, u8 expects_value, u8 constant_arguments, Value callee) {
    // out is cleared first so every early failure leaves it empty.
    memset(out, 0, sizeof(*out));
    // A register holding the callee indirectly is loaded first, so get_callee sees the callee's
    // own type.
    if ((callee.kind & VALUE_REGISTER) && (callee.kind & VALUE_INDIRECT) && !load_value_if_indirect(scope, &callee)) {
        return false;
    }
    if (!read_callee_through_address(scope, &callee)) return false;
    Sub_Program* sub_program = get_callee(&callee);
    if (!sub_program) return report_callee_not_callable(&callee);
    // Inside a body evaluated while compiling, an inline callee is evaluated so too.
    if (call_limits.constant_depth && (sub_program->flags & IDENTIFIER_INLINE) && (callee.kind & VALUE_CONSTANT)) {
        constant_arguments = 1;
    }
    // Polymorphic callees go to their binder before the result check and before any binding is
    // made.
    if (sub_program->flags & TYPE_POLYMORPHIC) {
        return parse_polymorphic_sub_program_call(scope, sub_program, open, out, expects_value, constant_arguments, callee);
    }
    if (expects_value && !get_result_type(sub_program)) {
        print_error_on_trace(callee.source, "This call is expected to return a value but it does not.\nSub-program type: '%s'",
                             type_to_c_string(sub_program));
        return false;
    }
    // A callee that is not a constant is called through its register, whose id is passed on below.
    b8 indirect = !(callee.kind & VALUE_CONSTANT);
    // The temporary mark is restored after the call whatever the outcome, which frees the binding
    // block.
    u64 used = tmp_get_used();
    Call_Binding binding;
    b8 ok = make_binding(sub_program, &binding);
    // The opening bracket's value holds its matching closing token.
    Token* closing = (Token*)open->value;
    u32 next_index = 0;
    for (Token* piece = open->next; ok && piece != closing;) {
        Token* piece_end = get_argument_end(piece, closing);
        ok = bind_argument(scope, sub_program, &binding, piece, piece_end, constant_arguments, &next_index);
        // Reaching the closing bracket ends the loop; otherwise the next piece starts after the
        // comma.
        if (piece_end == closing) break;
        piece = piece_end->next;
        // "f(a, )": an empty last argument takes its default too.
        if (ok && piece == closing) ok = bind_argument(scope, sub_program, &binding, piece, closing, constant_arguments, &next_index);
    }
    // Every parameter no argument reached takes its default, and any missing default is reported
    // at the closing bracket.
    while (ok && binding.bound < binding.count) {
        u32 index = get_first_unset(&binding);
        ok = take_default(&binding, index, closing, make_trace_from_token(closing));
        binding.set[index] = 1;
        binding.bound++;
    }
    if (ok) {
        ok = issue_a_sub_program_call(scope, sub_program, binding.arguments, open, out, expects_value, indirect,
                                      constant_arguments, indirect ? callee.dynamic.register_id : INVALID_REGISTER_ID);
    }
    tmp_set_used(used);
    // A failure after a partial call still leaves out zeroed.
    if (!ok) memset(out, 0, sizeof(*out));
    return ok;
}

//~ Overloads

// An argument that names its type only through the parameter: ".NAME", ".{...}", ".[...]".
static b8 needs_target_type(Token* first, Token* end) {
    // A dot with nothing after it inside the argument is not a target-typed form.
    if (at_end(first, end) || !(first->kind & TOKEN_BINARY_OPERATOR) || first->value != OP_DOT) return false;
    return !at_end(first->next, end);
}

// The argument fits the parameter's type without a report and without an instruction.
static b8 argument_fits(Scope* scope, Identifier* parameter, Overload_Argument* argument, u8 constant_required) {
    Identifier* type = parameter->type;
    if (argument->no_value) {
        // A target-typed argument can only fit a struct or enum that is not an address. For an
        // enum it must be a single identifier after the dot that names one of its values; for a
        // struct it is accepted here without looking inside.
        if (!type || type->pointer_depth || !(type->flags & (TYPE_ENUM | TYPE_STRUCT))) return false;
        if (!(type->flags & TYPE_ENUM)) return true;
        Token* name = argument->first->next;
        return (name->kind & TOKEN_IDENTIFIER) && name->next == argument->end &&
               get_enum_value_no_errors(type, String{name->text, (s64)name->length}) != 0;
    }
    Value* value = &argument->value;
    if (!type) return true;  // bound by the argument in a polymorphic candidate
    if (value->kind & VALUE_CONSTANT) {
        u32 errors = compile_errors.count;
        Value converted;
        b8 fits = cast_constant_to_type(&converted, type, value)->kind != 0;
        // The error count is put back so a failed trial conversion leaves no report behind.
        compile_errors.count = errors;
        return fits;
    }
    // A run-time value never fits a parameter that must be constant.
    if (constant_required) return false;
    Identifier* got = get_type_from_value(value);
    u64 used = tmp_get_used();
    String message;
    // The message is discarded and the temporary memory it used is released at once.
    b8 fits = got && check_imperfect_types_mix_no_error(type, got, &message);
    tmp_set_used(used);
    (void)scope;
    return fits;
}

b8 check_for_overload_match(Scope* scope, Sub_Program* candidate, u8 constant_arguments, u8 named_arguments,
                            Overload_Argument* arguments, u32 argument_count) {
    u32 count = get_parameters(candidate, 0);
    // A candidate with fewer parameters than the call has arguments cannot match.
    if (count < argument_count) return false;
    u64 used = tmp_get_used();
    // Pointers first, then one set byte per parameter; the extra byte keeps the request non-zero
    // when there are no parameters.
    Identifier** parameters = (Identifier**)tmp_allocate_aligned((u64)count * sizeof(Identifier*) + count + 1, 8);
    if (!parameters) return false;
    u8* set = (u8*)(parameters + count);
    memset(set, 0, count);
    get_parameters(candidate, parameters);
    b8 fits = true;
    u32 position = 0;
    for (u32 a = 0; fits && a < argument_count; a++) {
        Overload_Argument* argument = &arguments[a];
        u32 index = position;
        // Names are only used for matching when the call has a named argument at all.
        if (named_arguments && argument->name.count) {
            index = 0;
            while (index < count && !strings_equal(parameters[index]->name, argument->name)) index++;
            if (index == count || set[index]) fits = false;
        }
        if (!fits) break;
        Identifier* parameter = parameters[index];
        u8 constant = constant_arguments || (parameter->flags & IDENTIFIER_CONSTANT);
        fits = argument_fits(scope, parameter, argument, constant);
        // A constant parameter rejects a run-time value even when its type fits; target-typed
        // arguments are checked only through their type.
        if (fits && (parameter->flags & IDENTIFIER_CONSTANT) && !argument->no_value &&
            !(argument->value.kind & VALUE_CONSTANT)) {
            fits = false;
        }
        set[index] = 1;
        while (position < count && set[position]) position++;
    }
    for (u32 i = 0; fits && i < count; i++) {
        // Parameters no argument set must have a default, unless they carry the implicit bits.
        if (set[i] || (parameters[i]->flags & PARAMETER_IMPLICIT_BITS)) continue;
        fits = parameters[i]->constant_value.kind != 0;
    }
    tmp_set_used(used);
    return fits;
}

// Every sub-program of the name visible from the scope, in the order they are met.
static u32 find_candidates(Scope* scope, String name, Sub_Program** out, u32 capacity) {
    u32 count = 0;
    for (Scope* s = scope; s;) {
        // Constants are searched in every scope, parameters only in sub-program bodies.
        Bucket_Array* lists[2] = {&s->constants, (s->flags & SCOPE_SUB_PROGRAM_BODY) ? &s->parameters : 0};
        for (Bucket_Array* list : lists) {
            if (!list) continue;
            for (Identifier* c = (Identifier*)list->first_element; c; c = c->next) {
                if (!(c->flags & TYPE_SUB_PROGRAM) || !strings_equal(c->name, name)) continue;
                // Counting continues past capacity, so the caller gets the total while only the
                // first capacity candidates are stored.
                if (count < capacity) out[count] = c;
                count++;
            }
        }
        // A deferred scope continues the search from its owner instead of its parent.
        s = (s->flags & SCOPE_DEFER) && s->defer_owner ? s->defer_owner : s->parent;
    }
    return count;
}

// The unique match called as parse_call would, from the arguments already evaluated.
static b8 call_overload(Scope* scope, Sub_Program* match, Token* open, Overload_Argument* arguments, u32 argument_count,
                        u8 constant_arguments, Value* out) {
    Value callee;
    make_value_from_identifier(&callee, match, make_trace_from_token(open));
    // A polymorphic match is parsed again from its tokens by parse_call; the arguments already
    // evaluated are not used.
    if (match->flags & TYPE_POLYMORPHIC) return parse_call(scope, open, out, 0, constant_arguments, callee);
    Call_Binding binding;
    if (!make_binding(match, &binding)) return false;
    u32 position = 0;
    for (u32 a = 0; a < argument_count; a++) {
        Overload_Argument* argument = &arguments[a];
        u32 index = position;
        if (argument->name.count) {
            // This name was accepted by check_for_overload_match, so the search ends on a
            // parameter.
            index = 0;
            while (!strings_equal(binding.parameters[index]->name, argument->name)) index++;
        }
        Identifier* parameter = binding.parameters[index];
        Value* value = &binding.arguments[index];
        if (argument->no_value) {
            // Target-typed arguments are only now parsed, with the chosen parameter's type as
            // their target.
            if (!parse_assignment_value(scope, 0, constant_arguments, parameter->type, argument->first, argument->end, value)) {
                return false;
            }
        } else {
            *value = argument->value;
        }
        if (!cast_value_to_type(value, scope, parameter->type, value)->kind) return false;
        binding.set[index] = 1;
        position = get_first_unset(&binding);
    }
    for (u32 i = 0; i < binding.count; i++) {
        // Unset parameters with a default get it, traced to the closing bracket; the others keep
        // the zeroed value.
        if (!binding.set[i] && binding.parameters[i]->constant_value.kind) {
            binding.arguments[i] = binding.parameters[i]->constant_value;
            binding.arguments[i].source = make_trace_from_token((Token*)open->value);
        }
    }
    // This call is never expected to give a value, and it is always made directly with no callee
    // register.
    return issue_a_sub_program_call(scope, match, binding.arguments, open, out, 0, 0, constant_arguments, INVALID_REGISTER_ID);
}

b8 parse_call_for_constant_sub_program(Scope* scope, u8* name, u64 name_length, Token* open, u8 constant_arguments,
                                       Value* out) {
    memset(out, 0, sizeof(*out));
    String called = {name, (s64)name_length};
    Token* closing = (Token*)open->value;
    Dynamic_Array entries;
    init_dynamic_array(&entries, sizeof(Overload_Argument));
    b8 ok = true, named = false;
    for (Token* piece = open->next; ok && piece != closing;) {
        Token* piece_end = get_argument_end(piece, closing);
        Overload_Argument* argument = (Overload_Argument*)dynamic_array_add_fast(&entries);
        if (!argument) {
            report_out_of_compiler_memory("arguments");
            ok = false;
            break;
        }
        memset(argument, 0, sizeof(*argument));
        Token* argument_name = get_argument_name(piece, piece_end);
        // A named argument's value starts after its name and '='.
        argument->first = argument_name ? argument_name->next->next : piece;
        argument->end = piece_end;
        if (argument_name) {
            argument->name = String{argument_name->text, (s64)argument_name->length};
            named = true;
        }
        if (needs_target_type(argument->first, piece_end)) {
            // Target-typed forms cannot be evaluated before a parameter type is known, so they are
            // left unparsed.
            argument->no_value = true;
        } else {
            // Other arguments are evaluated once, without a target type, and reused for every
            // candidate.
            ok = parse_simple_statement(scope, argument->first, piece_end, 0, 0, 0, constant_arguments, &argument->value);
        }
        if (piece_end == closing) break;
        piece = piece_end->next;
    }
    Overload_Argument* arguments = (Overload_Argument*)entries.data;
    Sub_Program* candidates[64];
    u32 candidate_count = ok ? find_candidates(scope, called, candidates, 64) : 0;
    Sub_Program* match = 0;
    if (ok && !candidate_count) {
        print_error_on_token(open, "There does not seem to be any sub-program named '%s' that is accessible from this scope.",
                             tcstring("%.*s", (int)called.count, (char*)called.data));
        ok = false;
    }
    // The bound of 64 keeps the loop inside the stored candidates when more exist.
    for (u32 i = 0; ok && i < candidate_count && i < 64; i++) {
        if (!check_for_overload_match(scope, candidates[i], constant_arguments, named, arguments, entries.count)) continue;
        // A second candidate that fits makes the call ambiguous, and both declarations are
        // reported.
        if (match) {
            print_error_on_token(open, "There is more than one overload that matches this call.");
            print_error_on_trace(match->declaration, "This is one of them.");
            print_error_on_trace(candidates[i]->declaration, "This is another one.");
            ok = false;
            break;
        }
        match = candidates[i];
    }
    if (ok && !match) {
        print_error_on_token(open, "No overload was found to match this call.");
        ok = false;
    }
    u64 used = tmp_get_used();
    if (ok) ok = call_overload(scope, match, open, arguments, entries.count, constant_arguments, out);
    tmp_set_used(used);
    // The argument array is freed on every path, including failures.
    dynamic_array_free(&entries);
    if (!ok) memset(out, 0, sizeof(*out));
    return ok;
}

// Calls of polymorphic sub-programs: the arguments bound to private copies of the
// parameters, the open types fixed from the arguments and the constants evaluated, which
// gives a signature; the instance of that signature is found, or built once, and called.
#include <string.h>

#include "compiler/parser/parser.h"

// True when the walk ran out of tokens (null) or reached the end bound. Callers treat both cases
// alike, so a parse that stops on a null token counts as having used the whole range.
static b8 at_end(Token* token, Token* end) { return !token || token == end; }

// Per-call state for one call. All five arrays live in one temporary block allocated by
// make_binding and are indexed by parameter position. The block is given back when
// parse_polymorphic_sub_program_call restores the temporary mark, so nothing here outlives the
// call.
struct Polymorphic_Binding {
    Identifier** parameters;  // the copies, in order
    // The final value of each parameter, filled by fix_parameter and passed as a whole to
    // issue_a_sub_program_call.
    Value* arguments;
    Token** firsts;           // the written argument; null when none was written
    // The end token of each written argument, excluded from it. When it equals the first token,
    // the argument was left empty and fix_parameter uses the default instead.
    Token** ends;
    // The number of parameters, as get_parameters reports it; every array above has this many
    // entries.
    u32 count;
};

// Copies each parameter of the polymorphic declaration into binding_scope, so fixing types and
// values for this call works on the copies and leaves the declaration open for later calls.
static b8 make_binding(Sub_Program* polymorphic, Scope* binding_scope, Polymorphic_Binding* binding) {
    u32 count = get_parameters(polymorphic, 0);
    // Block layout is count Values, then three pointer arrays of count entries (parameters,
    // firsts, ends). For example, three parameters on 8-octet pointers need 3 * (sizeof(Value) +
    // 24) octets, with the Values at the aligned start.
    u64 size = (u64)count * (sizeof(Value) + 3 * sizeof(void*));
    // A zero count still asks for one octet, so a null result can only mean the allocation failed.
    u8* block = (u8*)tmp_allocate_aligned(size ? size : 1, 16);
    if (!block) {
        report_out_of_compiler_memory("temporary memory");
        return false;
    }
    // Zeroing leaves every firsts entry null, which get_first_unbound and check_unbound_parameters
    // read as "no argument written".
    memset(block, 0, size);
    binding->arguments = (Value*)block;
    binding->parameters = (Identifier**)(binding->arguments + count);
    binding->firsts = (Token**)(binding->parameters + count);
    binding->ends = binding->firsts + count;
    binding->count = count;
    u32 i = 0;
    // i follows the declaration order of body_scope's parameter list, so binding->parameters[i] is
    // the copy of the i-th declared parameter.
    for (Identifier* p = (Identifier*)polymorphic->body_scope->parameters.first_element; p; p = p->next, i++) {
        Identifier* copy = add_identifier(binding_scope, p->name.data, (u64)p->name.count, IDENTIFIER_KIND_PARAMETER, p->declaration);
        if (!copy) return false;
        // The whole-struct copy below would overwrite the list link add_identifier set inside
        // binding_scope, so the link is saved and put back.
        Identifier* next = copy->next;
        *copy = *p;
        copy->next = next;
        // The copy belongs to the binding scope. Its derived-type links from the original are
        // cleared, so it starts with none of its own.
        copy->scope = binding_scope;
        copy->derived_types = 0;
        copy->next_derived = 0;
        binding->parameters[i] = copy;
    }
    return true;
}

// Returns the index of the first parameter with no written argument, or count when every one is
// bound. For example, firsts = {a, null, c} gives 1. A positional argument goes there next.
static u32 get_first_unbound(Polymorphic_Binding* binding) {
    u32 index = 0;
    while (index < binding->count && binding->firsts[index]) index++;
    return index;
}

//~ Binding the written arguments

static b8 bind_written_arguments(Sub_Program* polymorphic, Polymorphic_Binding* binding, Token* open) {
    Token* closing = (Token*)open->value;
    u32 position = 0;
    // Empty parentheses bind nothing here; check_unbound_parameters then decides whether defaults
    // and implicit fills cover every parameter.
    if (open->next == closing) return true;
    for (Token* piece = open->next;;) {
        Token* piece_end = get_argument_end(piece, closing);
        Token* name = get_argument_name(piece, piece_end);
        // A positional argument goes to position, the first slot left unbound after the previous
        // argument.
        u32 index = position;
        Token* first = piece;
        if (name) {
            // Linear search of the copies by name; reaching count means no parameter has that
            // name.
            index = 0;
            while (index < binding->count && !token_is_word(name, binding->parameters[index]->name)) index++;
            if (index == binding->count) {
                print_error_on_token(name, "Sub-program '%s' has no parameter named '%s'.", get_report_name(polymorphic),
                                     token_to_c_string(name));
                return false;
            }
            // Covers a name given twice, and a name for a slot a positional argument already
            // filled.
            if (binding->firsts[index]) {
                print_error_on_token(name, "Parameter '%s' is already set.", token_to_c_string(name));
                return false;
            }
            // The value starts after the name and the token that follows it. If that is already
            // the piece's end, as in "x =", nothing was passed.
            first = name->next->next;
            if (first == piece_end) {
                print_error_on_token(name->next, "Did you forget to pass a value?");
                return false;
            }
        } else if (index >= binding->count) {
            print_error_on_token(piece == piece_end ? piece_end : piece,
                                 "Sub-program '%s' takes %u %s but you are trying to assign more parameters.",
                                 get_report_name(polymorphic), binding->count, binding->count == 1 ? "parameter" : "parameters");
            return false;
        } else if (first == piece_end && !binding->parameters[index]->pending_value_first) {
            print_error_on_token(piece_end, "Parameter '%s' does not have a default value.", get_report_name(binding->parameters[index]));
            return false;
        }
        // An empty argument is bound to its default: marked, with nothing to evaluate.
        binding->firsts[index] = first;
        binding->ends[index] = piece_end;
        // The next positional slot skips slots filled by name. With parameters a, b, the call f(b
        // = 2, 1) binds b, position becomes 0, and the 1 goes to a.
        position = get_first_unbound(binding);
        if (piece_end == closing) return true;
        piece = piece_end->next;
        // A comma right before the closing parenthesis counts as one more empty argument at
        // position. For f(1,) on parameters a, b, b is bound to its default; with no slot left, or
        // no default there, it is an error.
        if (piece == closing) {
            if (position >= binding->count || !binding->parameters[position]->pending_value_first) {
                Token* at = closing;
                if (position >= binding->count) {
                    print_error_on_token(at, "Sub-program '%s' takes %u %s but you are trying to assign more parameters.",
                                         get_report_name(polymorphic), binding->count, binding->count == 1 ? "parameter" : "parameters");
                } else {
                    print_error_on_token(at, "Parameter '%s' does not have a default value.",
                                         get_report_name(binding->parameters[position]));
                }
                return false;
            }
            // first == end marks "use the default", as an empty piece does. fix_parameter then
            // traces the value to the closing parenthesis.
            binding->firsts[position] = closing;
            binding->ends[position] = closing;
            return true;
        }
    }
}

// Checks each parameter no argument was written for. It is accepted when it is a context parameter
// and __context is visible from the calling scope, when it is filled implicitly or by the call, or
// when it has a default; otherwise the error points at the closing parenthesis.
static b8 check_unbound_parameters(Scope* scope, Polymorphic_Binding* binding, Token* closing) {
    for (u32 i = 0; i < binding->count; i++) {
        Identifier* p = binding->parameters[i];
        if (binding->firsts[i]) continue;
        if (p->flags & PARAMETER_CONTEXT) {
            // 9 is the length of "__context".
            if (!get_identifier(scope, (u8*)"__context", 9)) {
                print_error_on_token(closing, "It appears that the context is not available from this scope but this "
                                              "sub-program needs it.");
                return false;
            }
            continue;
        }
        if (p->flags & (PARAMETER_FILLED_IMPLICITLY | PARAMETER_FILLED_BY_THE_CALL)) continue;
        if (!p->pending_value_first) {
            print_error_on_token(closing, "Parameter '%s' does not have a default value.", get_report_name(p));
            return false;
        }
    }
    return true;
}

//~ Fixing each parameter

// A $T: Type parameter bound to a type is that type inside the instance.
static void make_type_alias(Identifier* parameter, Identifier* type) {
    // These flags are saved before the aliasing copy and put back after it, so the parameter keeps
    // them whatever the copy writes over.
    u64 kept = parameter->flags & (IDENTIFIER_INLINE | PARAMETER_NOT_COPIED);
    copy_type_aliasing_stuff(parameter, type, 1);
    parameter->flags |= kept | IDENTIFIER_CONSTANT | IDENTIFIER_DECLARED;
    parameter->second_type = parameter;
}

// Settles one parameter in fixed steps: its written type, its default, then the written argument
// parsed in the caller's scope and cast to the type. The caller fixes parameters in index order,
// and types and defaults are parsed in binding_scope, where the earlier copies are already fixed.
static b8 fix_parameter(Scope* scope, Scope* binding_scope, Polymorphic_Binding* binding, u32 index, u8 constant_arguments,
                        Token* open) {
    Identifier* p = binding->parameters[index];
    Value* argument = &binding->arguments[index];
    Token* stop;
    // The parse may leave the type null while it is still open; the inference after the argument
    // is parsed then settles it.
    if (p->pending_type_first && !p->type) {
        Identifier* type;
        if (!parse_type(binding_scope, &type, p->pending_type_first, p->pending_type_end, &stop,
                        PARSE_TYPE_POLYMORPHIC_SIGNATURE, 0, 0)) {
            return false;
        }
        p->type = type;
    }
    // A default must evaluate to a constant in the binding scope. With no written type and no
    // implicit-bits flag, the default's own type becomes the parameter's.
    if (p->pending_value_first) {
        Value value;
        if (!parse_assignment_value(binding_scope, 0, 1, p->type, p->pending_value_first, p->parameter_end, &value)) return false;
        if (!(value.kind & VALUE_CONSTANT)) {
            print_error_on_trace(value.source, "This expression does not appear to be constant.");
            return false;
        }
        if (!p->type && !(p->flags & PARAMETER_IMPLICIT_BITS) && !p->pending_type_first) {
            p->type = infer_type_from_value(0, &value);
        }
        // The cast reports failure by returning a value whose kind is zero.
        if (p->type && !cast_constant_to_type(&value, p->type, &value)->kind) return false;
        p->constant_value = value;
    }

    Token* first = binding->firsts[index];
    Token* end = binding->ends[index];
    // No argument written, or an empty one: the argument is the parameter's constant value. Its
    // trace points at the empty piece, or at the closing parenthesis when nothing was written.
    if (!first || first == end) {
        *argument = p->constant_value;
        argument->source = make_trace_from_token(first ? first : (Token*)open->value);
    } else {
        // The argument must be constant when the call asks for constant arguments or the parameter
        // itself is constant.
        u8 constant = constant_arguments || (p->flags & IDENTIFIER_CONSTANT);
        if (!parse_assignment_value(scope, 0, constant, p->type, first, end, argument)) return false;
        // An open type is settled by parsing the written pattern again, this time given the type
        // inferred from the argument. Failing that, the call site is always named, and the "cannot
        // be known" note is added only when nothing was inferred or no pattern was written.
        if (!p->type) {
            Identifier* inferred = infer_type_from_value(0, argument);
            Identifier* type = 0;
            b8 matched = inferred && p->pending_type_first &&
                         parse_type(binding_scope, &type, p->pending_type_first, p->pending_type_end, &stop, 0, inferred, 0);
            if (!matched || !type) {
                if (!inferred || !p->pending_type_first) {
                    print_error_on_trace(argument->source, "The type of this argument cannot be known.");
                }
                print_error_on_token(open, "This is the call site.");
                return false;
            }
            p->type = type;
        }
        argument->source = make_trace_from_token(first);
    }
    if (!p->type) {
        print_error_on_trace(argument->source, "The type of this argument cannot be known.");
        return false;
    }
    // The argument is cast in the caller's scope to the now-known type; a zero kind means the cast
    // failed.
    if (!cast_value_to_type(argument, scope, p->type, argument)->kind) return false;

    // A constant parameter keeps the argument as its constant value, so the instance body reads it
    // as a constant. When that value is a non-null Type constant, the parameter becomes an alias
    // of the type it holds.
    if ((p->flags & IDENTIFIER_CONSTANT) && !(p->flags & PARAMETER_FILLED_IMPLICITLY)) {
        if (!(argument->kind & VALUE_CONSTANT)) {
            print_error_on_trace(argument->source, "This expression does not appear to be constant.");
            return false;
        }
        p->constant_value = *argument;
        Constant* constant = &argument->constant;
        Identifier* type_type = global_compiler_state.basic_types[BASIC_TYPE_TYPE];
        if ((constant->mask & CONSTANT_TYPED) && constant->type == type_type && constant->data) {
            make_type_alias(p, (Identifier*)constant->data);
        }
    }
    // The copy stops counting as polymorphic and is marked declared, so the instance body can
    // refer to it.
    p->flags &= ~TYPE_POLYMORPHIC;
    p->flags |= IDENTIFIER_DECLARED;
    return true;
}

//~ The instance

static b8 build_instance(Sub_Program* polymorphic, Sub_Program* instance, Scope* binding_scope, Identifier* return_type,
                         String signature, Token* open) {
    // Lays out the call data, ties the binding scope to the instance as its body, and compiles the
    // body unless the instance is inline.
    instance->flags |= polymorphic->flags & (IDENTIFIER_INLINE | IDENTIFIER_CONSTANT);
    u64 size = 0;
    u32 alignment = 1;
    // Each non-constant parameter is placed at the next multiple of its alignment. For example, an
    // s8 then an s64 give offsets 0 and 8, a size of 16 and an alignment of 8. The return value,
    // if any, comes after the parameters the same way.
    for (Identifier* p = (Identifier*)binding_scope->parameters.first_element; p; p = p->next) {
        if (p->flags & IDENTIFIER_CONSTANT) continue;
        // A zero alignment counts as 1, which also keeps the rounding division defined.
        u32 a = p->type->alignment ? p->type->alignment : 1;
        if (a > alignment) alignment = a;
        size = (size + a - 1) / a * a;
        p->call_data_offset = (u32)size;
        size += p->type->size;
    }
    if (return_type) {
        u32 a = return_type->alignment ? return_type->alignment : 1;
        if (a > alignment) alignment = a;
        size = (size + a - 1) / a * a;
        instance->return_value_offset = (u32)size;
        size += return_type->size;
    }
    // Offsets and the size are stored as u32, so a larger total is refused here.
    if (size > 0xFFFFFFFFull) {
        print_error_on_token(open, "This type is too large.");
        return false;
    }
    // From here on the binding scope, holding the fixed copies, is the instance's body and member
    // scope.
    binding_scope->sub_program = instance;
    binding_scope->owner = instance;
    instance->body_scope = binding_scope;
    instance->member_scope = binding_scope;
    instance->element_type = return_type;
    instance->call_data_size = (u32)size;
    instance->call_data_alignment = alignment;
    instance->body_token = polymorphic->body_token;
    instance->polymorphic_origin = polymorphic;
    instance->size = global_compiler_state.address_size;
    instance->alignment = global_compiler_state.address_alignment;
    // The instance keeps its own copy of the signature text; null data means the copy failed.
    instance->signature_text = copy_to_compiler_static_strings(signature);
    if (!instance->signature_text.data) return false;
    // The instance's constant value holds the instance itself, so it can be used as a callee
    // value.
    make_constant_value_from_register(&instance->constant_value, INVALID_REGISTER_ID, instance, instance->declaration);
    instance->constant_value.constant.data = (u64)instance;
    // Built from here on: a call of the same instance inside its own body only calls it.
    instance->flags |= IDENTIFIER_DECLARED;
    // An inline instance stops here: no registers are set and no body is compiled.
    if (instance->flags & IDENTIFIER_INLINE) return true;

    Scope* owner = polymorphic->body_scope->parent;
    if (!set_sub_program_registers(owner, instance)) return false;
    Token* body = polymorphic->body_token;
    Token* closing = body ? (Token*)body->value : 0;
    if (!closing) {
        print_error_on_token(open, "Sub-program '%s' has no body to compile.", get_report_name(polymorphic));
        return false;
    }
    // Deep nesting, such as an instance whose body makes another instance at each level, stops at
    // the limit. Setting crossed also keeps the "call site" note below from being repeated at
    // every enclosing level.
    if (call_limits.instance_depth >= POLYMORPHIC_INSTANCE_DEPTH_LIMIT) {
        print_error_on_token(open, "Instances of '%s' nest more than %u levels deep.", get_report_name(polymorphic),
                             POLYMORPHIC_INSTANCE_DEPTH_LIMIT);
        call_limits.crossed = true;
        return false;
    }
    // The instance's code runs in the loaded layer, even where a body evaluated at compile time made it.
    u32 constant_depth = call_limits.constant_depth;
    call_limits.constant_depth = 0;
    call_limits.instance_depth++;
    b8 compiled = make_instructions_in_scope(binding_scope, body->next, closing, 0, 0);
    call_limits.instance_depth--;
    call_limits.constant_depth = constant_depth;
    // What the arguments bound ($N = 0 under a division) is the call's doing: it is named, as an inline call is.
    if (!compiled && !call_limits.crossed) print_error_on_token(open, "This is the call site.");
    return compiled;
}

// Steps run in order: a fresh binding scope under the declaration's parent, binding and checking
// the arguments, fixing each parameter, the return type, the key and signature, finding or
// building the instance, then the call. out is zeroed on entry and again on any failure.
b8 parse_polymorphic_sub_program_call(Scope* scope, Sub_Program* polymorphic, Token* open, Value* out, u8 expects_value,
                                      u8 constant_arguments, Value callee) {
    memset(out, 0, sizeof(*out));
    Token* closing = (Token*)open->value;
    Scope* owner = polymorphic->body_scope->parent;
    // A binding scope is made for every call, even one that ends up reusing an instance already
    // built.
    Scope* binding_scope = _add_a_scope(owner, BASIC_SUB_PROGRAM_SCOPE_FLAGS, make_trace_from_token(open));
    if (!binding_scope) return false;
    // While the parameters are fixed the scope belongs to the polymorphic declaration;
    // build_instance points it at the instance.
    binding_scope->sub_program = polymorphic;

    // The mark is restored on every path before returning, which frees the binding arrays.
    u64 used = tmp_get_used();
    Polymorphic_Binding binding;
    b8 ok = make_binding(polymorphic, binding_scope, &binding) && bind_written_arguments(polymorphic, &binding, open) &&
            check_unbound_parameters(scope, &binding, closing);
    // Parameters are fixed in index order, and the loop stops at the first failure.
    for (u32 i = 0; ok && i < binding.count; i++) ok = fix_parameter(scope, binding_scope, &binding, i, constant_arguments, open);

    Identifier* return_type = 0;
    if (ok && polymorphic->return_type_first) {
        Token* stop;
        ok = parse_type(binding_scope, &return_type, polymorphic->return_type_first, polymorphic->return_type_end, &stop,
                        PARSE_TYPE_NO_SUB_PROGRAM, 0, 0);
        if (ok && !at_end(stop, polymorphic->return_type_end)) {
            print_error_on_token(stop, "This is unexpected.");
            ok = false;
        }
        // A void return type that is not a pointer means the instance returns nothing, the same as
        // having no return type.
        if (ok && return_type && !return_type->pointer_depth && (return_type->flags & TYPE_VOID)) return_type = 0;
    }
    // The key tells apart types that print alike; the signature is what messages show.
    String key = ok ? get_sub_program_signature(polymorphic, binding_scope, return_type, true) : String{};
    // The display signature is computed only when the key was made.
    String signature = key.data ? get_sub_program_signature(polymorphic, binding_scope, return_type, false) : String{};
    ok = ok && signature.data;
    Sub_Program* instance = 0;
    if (ok) {
        instance = get_or_add_sub_program_with_signature(scope, polymorphic->name.data, (u64)polymorphic->name.count,
                                                         key.data, (u64)key.count, owner, polymorphic->declaration);
        ok = instance != 0;
    }
    // A signature whose earlier build failed fails again at once, without building or reporting
    // twice.
    if (ok && (instance->flags & IDENTIFIER_DECLARATION_FAILED)) ok = false;
    // Only the first call with a given key builds the instance; later calls find it marked
    // declared, including calls from inside its own body.
    if (ok && !(instance->flags & IDENTIFIER_DECLARED)) {
        if (call_limits.instance_count >= POLYMORPHIC_INSTANCE_COUNT_LIMIT) {
            print_error_on_token(open, "This layer makes more than %'u instances of polymorphic sub-programs.",
                                 POLYMORPHIC_INSTANCE_COUNT_LIMIT);
            call_limits.crossed = true;
            ok = false;
        } else {
            call_limits.instance_count++;
            ok = build_instance(polymorphic, instance, binding_scope, return_type, signature, open);
            // A failed build is recorded on the instance so later calls with the same key stop at
            // the check above.
            if (!ok) instance->flags |= IDENTIFIER_DECLARATION_FAILED;
        }
    }
    // Whether a value is returned is known only once the instance is found, so the check comes
    // after the lookup.
    if (ok && expects_value && !instance->element_type) {
        print_error_on_trace(callee.source, "This call is expected to return a value but it does not.\nSub-program type: '%s'",
                             to_tmp_c_string(instance->signature_text));
        ok = false;
    }
    if (ok) ok = issue_a_sub_program_call(scope, instance, binding.arguments, open, out, expects_value, 0, constant_arguments,
                                          INVALID_REGISTER_ID);
    tmp_set_used(used);
    // On failure out is cleared again, so the caller never sees a partly built value.
    if (!ok) memset(out, 0, sizeof(*out));
    return ok;
}

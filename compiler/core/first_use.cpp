// The first use of a global that the preparse only recorded: the name is looked up, and
// the declaration is parsed then, by the parser's routines, once. Apart from scopes.cpp
// because it is the core's one call back into the parser, the types and the registers.
#include <string.h>

#include "compiler/core/compiler_core.h"

static Token* get_pending_end(Identifier* identifier) {
    return identifier->pending_value_end ? identifier->pending_value_end : identifier->pending_type_end;
}

// The parts of a fixed-size array record, and the octets its elements take.
struct Fixed_Array_Parts {
    Identifier* data;
    Identifier* count;
    Identifier* element;
    u64 max_count;
    u64 block_size;
};

static b8 get_fixed_array_parts(Identifier* type, Fixed_Array_Parts* parts) {
    Identifier* max_count = get_struct_member_from_string(type, STR("MAX_COUNT"));
    parts->data = get_struct_member_from_string(type, STR("data"));
    parts->count = get_struct_member_from_string(type, STR("count"));
    parts->element = type->element_type;
    if (!max_count || !parts->data || !parts->count || !parts->element) return false;
    parts->max_count = max_count->constant_value.constant.data;
    parts->block_size = parts->max_count * parts->element->size;
    return true;
}

b8 place_elements_of_arrays(Scope* scope, Register_Id base, u64 offset, Identifier* type, u64 arrays, Trace trace) {
    type = get_resolved_type(type);
    Fixed_Array_Parts parts;
    if (!get_fixed_array_parts(type, &parts)) {
        print_error_on_trace(trace, "Type '%s' is an array type without MAX_COUNT, data or count.", type_to_c_string(type));
        return false;
    }
    Identifier* element = parts.element;
    u64 limit = 0xFFFFFFFFull;
    if ((element->size && parts.max_count > limit / element->size) || (parts.block_size && arrays > limit / parts.block_size)) {
        print_error_on_trace(trace, "This type is too large.");
        return false;
    }
    u32 block_size = (u32)parts.block_size;
    Register* end = get_first_non_view_register(base);
    b8 constant_data = end && end->kind == REGISTER_CONSTANT_DATA;
    // A block for all the arrays' elements at once, each array pointing at its own part.
    Register_Id elements = constant_data ? allocate_constant_data((u32)(arrays * block_size), element->alignment)
                                         : allocate_a_register(scope, (u32)(arrays * block_size), 0, element->alignment);
    if (!register_id_is_valid(elements)) return false;
    b8 by_instructions = !constant_data && scope->parent;
    u32 address_size = global_compiler_state.address_size;
    for (u64 i = 0; i < arrays; i++) {
        u64 record = offset + i * type->size;
        Register_Id where = allocate_within_register(base, record + parts.data->member_offset, address_size);
        Register_Id own = arrays == 1 ? elements : allocate_within_register(elements, i * block_size, block_size);
        if (!register_id_is_valid(where) || !register_id_is_valid(own)) return false;
        if (by_instructions) {
            Value pointer, storage;
            make_dynamic_value_from_register(&pointer, where, parts.data->type, trace);
            make_dynamic_value_from_register(&storage, own, element, trace);
            if (!parser_routines.instruction_take_address(scope, &pointer, &storage)) return false;
            Register_Id count_view = allocate_within_register(base, record + parts.count->member_offset,
                                                              parts.count->type ? parts.count->type->size : 8);
            Value counter;
            make_dynamic_value_from_register(&counter, count_view, parts.count->type, trace);
            if (!register_id_is_valid(count_view) || !instruction_set_to_zero(scope, &counter)) return false;
            continue;
        }
        // Data is written in place: the pointer is a relocation applied when the image
        // loads. Constant data keeps where its elements are staged meanwhile, for reads
        // while compiling.
        if (!add_a_relocation(where, own, constant_data)) return false;
        u8* staged = constant_data ? get_register_constant_data(where) : get_register_global_data(where);
        if (staged && constant_data) store_u64(staged, (u64)get_register_constant_data(own));
        else if (staged) memset(staged, 0, address_size);
    }
    u64 all = arrays * parts.max_count;
    if (is_fixed_size_array_record(element)) return place_elements_of_arrays(scope, elements, 0, element, all, trace);
    // The elements are left as they are (data as zeros) unless a sub-program default lies
    // within them: a call through unknown octets would run whatever they point at.
    if (!all || !get_member_defaulting_to_sub_program(element)) return true;
    if (constant_data) return set_constant_default_value(scope, 0, elements, element);
    return parser_routines.set_element_default_values(scope, 0, elements, 0, element, (u32)all, trace);
}

b8 place_fixed_size_array_elements(Scope* scope, Identifier* variable, Identifier* type) {
    Fixed_Array_Parts parts;
    if (!get_fixed_array_parts(type, &parts)) {
        print_error_on_trace(variable->declaration, "'%.*s' has an array type without MAX_COUNT, data or count.",
                             (int)variable->name.count, (char*)variable->name.data);
        return false;
    }
    return place_elements_of_arrays(scope, variable->register_id, 0, type, 1, variable->declaration);
}

static b8 parse_pending_variable(Scope* scope, Identifier* identifier) {
    Identifier* type = 0;
    if (identifier->pending_type_first) {
        Token* stop = 0;
        if (!parse_type(scope, &type, identifier->pending_type_first, identifier->pending_type_end, &stop, 0, 0, 0)) {
            return false;
        }
        identifier->type = type;
    }
    if (identifier->pending_value_first) {
        return parser_routines.handle_declaration_assignment(scope, identifier, 1, type, identifier->pending_value_first,
                                                             identifier->pending_value_end);
    }
    if (identifier->flags & IDENTIFIER_CONSTANT) {
        print_error_on_trace(identifier->declaration, "Constants must be initialised with an explicit value.");
        return false;
    }
    if (!type) {
        print_error_on_trace(identifier->declaration, "Expected a type.");
        return false;
    }

    identifier->register_id = allocate_a_register(scope, type->size, type, type->alignment);
    if (identifier->register_id.index == INVALID_REGISTER_ID.index) return false;
    if (type->pointer_depth == 0 && (type->flags & TYPE_FIXED_SIZE_ARRAY)) {
        return place_fixed_size_array_elements(scope, identifier, type);
    }
    if (identifier->flags & IDENTIFIER_INLINE) return true;
    Value variable;
    make_dynamic_value_from_register(&variable, identifier->register_id, type, identifier->declaration);
    return parser_routines.set_dynamic_default_value(scope, 0, &variable);
}

static b8 parse_pending_declaration(Identifier* identifier) {
    Scope* scope = identifier->scope;
    Token* type_first = identifier->pending_type_first;
    switch (identifier->declaration_kind) {
        case DECLARATION_STRUCT:
            return type_first && parse_struct_declaration(scope, identifier, type_first->next, get_pending_end(identifier));
        case DECLARATION_ENUM: {
            if (!type_first) return false;
            b8 flags_variant = type_first->length == 11 && memcmp(type_first->text, "#enum_flags", 11) == 0;
            return parse_enum_declaration(scope, identifier, type_first->next, flags_variant);
        }
        case DECLARATION_SUB_PROGRAM:
            return parser_routines.parse_sub_program_declaration(scope, identifier, type_first,
                                                                 get_pending_end(identifier));
        case DECLARATION_VARIABLE:
            if (!parse_pending_variable(scope, identifier)) return false;
            identifier->flags |= IDENTIFIER_DECLARED;
            return true;
    }
    print_error_on_trace(identifier->declaration, "'%.*s' was not previously declared.", (int)identifier->name.count,
                         (char*)identifier->name.data);
    return false;
}

static String name_for_report(Sub_Program* sub_program) {
    if (sub_program && sub_program->polymorphic_origin) sub_program = sub_program->polymorphic_origin;
    return sub_program ? sub_program->name : String{};
}

// A parameter or variable lives in the block of one call of its sub-program (or in the frame
// of an entry block): code that runs in another frame, a nested sub-program's, would read
// its own block at that place. Constants, $ parameters and globals live in no call.
static b8 lives_in_another_frame(Identifier* identifier, Scope* use) {
    if (identifier->flags & IDENTIFIER_CONSTANT) return false;
    Scope* home = identifier->scope;
    if (!home || (home->flags & SCOPE_STRUCT_MEMBERS)) return false;
    Scope* frame = get_frame_scope(home);
    return frame && frame != get_frame_scope(use);
}

static void report_another_frame(Token* name, Identifier* identifier, Scope* use) {
    Scope* frame = get_frame_scope(identifier->scope);
    String user = name_for_report(get_frame_scope(use) ? get_frame_scope(use)->sub_program : 0);
    const char* block = frame == global_compiler_state.on_load_scope ? "#on_load"
                        : frame == global_compiler_state.events_scope ? "#events"
                        : frame == global_compiler_state.syntax_scope ? "#syntax" : 0;
    String owner = name_for_report((frame->flags & SCOPE_ENTRY_BLOCK) ? 0 : frame->sub_program);
    if (owner.count) {
        print_error_on_token(name,
                             "'%s' belongs to the call of '%.*s', the sub-program around '%.*s': it lives in that call's block, "
                             "which '%.*s' cannot reach. Only the constants and $ parameters of enclosing sub-programs can be "
                             "used here.",
                             token_to_c_string(name), (int)owner.count, (char*)owner.data, (int)user.count, (char*)user.data,
                             (int)user.count, (char*)user.data);
    } else {
        print_error_on_token(name,
                             "'%s' belongs to the %s block around '%.*s': it lives in that block's frame, which '%.*s' cannot "
                             "reach. Only the constants of enclosing blocks can be used here.",
                             token_to_c_string(name), block ? block : "entry", (int)user.count, (char*)user.data,
                             (int)user.count, (char*)user.data);
    }
}

// The body or entry block whose text declares what the scope holds: for an inline body
// its own expansion, not the frame it is expanded into.
static Scope* get_declaring_body(Scope* scope) {
    for (Scope* s = scope; s; s = s->parent) {
        if (s->flags & (SCOPE_SUB_PROGRAM_BODY | SCOPE_ENTRY_BLOCK)) return s;
    }
    return 0;
}

// An inline body expanded into the frame of a variable around it still names only what its
// own text reaches. Where its call site reaches the variable, the report says how to name it
// from there. False when the use is not in an inline body.
static b8 report_variable_past_inline_body(Token* name, Identifier* identifier, Scope* use) {
    Scope* body = get_declaring_body(use);
    Scope* home = get_declaring_body(identifier->scope);
    if (!body || !home || !(body->flags & SCOPE_INLINED)) return false;
    String user = name_for_report(body->sub_program);
    Compiler_State* state = &global_compiler_state;
    const char* block = home == state->on_load_scope ? "#on_load"
                        : home == state->events_scope ? "#events"
                        : home == state->syntax_scope ? "#syntax" : "entry";
    String owner = name_for_report((home->flags & SCOPE_ENTRY_BLOCK) ? 0 : home->sub_program);
    const char* text = token_to_c_string(name);
    Scope* call_site = body->inline_root ? body->inline_root->call_site_scope : 0;
    b8 named_there = call_site && get_identifier(call_site, name->text, name->length) == identifier;
    const char* hint = named_there ? " Its call site reaches this one as an outer scope identifier: write '" : "";
    if (owner.count) {
        print_error_on_token(name,
                             "'%s' belongs to the call of '%.*s', the sub-program around '%.*s': an inline body does not name "
                             "the variables around it directly.%s%s%s",
                             text, (int)owner.count, (char*)owner.data, (int)user.count, (char*)user.data, hint,
                             named_there ? text : "", named_there ? " to use it." : "");
    } else {
        print_error_on_token(name,
                             "'%s' belongs to the %s block around '%.*s': an inline body does not name the variables around "
                             "it directly.%s%s%s",
                             text, block, (int)user.count, (char*)user.data, hint, named_there ? text : "",
                             named_there ? " to use it." : "");
    }
    return true;
}

Identifier* get_identifier_with_error(Scope* scope, Token* name, u8 outer) {
    Scope* use = scope;
    if (outer) {
        if (!(scope->flags & SCOPE_INLINED)) {
            print_error_on_token(name, "You can only explicitly access outer scope identifiers within inlined sub-programs.");
            return 0;
        }
        scope = scope->call_site_scope;
    }
    Identifier* identifier = get_identifier(scope, name->text, name->length);
    if (!identifier) {
        // A variable of a sub-program around a nested one is named so, not as unknown.
        Identifier* passed = get_variable_past_sub_program_bodies(scope, name->text, name->length);
        if (passed && lives_in_another_frame(passed, use)) {
            report_another_frame(name, passed, use);
            return 0;
        }
        if (passed && !outer && report_variable_past_inline_body(name, passed, use)) return 0;
        print_error_on_token(name, "'%s' was not previously declared.", token_to_c_string(name));
        return 0;
    }
    if (lives_in_another_frame(identifier, use)) {
        report_another_frame(name, identifier, use);
        return 0;
    }
    // A declaration that failed was reported once; its half-built identifier is never used.
    if (identifier->flags & IDENTIFIER_DECLARATION_FAILED) return 0;
    if ((identifier->flags & (IDENTIFIER_PENDING | IDENTIFIER_BEING_PARSED)) == IDENTIFIER_PENDING) {
        identifier->flags |= IDENTIFIER_BEING_PARSED;
        b8 parsed = parse_pending_declaration(identifier);
        identifier->flags &= ~(IDENTIFIER_PENDING | IDENTIFIER_BEING_PARSED);
        if (!parsed) {
            identifier->flags |= IDENTIFIER_DECLARATION_FAILED;
            return 0;
        }
    }
    return identifier;
}

// What follows the first form of an operand, applied from the left until the operand ends:
// calls and polymorphic instances, indexing, member access with its chains through
// pointers, the literals T.{...} and T.[...], and one trailing one-operand operator.
// Dynamic values become views and address instructions; constant ones are read out of
// constant data while compiling.
#include <string.h>

#include "compiler/parser/parser.h"

// Members of one chain a.b.c walked at once; a longer chain is refused.
#define MEMBER_CHAIN_CAPACITY 64

static Identifier* get_basic_type(Basic_Type_Slot slot) { return global_compiler_state.basic_types[slot]; }

static b8 at_end(Token* token, Token* end) { return !token || token == end; }

// Prints the message and returns false, so callers can write "return report(...)".
static b8 report(Token* token, const char* message) {
    print_error_on_token(token, "%s", message);
    return false;
}

static b8 report_on_value(Value* value, const char* message) {
    print_error_on_trace(value->source, "%s", message);
    return false;
}

// A dot is lexed as a binary operator whose value is OP_DOT.
static b8 is_dot(Token* token) { return (token->kind & TOKEN_BINARY_OPERATOR) && token->value == OP_DOT; }

static b8 is_pointer(Identifier* type) { return type && type->pointer_depth; }

// A pointer to a struct does not count; only the struct itself does.
static b8 is_struct(Identifier* type) { return type && !type->pointer_depth && (type->flags & TYPE_STRUCT); }

// The type a Type constant holds, or null for any other value.
static Identifier* get_held_type(Value* value) {
    if (!(value->kind & VALUE_CONSTANT) || !(value->constant.mask & CONSTANT_TYPED)) return 0;
    // Types are compared after resolution, so an alias of Type is accepted too.
    if (get_resolved_type(value->constant.type) != get_basic_type(BASIC_TYPE_TYPE)) return 0;
    return (Identifier*)value->constant.data;
}

// Member and element offsets are given to the memory instructions as s64 constants.
static Value make_offset(u64 offset, Trace trace) {
    Value constant;
    make_constant_value_from_integer(&constant, offset, get_basic_type(BASIC_TYPE_S64), trace);
    return constant;
}

//~ Calls and instances

static b8 parse_parenthesis(Operand_Context* operand, Token* open, Value* value) {
    // Three cases are handled: a name holding a polymorphic struct type becomes a new struct
    // instance, as in List(s32); a constant sub-program or a register holding a signature's
    // address is called; anything else is refused.
    Token* closing = (Token*)open->value;
    Identifier* named = operand->name;
    // The name applies only to the '(' straight after it, so it is cleared before anything else
    // runs.
    operand->name = 0;
    Identifier* held = named ? get_held_type(value) : 0;
    // A Type constant reached by name that is not a signature must be a non-pointer polymorphic
    // struct. The result is a Type constant of the new instance.
    if (held && !(held->flags & TYPE_SUB_PROGRAM)) {
        if (held->pointer_depth || !(held->flags & TYPE_POLYMORPHIC) || !(held->flags & TYPE_STRUCT)) {
            print_error_on_trace(value->source, "Type '%s' is not a polymorphic struct.", to_tmp_c_string(named->name));
            return false;
        }
        Identifier* instance = make_struct_from_polymorphic(held, operand->scope, open, closing->next);
        if (!instance) return false;
        make_constant_value_from_type(value, instance, instance->declaration);
        return true;
    }

    Sub_Program* sub_program = 0;
    Identifier* type = get_type_from_value(value);
    if (type) type = get_signature(type);
    // A value that holds a signature's address is called through it (parse_call reads it).
    b8 callable = type && (type->flags & TYPE_SUB_PROGRAM) &&
                  (!type->pointer_depth || (type->pointer_depth == 1 && (value->kind & VALUE_REGISTER)));
    if (callable && (value->kind & VALUE_CONSTANT)) {
        // A constant callee must be a typed constant, and it is then taken as the sub-program. A
        // dynamic callee is loaded first when it is indirect.
        callable = value->constant.mask & CONSTANT_TYPED;
        sub_program = type;
    } else if (callable && !load_value_if_indirect(operand->scope, value)) {
        return false;
    }
    if (!callable) return report_callee_not_callable(value);
    // A name, quote, '$', directive, anonymous block or string cannot follow a call in an
    // expression: it starts the next statement, and the call's ';' is missing ("f(1)\n    x = 2;"
    // reads as one statement).
    Token* next = closing->next;
    const u64 statement_starts =
        TOKEN_IDENTIFIER | TOKEN_QUOTE | TOKEN_DOLLAR | TOKEN_DIRECTIVE | TOKEN_OPEN_BRACE | TOKEN_STRING_LITERAL;
    if (!at_end(next, operand->end) && (next->kind & statement_starts)) {
        return check_for_instruction_end_after(closing);
    }
    // The compile-time request is used up by this call. A constant context forces compile time and
    // accepts only inline sub-programs.
    b8 at_compile_time = operand->compile_time != 0;
    operand->compile_time = 0;
    if (operand->constant) {
        if (!sub_program || !(sub_program->flags & IDENTIFIER_INLINE)) {
            return report(open, "Only inlined sub-programs can be used to assign a constant value like that.");
        }
        at_compile_time = true;
    }
    Value result;
    // A value is expected unless the call stands alone as a statement.
    if (!parse_call(operand->scope, open, &result, !(operand->flags & EXPRESSION_STATEMENT), at_compile_time, *value)) return false;
    // A constant an inline body returns stands in the caller's text as the call: a report on
    // it points there, not into the body.
    if (result.kind & VALUE_CONSTANT) result.source = concat_traces(value->source, make_trace_from_token((Token*)open->value));
    *value = result;
    return true;
}

//~ Literals of a named type

static b8 parse_named_literal(Operand_Context* operand, Token* open, Value* value) {
    // ".{" makes a struct literal and ".[" an array literal. Either way the value before the dot
    // must be a constant that holds a type.
    b8 braces = open->kind & TOKEN_OPEN_BRACE;
    if (!(value->kind & VALUE_CONSTANT)) {
        return report_on_value(value, braces ? "You cannot use a dynamic value as a type to make a struct literal."
                                             : "You cannot use a dynamic value as a type to make an array literal.");
    }
    Identifier* held = get_held_type(value);
    if (!held) return report_on_value(value, "This does not seem to be a type.");
    Trace named = value->source;
    b8 made;
    if (braces) {
        Identifier* type = get_resolved_type(held);
        if (!is_struct(type)) {
            print_error_on_trace(named, "Type '%s' is not a struct type.", type_to_c_string(held));
            return false;
        }
        made = parse_struct_literal(operand->scope, type, open, operand->constant, value);
    } else {
        // For ".[" the array type is built from the held type; a null result fails the literal.
        Identifier* type = get_or_add_array_type_from(held, named, 0);
        made = type && parse_array_literal(operand->scope, type, open, operand->constant, value);
    }
    // On success the literal's trace is widened to begin at the type name.
    if (made) value->source = concat_traces(named, value->source);
    return made;
}

//~ Members

// Reads the pointer at offset in the struct the base reaches (held in it, or at its
// address): it becomes the address the walk goes on from.
static b8 hop_through_pointer(Scope* scope, Value* base, b8* through_address, u64 offset, Identifier* pointer_type, Trace trace) {
    Value pointer;
    // The base is an address: the pointer is loaded from memory at base + offset.
    if (*through_address) {
        Value address = *base, at = make_offset(offset, trace);
        if (!make_dynamic_value(&pointer, scope, pointer_type, trace)->kind ||
            !instruction_memory_dereference(scope, 1, INSTRUCTION_LOAD, &pointer, &address, &at)) {
            return false;
        }
    } else {
        // The base is in a register: a view of the pointer's octets at offset is copied into a
        // register of its own.
        Register_Id view = allocate_within_register(base->dynamic.register_id, offset, pointer_type->size);
        if (!register_id_is_valid(view)) return false;
        Value held;
        make_dynamic_value_from_register(&held, view, pointer_type, trace);
        if (!copy_dynamic_value(&pointer, scope, &held)->kind) return false;
    }
    *base = pointer;
    *through_address = true;
    return true;
}

static b8 report_not_a_struct(Token* at) {
    return report(at, "It looks like you are trying to dereference something that is neither a struct nor an enum.");
}

// The chain a.b.c from its first name on a value in a register: views while the members
// lie in the register itself, loads through each pointer met on the way, and at the end
// the member's value, or its address when a place is wanted.
static b8 walk_member_chain(Operand_Context* operand, Token* first_name, Identifier* struct_type, Value* value, Token** next) {
    Token* names[MEMBER_CHAIN_CAPACITY];
    u32 count = 0;
    Token* end = operand->end;
    // The first pass only gathers the names of the chain, name then dot then name, stopping at the
    // operand's end or at any token other than a dot. A name right after a name is an error, and
    // at most MEMBER_CHAIN_CAPACITY names are taken.
    for (Token* name = first_name;;) {
        if (count == MEMBER_CHAIN_CAPACITY) return report(name, "This member chain is too long.");
        names[count++] = name;
        Token* after = name->next;
        if (at_end(after, end)) break;
        if (is_dot(after)) {
            Token* following = after->next;
            if (at_end(following, end) || !(following->kind & TOKEN_IDENTIFIER)) {
                Token* at = following ? following : after;
                print_error_on_token(at, "Expected a struct member but got '%s' instead.", token_to_c_string(at));
                return false;
            }
            name = following;
            continue;
        }
        if (after->kind & TOKEN_IDENTIFIER) {
            print_error_on_token(after, "Expected an operator here but got '%s' instead.", token_to_c_string(after));
            return false;
        }
        break;
    }
    *next = names[count - 1]->next;

    Scope* scope = operand->scope;
    Value base = *value;
    b8 through_address = false;
    // An indirect base holds the struct's address. When what lies there is itself a pointer, that
    // pointer is loaded first, so base holds the struct's address.
    if (base.kind & VALUE_INDIRECT) {
        base.kind &= (u8)~VALUE_INDIRECT;
        through_address = true;
        // The register holds the address of a pointer: the pointer is read first.
        Identifier* held = type_to_dereference_of_type(base.dynamic.type);
        if (held && held->pointer_depth) {
            base.kind |= VALUE_INDIRECT;
            if (!load_value_if_indirect(scope, &base)) return false;
        }
    } else if (is_pointer(base.dynamic.type)) {
        through_address = true;
    }
    Identifier* current = struct_type;
    Identifier* member = 0;
    u64 offset = 0;
    Trace trace = value->source;
    // Offsets add up while members lie inline, and no instruction is made. For example, in a.b.c
    // with b at 8 and c at 4 inside b, the offset becomes 12. At a single-level pointer member the
    // pointer is loaded and the offset restarts at 0.
    for (u32 i = 0; i < count; i++) {
        Token* name = names[i];
        trace = concat_traces(value->source, make_trace_from_token(name));
        // An inline-array member cannot be followed by another member.
        if (member && (member->flags & IDENTIFIER_INLINE_ARRAY_MEMBER)) {
            return report(name, "It looks like you are trying to dereference a member from a fixed-size array embedded in the "
                                "struct, which is illegal.");
        }
        if (i) {
            Identifier* type = get_resolved_type(member->type);
            // Only one pointer level is passed through; a deeper pointer then fails the struct
            // check below.
            if (type->pointer_depth == 1) {
                if (!hop_through_pointer(scope, &base, &through_address, offset, member->type, trace)) return false;
                offset = 0;
                type = type_to_dereference_of_type(type);
            }
            if (!is_struct(type)) return report_not_a_struct(name);
            current = type;
        }
        member = get_struct_member_from_token(current, name);
        if (!member) return false;
        if (member->flags & IDENTIFIER_CONSTANT) return report(name, "You cannot dereference a constant member from a struct instance.");
        // A member brought in through a pointer member lies behind that pointer.
        while (member->flags & IDENTIFIER_USING_THROUGH_ADDRESS) {
            Identifier* carrier = member->using_through;
            Identifier* pointed = carrier ? type_to_dereference_of_type(get_resolved_type(carrier->type)) : 0;
            Identifier* inner = pointed ? get_struct_member_from_string(pointed, member->name) : 0;
            // The carrier's pointer sits at offset + its member offset in the current struct.
            // After the hop, the member is looked up again by name in the pointed struct, and the
            // loop repeats for a member brought in through several pointers.
            if (!inner || !hop_through_pointer(scope, &base, &through_address, offset + carrier->member_offset, carrier->type, trace)) {
                return inner ? false : report(name, "This member cannot be reached.");
            }
            offset = 0;
            member = inner;
        }
        offset += member->member_offset;
    }

    Identifier* type = member->type;
    // An address is wanted when the whole operand is a place, or when one was asked for and the
    // chain ends the operand.
    b8 want_place = (operand->flags & EXPRESSION_PLACE) || (operand->address_wanted && at_end(*next, end));
    if (member->flags & IDENTIFIER_INLINE_ARRAY_MEMBER) {
        // The elements lie in the struct: the member stands for their address.
        Value address;
        if (!make_dynamic_value(&address, scope, type, trace)->kind) return false;
        // Through an address, the elements' address is base + offset; from a register, it is the
        // address of a view of the member.
        if (through_address) {
            Value at = make_offset(offset, trace);
            if (!instruction_memory_dereference(scope, 1, INSTRUCTION_ADDRESS, &address, &base, &at)) return false;
        } else {
            Register_Id view = allocate_within_register(base.dynamic.register_id, offset, member->size);
            Value elements;
            if (!register_id_is_valid(view)) return false;
            make_dynamic_value_from_register(&elements, view, type, trace);
            if (!instruction_take_address(scope, &address, &elements)) return false;
        }
        *value = address;
        return true;
    }
    // The whole chain stayed in the register, so the result is a view of the member's octets and
    // no instruction is made.
    if (!through_address) {
        Register_Id view = allocate_within_register(base.dynamic.register_id, offset, type->size);
        if (!register_id_is_valid(view)) return false;
        make_dynamic_value_from_register(value, view, type, trace);
        return true;
    }
    // The result is the member's address, marked indirect as other places are. An offset of zero
    // reuses the base without an instruction.
    if (want_place) {
        Identifier* address_type = type_to_memory_address_of_type(type, 1);
        if (!address_type) return false;
        Value address = base;
        if (offset) {
            Value at = make_offset(offset, trace);
            if (!make_dynamic_value(&address, scope, address_type, trace)->kind ||
                !instruction_memory_dereference(scope, 1, INSTRUCTION_ADDRESS, &address, &base, &at)) {
                return false;
            }
        }
        address.dynamic.type = address_type;
        address.kind |= VALUE_REGISTER | VALUE_INDIRECT;
        address.source = trace;
        *value = address;
        return true;
    }
    // Otherwise the member's value is loaded from base + offset.
    Value read, at = make_offset(offset, trace);
    if (!make_dynamic_value(&read, scope, type, trace)->kind ||
        !instruction_memory_dereference(scope, 1, INSTRUCTION_LOAD, &read, &base, &at)) {
        return false;
    }
    *value = read;
    return true;
}

// "T.NAME" on a type, "v.NAME" on a value: enum values, constant members of a type, and the
// variable members of an instance.
static b8 parse_member_access(Operand_Context* operand, Token* dot, Value* value, Token** next) {
    Token* name = dot->next;
    *next = name->next;
    // "Static mode" means the value before the dot is a Type constant.
    Identifier* held = get_held_type(value);
    b8 static_mode = held != 0;
    Identifier* type;
    if (held) {
        type = get_resolved_type(held);
    } else if (value->kind & VALUE_REGISTER) {
        type = get_type_from_value(value);
        if (type && type->pointer_depth == 1) type = type_to_dereference_of_type(type);
        type = get_resolved_type(type);
    } else if ((value->constant.mask & CONSTANT_STRING) && !(value->constant.mask & CONSTANT_TYPED)) {
        type = get_basic_type(BASIC_TYPE_STRING);
    } else {
        type = (value->constant.mask & CONSTANT_TYPED) ? get_resolved_type(value->constant.type) : 0;
    }
    if (!type || type->pointer_depth || !(type->flags & (TYPE_STRUCT | TYPE_ENUM))) return report_not_a_struct(dot);

    // An enum member becomes its constant, traced to the name.
    if (type->flags & TYPE_ENUM) {
        Identifier* member = get_enum_value_from_token(type, name);
        if (!member) return false;
        *value = member->constant_value;
        value->source = make_trace_from_token(name);
        return true;
    }
    if (type->flags & TYPE_POLYMORPHIC) {
        print_error_on_token(name, "Type '%s' is polymorphic and thus you cannot dereference anything from it or from an instance "
                                   "of it since its content is unknown.",
                             type_to_c_string(type));
        return false;
    }
    // A dynamic instance must name a variable member first; the rest of the chain is then walked
    // from that name.
    if (!static_mode && (value->kind & VALUE_REGISTER)) {
        Identifier* member = get_struct_member_from_token(type, name);
        if (!member) return false;
        if (member->flags & IDENTIFIER_CONSTANT) {
            return report(name, "You can only dereference variable members in this case because you are dereferencing from an "
                                "instance.");
        }
        return walk_member_chain(operand, name, type, value, next);
    }
    Identifier* member = get_struct_member_from_token(type, name);
    if (!member) return false;
    b8 constant_member = member->flags & IDENTIFIER_CONSTANT;
    // A type gives only its constant members. Assigning is refused only when the member name ends
    // the operand.
    if (static_mode) {
        if (!constant_member) {
            return report(name, "You can only dereference constant members in this case because you are not dereferencing from "
                                "an instance.");
        }
        if ((operand->flags & EXPRESSION_ASSIGNMENT_TARGET) && at_end(name->next, operand->end)) {
            return report(name, "You cannot reassign a value to a constant.");
        }
        *value = member->constant_value;
        value->source = make_trace_from_token(name);
        return true;
    }
    if (constant_member) {
        return report(name, "You can only dereference variable members in this case because you are dereferencing from an instance.");
    }
    // A member of a constant instance is read while compiling, except an address, which only
    // the loaded image knows: that one is read from the constant data at run time.
    Trace trace = concat_traces(value->source, make_trace_from_token(name));
    // The count of a string constant comes from the constant's length, with no data read.
    if (value->constant.mask & CONSTANT_STRING && strings_equal(member->name, STR("count"))) {
        make_constant_value_from_integer(value, value->constant.length, get_basic_type(BASIC_TYPE_S64), trace);
        return true;
    }
    // Members that are neither pointers nor inline arrays are read out of the constant while
    // compiling, and they keep the constant's from_parameter mark.
    if (!is_pointer(member->type) && (member->flags & IDENTIFIER_INLINE_ARRAY_MEMBER) == 0) {
        Value read;
        if (!read_struct_member_constant(&read, value, member)) {
            return report(name, "It looks like the constant you are trying to dereference does not have any data.");
        }
        read.from_parameter = value->from_parameter;
        *value = read;
        value->source = trace;
        return true;
    }
    // A pointer or inline-array member is reached at run time: the constant is turned into a
    // register value from its constant data and walked like a dynamic value.
    Value in_data;
    make_dynamic_value_out_of_non_scalar_constant(&in_data, value);
    in_data.dynamic.type = type;
    if (!register_id_is_valid(in_data.dynamic.register_id)) {
        return report(name, "It looks like the constant you are trying to dereference does not have any data.");
    }
    *value = in_data;
    return walk_member_chain(operand, name, type, value, next);
}

//~ Indexing

static const char* plural(s64 count, const char* one, const char* many) { return count == 1 ? one : many; }

// The array record's element block: the target of the constant relocation that its data
// pointer has.
static b8 find_constant_array_elements(Register_Id record, Register_Id* elements) {
    u8* place = get_register_constant_data(record);
    if (!place) return false;
    Dynamic_Array* relocations = &global_compiler_state.constant_relocations;
    // This is a linear search of all constant relocations. Only those placed in constant or type
    // data count, and the first whose place is the record's own data is taken.
    for (u32 i = 0; i < relocations->count; i++) {
        Relocation* relocation = (Relocation*)relocations->data + i;
        if (relocation->where.table != REGISTER_CONSTANT_DATA && relocation->where.table != REGISTER_TYPE_DATA) continue;
        if (get_register_constant_data(relocation->where) == place) {
            *elements = relocation->target;
            return true;
        }
    }
    return false;
}

// An element of a constant array at a constant index, read while compiling.
static b8 read_constant_array_element(Value* array, Identifier* array_type, Value* index, Value* out, Trace trace) {
    // An element of an array made from an inline parameter, or at an index made from one, is made from it.
    u8 from_parameter = outermost_parameter_mark(array->from_parameter, index->from_parameter);
    Register_Id elements;
    u8* record = get_register_constant_data(array->constant.register_id);
    if (!record || !find_constant_array_elements(array->constant.register_id, &elements)) {
        return report_on_value(array, "It looks like the constant array you are trying to dereference does not have any data.");
    }
    // The element count is loaded from the record at offset 8. For example, with a count of 3,
    // index 3 is refused as out of range.
    s64 count = (s64)load_u64(record + 8);
    s64 at = (s64)index->constant.data;
    if (at < 0) {
        print_error_on_trace(index->source, "It seems that you are trying to access a constant array at index %s.",
                             tcstring_s64(at, true));
        return false;
    }
    if (at >= count) {
        print_error_on_trace(index->source,
                             "The constant array you are trying to dereference has only %s %s but you are trying to access it "
                             "at index %s.",
                             tcstring_s64(count, true), plural(count, "item", "items"), tcstring_s64(at, true));
        return false;
    }
    Identifier* element = array_type->element_type;
    // For example, index 2 with 4-octet elements gives an offset of 8 into the element block.
    u64 offset = (u64)at * element->size;
    // Type elements are loaded as identifier pointers and made into Type constants directly.
    if (get_resolved_type(element) == get_basic_type(BASIC_TYPE_TYPE)) {
        u8* octets = get_register_constant_data(elements);
        make_constant_value_from_type(out, (Identifier*)load_u64(octets + offset), trace);
        out->from_parameter = from_parameter;
        return true;
    }
    // The element is read as a member at its offset in the element block would be.
    Identifier as_member = {};
    as_member.type = element;
    as_member.member_offset = (u32)offset;
    Value block = *array;
    block.constant.register_id = elements;
    if (!read_struct_member_constant(out, &block, &as_member)) {
        return report_on_value(array, "It looks like the constant array you are trying to dereference does not have any data.");
    }
    out->source = trace;
    out->from_parameter = from_parameter;
    return true;
}

// The element at the index behind the address: its value, or its address when a place is
// wanted. p[0] = v stores through p itself. An element whose member follows stays in place
// too: the member is read from the array, and under a '@' prefix the address asked for is
// the member's in the array, not in a copy of the element.
static b8 access_element(Operand_Context* operand, Value* pointer, Value* index, Identifier* element, Token* closing, Value* value) {
    Scope* scope = operand->scope;
    Trace trace = concat_traces(value->source, make_trace_from_token(closing));
    // member_follows is set when a '.' comes right after the ']'.
    b8 last = at_end(closing->next, operand->end);
    b8 member_follows = !last && (closing->next->kind & TOKEN_BINARY_OPERATOR) && closing->next->value == OP_DOT;
    b8 want_place = (operand->flags & EXPRESSION_PLACE) || (operand->address_wanted && last) || member_follows;
    Identifier* address_type = type_to_memory_address_of_type(element, 1);
    if (!address_type || !load_value_if_indirect(scope, pointer)) return false;
    b8 zero = (index->kind & VALUE_CONSTANT) && index->constant.data == 0;
    // For "p[0] = v", no address instruction is made: the pointer itself becomes the place, typed
    // as an address of the element and marked indirect.
    if (want_place && zero && last && (operand->flags & EXPRESSION_ASSIGNMENT_TARGET)) {
        *value = *pointer;
        value->dynamic.type = address_type;
        value->kind |= VALUE_INDIRECT;
        value->source = trace;
        return true;
    }
    // Otherwise a place is the element's address, computed from the pointer and index and marked
    // indirect.
    if (want_place) {
        Value address;
        if (!make_dynamic_value(&address, scope, address_type, trace)->kind ||
            !instruction_memory_dereference(scope, 0, INSTRUCTION_ADDRESS, &address, pointer, index)) {
            return false;
        }
        address.kind |= VALUE_INDIRECT;
        *value = address;
        return true;
    }
    // Without a place, the element's value is loaded.
    Value read;
    if (!make_dynamic_value(&read, scope, element, trace)->kind ||
        !instruction_memory_dereference(scope, 0, INSTRUCTION_LOAD, &read, pointer, index)) {
        return false;
    }
    *value = read;
    return true;
}

// The data pointer of an array or string value; a constant one is read from constant data.
static b8 get_data_pointer(Scope* scope, Value* aggregate, Identifier* type, Value* out) {
    Value in_register = *aggregate;
    // A constant aggregate is first turned into a register value over its constant data; an
    // invalid register means it has no data.
    if (aggregate->kind & VALUE_CONSTANT) {
        make_dynamic_value_out_of_non_scalar_constant(&in_register, aggregate);
        in_register.dynamic.type = type;
        if (!register_id_is_valid(in_register.dynamic.register_id)) {
            return report_on_value(aggregate, "It looks like the constant you are trying to dereference does not have any data.");
        }
    }
    // The data member is looked up by name in the aggregate's type and read from the value.
    Identifier* data = get_struct_member_from_string(type, STR("data"));
    if (!data) return report_on_value(aggregate, "This value has no data member.");
    return get_member_value(scope, &in_register, data, out);
}

static b8 parse_index(Operand_Context* operand, Token* open, Value* value) {
    // Works out the indexed value's type, parses the index as s64, then handles pointers, arrays
    // and strings in turn. Constant arrays and strings with constant indexes are read while
    // compiling.
    Scope* scope = operand->scope;
    Token* closing = (Token*)open->value;
    // The value is loaded first, so a place is indexed by its contents.
    if (!load_value_if_indirect(scope, value)) return false;
    b8 constant = value->kind & VALUE_CONSTANT;
    // A typed constant gives its type, an untyped string constant gives the string type, and any
    // other constant gives none. A dynamic value gives its own type.
    Identifier* type = constant ? ((value->constant.mask & CONSTANT_TYPED) ? value->constant.type
                                   : (value->constant.mask & CONSTANT_STRING) ? get_basic_type(BASIC_TYPE_STRING)
                                                                              : 0)
                                : value->dynamic.type;
    if (!type) return report(open, "It looks like you are trying to dereference from a value that is not a memory address or an array.");
    if (closing == open->next) return report(open, "The compiler expected an index to dereference from.");

    Identifier* s64_type = get_basic_type(BASIC_TYPE_S64);
    // Flags that describe the whole operand are dropped, so the index is never parsed as a place,
    // condition, statement or assignment target.
    u8 flags = operand->flags & ~(EXPRESSION_CONDITION | EXPRESSION_PLACE | EXPRESSION_ASSIGNMENT_TARGET | 0x10 | EXPRESSION_STATEMENT);
    Value index;
    if (!parse_simple_statement(scope, open->next, closing, s64_type, 0, flags, operand->constant, &index) ||
        !load_value_if_indirect(scope, &index)) {
        return false;
    }
    // Any integer indexes: a u64 counter is as good an index as an s64 one.
    Identifier* index_type = get_enum_base(get_resolved_type(get_type_from_value(&index)));
    // A register holding any integer, even an enum with an integer base, is cast explicitly.
    // Anything else goes through the implicit cast, which may refuse it.
    b8 integer = (index.kind & VALUE_REGISTER) && index_type && !index_type->pointer_depth && (index_type->flags & TYPE_INTEGER);
    if (!(integer ? explicit_cast_value(&index, scope, s64_type, &index) : cast_value_to_type(&index, scope, s64_type, &index))->kind) {
        return false;
    }
    b8 constant_index = index.kind & VALUE_CONSTANT;
    // Pointer types are kept as they are; other types are resolved to find array and string flags.
    type = type->pointer_depth ? type : get_resolved_type(type);
    Value pointer;
    // Indexing a pointer reaches elements one level down; a constant address is refused.
    if (type->pointer_depth) {
        if (constant) {
            return report_on_value(value, "You cannot dereference data from a constant memory address. This rule may change in "
                                          "future versions.");
        }
        Identifier* element = type_to_dereference_of_type(type);
        pointer = *value;
        return element && access_element(operand, &pointer, &index, element, closing, value);
    }
    if (type->flags & TYPE_ARRAY) {
        // A fixed-size array with a constant index is checked against MAX_COUNT. For example,
        // MAX_COUNT 4 refuses index 4 and index -1.
        if ((type->flags & TYPE_FIXED_SIZE_ARRAY) && constant_index) {
            Identifier* max_count = get_struct_member_from_string(type, STR("MAX_COUNT"));
            s64 capacity = max_count ? (s64)max_count->constant_value.constant.data : 0;
            s64 at = (s64)index.constant.data;
            if (max_count && (at < 0 || at >= capacity)) {
                // The count is the type's u64.
                print_error_on_trace(index.source,
                                     "Array type '%s' can only hold up to %llu %s but you are trying to access an element at "
                                     "index %s.",
                                     type_to_c_string(type), (unsigned long long)capacity,
                                     plural(capacity, "element", "elements"), tcstring_s64(at, false));
                return false;
            }
        }
        // A constant array with a constant index is read while compiling.
        if (constant && constant_index) {
            Trace trace = concat_traces(value->source, make_trace_from_token(closing));
            return read_constant_array_element(value, type, &index, value, trace);
        }
        // Otherwise the element is reached through the array's data pointer.
        return get_data_pointer(scope, value, type, &pointer) &&
               access_element(operand, &pointer, &index, type->element_type, closing, value);
    }
    if (type->flags & TYPE_STRING) {
        Identifier* u8_type = get_basic_type(BASIC_TYPE_U8);
        // A constant string with a constant index gives the character as a u8 constant. For
        // example, "abc"[1] gives the value of 'b', and index 3 is refused.
        if (constant && constant_index && (value->constant.mask & CONSTANT_STRING)) {
            s64 at = (s64)index.constant.data;
            if (at < 0 || (u64)at >= value->constant.length) {
                print_error_on_trace(index.source,
                                     "Index %s cannot be used to retrieve a character from this string as it lies outside its "
                                     "boundaries.",
                                     tcstring_s64(at, false));
                return false;
            }
            u8 character = ((u8*)value->constant.data)[at];
            make_constant_value_from_integer(value, character, u8_type,
                                             concat_traces(value->source, make_trace_from_token(closing)));
            return true;
        }
        return get_data_pointer(scope, value, type, &pointer) && access_element(operand, &pointer, &index, u8_type, closing, value);
    }
    // Any other type cannot be indexed; structs get their own wording.
    print_error_on_trace(value->source,
                         (type->flags & TYPE_STRUCT)
                             ? "Type '%s' is not a memory address, an array or a string and therefore you cannot use operator '[]' on it."
                             : "Type '%s' is not a memory address, an array or a string and thus operator [] cannot be used here.",
                         type_to_c_string(type));
    return false;
}

//~ The loop

b8 parse_postfix_operations(Operand_Context* operand, Token* token, Value* value) {
    Token* end = operand->end;
    // Each pass handles one postfix form and moves past it. '(' and '[' jump to the token after
    // their matching closer, which is kept in the opener's value.
    while (!at_end(token, end)) {
        if (token->kind & TOKEN_OPEN_PARENTHESIS) {
            if (!parse_parenthesis(operand, token, value)) return false;
            // After '(' the name is cleared inside parse_parenthesis; every other form clears it
            // here, so only a '(' straight after the name sees it.
            operand->read_from = 0;  // a call's result, or an instance
            token = ((Token*)token->value)->next;
            continue;
        }
        operand->name = 0;
        if (token->kind & TOKEN_OPEN_BRACKET) {
            if (!parse_index(operand, token, value)) return false;
            token = ((Token*)token->value)->next;
            continue;
        }
        if (is_dot(token)) {
            Token* next = token->next;
            // ".{" and ".[" are literals of the type just read; a dot followed by a name is member
            // access.
            if (!at_end(next, end) && (next->kind & (TOKEN_OPEN_BRACE | TOKEN_OPEN_BRACKET))) {
                if (!parse_named_literal(operand, next, value)) return false;
                token = ((Token*)next->value)->next;
                continue;
            }
            if (at_end(next, end) || !(next->kind & TOKEN_IDENTIFIER)) {
                return report(token, "It looks like you are trying to dereference a struct member but this does not look like a "
                                     "struct member dereference.");
            }
            // Member access sets token to the token after the member or the whole chain.
            if (!parse_member_access(operand, token, value, &token)) return false;
            continue;
        }
        // A one-operand operator must end the operand: a second operator, or any other token after
        // it, is reported.
        if (!(token->kind & TOKEN_UNARY_OPERATOR)) return report(token, "This is unexpected.");
        Token* next = token->next;
        if (!at_end(next, end)) {
            if (next->kind & TOKEN_UNARY_OPERATOR) return report(next, "You cannot chain unary operations. Use '()' to separate them.");
            print_error_on_token(next, "The compiler expected a binary operator or the end of a value but got '%s' instead.",
                                 token_to_c_string(next));
            return false;
        }
        // The trace covers the value and the operator.
        Trace whole = concat_traces(value->source, make_trace_from_token(token));
        if (!apply_unary_operation_on_value(value, operand->scope, token->value, value, whole)->kind) return false;
        token = next;
    }
    return true;
}

// Struct and enum declarations. A body is walked once: each member is parsed, then placed
// at the next multiple of its alignment (unions place every member at their start); #if
// chains pick one block, #struct and #union groups are laid out alone and then placed as
// one member, #using brings another struct's members in. Sizes add up in 64 bits, so a
// type too large for its 32-bit size is refused instead of wrapping.
#include <string.h>

#include "compiler/core/compiler_core.h"

static Identifier* get_basic_type(Basic_Type_Slot slot) { return global_compiler_state.basic_types[slot]; }

// Looks up a built-in type by its slot in the compiler's table; the code below uses it for b8 and
// for the Type type.
static b8 at_end(Token* token, Token* end) { return !token || token == end; }

// True only for the OP_ASSIGN operator; any other operator token does not count as an assignment.
static b8 is_plain_assignment(Token* token) { return (token->kind & TOKEN_OPERATOR) && token->value == OP_ASSIGN; }

static char* name_c_string(Identifier* identifier) { return to_tmp_c_string(identifier->name); }

// Reports at the token, or at where the range ended when there is none.
static b8 report_at(Token* token, Token* fallback, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Always returns false, so a caller can fail with return report_at(...); the message is formatted
// into a buffer of COMPILE_ERROR_TEXT_SIZE bytes.
static b8 report_at(Token* token, Token* fallback, const char* format, ...) {
    char message[COMPILE_ERROR_TEXT_SIZE];
    va_list arguments;
    va_start(arguments, format);
    format_into_buffer_v((u8*)message, sizeof(message), format, arguments);
    va_end(arguments);
    // With both tokens null, the error is printed without any location.
    Token* at = token ? token : fallback;
    if (at) print_error_on_token(at, "%s", message);
    else print_error("%s", message);
    return false;
}

// Messages name the offending token, or say "the end of the declaration" when the range is used
// up.
static char* token_text_or_end(Token* token, Token* end) {
    return at_end(token, end) ? (char*)"the end of the declaration" : token_to_c_string(token);
}

// Rounds up to a multiple of alignment. For value 5 and alignment 4 it gives (5+3)/4*4 = 8, and 8
// stays 8. Callers pass an alignment of at least 1.
static u64 round_up(u64 value, u32 alignment) { return (value + alignment - 1) / alignment * alignment; }

// Follows the scope's variable list to the member at that index, or returns null when the list is
// shorter; lay_out_group uses it to find the first member a group added.
static Identifier* nth_variable(Scope* scope, u32 index) {
    Identifier* member = (Identifier*)scope->variables.first_element;
    while (member && index--) member = member->next;
    return member;
}

//~ Layout

// Places a variable member into the layout: in a union at its start, else at the next
// multiple of the member's alignment.
static b8 place_member(Identifier* member, u8 mode, Struct_Layout* layout) {
    // Besides the offset, fills in the member's size and grows the layout's size and alignment.
    Identifier* type = member->type;
    u64 size;
    u32 alignment;
    // make_inline_array_member has already turned an inline array member's type into an address of
    // its element, so its room is element_count elements, not the size of a pointer.
    if (member->flags & IDENTIFIER_INLINE_ARRAY_MEMBER) {
        Identifier* element = type_to_dereference_of_type(type);
        size = (u64)member->element_count * element->size;
        alignment = element->alignment;
    } else {
        size = type->size;
        alignment = type->alignment;
    }
    // A type with alignment 0 is treated as byte-aligned, so round_up never divides by zero.
    if (!alignment) alignment = 1;
    // The layout's alignment is the largest among its members; parse_struct_body later rounds the
    // whole size to it.
    if (alignment > layout->alignment) layout->alignment = alignment;
    u64 offset = 0;
    // In a union every member sits at offset 0 and the size is the largest member's; alternatives
    // counts the members placed so far, and each one after the first is flagged as a later
    // alternative.
    if (mode & STRUCT_BODY_UNION) {
        if (size > layout->size) layout->size = size;
        member->union_alternative = layout->alternatives;
        if (layout->alternatives++) member->flags |= IDENTIFIER_UNION_ALTERNATIVE;
    } else {
        // For example, with a layout size of 5, a member of size 4 and alignment 4 goes at offset
        // 8 and the size becomes 12.
        offset = round_up(layout->size, alignment);
        layout->size = offset + size;
    }
    // The 64-bit end is checked before it is narrowed into the 32-bit member_offset and size
    // fields, so an overflow is reported instead of wrapping.
    if (offset + size > 0xFFFFFFFFull) {
        print_error_on_trace(member->declaration, "This type is too large.");
        return false;
    }
    member->member_offset = (u32)offset;
    member->size = (u32)size;
    return true;
}

// A copy of a member of the used struct, standing in this struct's member scope.
static Identifier* add_used_member(Identifier* struct_type, Identifier* used, Identifier_Kind kind, Identifier* carrier) {
    // The new entry takes the used member's name, but the declaration given is the #using
    // member's, so errors about the copy point there.
    Identifier* added = add_identifier(struct_type->member_scope, used->name.data, (u64)used->name.count, kind,
                                       carrier->declaration);
    if (!added) return 0;
    // The whole used record is copied, then the new entry's own next link and scope are restored,
    // which keeps this struct's list intact.
    Identifier copy = *used;
    copy.next = added->next;
    copy.scope = added->scope;
    copy.declaration = carrier->declaration;
    *added = copy;
    added->flags |= IDENTIFIER_USING_MEMBER;
    // using_through records which member of this struct the name is reached through.
    added->using_through = carrier;
    return added;
}

// Brings every variable and constant of the carrier member's struct into this struct under the
// same names and stops at the first name that is already taken.
static b8 bring_in_members(Identifier* struct_type, Identifier* carrier) {
    Identifier* type = carrier->type;
    Identifier* used = 0;
    // One level of pointer is allowed; the members are then reached through the address stored in
    // the carrier.
    b8 through_address = type->pointer_depth == 1;
    // Only a non-inline-array member whose type is a struct, or a single pointer to one,
    // qualifies; when the type has a leaf_type, that is the struct searched.
    if (!(carrier->flags & IDENTIFIER_INLINE_ARRAY_MEMBER) && type->pointer_depth <= 1 && (type->flags & TYPE_STRUCT)) {
        used = type->leaf_type ? type->leaf_type : type;
    }
    if (!used || !used->member_scope) {
        print_error_on_trace(carrier->declaration, "#using is not compatible with type '%s'. #using must be used with struct types.",
                             type_to_c_string(type));
        return false;
    }
    Scope* members = used->member_scope;
    // Variables are handled first and only they get offsets; constants are copied as they are.
    Bucket_Array* lists[] = {&members->variables, &members->constants};
    Identifier_Kind kinds[] = {IDENTIFIER_KIND_VARIABLE, IDENTIFIER_KIND_CONSTANT};
    for (u32 list = 0; list < 2; list++) {
        for (Identifier* member = (Identifier*)lists[list]->first_element; member; member = member->next) {
            // A clash with any existing name ends the whole #using, including a name brought in by
            // an earlier #using.
            if (get_struct_member_from_string(struct_type, member->name)) {
                print_error_on_trace(carrier->declaration,
                                     "Struct '%s' has a member named '%s' but this struct also has a member with the same "
                                     "name which means you cannot use #using here.",
                                     name_c_string(struct_type), name_c_string(member));
                return false;
            }
            Identifier* added = add_used_member(struct_type, member, kinds[list], carrier);
            if (!added) return false;
            if (list == 0) {
                // Through an address a member has no offset here: it is reached through the pointer.
                if (through_address || (member->flags & IDENTIFIER_USING_THROUGH_ADDRESS)) {
                    // The flag also passes on from a member that the used struct brought in
                    // through an address; such a member keeps its own offset, which is relative to
                    // that address.
                    added->flags |= IDENTIFIER_USING_THROUGH_ADDRESS;
                    if (through_address) added->member_offset = 0;
                } else {
                    // place_member has already set the carrier's offset, so the member's offset is
                    // its place in the used struct plus the carrier's place here: a carrier at 16
                    // and a member at 4 give 20.
                    added->member_offset = member->member_offset + carrier->member_offset;
                }
            }
        }
    }
    // The carrier stays an ordinary member; the flag marks that other names are reached through
    // it.
    carrier->flags |= IDENTIFIER_CARRIES_USING;
    return true;
}

// Declared ahead because group and #if handling recurse into it.
static b8 lay_out_members(Identifier* struct_type, Token* first, Token* end, u8 mode, Struct_Layout* layout);

// A #struct or #union group: laid out alone from 0, then placed as one member, rounded up
// to its alignment as C places a nested struct.
static b8 lay_out_group(Identifier* struct_type, Token* directive, Token* end, u8 mode, Struct_Layout* layout, Token** next) {
    // The directive must be followed directly by a '{', and that token's value holds its matching
    // '}'.
    b8 is_union = token_is_word(directive, STR("#union"));
    Token* block = directive->next;
    if (at_end(block, end) || !(block->kind & TOKEN_OPEN_BRACE)) {
        return report_at(directive, 0, is_union ? "Expected a block associated with this #union directive."
                                                 : "Expected a block associated with this #struct directive.");
    }
    Token* closing = (Token*)block->value;
    Scope* members = struct_type->member_scope;
    // All members go into the struct's one variable list, so the count before the group marks
    // where the group's members start.
    u32 first_added = members->variables.count;
    // The group gets a layout of its own, so its members' offsets are relative to the group until
    // they are shifted below.
    Struct_Layout group = {0, 1, 0};
    if (!lay_out_members(struct_type, block->next, closing, is_union ? STRUCT_BODY_UNION : STRUCT_BODY_GROUP, &group)) {
        return false;
    }
    u32 alternative = layout->alternatives;
    // In an enclosing union the group as a whole counts as one alternative; only a group that is
    // not the first alternative gets the later-alternative flag.
    b8 later_alternative = (mode & STRUCT_BODY_UNION) && layout->alternatives++;
    // For example, a group holding a u64 and then a u8 has size 9 and alignment 8, so it takes 16
    // bytes.
    u64 size = round_up(group.size, group.alignment);
    if (group.alignment > layout->alignment) layout->alignment = group.alignment;
    u64 offset = 0;
    if (mode & STRUCT_BODY_UNION) {
        if (size > layout->size) layout->size = size;
    } else {
        offset = round_up(layout->size, group.alignment);
        layout->size = offset + size;
    }
    if (offset + size > 0xFFFFFFFFull) return report_at(directive, 0, "This type is too large.");
    // Every member the group added, including members of nested groups, is moved by the group's
    // offset; members reached through an address keep their pointer-relative offset.
    for (Identifier* member = nth_variable(members, first_added); member; member = member->next) {
        if (!(member->flags & IDENTIFIER_USING_THROUGH_ADDRESS)) member->member_offset += (u32)offset;
        // Each member of a group that is a later union alternative inherits the flag.
        if (later_alternative) member->flags |= IDENTIFIER_UNION_ALTERNATIVE;
        // A member belongs to the innermost union around it, which literals check.
        if (is_union && !member->union_marker) member->union_marker = directive;
        else if ((mode & STRUCT_BODY_UNION) && !member->union_marker) member->union_alternative = alternative;
    }
    *next = closing->next;
    return true;
}

// Whether a constant condition of a struct body holds.
static b8 evaluate_condition(Identifier* struct_type, Token* first, Token* block, b8* holds) {
    // The condition is parsed in the member scope with b8 expected, must turn out constant, and is
    // then cast to b8; it holds when the result is nonzero.
    Identifier* b8_type = get_basic_type(BASIC_TYPE_B8);
    Value condition;
    Scope* members = struct_type->member_scope;
    if (!parser_routines.parse_simple_statement(members, first, block, b8_type, 0, 0, 1, &condition)) {
        return false;
    }
    if (!(condition.kind & VALUE_CONSTANT)) return report_at(first, 0, "This expression does not appear to be constant.");
    // A cast that gives a value of kind 0 counts as a failure.
    if (!cast_constant_to_type(&condition, b8_type, &condition)->kind) return false;
    *holds = condition.constant.data != 0;
    return true;
}

// "#if c { } else if c { } else { }": the block of the first condition that holds is laid
// out as part of the body; the others are skipped unread.
static b8 lay_out_if_chain(Identifier* struct_type, Token* directive, Token* end, u8 mode, Struct_Layout* layout,
                           Token** next) {
    // Once a block has been laid out, taken stays true, so later conditions are not evaluated and
    // their blocks are skipped.
    b8 taken = false;
    for (Token* head = directive;;) {
        // The condition runs from the token after the keyword to the first '{' in the range; a '{'
        // right after the keyword means the condition is empty.
        Token* block = get_first_token_like_bounded(head->next, TOKEN_OPEN_BRACE, end);
        if (!block) return report_at(head, 0, "Did you forget to associate a code block with this statement?");
        if (block == head->next) return report_at(head, 0, "Did you forget to specify a condition?");
        Token* closing = (Token*)block->value;
        if (!taken) {
            b8 holds = false;
            if (!evaluate_condition(struct_type, head->next, block, &holds)) return false;
            if (holds) {
                if (!lay_out_members(struct_type, block->next, closing, mode, layout)) return false;
                taken = true;
            }
        }
        // *next is updated after each block, so the caller resumes after the last part of the
        // chain wherever the chain ends.
        Token* after = closing->next;
        *next = after;
        // Without a following else, the chain ends with this block.
        if (at_end(after, end) || !token_is_word(after, STR("else"))) return true;
        Token* following = after->next;
        // An 'else if' loops back with the 'if' token as the new head, so the next condition
        // starts after 'if'.
        if (!at_end(following, end) && token_is_word(following, STR("if"))) {
            head = following;
            continue;
        }
        // A plain else must be followed directly by '{'; anything in between is taken as a
        // condition, which else may not have.
        if (at_end(following, end) || !(following->kind & TOKEN_OPEN_BRACE)) {
            return report_at(after, 0, "else statements cannot contain a condition.");
        }
        Token* else_closing = (Token*)following->value;
        // The else block is laid out only when no earlier condition held.
        if (!taken && !lay_out_members(struct_type, following->next, else_closing, mode, layout)) return false;
        *next = else_closing->next;
        // An else after the final else block cannot belong to this chain.
        if (!at_end(*next, end) && token_is_word(*next, STR("else"))) {
            return report_at(*next, 0, "This else statement does not seem to be part of any #if statement.");
        }
        return true;
    }
}

// Walks the tokens from first to end. #as and #using are held and apply to the next declaration,
// #if chains and groups take their whole blocks, and everything else is one declaration that ends
// at the next ';'.
static b8 lay_out_members(Identifier* struct_type, Token* first, Token* end, u8 mode, Struct_Layout* layout) {
    // These hold pending #as and #using directives and are cleared after each declaration.
    Token* as_directive = 0;
    Token* using_directive = 0;
    for (Token* token = first; !at_end(token, end);) {
        // A ';' after a group's or a condition's block is allowed.
        if (token->kind & TOKEN_SEMICOLON) {
            token = token->next;
            continue;
        }
        if (token->kind & TOKEN_DIRECTIVE) {
            if (token_is_word(token, STR("#as"))) {
                // as_member lives on the struct type, so one #as anywhere in the body, nested
                // groups and #if blocks included, shuts out any other, as does a pending one.
                if (struct_type->as_member || as_directive) {
                    return report_at(token, 0, "An #as directive has already been used in this struct. Only one #as "
                                               "directive can be use per struct.");
                }
                as_directive = token;
                token = token->next;
                continue;
            }
            if (token_is_word(token, STR("#using"))) {
                // A second #using before the declaration simply replaces the pending token.
                using_directive = token;
                token = token->next;
                continue;
            }
            Token* next = 0;
            if (token_is_word(token, STR("#if"))) {
                if (!lay_out_if_chain(struct_type, token, end, mode, layout, &next)) return false;
            } else if (token_is_word(token, STR("#struct")) || token_is_word(token, STR("#union"))) {
                // A pending #as or #using cannot attach to an anonymous group.
                if (as_directive) return report_at(as_directive, 0, "#as must be used on variable, non-anonymous struct members.");
                if (using_directive) return report_at(using_directive, 0, "#using must be used on non-anonymous struct members.");
                if (!lay_out_group(struct_type, token, end, mode, layout, &next)) return false;
            } else {
                return report_at(token, 0, "Directive '%s' is unknown or not supported here.", token_to_c_string(token));
            }
            token = next;
            continue;
        }
        if (token_is_word(token, STR("else"))) {
            return report_at(token, 0, "This else statement does not seem to be part of any #if statement.");
        }
        // For example, "x: u32;" becomes one member, with its range ending at the ';'.
        Token* semicolon = get_first_token_like_bounded(token, TOKEN_SEMICOLON, end);
        if (!semicolon) {
            return report_at(token, 0, "In a struct you can only declare variables and constants. All declarations must end "
                                       "with a ';'.");
        }
        Identifier* member = parse_struct_member_declaration(struct_type, token, semicolon);
        if (!member) return false;
        // Constants take no room in the layout, so they cannot carry #as or #using.
        if (member->flags & IDENTIFIER_CONSTANT) {
            if (as_directive) return report_at(as_directive, 0, "#as cannot be used on constant struct members.");
            if (using_directive) return report_at(using_directive, 0, "#using must be used on non-anonymous struct members.");
        } else {
            // The carrier is placed before bring_in_members runs, so its offset is known when the
            // brought-in offsets are added up.
            if (!place_member(member, mode, layout)) return false;
            if (as_directive) struct_type->as_member = member;
            if (using_directive && !bring_in_members(struct_type, member)) return false;
        }
        as_directive = 0;
        using_directive = 0;
        token = semicolon->next;
    }
    // A directive still pending at the end of the range had no declaration to attach to.
    if (as_directive) return report_at(as_directive, 0, "#as must be used on variable, non-anonymous struct members.");
    if (using_directive) return report_at(using_directive, 0, "#using must be used on non-anonymous struct members.");
    return true;
}

// Without STRUCT_BODY_WHOLE only the layout is filled and the type is left unchanged; with it, the
// final size and alignment are stored on the type.
b8 parse_struct_body(Identifier* struct_type, Token* first, Token* end, u8 mode, Struct_Layout* layout) {
    if (!lay_out_members(struct_type, first, end, mode, layout)) return false;
    if (!(mode & STRUCT_BODY_WHOLE)) return true;
    // For example, a u64 followed by a u8 gives size 9 and alignment 8, so the type's size is 16,
    // which keeps every element of an array of it aligned.
    u64 size = round_up(layout->size, layout->alignment);
    if (size > 0xFFFFFFFFull) {
        print_error_on_trace(struct_type->declaration, "This type is too large.");
        return false;
    }
    struct_type->alignment = layout->alignment;
    struct_type->size = (u32)size;
    set_type_constant_value(struct_type);
    return true;
}

//~ Members

// A fixed-size array member lies inside the struct: its elements, not an array record.
static b8 make_inline_array_member(Identifier* member, b8 has_default) {
    // The element count comes from the array type's MAX_COUNT constant member and is 0 when there
    // is none.
    Identifier* type = member->type;
    if (has_default) {
        print_error_on_trace(member->declaration, "For now we do not support default values for fixed arrays in structs.");
        return false;
    }
    Identifier* max_count = get_struct_member_from_string(type, STR("MAX_COUNT"));
    u64 count = max_count ? max_count->constant_value.constant.data : 0;
    Identifier* element = type->element_type;
    // An inner array's elements would lie in the struct, and every copy of the struct (an
    // assignment, an argument, a result) would still point at the original's.
    if (is_fixed_size_array_record(element)) {
        print_error_on_trace(member->declaration,
                             "A struct member cannot be an array of arrays ('%s'): the arrays inside it would point at "
                             "elements inside the struct, and a copy of the struct would still point at the original's. "
                             "Make the inner array the member of a struct of its own, and this member an array of that "
                             "struct.",
                             type_to_c_string(type));
        return false;
    }
    // Dividing the product by the size and comparing it with count detects a wrap of the 64-bit
    // product before the 32-bit limit is checked; a missing element type fails here too.
    if (!element || count * (u64)element->size / (element->size ? element->size : 1) != count ||
        count * (u64)element->size > 0xFFFFFFFFull) {
        print_error_on_trace(member->declaration, "This type is too large.");
        return false;
    }
    // The member's type becomes an address of the element while the elements lie inside the
    // struct; place_member then sizes the member as element_count times the element's size.
    member->type = type_to_memory_address_of_type(element, 1);
    member->element_count = (u32)count;
    member->flags |= IDENTIFIER_INLINE_ARRAY_MEMBER;
    // Fails when no address type could be made.
    return member->type != 0;
}

// Parses one member between first and the ';': "name: type", "name: type = value", "name :=
// value", "name: #enum ...", "name: #struct ...", each optionally preceded by '$'. It adds the
// member to the member scope and returns it, or reports and returns 0.
Identifier* parse_struct_member_declaration(Identifier* struct_type, Token* first, Token* semicolon) {
    Scope* members = struct_type->member_scope;
    Token* name = first;
    // A leading '$' makes the member a constant.
    b8 constant = first->kind & TOKEN_DOLLAR;
    if (constant) name = first->next;
    if (at_end(name, semicolon) || !(name->kind & TOKEN_IDENTIFIER)) {
        report_at(at_end(name, semicolon) ? semicolon : name, first, "Expected an identifier but got '%s' instead.",
                  token_text_or_end(name, semicolon));
        return 0;
    }
    String name_text = {name->text, (s64)name->length};
    // Names brought in by #using count as taken too and get their own message.
    Identifier* existing = get_struct_member_from_string(struct_type, name_text);
    if (existing) {
        report_at(name, 0, (existing->flags & IDENTIFIER_USING_MEMBER)
                               ? "'%s' already exists in this struct. It was brought in by a #using directive."
                               : "'%s' already exists in this struct.",
                  token_to_c_string(name));
        return 0;
    }
    if (constant) {
        // A constant may not reuse the name of a constant found from the scope around the struct;
        // other names from outside may be reused.
        Identifier* outer = members->parent ? get_identifier(members->parent, name->text, name->length) : 0;
        if (outer && (outer->flags & IDENTIFIER_CONSTANT)) {
            report_at(name, 0, "Constant '%s' already exists out of this struct, so you cannot redeclare it locally.",
                      token_to_c_string(name));
            return 0;
        }
    }
    Token* colon = name->next;
    if (at_end(colon, semicolon) || !(colon->kind & TOKEN_COLON)) {
        report_at(name, 0, "It looks like this is not a struct member declaration. Did you forget to put a ':' after its name?");
        return 0;
    }
    Identifier* member = add_identifier(members, name->text, name->length,
                                        constant ? IDENTIFIER_KIND_CONSTANT : IDENTIFIER_KIND_VARIABLE, name->location);
    if (!member) return 0;
    member->flags |= IDENTIFIER_STRUCT_MEMBER | (constant ? IDENTIFIER_CONSTANT : 0);

    Token* after = colon->next;
    b8 has_default = false;
    // An operator right after ':' must be '=', with no type written before it.
    if (!at_end(after, semicolon) && (after->kind & TOKEN_OPERATOR)) {
        if (!is_plain_assignment(after)) {
            report_at(after, 0, "Operator '%s' cannot be used here as this is supposed to be an assignment.",
                      token_to_c_string(after));
            return 0;
        }
        has_default = true;
        // No type is passed here, unlike the typed case below, which passes the parsed type.
        if (!parser_routines.handle_declaration_assignment(members, member, 1, 0, after, semicolon)) return 0;
    } else if (!at_end(after, semicolon) && (token_is_word(after, STR("#enum")) || token_is_word(after, STR("#enum_flags")))) {
        // '#enum' and '#enum_flags' make the member a nested enum type; parse_enum_declaration
        // refuses a member that is not constant.
        if (!parse_enum_declaration(members, member, after->next, token_is_word(after, STR("#enum_flags")))) return 0;
    } else if (!at_end(after, semicolon) && token_is_word(after, STR("#struct"))) {
        // '#struct' declares a nested struct; because this is a member scope,
        // parse_struct_declaration gives it no storage of its own.
        if (!parse_struct_declaration(members, member, after->next, semicolon)) return 0;
    } else {
        Identifier* type;
        Token* stop;
        // The type ends where parse_type stops; anything left before the ';' must be '=' followed
        // by a default value.
        if (!parse_type(members, &type, after, semicolon, &stop, 0, 0, 0)) return 0;
        member->type = type;
        if (!at_end(stop, semicolon)) {
            if (!is_plain_assignment(stop)) {
                report_at(stop, 0, "This is unexpected.");
                return 0;
            }
            has_default = true;
            // Refused before the value is read: it could not become inline elements.
            if (!constant && !type->pointer_depth && (type->flags & TYPE_FIXED_SIZE_ARRAY)) {
                // With has_default true, this call always reports that fixed arrays cannot have
                // defaults, and the member fails.
                make_inline_array_member(member, has_default);
                return 0;
            }
            if (!parser_routines.handle_declaration_assignment(members, member, 1, type, stop, semicolon)) return 0;
        } else if (constant) {
            print_error_on_token(name, "Constants must be initialised with an explicit value.");
            return 0;
        }
    }
    Identifier* type = member->type;
    // Any variable that ended up without a type is refused here.
    if (!constant && !type) {
        report_at(name, 0, "Expected a type.");
        return 0;
    }
    // A constant takes no room; one that declares a type keeps the type's own size.
    if (!constant && !type->pointer_depth && (type->flags & TYPE_FIXED_SIZE_ARRAY)) {
        if (!make_inline_array_member(member, has_default)) return 0;
    } else if (!constant) {
        // A variable takes its type's size; place_member later sets its offset.
        member->size = type->size;
    }
    // The member is marked declared only now, once its type and any default are settled.
    member->flags |= IDENTIFIER_DECLARED;
    return member;
}

//~ Declarations

// "($T: Type, $N := 8)": the parameters of a polymorphic struct, in its member scope.
static b8 parse_polymorphic_parameters(Scope* members, Token* open) {
    // Each piece between commas, inside the parentheses, must be '$name: type' or '$name :=
    // value'.
    Token* closing = (Token*)open->value;
    // Empty parentheses are refused.
    if (closing == open->next) return report_at(open, 0, "Did you forget to set parameters for this polymorphic struct?");
    for (Token* piece = open->next;;) {
        Token* comma = get_first_token_like_bounded(piece, TOKEN_COMMA, closing);
        Token* piece_end = comma ? comma : closing;
        // An empty piece, as in "($T: Type,)", is refused.
        if (piece == piece_end) return report_at(piece_end, 0, "Is this an extraneous ','?");
        if (!(piece->kind & TOKEN_DOLLAR)) return report_at(piece, 0, "The parameters of a polymorphic struct must be constant.");
        Token* name = piece->next;
        if (at_end(name, piece_end) || !(name->kind & TOKEN_IDENTIFIER)) {
            return report_at(at_end(name, piece_end) ? piece_end : name, 0, "Expected an identifier but got '%s' instead.",
                             token_to_c_string(at_end(name, piece_end) ? piece_end : name));
        }
        // Each parameter becomes a constant in the member scope, so the body can refer to it.
        Identifier* parameter = add_identifier_with_error(members, name, IDENTIFIER_KIND_POLYMORPHIC_PARAMETER);
        if (!parameter) return false;
        parameter->flags |= IDENTIFIER_CONSTANT;
        Token* colon = name->next;
        if (at_end(colon, piece_end) || !(colon->kind & TOKEN_COLON)) {
            Token* at = at_end(colon, piece_end) ? piece_end : colon;
            return report_at(at, 0, "Expected ':' but got '%s' instead.", token_to_c_string(at));
        }
        Token* after = colon->next;
        if (at_end(after, piece_end)) {
            // Nothing after ':' leaves neither a type nor a value to infer one from.
            return report_at(name, 0, "The type of this parameter cannot be infered as no value is assigned to it.");
        }
        if (is_plain_assignment(after)) {
            if (!parser_routines.handle_declaration_assignment(members, parameter, 1, 0, after, piece_end)) {
                return false;
            }
        } else {
            Identifier* type;
            Token* stop;
            if (!parse_type(members, &type, after, piece_end, &stop, 0, 0, 0)) return false;
            if (!at_end(stop, piece_end)) return report_at(stop, 0, "This is unexpected.");
            parameter->type = type;
        }
        // self and leaf_type copy the type, whether it came from the annotation or from the
        // assigned value.
        parameter->self = parameter->type;
        parameter->leaf_type = parameter->type;
        parameter->flags |= IDENTIFIER_DECLARED;
        // The last piece has no comma after it, which ends the list.
        if (!comma) return true;
        piece = comma->next;
    }
}

// An anonymous struct's variable or constant declared outside a struct gets its storage
// and its default value.
static b8 place_anonymous_struct_value(Scope* scope, Identifier* declared, Identifier* type) {
    // A constant gets room in the constant data with the type's size and alignment and receives
    // its default value there; a variable gets a register, and the parser's routine sets its
    // default.
    if (declared->flags & IDENTIFIER_CONSTANT) {
        Register_Id id = allocate_constant_data(type->size, type->alignment);
        if (!register_id_is_valid(id)) return false;
        make_constant_value_from_register(&declared->constant_value, id, type, declared->declaration);
        return set_constant_default_value(scope, declared, id, type);
    }
    declared->register_id = allocate_a_register(scope, type->size, type, type->alignment);
    if (!register_id_is_valid(declared->register_id)) return false;
    Value variable;
    make_dynamic_value_from_register(&variable, declared->register_id, type, declared->declaration);
    return parser_routines.set_dynamic_default_value(scope, 0, &variable);
}

// After optional polymorphic parameters in '(...)', an '=' makes the declared identifier itself
// the struct type. Without '=' the struct is anonymous: a new type is made and the declared
// identifier becomes a value of it. A '{...}' body follows, then only a ';' or the end.
b8 parse_struct_declaration(Scope* scope, Identifier* declared, Token* first, Token* end) {
    b8 constant = declared->flags & IDENTIFIER_CONSTANT;
    char* name = name_c_string(declared);
    // The member scope is made first so that parameters and members go into it; its trace is the
    // first token, or the declaration when there is none.
    Scope* members = _add_a_scope(scope, SCOPE_STRUCT_MEMBERS, first ? make_trace_from_token(first) : declared->declaration);
    if (!members) return false;
    members->owner = declared;
    // A struct is declared once its body is laid out: until then only its address may be used.
    declared->flags &= ~IDENTIFIER_DECLARED;

    Token* token = first;
    // A '(' right after the declaration starts polymorphic parameters; such a struct's body is
    // recorded, not laid out.
    b8 polymorphic = !at_end(token, end) && (token->kind & TOKEN_OPEN_PARENTHESIS);
    if (polymorphic) {
        if (!constant) {
            print_error_on_trace(declared->declaration,
                                 "A polymorphic struct type must be constant. Did you forget to mark '%s' as constant?", name);
            return false;
        }
        declared->flags |= TYPE_POLYMORPHIC;
        if (!parse_polymorphic_parameters(members, token)) return false;
        // Continues after the ')' that matches the '('.
        token = ((Token*)token->value)->next;
    }
    Identifier* type = declared;
    b8 anonymous = at_end(token, end) || !is_plain_assignment(token);
    if (!anonymous) {
        if (!constant) {
            print_error_on_trace(declared->declaration, "A struct type must be constant. Did you forget to mark '%s' as constant?",
                                 name);
            return false;
        }
        token = token->next;
    } else if (polymorphic) {
        // A polymorphic struct must be a named type, so its '=' is required.
        return report_at(token, end, "Expected '%s' but got '%s' instead.", "=", token_text_or_end(token, end));
    }
    if (at_end(token, end) || !(token->kind & TOKEN_OPEN_BRACE)) {
        return report_at(at_end(token, end) ? end : token, first,
                         "The compiler expected a block that contains the struct layout but it got '%s' instead.",
                         token_text_or_end(token, end));
    }
    Token* block = token;
    Token* closing = (Token*)block->value;
    // Only a ';' or the end of the range may follow the closing brace.
    if (!at_end(closing->next, end) && !(closing->next->kind & TOKEN_SEMICOLON)) {
        return report_at(closing->next, 0, "This is unexpected.");
    }

    if (anonymous) {
        // The anonymous type gets its own name, derived from the declared name and kept in static
        // strings, and is added to the same scope.
        String anonymous_name = copy_to_compiler_static_strings(string_concat2("% anon struct", declared->name));
        if (!anonymous_name.data) return false;
        type = add_identifier(scope, anonymous_name.data, (u64)anonymous_name.count, IDENTIFIER_KIND_CONSTANT,
                              declared->declaration);
        if (!type) return false;
        declared->type = type;
        // The member scope now belongs to the new type rather than to the declared value.
        members->owner = type;
    }
    type->flags |= TYPE_STRUCT | IDENTIFIER_CONSTANT;
    type->type = get_basic_type(BASIC_TYPE_TYPE);
    type->self = type;
    type->leaf_type = type;
    type->member_scope = members;
    set_type_constant_value(type);

    if (polymorphic) {
        // A polymorphic struct keeps its body token for later, and no size or alignment is
        // computed here.
        type->body_token = block;
    } else {
        Struct_Layout layout = {0, 1, 0};
        // Other bodies are laid out at once as a whole, which sets the type's size and alignment.
        if (!parse_struct_body(type, block->next, closing, STRUCT_BODY_WHOLE, &layout)) return false;
    }
    type->flags |= IDENTIFIER_DECLARED;
    // Storage is made only for an anonymous struct outside a member scope; inside one, the caller
    // places the member like any other variable of the type's size.
    if (anonymous && !(scope->flags & SCOPE_STRUCT_MEMBERS) && !place_anonymous_struct_value(scope, declared, type)) {
        return false;
    }
    // The declared identifier is marked declared last, once its type and any storage are ready.
    declared->flags |= IDENTIFIER_DECLARED;
    return true;
}

// Parses "base = [#unique_values] { ... }" after #enum or #enum_flags; the declared constant
// itself becomes the enum type.
b8 parse_enum_declaration(Scope* scope, Identifier* declared, Token* first, u8 flags_variant) {
    char* name = name_c_string(declared);
    if (!(declared->flags & IDENTIFIER_CONSTANT)) {
        print_error_on_trace(declared->declaration, "Enums must be constants. Did you forget to mark enum '%s' as constant?", name);
        return false;
    }
    Identifier* type_type = get_basic_type(BASIC_TYPE_TYPE);
    // The enum stays undeclared until its body is parsed, and #enum_flags adds TYPE_ENUM_FLAGS.
    declared->flags = (declared->flags & ~IDENTIFIER_DECLARED) | TYPE_ENUM | IDENTIFIER_CONSTANT |
                      (flags_variant ? TYPE_ENUM_FLAGS : 0);
    declared->type = type_type;
    declared->self = declared;
    declared->leaf_type = declared;

    // The base must be a name that resolves to an integer type without a pointer level; the enum
    // takes its size and alignment and keeps it as element_type.
    if (!first || !(first->kind & TOKEN_IDENTIFIER)) {
        return report_at(first, 0, "Expected a type to base the enum on but got '%s' instead.", token_text_or_end(first, 0));
    }
    Identifier* base = get_identifier_with_error(scope, first, 0);
    if (!base) return false;
    base = get_resolved_type(base);
    if (base->type != type_type || base->pointer_depth || !(base->flags & TYPE_INTEGER)) {
        return report_at(first, 0, "An enum must be based on an integer type. '%s' does not appear to be an integer type.",
                         token_to_c_string(first));
    }
    declared->size = base->size;
    declared->alignment = base->alignment;
    declared->element_type = base;

    Token* token = first->next;
    if (!token || !is_plain_assignment(token)) {
        return report_at(token, first, "Expected '=' before the enum block but got '%s' instead.", token_text_or_end(token, 0));
    }
    token = token->next;
    b8 unique_values = false;
    // #unique_values is the only directive allowed between '=' and the block.
    if (token && (token->kind & TOKEN_DIRECTIVE)) {
        if (!token_is_word(token, STR("#unique_values"))) {
            return report_at(token, 0, "Directive %s is unknown or not useable in this context.", token_to_c_string(token));
        }
        unique_values = true;
        token = token->next;
    }
    if (!token || !(token->kind & TOKEN_OPEN_BRACE)) {
        return report_at(token, first, "The compiler expected a block defining enum '%s' but got '%s' instead.", name,
                         token_text_or_end(token, 0));
    }
    // The enum's values go into a scope of their own, owned by the enum.
    declared->member_scope = _add_a_scope(scope, 0, make_trace_from_token(token));
    if (!declared->member_scope) return false;
    declared->member_scope->owner = declared;
    // running_value starts at 0 and is passed to the body parser by address.
    u64 running_value = 0;
    if (!parser_routines.parse_enum_body(declared, token->next, (Token*)token->value, &running_value, flags_variant,
                                         unique_values)) {
        return false;
    }
    set_type_constant_value(declared);
    declared->flags |= IDENTIFIER_DECLARED;
    return true;
}

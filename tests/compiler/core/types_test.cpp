/*
 * Tests the compiler's type layer on a compiler state rebuilt by a reset helper at the start of
 * each test. It checks several things: the basic types registered in the global scope with their
 * sizes, alignments and flags, and the float constants held in constant data; that support types
 * must be declared before add_the_support_types succeeds; that derived address and array types are
 * made once per base type, named and placed beside that type; perfect matching of types, including
 * sub-program signatures; type inference from constants and values; and member and enum lookups
 * with the errors they report.
 */
#include <gtest/gtest.h>

#include "compiler_test_helpers.h"
#include "stand_ins.h"

// Looks a name up by pointer and length, the same way derived type names such as "@@ u8" are
// found; the name must be NUL-terminated because its length comes from strlen.
static Identifier* find_in(Scope* scope, const char* name) { return get_identifier(scope, (u8*)name, strlen(name)); }

TEST(Types, BasicTypesStringAndFloatConstants) {
    ASSERT_TRUE(reset_with_basic_types());
    // One row per basic slot. The kind holds only the type bits; the test adds IDENTIFIER_DECLARED
    // and IDENTIFIER_CONSTANT itself when it compares the flags.
    struct Case { Basic_Type_Slot slot; const char* name; u32 size; u32 alignment; u64 kind; };
    // String is 16 bytes with alignment 8, which agrees with its members checked below: an 8-byte
    // address of u8 at offset 0 and an s64 count at offset 8. void has size 0 but alignment 1.
    const Case cases[] = {
        {BASIC_TYPE_TYPE, "Type", 8, 8, TYPE_TYPE},       {BASIC_TYPE_VOID, "void", 0, 1, TYPE_VOID},
        {BASIC_TYPE_U8, "u8", 1, 1, TYPE_UNSIGNED},        {BASIC_TYPE_B8, "b8", 1, 1, TYPE_UNSIGNED | TYPE_BOOLEAN},
        {BASIC_TYPE_U16, "u16", 2, 2, TYPE_UNSIGNED},      {BASIC_TYPE_U32, "u32", 4, 4, TYPE_UNSIGNED},
        {BASIC_TYPE_U64, "u64", 8, 8, TYPE_UNSIGNED},      {BASIC_TYPE_S8, "s8", 1, 1, TYPE_SIGNED},
        {BASIC_TYPE_S16, "s16", 2, 2, TYPE_SIGNED},        {BASIC_TYPE_S32, "s32", 4, 4, TYPE_SIGNED},
        {BASIC_TYPE_S64, "s64", 8, 8, TYPE_SIGNED},        {BASIC_TYPE_F32, "f32", 4, 4, TYPE_FLOAT},
        {BASIC_TYPE_F64, "f64", 8, 8, TYPE_FLOAT},         {BASIC_TYPE_STRING, "String", 16, 8, TYPE_STRUCT | TYPE_STRING},
    };
    Scope* global = global_compiler_state.global_scope;
    Identifier* type_type = basic_type(BASIC_TYPE_TYPE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Identifier* type = basic_type(c.slot);
        ASSERT_NE(type, nullptr);
        // Each basic type must be the very identifier the global scope holds under its name, not
        // an equal copy.
        EXPECT_EQ(find_in(global, c.name), type);
        EXPECT_EQ(type->size, c.size);
        EXPECT_EQ(type->alignment, c.alignment);
        // The flags must match exactly, so any extra bit set on a basic type fails this check.
        EXPECT_EQ(type->flags, c.kind | IDENTIFIER_DECLARED | IDENTIFIER_CONSTANT);
        EXPECT_EQ(type->type, type_type);  // Type is its own type, too
        // A basic type is its own leaf. Derived address types point their leaf back at the type
        // they were made from.
        EXPECT_EQ(type->leaf_type, type);
        Value value;
        // A type used as a constant stores the Identifier pointer itself as its data, is tagged
        // typed-signed and has the type Type.
        make_constant_value_from_type(&value, type, Trace{});
        EXPECT_EQ(value.constant.mask, CONSTANT_TYPED_SIGNED);
        EXPECT_EQ(value.constant.data, (u64)type);
        EXPECT_EQ(value.constant.type, type_type);
    }

    Identifier* string = basic_type(BASIC_TYPE_STRING);
    Identifier* data = get_struct_member_from_string(string, STR("data"));
    Identifier* count = get_struct_member_from_string(string, STR("count"));
    ASSERT_TRUE(data && count);
    EXPECT_EQ(data->member_offset, 0u);
    // The derived types are interned, so the member's type can be compared by pointer with a fresh
    // request for a one-level address of u8.
    EXPECT_EQ(data->type, type_to_memory_address_of_type(basic_type(BASIC_TYPE_U8), 1));
    EXPECT_EQ(count->member_offset, 8u);
    EXPECT_EQ(count->type, basic_type(BASIC_TYPE_S64));
    // Struct members carry only these two flags; IDENTIFIER_CONSTANT is not among them.
    EXPECT_EQ(data->flags, IDENTIFIER_DECLARED | IDENTIFIER_STRUCT_MEMBER);

    // slot indexes global_compiler_state.float_constants; size is the register's size; octets are
    // the exact bytes expected in constant data, in memory order.
    struct Float_Case { Float_Constant_Slot slot; u32 size; std::vector<u8> octets; };
    // The two sign masks are 16-byte registers, unlike the 4- and 8-byte scalar constants above
    // them.
    const Float_Case floats[] = {
        {FLOAT_CONSTANT_F32_ONE, 4, {0, 0, 0x80, 0x3f}},
        {FLOAT_CONSTANT_F32_MINUS_ONE, 4, {0, 0, 0x80, 0xbf}},
        {FLOAT_CONSTANT_F64_ONE, 8, {0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
        {FLOAT_CONSTANT_F64_MINUS_ONE, 8, {0, 0, 0, 0, 0, 0, 0xf0, 0xbf}},
        {FLOAT_CONSTANT_F32_SIGN_MASK, 16, {0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x80}},
        {FLOAT_CONSTANT_F64_SIGN_MASK, 16, {0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x80}},
    };
    for (const Float_Case& f : floats) {
        SCOPED_TRACE(f.slot);
        Register_Id id = global_compiler_state.float_constants[f.slot];
        ASSERT_EQ(get_register_size(id), f.size);
        // Each constant must sit at an offset that is a multiple of its own size, so a 16-byte
        // mask is 16-byte aligned within constant data.
        EXPECT_EQ(get_register_offset_in_constant_data(id) % f.size, 0u);
        u8* octets = get_register_constant_data(id);
        EXPECT_EQ(std::vector<u8>(octets, octets + f.size), f.octets);
    }
}

// add_the_support_types takes its types from declarations that already stand in the global scope.
// Here __Array and __Fixed_Size_Array are present but Code is not.
TEST(Types, SupportTypesComeFromTheGlobalScope) {
    ASSERT_TRUE(reset_with_basic_types());
    Scope* global = global_compiler_state.global_scope;
    add_test_struct(global, "__Array");
    add_test_struct(global, "__Fixed_Size_Array");
    EXPECT_FALSE(add_the_support_types());
    // The failure is reported as one compile error that names the missing declaration.
    EXPECT_EQ(compile_error_messages(), (std::vector<std::string>{"inject.8 must declare 'Code'."}));
    add_test_struct(global, "Code");
    // With Code declared, the same call succeeds and the support slots gain their kind flags.
    EXPECT_TRUE(add_the_support_types());
    EXPECT_EQ(basic_type(BASIC_TYPE_FIXED_SIZE_ARRAY)->flags & (TYPE_ARRAY | TYPE_FIXED_SIZE_ARRAY),
              TYPE_ARRAY | TYPE_FIXED_SIZE_ARRAY);
    EXPECT_TRUE(basic_type(BASIC_TYPE_CODE)->flags & TYPE_CODE);
    EXPECT_TRUE(basic_type(BASIC_TYPE_ARRAY)->flags & TYPE_ARRAY);
}

TEST(Types, DerivedTypesAreMadeOnceAndNamed) {
    // The support types are needed here because fixed-size arrays take __Fixed_Size_Array as their
    // polymorphic origin.
    ASSERT_TRUE(reset_with_support_types());
    Scope* global = global_compiler_state.global_scope;
    Identifier* u8_type = basic_type(BASIC_TYPE_U8);
    Identifier* s32_type = basic_type(BASIC_TYPE_S32);
    Identifier* string = basic_type(BASIC_TYPE_STRING);
    Identifier* outer = add_test_struct(global, "Outer");
    // Inner lives in Outer's member scope, so the types derived from it are expected in that scope
    // rather than in the global one (checked at the end).
    Identifier* inner = add_test_struct(outer->member_scope, "Inner", {{"x", u8_type}});

    // The depth counts levels of address. Asking for depth 2 from u8 gives the same identifier as
    // depth 1 from the depth-1 type, and depth 0 gives the type itself.
    Identifier* one = type_to_memory_address_of_type(u8_type, 1);
    Identifier* two = type_to_memory_address_of_type(one, 1);
    EXPECT_EQ(type_to_memory_address_of_type(u8_type, 1), one);
    EXPECT_EQ(type_to_memory_address_of_type(u8_type, 2), two);
    EXPECT_EQ(type_to_memory_address_of_type(u8_type, 0), u8_type);
    EXPECT_EQ(type_to_dereference_of_type(one), u8_type);
    EXPECT_EQ(type_to_dereference_of_type(two), one);
    // Dereferencing a type that is not an address yields null.
    EXPECT_EQ(type_to_dereference_of_type(u8_type), nullptr);
    // A derived type is registered under a name with one '@' per level before the leaf's name.
    EXPECT_EQ(find_in(global, "@@ u8"), two);
    EXPECT_EQ(two->pointer_depth, 2);
    // An address is 8 bytes whatever its leaf, but it keeps the leaf's kind bits, such as
    // TYPE_UNSIGNED.
    EXPECT_EQ(two->size, 8u);
    EXPECT_EQ(two->leaf_type, u8_type);
    EXPECT_EQ(two->flags & TYPE_UNSIGNED, TYPE_UNSIGNED);
    EXPECT_EQ(two->constant_value.constant.data, (u64)two);  // its own constant, not a copy of another

    // Dereferencing first makes a fresh type: its constant and list link are its own.
    Identifier* three_string = type_to_memory_address_of_type(string, 3);
    // The depth-2 address of String is first made here by dereferencing, before any request for it
    // by address.
    Identifier* two_string = type_to_dereference_of_type(three_string);
    EXPECT_EQ(two_string->pointer_depth, 2);
    EXPECT_EQ(two_string->constant_value.constant.data, (u64)two_string);
    EXPECT_EQ(two_string->next, nullptr);
    // A later request for the same depth finds the type made by dereferencing instead of making a
    // second one.
    EXPECT_EQ(type_to_memory_address_of_type(string, 2), two_string);

    // A fixed array's length is passed as a constant value, while null asks for a dynamic array.
    // Lengths 4 and 5 must give two distinct types.
    Value four, five;
    make_constant_value_from_integer(&four, 4, basic_type(BASIC_TYPE_U64), Trace{});
    make_constant_value_from_integer(&five, 5, basic_type(BASIC_TYPE_U64), Trace{});
    Identifier* dynamic = get_or_add_array_type_from(s32_type, Trace{}, nullptr);
    Identifier* fixed = get_or_add_array_type_from(u8_type, Trace{}, &four);
    EXPECT_EQ(get_or_add_array_type_from(s32_type, Trace{}, nullptr), dynamic);
    EXPECT_EQ(get_or_add_array_type_from(u8_type, Trace{}, &four), fixed);
    EXPECT_NE(get_or_add_array_type_from(u8_type, Trace{}, &five), fixed);
    EXPECT_EQ(dynamic->flags & (TYPE_ARRAY | TYPE_FIXED_SIZE_ARRAY), TYPE_ARRAY);
    EXPECT_EQ(fixed->flags & (TYPE_ARRAY | TYPE_FIXED_SIZE_ARRAY), TYPE_ARRAY | TYPE_FIXED_SIZE_ARRAY);
    EXPECT_EQ(fixed->element_type, u8_type);
    // A fixed-size array is an instance of the __Fixed_Size_Array support type, with the element
    // type recorded separately.
    EXPECT_EQ(fixed->polymorphic_origin, basic_type(BASIC_TYPE_FIXED_SIZE_ARRAY));

    // A test struct is made a signature by hand: the flags mark it as a sub-program, element_type
    // holds the result, and the parameters are added in order to its member scope.
    Identifier* empty_signature = add_test_struct(global, "f");
    empty_signature->flags = TYPE_SUB_PROGRAM | IDENTIFIER_CONSTANT;
    Identifier* signature = add_test_struct(global, "g");
    // SUB_PROGRAM_C_CALL is printed as "#c_call" after the parameter list.
    signature->flags = TYPE_SUB_PROGRAM | IDENTIFIER_CONSTANT | SUB_PROGRAM_C_CALL;
    signature->element_type = s32_type;
    add_identifier(signature->member_scope, (u8*)"a", 1, IDENTIFIER_KIND_PARAMETER, Trace{})->type = u8_type;
    add_identifier(signature->member_scope, (u8*)"b", 1, IDENTIFIER_KIND_PARAMETER, Trace{})->type =
        type_to_memory_address_of_type(string, 1);

    // Each type must print as this text through both type_to_string and type_to_c_string.
    struct Case { const char* text; Identifier* type; };
    const Case cases[] = {
        {"u8", u8_type},
        {"@@ u8", two},
        {"@@ String", two_string},
        {"[] s32", dynamic},
        {"[4] u8", fixed},
        {"Outer.Inner", inner},
        {"@@ Outer.Inner", type_to_memory_address_of_type(inner, 2)},
        {"Outer.[] Inner", get_or_add_array_type_from(inner, Trace{}, nullptr)},  // it stands in Outer's scope
        {"()", empty_signature},
        {"(u8, @ String) #c_call -> s32", signature},
        // An address of a signature is shown as one: a message never says it wanted what it got.
        {"@ (u8, @ String) #c_call -> s32", type_to_memory_address_of_type(signature, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The two printers must agree. Here the String result is read through text_of, and the C
        // string is compared directly.
        EXPECT_EQ(text_of(type_to_string(c.type)), c.text);
        EXPECT_STREQ(type_to_c_string(c.type), c.text);
    }
    // A derived type stands beside the type it comes from.
    EXPECT_EQ(find_in(outer->member_scope, "@@ Inner"), type_to_memory_address_of_type(inner, 2));
    EXPECT_EQ(find_in(outer->member_scope, "[] Inner"), get_or_add_array_type_from(inner, Trace{}, nullptr));
    // None of the lookups, derivations or printing above reports a compile error.
    EXPECT_EQ(compile_errors.count, 0u);
}

// Types that print alike are still two: what is made over one is never the other's. Two
// signatures written out alike, a struct and a shadowing one of its name in a block inside.
TEST(Types, DerivedTypesBelongToWhatTheyAreMadeOver) {
    // Order 0 uses two structs with the same signature-like name in one scope. Orders 1 and 2 use
    // an Item in the global scope and a shadowing Item in a block, with derived types made over
    // the outer one first in order 1 and over the inner one first in order 2.
    for (int order = 0; order < 3; order++) {
        SCOPED_TRACE(order);
        ASSERT_TRUE(reset_with_support_types());
        Scope* global = global_compiler_state.global_scope;
        // The block is a sub-program scope under the global one, so the inner Item shadows the
        // outer one by name.
        Scope* block = _add_a_scope(global, BASIC_SUB_PROGRAM_SCOPE_FLAGS, Trace{});
        Identifier* a;
        Identifier* b;
        if (order == 0) {
            a = add_test_struct(global, "(s64) -> s64");
            b = add_test_struct(global, "(s64) -> s64");
        } else {
            Identifier* outer_item = add_test_struct(global, "Item", {{"x", basic_type(BASIC_TYPE_U8)}});
            Identifier* inner_item = add_test_struct(block, "Item", {{"y", basic_type(BASIC_TYPE_S64)}});
            a = order == 1 ? outer_item : inner_item;
            b = order == 1 ? inner_item : outer_item;
        }
        Value four;
        make_constant_value_from_integer(&four, 4, basic_type(BASIC_TYPE_U64), Trace{});
        // Four types are derived from a: addresses of depth 1 and 2, a dynamic array, and a fixed
        // array of length 4. Row again derives the same four from b.
        Identifier* made[] = {type_to_memory_address_of_type(a, 1), type_to_memory_address_of_type(a, 2),
                              get_or_add_array_type_from(a, Trace{}, nullptr), get_or_add_array_type_from(a, Trace{}, &four)};
        Identifier* again[] = {type_to_memory_address_of_type(b, 1), type_to_memory_address_of_type(b, 2),
                               get_or_add_array_type_from(b, Trace{}, nullptr), get_or_add_array_type_from(b, Trace{}, &four)};
        for (int i = 0; i < 4; i++) {
            ASSERT_NE(made[i], nullptr) << i;
            ASSERT_NE(again[i], nullptr);
            // The derived types are distinct even though their names are equal, so the lookup that
            // reuses derived types cannot go by name alone.
            EXPECT_NE(made[i], again[i]) << i;
            EXPECT_EQ(text_of(made[i]->name), text_of(again[i]->name)) << i;  // named alike all the same
        }
        EXPECT_EQ(made[1]->leaf_type, a);
        EXPECT_EQ(again[1]->leaf_type, b);
        EXPECT_EQ(made[3]->element_type, a);
        EXPECT_EQ(again[3]->element_type, b);
        // Asking again over b returns b's own types, not a's. Dereferencing b's depth-2 address
        // also gives b's depth-1 one.
        EXPECT_EQ(type_to_memory_address_of_type(b, 2), again[1]);
        EXPECT_EQ(get_or_add_array_type_from(b, Trace{}, &four), again[3]);
        EXPECT_EQ(type_to_dereference_of_type(again[1]), again[0]);
        EXPECT_EQ(compile_errors.count, 0u);
    }
}

// A sub-program type with parameters of the given types, and the given result.
static Identifier* add_signature(Scope* scope, const char* name, std::vector<Identifier*> parameters,
                                 Identifier* result = nullptr, const char* parameter_name = "p") {
    Identifier* signature = add_test_struct(scope, name);
    signature->flags = TYPE_SUB_PROGRAM | IDENTIFIER_CONSTANT;
    // A signature is its own type and its own leaf. A null result means the signature returns
    // nothing.
    signature->type = signature;
    signature->leaf_type = signature;
    signature->element_type = result;
    // Every parameter gets the same name, "p" unless another name is given. The last PerfectMatch
    // case uses this to show that parameter names do not affect a match.
    for (Identifier* p : parameters) {
        add_identifier(signature->member_scope, (u8*)parameter_name, strlen(parameter_name), IDENTIFIER_KIND_PARAMETER,
                       Trace{})->type = p;
    }
    return signature;
}

TEST(Types, PerfectMatch) {
    ASSERT_TRUE(reset_with_basic_types());
    Scope* global = global_compiler_state.global_scope;
    Identifier* u8_type = basic_type(BASIC_TYPE_U8);
    Identifier* s8_type = basic_type(BASIC_TYPE_S8);
    Identifier* void_type = basic_type(BASIC_TYPE_VOID);
    // Shorthand for an address of depth n over t.
    auto at = [](Identifier* t, u8 n) { return type_to_memory_address_of_type(t, n); };

    // Two sub-programs, each declaring a struct Node, and two instances of one polymorphic struct.
    Scope* first = _add_a_scope(global, BASIC_SUB_PROGRAM_SCOPE_FLAGS, Trace{});
    Scope* second = _add_a_scope(global, BASIC_SUB_PROGRAM_SCOPE_FLAGS, Trace{});
    Identifier* node_a = add_test_struct(first, "Node", {{"next", u8_type}});
    Identifier* node_b = add_test_struct(second, "Node", {{"next", u8_type}});
    Identifier* pair = add_test_struct(global, "Pair");
    // Pair is marked polymorphic, and each instance points back to it through polymorphic_origin.
    // The arguments show only in the instance names, so "Pair(u8, 4)" in two scopes is expected to
    // match, while "Pair(u8, 5)" is not.
    pair->flags |= TYPE_POLYMORPHIC;
    Identifier* pair_a = add_test_struct(first, "Pair(u8, 4)", {{"x", u8_type}});
    Identifier* pair_b = add_test_struct(second, "Pair(u8, 4)", {{"x", u8_type}});
    Identifier* pair_c = add_test_struct(second, "Pair(u8, 5)", {{"x", u8_type}});
    for (Identifier* instance : {pair_a, pair_b, pair_c}) instance->polymorphic_origin = pair;
    // This struct has Node's member layout but another name, and it must not match Node.
    Identifier* same_layout = add_test_struct(global, "Other", {{"next", u8_type}});

    struct Case { const char* name; Identifier* a; Identifier* b; bool match; };
    // A void address at depth 2 is expected to match a u8 address at depth 3 in either order but
    // not one at depth 1. A void result matches no result at all, but any other result does not.
    const Case cases[] = {
        {"same identifier", u8_type, u8_type, true},
        {"u8 and s8", u8_type, s8_type, false},
        {"addresses over one leaf", at(u8_type, 2), at(u8_type, 2), true},
        {"different depths", at(u8_type, 1), at(u8_type, 2), false},
        {"same-named structs of sibling scopes", node_a, node_b, false},
        {"addresses of those structs", at(node_a, 1), at(node_b, 1), false},
        {"equal layout, other name", node_a, same_layout, false},
        {"instances with equal arguments", pair_a, pair_b, true},
        {"addresses of those instances", at(pair_a, 1), at(pair_b, 1), true},
        {"instances with other arguments", pair_b, pair_c, false},
        {"2-level void parameter, 3-level u8", add_signature(global, "a", {at(void_type, 2)}),
         add_signature(global, "b", {at(u8_type, 3)}), true},
        {"3-level u8 parameter, 2-level void", add_signature(global, "c", {at(u8_type, 3)}),
         add_signature(global, "d", {at(void_type, 2)}), true},
        {"2-level void parameter, 1-level u8", add_signature(global, "e", {at(void_type, 2)}),
         add_signature(global, "f", {at(u8_type, 1)}), false},
        {"u8 parameter, s8 parameter", add_signature(global, "g", {u8_type}), add_signature(global, "h", {s8_type}), false},
        {"u8 parameter, void parameter", add_signature(global, "i", {u8_type}), add_signature(global, "j", {void_type}), false},
        {"parameter counts", add_signature(global, "k", {u8_type}), add_signature(global, "l", {u8_type, u8_type}), false},
        {"no parameters", add_signature(global, "m", {}), add_signature(global, "n", {}), true},
        {"a struct parameter of each sibling", add_signature(global, "o", {node_a}), add_signature(global, "p", {node_b}), false},
        // A call through a value of one is a call of the other: the same results and depth too.
        {"the same results", add_signature(global, "q", {u8_type}, s8_type), add_signature(global, "r", {u8_type}, s8_type),
         true},
        {"other results", add_signature(global, "s", {u8_type}, s8_type), add_signature(global, "t", {u8_type}, u8_type),
         false},
        {"a result and none", add_signature(global, "u", {u8_type}, u8_type), add_signature(global, "v", {u8_type}), false},
        {"a void result and none", add_signature(global, "w", {u8_type}, void_type), add_signature(global, "x", {u8_type}),
         true},
        {"results of each sibling", add_signature(global, "y", {}, node_a), add_signature(global, "z", {}, node_b), false},
        {"a signature and an address of its match", add_signature(global, "A", {u8_type}),
         at(add_signature(global, "B", {u8_type}), 1), false},
        {"addresses of two that match", at(add_signature(global, "C", {u8_type}), 1),
         at(add_signature(global, "D", {u8_type}), 1), true},
        {"addresses of two of other results", at(add_signature(global, "E", {u8_type}, u8_type), 1),
         at(add_signature(global, "F", {u8_type}, s8_type), 1), false},
        {"parameters of other names", add_signature(global, "G", {u8_type}, u8_type, "a"),
         add_signature(global, "H", {u8_type}, u8_type, "b"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is checked in both argument orders, so the match must be symmetric.
        EXPECT_EQ(types_perfectly_match(c.a, c.b), c.match);
        EXPECT_EQ(types_perfectly_match(c.b, c.a), c.match);
    }
}

TEST(Types, InferenceFromConstantsAndValues) {
    ASSERT_TRUE(reset_with_basic_types());
    Identifier* pair = add_test_struct(global_compiler_state.global_scope, "Pair");
    // Builds a constant with only its class mask and data set. Its type stays null, so it counts
    // as untyped.
    auto untyped = [](u64 mask, u64 data) {
        Constant c = {};
        c.mask = mask;
        c.data = data;
        return c;
    };
    Constant typed = untyped(CONSTANT_TYPED_UNSIGNED, 1);
    typed.type = basic_type(BASIC_TYPE_U16);
    // A type-info constant infers to its further_type; here that is the Pair struct rather than
    // any basic type.
    Constant aggregate = untyped(CONSTANT_TYPE_INFO, 0);
    aggregate.further_type = pair;

    // An expected value of BASIC_TYPE_SLOT_COUNT means there is no basic slot, and the expected
    // type is taken from other instead, which may be null.
    struct Case { const char* name; Constant constant; u8 options; Basic_Type_Slot expected; Identifier* other; };
    // With INFER_SMALLEST_TYPE, the largest value of each unsigned width moves up one width: 254
    // gives u8 but 255 gives u16, and 65535 gives u32. Signed values skip s16: 127 and -128 give
    // s32. Without the option, unsigned gives u64 and signed gives s64.
    const Case cases[] = {
        {"typed keeps its type", typed, INFER_SMALLEST_TYPE, BASIC_TYPE_U16, nullptr},
        {"unsigned", untyped(CONSTANT_UNSIGNED, 3), 0, BASIC_TYPE_U64, nullptr},
        {"254", untyped(CONSTANT_UNSIGNED, 254), INFER_SMALLEST_TYPE, BASIC_TYPE_U8, nullptr},
        {"255", untyped(CONSTANT_UNSIGNED, 255), INFER_SMALLEST_TYPE, BASIC_TYPE_U16, nullptr},
        {"65,534", untyped(CONSTANT_UNSIGNED, 65534), INFER_SMALLEST_TYPE, BASIC_TYPE_U16, nullptr},
        {"65,535", untyped(CONSTANT_UNSIGNED, 65535), INFER_SMALLEST_TYPE, BASIC_TYPE_U32, nullptr},
        {"4,294,967,295", untyped(CONSTANT_UNSIGNED, 4294967295ull), INFER_SMALLEST_TYPE, BASIC_TYPE_U64, nullptr},
        {"signed", untyped(CONSTANT_SIGNED, (u64)-3), 0, BASIC_TYPE_S64, nullptr},
        {"126", untyped(CONSTANT_SIGNED, 126), INFER_SMALLEST_TYPE, BASIC_TYPE_S8, nullptr},
        {"127", untyped(CONSTANT_SIGNED, 127), INFER_SMALLEST_TYPE, BASIC_TYPE_S32, nullptr},
        {"-127", untyped(CONSTANT_SIGNED, (u64)-127), INFER_SMALLEST_TYPE, BASIC_TYPE_S8, nullptr},
        {"-128", untyped(CONSTANT_SIGNED, (u64)-128), INFER_SMALLEST_TYPE, BASIC_TYPE_S32, nullptr},
        {"-2,147,483,648", untyped(CONSTANT_SIGNED, (u64)-2147483648ll), INFER_SMALLEST_TYPE, BASIC_TYPE_S64, nullptr},
        {"real", untyped(CONSTANT_REAL, 0), INFER_SMALLEST_TYPE, BASIC_TYPE_F32, nullptr},
        {"string", untyped(CONSTANT_STRING, 0), 0, BASIC_TYPE_STRING, nullptr},
        {"aggregate", aggregate, 0, BASIC_TYPE_SLOT_COUNT, pair},
        {"code token", untyped(0, 0), 0, BASIC_TYPE_SLOT_COUNT, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Identifier* expected = c.expected == BASIC_TYPE_SLOT_COUNT ? c.other : basic_type(c.expected);
        // The constant is copied because infer_type_from_constant takes a non-const pointer and
        // the case table is const.
        Constant constant = c.constant;
        EXPECT_EQ(infer_type_from_constant(c.options, &constant), expected);
        // The same constant wrapped in a constant Value must infer to the same type.
        Value value = {};
        value.kind = VALUE_CONSTANT;
        value.constant = c.constant;
        EXPECT_EQ(infer_type_from_value(c.options, &value), expected);
    }

    // A value held through an address is read one level down when asked.
    Identifier* address = type_to_memory_address_of_type(basic_type(BASIC_TYPE_S32), 1);
    Value held = {};
    // VALUE_INDIRECT marks a register that holds an address of the value. The dynamic type is that
    // address type.
    held.kind = VALUE_REGISTER | VALUE_INDIRECT;
    held.dynamic.type = address;
    EXPECT_EQ(infer_type_from_value(0, &held), address);
    // Only INFER_DEREFERENCE makes inference step one level down. get_type_from_value steps down
    // for indirect values without being asked.
    EXPECT_EQ(infer_type_from_value(INFER_DEREFERENCE, &held), basic_type(BASIC_TYPE_S32));
    EXPECT_EQ(get_type_from_value(&held), basic_type(BASIC_TYPE_S32));
    held.kind = VALUE_REGISTER;
    EXPECT_EQ(get_type_from_value(&held), address);
    Value string = {};
    string.kind = VALUE_CONSTANT;
    string.constant = untyped(CONSTANT_STRING, 0);
    EXPECT_EQ(get_type_from_value(&string), basic_type(BASIC_TYPE_STRING));
    string.constant.mask = CONSTANT_UNSIGNED;
    // Unlike inference, which gives u64 for an untyped unsigned constant, get_type_from_value
    // returns null for it. Only the string class maps to a type here.
    EXPECT_EQ(get_type_from_value(&string), nullptr);
}

TEST(Types, MemberAndEnumLookups) {
    ASSERT_TRUE(reset_with_basic_types());
    // The tokens are "x", "count", "missing", "RED" and "BLUE", indexed from 0. "missing" starts
    // eight characters in, which gives the column 8 expected below.
    std::string text = "x count missing RED BLUE";
    Source_File* file = add_test_source(text);
    Scope* global = global_compiler_state.global_scope;
    Identifier* u8_type = basic_type(BASIC_TYPE_U8);
    Identifier* point = add_test_struct(global, "Point", {{"x", u8_type}});
    add_identifier(point->member_scope, (u8*)"x", 1, IDENTIFIER_KIND_CONSTANT, Trace{});  // a variable wins
    Identifier* count = add_identifier(point->member_scope, (u8*)"count", 5, IDENTIFIER_KIND_PARAMETER, Trace{});
    Identifier* colour = add_a_basic_type(STR("Colour"), TYPE_ENUM, 1, 1);
    Identifier* red = add_identifier(colour->member_scope, (u8*)"RED", 3, IDENTIFIER_KIND_CONSTANT, Trace{});

    // The lookup by token "x" returns the struct member rather than the constant added later under
    // the same name.
    EXPECT_EQ(get_struct_member_from_token(point, token_at(file, 0))->flags & IDENTIFIER_STRUCT_MEMBER, IDENTIFIER_STRUCT_MEMBER);
    // Looking up through a one-level address of the struct still reaches its member scope, where
    // the parameter "count" is found.
    EXPECT_EQ(get_struct_member_from_token(type_to_memory_address_of_type(point, 1), token_at(file, 1)), count);
    EXPECT_EQ(get_enum_value_from_token(colour, token_at(file, 3)), red);
    // BLUE was never declared. The no-errors variant returns null and adds no error, as the zero
    // count on the next line confirms.
    EXPECT_EQ(get_enum_value_no_errors(colour, STR("BLUE")), nullptr);
    EXPECT_EQ(compile_errors.count, 0u);

    EXPECT_EQ(get_struct_member_from_token(point, token_at(file, 2)), nullptr);
    EXPECT_EQ(get_struct_member_from_token(u8_type, token_at(file, 0)), nullptr);
    EXPECT_EQ(get_enum_value_from_token(colour, token_at(file, 4)), nullptr);
    // Each failing lookup adds exactly one error, in call order. A lookup on a non-struct names
    // the type rather than the member.
    EXPECT_EQ(compile_error_messages(), (std::vector<std::string>{"'missing' is not a member of struct Point.",
                                                                  "Type 'u8' does not appear to be a struct.",
                                                                  "'BLUE' is not a member of enum Colour."}));
    // The error's column is the token's start counted from zero.
    EXPECT_EQ(get_compile_error(0)->column, 8u);
}

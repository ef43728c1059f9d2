// Values converted to a wanted type: the implicit cast every assignment, argument and
// condition goes through, the explicit cast(value, type), and the checks that decide what
// mixes without a cast. A conversion that needs work becomes a cast instruction into a
// fresh register of the scope; one that does not retypes the value or takes a view of it.
#include <string.h>

#include "compiler/core/compiler_core.h"

static Identifier* get_basic_type(Basic_Type_Slot slot) { return global_compiler_state.basic_types[slot]; }

// These tests look at the type exactly as given, so an address of an enum, struct, integer, real
// or boolean counts as none of them. To test the kind of the leaf, a caller must pass the leaf
// itself. Only is_signed ignores the address depth.
static b8 is_pointer(Identifier* type) { return type->pointer_depth > 0; }
static b8 is_void_pointer(Identifier* type) { return type->pointer_depth && (type->flags & TYPE_VOID); }
static b8 is_enum(Identifier* type) { return !type->pointer_depth && (type->flags & TYPE_ENUM); }
static b8 is_struct(Identifier* type) { return !type->pointer_depth && (type->flags & TYPE_STRUCT); }
static b8 is_integer(Identifier* type) { return !type->pointer_depth && (type->flags & TYPE_INTEGER); }
static b8 is_real(Identifier* type) { return !type->pointer_depth && (type->flags & TYPE_FLOAT); }
static b8 is_number(Identifier* type) { return is_integer(type) || is_real(type); }
static b8 is_boolean(Identifier* type) { return !type->pointer_depth && (type->flags & TYPE_BOOLEAN); }
static b8 is_signed(Identifier* type) { return (type->flags & TYPE_SIGNED) != 0; }

// Callers test for failure by checking that ->kind is 0. Returning out lets every failing path end
// in a single return.
static Value* fail_value(Value* out) {
    out->kind = 0;
    return out;
}

//~ The checks

static b8 refuse(String* message, const char* format, Identifier* first, Identifier* second) {
    *message = string_concat2(format, type_to_string(first), type_to_string(second));
    return false;
}

// Both refusals fill the message and give false, so a check can end with it directly. The % marks
// are filled with the two types in the order they are passed, and mismatch passes the wanted type
// first.
static b8 mismatch(String* message, Identifier* wanted, Identifier* got) {
    return refuse(message, "Type mismatch: wanted '%' but got '%' instead.", wanted, got);
}

// Decides whether a number may flow into another without an explicit cast. For integers, u8 goes
// into u16 but u16 does not go into u8. Across signs, only a strictly wider signed destination is
// accepted: u8 goes into s16, but u32 does not go into s32 and s8 does not go into u64.
b8 check_numbers_mix(Identifier* destination, Identifier* source, String* message) {
    // An address takes part as the integer that holds it.
    Identifier* s64_type = get_basic_type(BASIC_TYPE_S64);
    // Treating an address as s64 means s64 or b8 takes it, and it takes any smaller signed
    // integer, while u64 is refused.
    Identifier* d = is_pointer(destination) ? s64_type : destination;
    Identifier* s = is_pointer(source) ? s64_type : source;
    // A boolean on either side always mixes, so b8 takes s64 and s64 takes b8.
    if (types_perfectly_match(d, s) || is_boolean(d) || is_boolean(s)) return true;
    if (is_integer(d) && is_integer(s)) {
        if (is_signed(d) == is_signed(s)) {
            if (d->size >= s->size) return true;
            return refuse(message, "The destination (type %) is too small to contain the source (type %).", d, s);
        }
        if (is_signed(d) && d->size > s->size) return true;
        return refuse(message, "You cannot implicitly cast from '%' to '%' as information may be lost.", s, d);
    }
    if (is_real(d) && is_real(s)) {
        if (d->size >= s->size) return true;
        return refuse(message, "The destination (type %) is too small to contain the source (type %).", d, s);
    }
    // An integer of any size goes into any real. The reverse is refused by the next test.
    if (is_real(d) && is_integer(s)) return true;
    if (is_integer(d) && is_real(s)) {
        *message = STR("You cannot use a real number as a source with an integer as a destination.");
        return false;
    }
    return mismatch(message, destination, source);
}

// Decides whether got may be used where wanted is expected without a cast, writing the reason to
// message when it may not. Both types are resolved first, so an alias is judged by what it stands
// for.
b8 check_imperfect_types_mix_no_error(Identifier* wanted, Identifier* got, String* message) {
    Identifier* w = get_resolved_type(wanted);
    Identifier* g = get_resolved_type(got);
    u8 dw = w->pointer_depth;
    u8 dg = g->pointer_depth;
    // A void address takes any address with at least as many levels: @void takes @@u8, but @@void
    // does not take @u8.
    if (is_void_pointer(w) && dg >= dw) return true;
    if (dw || dg) {
        // Addresses of equal depth must share one leaf, so @u8 and @s8 are refused.
        if (dw == dg) return types_perfectly_match(w->leaf_type, g->leaf_type) ? true : mismatch(message, w, g);
        if ((!dw && is_boolean(w)) || (!dg && is_boolean(g))) return true;
        // An address mixes with the one integer that holds it whole.
        Identifier* integer = dw ? g : w;
        if (dw && dg) return mismatch(message, w, g);
        // With one side an address and the other not, the plain side must be exactly s64. Two
        // addresses of different depths never mix.
        return types_perfectly_match(integer, get_basic_type(BASIC_TYPE_S64)) ? true : mismatch(message, w, g);
    }
    // A type always stands for itself (two structs of one declaration, String and String).
    if (types_perfectly_match(w, g)) return true;
    // Two different enums never mix, even when their bases are equal.
    if (is_enum(w) && is_enum(g)) return mismatch(message, w, g);
    Identifier* w_base = get_enum_base(w);
    Identifier* g_base = get_enum_base(g);
    // An enum otherwise takes part as its base. For example, an enum of base u8 goes into u16
    // through check_numbers_mix(u16, u8).
    if (is_number(w_base) && is_number(g_base)) return check_numbers_mix(w_base, g_base, message);
    return mismatch(message, w, g);
}

// The same check, but the refusal is printed at trace instead of being handed back.
b8 check_imperfect_types_mix(Identifier* wanted, Identifier* got, Trace trace) {
    String message;
    if (check_imperfect_types_mix_no_error(wanted, got, &message)) return true;
    print_error_on_trace(trace, "%.*s", (int)message.count, (char*)message.data);
    return false;
}

void report_not_a_sub_program(Token* token, Identifier* identifier) {
    print_error_on_token(token, "'%.*s' is not a sub-program.", (int)identifier->name.count, (char*)identifier->name.data);
}

//~ Values

// The type a value has, one level down when its register holds the value's address.
static Identifier* get_source_type(Value* value) { return get_resolved_type(get_type_from_value(value)); }

// The same register seen as another type.
static Value* retype(Value* out, Value* value, Identifier* type) {
    if (out != value) *out = *value;
    // The example assumes a value reached through its address, whose register holds @T. Retyping
    // it to u32 makes the register @u32, so reading through it still fetches the value, now seen
    // as u32. Making that address type can fail, and then the result is the failure value.
    out->dynamic.type = (value->kind & VALUE_INDIRECT) ? type_to_memory_address_of_type(type, 1) : type;
    if (!out->dynamic.type) return fail_value(out);
    return out;
}

// A fresh register of the type, filled from the value by a cast of the kind.
static Value* emit_cast(Value* out, Scope* scope, Identifier* type, Value* value, u8 cast_kind, u8 kind_bits) {
    Value result;
    // The fresh register is traced to the value's source, so errors about the result point at the
    // original expression.
    if (!make_dynamic_value(&result, scope, type, value->source)->kind) return fail_value(out);
    result.kind |= kind_bits;
    // The source is read as its base: an enum widens by its base's sign.
    Value source = *value;
    Identifier* source_type = get_source_type(value);
    // Only the local copy is retyped to the base, which leaves the caller's value unchanged.
    if (source_type && is_enum(source_type) && !retype(&source, value, get_enum_base(source_type))->kind) {
        return fail_value(out);
    }
    if (!instruction_cast(scope, cast_kind, &result, &source)) return fail_value(out);
    *out = result;
    return out;
}

// The value's member: a view of its register, or for a value reached through its address,
// the member's address computed into a temporary.
static Value* take_member(Value* out, Scope* scope, Value* value, Identifier* member) {
    Identifier* type = get_resolved_type(member->type);
    if (!(value->kind & VALUE_INDIRECT)) {
        // A value held in a register gets a view of the member's octets at its offset. No
        // instruction is emitted, and the view shares the struct's register.
        Register_Id view = allocate_within_register(value->dynamic.register_id, member->member_offset, type->size);
        if (!register_id_is_valid(view)) return fail_value(out);
        return make_dynamic_value_from_register(out, view, type, value->source);
    }
    Identifier* address_type = type_to_memory_address_of_type(type, 1);
    Value address, base = *value, offset;
    // Clearing the flag makes the operand the struct's address itself, not the struct read through
    // it.
    base.kind &= (u8)~VALUE_INDIRECT;
    // For a member at offset 8 whose struct address is in register r, the new register holds r +
    // 8, typed as an address of the member's type.
    make_constant_value_from_integer(&offset, member->member_offset, get_basic_type(BASIC_TYPE_S64), value->source);
    if (!address_type || !make_dynamic_value(&address, scope, address_type, value->source)->kind ||
        !instruction_memory_dereference(scope, 1, INSTRUCTION_ADDRESS, &address, &base, &offset)) {
        return fail_value(out);
    }
    // Marked as indirect so that consumers read the member through the computed address, as they
    // would have read the struct.
    address.kind |= VALUE_INDIRECT;
    *out = address;
    return out;
}

static Value* report_on_value(Value* out, Value* value, String message) {
    print_error_on_trace(value->source, "%.*s", (int)message.count, (char*)message.data);
    return fail_value(out);
}

// The implicit cast once the mix check passed: no work, or one cast into a fresh register.
static Value* cast_mixing_value(Value* out, Scope* scope, Identifier* type, Value* value, Identifier* source_type) {
    // A fresh value keeps what the source was, but never its indirection: it holds the value.
    u8 kind_bits = value->kind & 0x73;
    // Both sides are compared through their enum bases, so an enum goes into its base number and a
    // number goes into an enum.
    Identifier* t = get_enum_base(type);
    Identifier* s = get_enum_base(source_type);
    // An enum used as a boolean becomes true for any nonzero value.
    if (is_enum(source_type) && is_boolean(type)) {
        return emit_cast(out, scope, type, value, CAST_INTEGER_TO_BOOLEAN, kind_bits);
    }
    // Integers of one size keep their bits, so the value is returned as it stands, type included.
    // An example is an enum of base u32 used as u32.
    if (is_integer(t) && is_integer(s) && t->size == s->size && !is_boolean(t)) {
        if (out != value) *out = *value;
        return out;
    }
    if (is_integer(t) && is_real(s)) {
        return emit_cast(out, scope, type, value, is_boolean(t) ? CAST_REAL_TO_BOOLEAN : CAST_REAL_TO_INTEGER, kind_bits);
    }
    // The mix check has already refused a wider source, so this widens (u8 into u32) or tests for
    // nonzero (s16 into b8).
    if (is_integer(t)) {
        return emit_cast(out, scope, type, value, is_boolean(t) ? CAST_INTEGER_TO_BOOLEAN : CAST_INTEGER_TO_LARGER, kind_bits);
    }
    if (is_real(t) && is_integer(s)) return emit_cast(out, scope, type, value, CAST_INTEGER_TO_REAL, kind_bits);
    // Reals of equal size fall through unchanged. A larger source never reaches here, because the
    // mix check refused it.
    if (is_real(t) && is_real(s) && s->size < t->size) {
        return emit_cast(out, scope, type, value, CAST_REAL_TO_LARGER, kind_bits);
    }
    // The remaining cases need no instruction: addresses the mix check accepted, and a type that
    // stands for itself.
    if (out != value) *out = *value;
    return out;
}

// Fixed-size arrays of one element type and one count stand for each other. No array type
// is a view, so a fixed-size array never becomes a dynamic one implicitly.
static b8 arrays_mix(Identifier* type, Identifier* source_type) {
    // Both sides must be fixed-size arrays by value, with element types that match perfectly.
    if (is_pointer(type) || is_pointer(source_type) || !(type->flags & TYPE_FIXED_SIZE_ARRAY) ||
        !(source_type->flags & TYPE_FIXED_SIZE_ARRAY) || !types_perfectly_match(type->element_type, source_type->element_type)) {
        return false;
    }
    Identifier* a = get_struct_member_from_string(type, STR("MAX_COUNT"));
    Identifier* b = get_struct_member_from_string(source_type, STR("MAX_COUNT"));
    // The counts are compared as raw constant data, so [4] u8 mixes with [4] u8 but not with [5]
    // u8.
    return a && b && a->constant_value.constant.data == b->constant_value.constant.data;
}

// The implicit cast. Tests run in this order: constants, values without a type, a perfect match,
// struct refusals, the address conversions, the general mix check, arrays, and finally the
// as_member route. The first test that applies decides the result.
Value* cast_value_to_type(Value* out, Scope* scope, Identifier* type, Value* value) {
    type = get_resolved_type(type);
    // Constants are converted at compile time by cast_constant_to_type, with no instruction. The
    // value's kind bits are carried over only on success.
    if (value->kind & VALUE_CONSTANT) {
        u8 kind_bits = value->kind & 0x77;
        cast_constant_to_type(out, type, value);
        if (out->kind) out->kind |= kind_bits;
        return out;
    }
    Identifier* source_type = get_source_type(value);
    if (!source_type) {
        print_error_on_trace(value->source, "This value has no type.");
        return fail_value(out);
    }
    if (types_perfectly_match(source_type, type)) {
        if (out != value) *out = *value;
        return out;
    }
    Identifier* as_member = is_struct(source_type) ? source_type->as_member : 0;
    // A struct that is not an array is accepted only through its as_member. Even then it is
    // refused when the target is an address and the member is not one.
    if (is_struct(source_type) && !(source_type->flags & TYPE_ARRAY) &&
        (!as_member || (is_pointer(type) && !is_pointer(get_resolved_type(as_member->type))))) {
        print_error_on_trace(value->source, "Type '%s' is incompatible with type '%s'.", type_to_c_string(source_type),
                             type_to_c_string(type));
        return fail_value(out);
    }
    u32 address_size = global_compiler_state.address_size;
    // With 8-octet addresses, @u8 is retyped to u64 or s64 at no cost. A narrower integer target
    // goes on to the mix check.
    if (!is_pointer(type) && is_pointer(source_type) && is_integer(type) && !is_boolean(type) && type->size == address_size) {
        return retype(out, value, type);
    }
    // Conversions between a void address and a typed address are retyped in both directions, for
    // example @void to @u8 and @u8 to @void, without looking at the leaf.
    if (is_pointer(type) && is_pointer(source_type) && (is_void_pointer(type) != is_void_pointer(source_type))) {
        return retype(out, value, type);
    }
    // An integer no wider than an address becomes an address. A narrower one is first cast to s64
    // through this same function. The flag records that the address came from an integer.
    if (is_pointer(type) && is_integer(source_type) && source_type->size <= address_size) {
        Value widened = *value;
        if (source_type->size < address_size &&
            !cast_value_to_type(&widened, scope, get_basic_type(BASIC_TYPE_S64), value)->kind) {
            return fail_value(out);
        }
        // When retyping fails, out already holds the failure value.
        if (!retype(out, &widened, type)->kind) return out;
        out->kind |= VALUE_INTEGER_AS_POINTER;
        return out;
    }
    // An address or a sub-program tested as a boolean becomes true when it is nonzero.
    if (is_boolean(type) && (is_pointer(source_type) || (source_type->flags & TYPE_SUB_PROGRAM))) {
        return emit_cast(out, scope, type, value, CAST_INTEGER_TO_BOOLEAN, value->kind & 0x73);
    }
    String message;
    if (check_imperfect_types_mix_no_error(type, source_type, &message)) {
        return cast_mixing_value(out, scope, type, value, source_type);
    }
    if ((type->flags & TYPE_ARRAY) && (source_type->flags & TYPE_ARRAY) && arrays_mix(type, source_type)) {
        if (out != value) *out = *value;
        return out;
    }
    // A struct with an as_member stands for that member. The member is taken directly on a perfect
    // match, or it is taken and then cast when its type mixes with the target.
    if (as_member) {
        Identifier* member_type = get_resolved_type(as_member->type);
        Value member;
        if (types_perfectly_match(type, member_type)) return take_member(out, scope, value, as_member);
        String member_message;
        if (!check_imperfect_types_mix_no_error(type, member_type, &member_message)) {
            return report_on_value(out, value, member_message);
        }
        if (!take_member(&member, scope, value, as_member)->kind) return fail_value(out);
        return cast_mixing_value(out, scope, type, &member, member_type);
    }
    // The error reported is the one from checking the whole source type, not the one from checking
    // its member.
    return report_on_value(out, value, message);
}

//~ The explicit cast

// What the truncating conversion of the given width gives: the lowest integer of that width
// when the value is no integer of it (a NaN too).
static u64 truncate_real(f64 real, u32 bits) {
    // The limits are 2^63 and 2^31. The truncated value must lie in [-limit, limit).
    f64 limit = bits == 64 ? 9223372036854775808.0 : 2147483648.0;
    f64 whole = __builtin_trunc(real);
    // A NaN fails both comparisons, so it gives the lowest integer, as an out-of-range value does.
    if (!(whole >= -limit && whole < limit)) return bits == 64 ? 0x8000000000000000ull : 0x80000000ull;
    return (u64)(s64)whole;
}

// The integer the code's conversion gives, before it is cut to the type: a 64-bit conversion
// for 8 octets and for u32, from 2^63 on for u64 one of the value less 2^63 with the top bit
// set again; a 32-bit conversion for the rest.
static u64 real_to_integer_as_the_code(f64 real, Identifier* t) {
    b8 is_unsigned = !(t->flags & TYPE_SIGNED);
    // For u64, values from 2^63 up are shifted down into s64 range and the top bit is restored.
    // For example, 2^63 + 2048 becomes 2048, which gives 0x8000000000000800.
    if (t->size == 8 && is_unsigned && real >= 9223372036854775808.0) {
        return truncate_real(real - 9223372036854775808.0, 64) ^ 0x8000000000000000ull;
    }
    // Only s8, s16, s32, u8 and u16 use the 32-bit conversion. For example, 3e9 cast to s32 is out
    // of range and gives 0x80000000, which the caller cuts to -2147483648. Cast to u32, the 64-bit
    // conversion gives 3000000000.
    return truncate_real(real, t->size == 8 || (t->size == 4 && is_unsigned) ? 64 : 32);
}

// What cast(constant, type) gives where it allows more than the implicit cast.
static Value* cast_constant_explicitly(Value* out, Identifier* type, Value* value) {
    Identifier* t = get_enum_base(type);
    if (out != value) *out = *value;
    Constant* constant = &out->constant;
    u64 mask = constant->mask;
    // An integer constant becomes a typed signed constant of address size. Reals and non-numbers
    // are refused.
    if (is_pointer(t)) {
        if (mask & CONSTANT_REAL) {
            print_error_on_trace(out->source, "Only integers can be used as memory addresses. It looks like you are trying to "
                                              "use a real number instead.");
            return fail_value(out);
        }
        if (!(mask & CONSTANT_INTEGER)) {
            print_error_on_trace(out->source, "This constant cannot be used as a memory address.");
            return fail_value(out);
        }
        constant->mask = CONSTANT_TYPED_SIGNED;
        constant->type = t;
        constant->size = global_compiler_state.address_size;
        return out;
    }
    // Real constants are converted the way the generated code would convert them. Booleans
    // collapse to 0 or 1, so 7 cast to b8 gives 1.
    if (is_integer(t) && (mask & CONSTANT_NUMBER)) {
        if (mask & CONSTANT_REAL) {
            f64 real;
            memcpy(&real, &constant->data, sizeof(real));
            constant->data = is_boolean(t) ? real != 0.0 : real_to_integer_as_the_code(real, t);
        } else if (is_boolean(t)) {
            constant->data = constant->data != 0;
        }
        // The value the machine's cast gives: cut to the type's size, widened back by its sign.
        if (t->size < 8) {
            // An example with one octet: 200 cast to s8 is shifted left by 56 and arithmetically
            // back, giving -56. 300 cast to u8 keeps its low octet, 44.
            u32 unused = 64 - 8 * t->size;
            constant->data = (t->flags & TYPE_SIGNED) ? (u64)((s64)(constant->data << unused) >> unused)
                                                      : (constant->data << unused) >> unused;
        }
        constant->mask = CONSTANT_TYPED | ((t->flags & TYPE_SIGNED) ? CONSTANT_SIGNED : CONSTANT_UNSIGNED);
        constant->type = t;
        constant->size = t->size;
        return out;
    }
    // An integer is converted by its own signedness to a real of the target's size. A real
    // constant is rounded to that size.
    if (is_real(t) && (mask & (CONSTANT_INTEGER | CONSTANT_REAL))) {
        // A narrower real too, as the code's conversion narrows a variable.
        f64 real;
        if (mask & CONSTANT_REAL) {
            memcpy(&real, &constant->data, sizeof(real));
            real = real_of_size(real, t->size);
        } else {
            real = integer_as_real(constant->data, (mask & CONSTANT_UNSIGNED) != 0, t->size);
        }
        memcpy(&constant->data, &real, sizeof(real));
        constant->mask = CONSTANT_TYPED_REAL;
        constant->type = t;
        constant->size = t->size;
        return out;
    }
    // Everything else, such as strings or structs, follows the implicit rules against the enum
    // base.
    return cast_constant_to_type(out, t, out);
}

// The explicit cast. It allows more than the implicit one, and the choice of conversion depends on
// the enum bases of both sides.
Value* explicit_cast_value(Value* out, Scope* scope, Identifier* type, Value* value) {
    type = get_resolved_type(type);
    if (value->kind & VALUE_CONSTANT) return cast_constant_explicitly(out, type, value);
    Identifier* source_type = get_source_type(value);
    if (!source_type) {
        print_error_on_trace(value->source, "This value has no type.");
        return fail_value(out);
    }
    Identifier* t = get_enum_base(type);
    Identifier* s = get_enum_base(source_type);
    // Any two addresses are retyped into each other whatever their leaves, and so is a value whose
    // base matches the target's base.
    if (types_perfectly_match(s, t) || (is_pointer(s) && is_pointer(t))) return retype(out, value, t);

    Value member;
    Identifier* as_member = is_struct(s) ? s->as_member : 0;
    if (as_member) {
        Identifier* member_type = get_resolved_type(as_member->type);
        // The member is used only when it can serve the target: an integer when the target is an
        // address, any number otherwise.
        b8 usable = is_pointer(t) ? is_integer(member_type) : is_number(member_type);
        if (usable) {
            if (!take_member(&member, scope, value, as_member)->kind) return fail_value(out);
            value = &member;
            s = get_enum_base(member_type);
            if (types_perfectly_match(s, t)) return retype(out, value, t);
        }
    }
    u32 address_size = global_compiler_state.address_size;
    if (is_pointer(t)) {
        if (!is_integer(s)) {
            print_error_on_trace(value->source, "It seems you are trying to cast a value of type '%s' to type '%s'. Only "
                                                "integer values can be cast to a memory address.",
                                 type_to_c_string(s), type_to_c_string(type));
            return fail_value(out);
        }
        // An integer at least as wide as an address is retyped. A narrower one, such as u8 cast to
        // @void, is widened into a fresh register.
        if (s->size >= address_size) return retype(out, value, t);
        return emit_cast(out, scope, t, value, CAST_INTEGER_TO_LARGER, 0);
    }
    if (is_pointer(s)) {
        if (is_integer(t)) {
            if (t->size >= address_size) return retype(out, value, t);
            // An address cast to a narrower integer keeps the low octets. Cast to b8, it becomes
            // true when nonzero.
            return emit_cast(out, scope, t, value, is_boolean(t) ? CAST_INTEGER_TO_BOOLEAN : CAST_INTEGER_TO_SMALLER, 0);
        }
        if (is_real(t)) return emit_cast(out, scope, t, value, CAST_INTEGER_TO_REAL, 0);
    } else if (is_integer(s) && is_integer(t)) {
        u8 boolean_bit = is_boolean(s) || is_boolean(t) ? VALUE_BOOLEAN : 0;
        // Integers of equal size keep their bits, so s32 to u32 is a pure retype. A b8 source
        // keeps its boolean flag.
        if (s->size == t->size && !is_boolean(t)) {
            if (!retype(out, value, t)->kind) return out;
            out->kind |= is_boolean(s) ? VALUE_BOOLEAN : 0;
            return out;
        }
        // Casting to b8 from an integer of equal or greater size tests for nonzero. For example,
        // u64 256 gives true instead of its low octet 0. Otherwise the integer widens or narrows.
        u8 cast_kind = s->size == t->size || (s->size > t->size && is_boolean(t)) ? CAST_INTEGER_TO_BOOLEAN
                     : s->size < t->size                                           ? CAST_INTEGER_TO_LARGER
                                                                                   : CAST_INTEGER_TO_SMALLER;
        return emit_cast(out, scope, t, value, cast_kind, boolean_bit);
    } else if (is_real(s) && is_real(t)) {
        // Reals narrow or widen to the target's size.
        return emit_cast(out, scope, t, value, t->size < s->size ? CAST_REAL_TO_SMALLER : CAST_REAL_TO_LARGER, 0);
    } else if (is_integer(t) && is_real(s)) {
        return emit_cast(out, scope, t, value, is_boolean(t) ? CAST_REAL_TO_BOOLEAN : CAST_REAL_TO_INTEGER, 0);
    } else if (is_real(t) && is_integer(s)) {
        return emit_cast(out, scope, t, value, CAST_INTEGER_TO_REAL, 0);
    } else if (is_struct(t) && as_member && types_perfectly_match(get_resolved_type(as_member->type), t)) {
        return take_member(out, scope, value, as_member);
    }
    // Any other pair is refused. The message names the source's enum base and the target as
    // written.
    print_error_on_trace(value->source, "You cannot cast a value of type '%s' to type '%s'.", type_to_c_string(s),
                         type_to_c_string(type));
    return fail_value(out);
}

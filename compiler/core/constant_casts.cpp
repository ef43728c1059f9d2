// Constants converted while compiling: given a type, fitted to its size, moved between the
// integer and real representations, read through a struct's #as member. No instruction is
// made; a refusal is reported at the constant and leaves kind byte and mask 0.
#include <string.h>

#include "compiler/core/compiler_core.h"

static Identifier* get_basic_type(Basic_Type_Slot slot) { return global_compiler_state.basic_types[slot]; }

// Reinterprets the data word's bits as an f64 through memcpy; the result has meaning only when the
// mask carries CONSTANT_REAL.
static f64 constant_real(Constant* constant) {
    f64 real;
    memcpy(&real, &constant->data, sizeof(real));
    return real;
}

// Inverse of constant_real: the f64's bit pattern, ready to store in a constant's data word.
static u64 real_bits(f64 real) {
    u64 bits;
    memcpy(&bits, &real, sizeof(bits));
    return bits;
}

// Callers print the report first; a kind of 0 is what marks the value as failed, and returning out
// lets each refusal end with one return.
static Value* fail_constant(Value* out) {
    out->constant.mask = 0;
    out->kind = 0;
    return out;
}

f64 real_of_size(f64 real, u32 size) { return size == 4 ? (f64)(f32)real : real; }

// The word is read as unsigned or as two's complement: all ones gives about 1.8446744e19 unsigned
// and -1 signed. For size 4 it converts straight to f32, so it is rounded once rather than first
// to f64 and then again.
f64 integer_as_real(u64 integer, b8 is_unsigned, u32 size) {
    if (size == 4) return is_unsigned ? (f64)(f32)integer : (f64)(f32)(s64)integer;
    return is_unsigned ? (f64)integer : (f64)(s64)integer;
}

// The size comes from the type as given, while the float check looks at the resolved type. Only a
// real constant bound to a non-pointer float type is re-rounded, so an f32 type narrows its value;
// integer data is left as it is.
void give_constant_its_type(Constant* constant, Identifier* type) {
    constant->mask |= CONSTANT_TYPED;
    constant->type = type;
    constant->size = type->size;
    Identifier* base = get_resolved_type(type);
    if ((constant->mask & CONSTANT_REAL) && base && !base->pointer_depth && (base->flags & TYPE_FLOAT)) {
        constant->data = real_bits(real_of_size(constant_real(constant), base->size));
    }
}

static b8 is_pointer(Identifier* type) { return type->pointer_depth > 0; }
static b8 is_void_pointer(Identifier* type) { return type->pointer_depth && (type->flags & TYPE_VOID); }

//~ Members of struct constants

static u64 load_sized(u8* octets, u32 size, b8 sign_extend) {
    // Sizes 1, 2 and 4 are widened by sign or by zero; every other size reads 8 octets. Octet 0xFF
    // gives all ones with sign_extend and 255 without.
    switch (size) {
        case 1: return sign_extend ? (u64)(s64)(s8)octets[0] : octets[0];
        case 2: {
            u16 half;
            memcpy(&half, octets, 2);
            return sign_extend ? (u64)(s64)(s16)half : half;
        }
        case 4: return sign_extend ? (u64)(s64)(s32)load_u32(octets) : load_u32(octets);
    }
    return load_u64(octets);
}

// Fails only when the constant's register has no staged octets or the member's type does not
// resolve; on success out holds the member as a constant value.
b8 read_struct_member_constant(Value* out, Value* constant, Identifier* member) {
    Register_Id id = constant->constant.register_id;
    u8* octets = get_register_constant_data(id);
    Identifier* type = get_resolved_type(member->type);
    if (!octets || !type) return false;
    octets += member->member_offset;
    Trace trace = constant->source;
    // A struct member is not copied: it becomes a view of its octets inside the same register. A
    // string struct also takes its text pointer from octet 0 and its length from octet 8.
    if (!type->pointer_depth && (type->flags & TYPE_STRUCT)) {
        Register_Id view = allocate_within_register(id, member->member_offset, type->size);
        if (!register_id_is_valid(view)) return false;
        make_constant_value_from_register(out, view, type, trace);
        if (type->flags & TYPE_STRING) {
            out->constant.mask |= CONSTANT_STRING;
            out->constant.data = load_u64(octets);
            out->constant.length = load_u64(octets + 8);
        }
        return true;
    }
    // An f32 member widens to f64 exactly, so no rounding happens here.
    if (!type->pointer_depth && (type->flags & TYPE_FLOAT)) {
        f64 real;
        if (type->size == 4) {
            f32 narrow;
            memcpy(&narrow, octets, 4);
            real = narrow;
        } else {
            memcpy(&real, octets, 8);
        }
        make_constant_value_from_float(out, real, type, trace);
        return true;
    }
    // Whatever is left is read as an integer of the enum base's size and signedness. A pointer is
    // always read as 8 signed octets.
    Identifier* base = get_enum_base(type);
    b8 is_signed = type->pointer_depth || (base->flags & TYPE_SIGNED);
    u32 size = type->pointer_depth ? 8 : base->size;
    make_constant_value_from_integer(out, load_sized(octets, size, is_signed), type, trace);
    return true;
}

//~ The main rules

// The fit is a test of sizes: an integer fits when its octet size is not larger.
static Value* report_too_big(Value* out, Identifier* base) {
    print_error_on_trace(out->source, "Constant 0x%llx is too big to fit in type %s.", (unsigned long long)out->constant.data,
                         type_to_c_string(base));
    return fail_constant(out);
}

// A constant of a one-octet string gives its octet; a longer one its octets in order.
static u64 pack_string(u8* text, u64 length, b8 sign_extend) {
    // With length 1 the octet is widened. A longer string puts its first octet lowest: "ab" packs
    // to 0x6261. The caller keeps the length no larger than the integer's size.
    if (length == 1) return sign_extend ? (u64)(s64)(s8)text[0] : text[0];
    u64 packed = 0;
    for (u64 i = 0; i < length; i++) packed |= (u64)text[i] << (8 * i);
    return packed;
}

// The checks run in this order: pointer targets, targets that are not numbers, constants that are
// not numbers, unsigned and boolean targets, floats, and then signed integers, which take
// everything left.
static Value* apply_main_rules(Value* out, Identifier* type) {
    Constant* constant = &out->constant;
    u64 mask = constant->mask;
    Trace trace = out->source;
    // Only integer constants may become pointers. The data and size stay as they are; the value's
    // kind marks it as an integer used as an address.
    if (is_pointer(type)) {
        if (!(mask & CONSTANT_INTEGER)) {
            print_error_on_trace(trace, "This constant cannot be used with type '%s'.", type_to_c_string(type));
            return fail_constant(out);
        }
        constant->mask = mask | CONSTANT_TYPED;
        constant->type = type;
        out->kind |= VALUE_INTEGER_AS_POINTER;
        return out;
    }
    Identifier* base = get_enum_base(type);
    // A target that is not a number accepts only a string constant for a string type, a type-info
    // constant whose further type is that type, or a constant already typed as a type for the type
    // type.
    if (!(base->flags & TYPE_NUMBER)) {
        if ((base->flags & TYPE_STRING) && (mask & CONSTANT_STRING)) {
            constant->mask = mask | CONSTANT_TYPED;
            constant->type = base;
            constant->size = base->size;
            return out;
        }
        Identifier* type_type = get_basic_type(BASIC_TYPE_TYPE);
        if (((mask & CONSTANT_TYPE_INFO) && constant->further_type == base) ||
            ((mask & CONSTANT_TYPED) && base == type_type && types_perfectly_match(constant->type, type_type))) {
            return out;
        }
        print_error_on_trace(trace, "This constant is incompatible with type %s.", type_to_c_string(base));
        return fail_constant(out);
    }
    if (!(mask & CONSTANT_NUMBER)) {
        if (!(mask & CONSTANT_STRING) || !(base->flags & TYPE_INTEGER)) {
            print_error_on_trace(trace, "This constant is incompatible with type %s.", type_to_c_string(base));
            return fail_constant(out);
        }
        // A 3-octet "abc" given to a u16 (2 octets) is refused here.
        if (constant->length > base->size) {
            print_error_on_trace(trace, "You cannot assign a %u-byte string to a %u-byte %s.", (u32)constant->length,
                                 base->size, type_to_c_string(base));
            return fail_constant(out);
        }
        // An octet of 128 or more stays positive in a wider unsigned integer.
        b8 is_unsigned = base->flags & TYPE_UNSIGNED;
        constant->data = pack_string((u8*)constant->data, constant->length, !is_unsigned);
        // The whole mask is replaced, so the result has no string bit and no typed bit. Both
        // registers are cleared because the data now holds the packed octets and no longer points
        // to text.
        constant->mask = is_unsigned ? CONSTANT_UNSIGNED : CONSTANT_SIGNED;
        constant->size = base->size;
        constant->length = 0;
        constant->register_id = INVALID_REGISTER_ID;
        constant->text_register = INVALID_REGISTER_ID;
        return out;
    }
    if (base->flags & TYPE_UNSIGNED) {
        if (base->flags & TYPE_BOOLEAN) {
            // Any nonzero number becomes 1: 0.5 gives 1 and -0.0 gives 0. The result is always one
            // octet.
            b8 set = (mask & CONSTANT_REAL) ? constant_real(constant) != 0.0 : constant->data != 0;
            constant->data = set;
            constant->mask = CONSTANT_TYPED_UNSIGNED;
            constant->type = type;
            constant->size = 1;
            return out;
        }
        if (mask & CONSTANT_REAL) {
            print_error_on_trace(trace, "You cannot assign a real number to an integer.");
            return fail_constant(out);
        }
        // A negative literal carries CONSTANT_SIGNED, so -1 is refused for a u32 here.
        if (!(mask & CONSTANT_UNSIGNED)) {
            print_error_on_trace(trace, "You cannot use a signed integer with an unsigned one.");
            return fail_constant(out);
        }
        // Only octet sizes are compared: an 8-octet constant is refused by a u32 even when its
        // value is small.
        if (constant->size > base->size) return report_too_big(out, base);
        constant->mask = mask | CONSTANT_TYPED;
        constant->type = type;
        constant->size = base->size;
        return out;
    }
    if (base->flags & TYPE_FLOAT) {
        // An f32 holds what an f32 can: rounded once, as the conversion in the code rounds.
        if (!(mask & CONSTANT_REAL)) {
            // An integer constant is converted using its own unsigned bit, and its mask is
            // replaced by the typed-real mask.
            constant->data = real_bits(integer_as_real(constant->data, (mask & CONSTANT_UNSIGNED) != 0, base->size));
            constant->mask = CONSTANT_TYPED_REAL;
        } else {
            constant->data = real_bits(real_of_size(constant_real(constant), base->size));
            constant->mask = mask | CONSTANT_TYPED;
        }
        constant->type = type;
        constant->size = base->size;
        return out;
    }
    if (mask & CONSTANT_REAL) {
        print_error_on_trace(trace, "You cannot assign a real number to an integer.");
        return fail_constant(out);
    }
    // Unsigned constants pass here too. The mask below is set to typed-signed whatever the
    // constant's sign was.
    if (constant->size > base->size) return report_too_big(out, base);
    // What the type holds, as a store of it gives: 2147483648 as an s32 is -2147483648.
    if (base->size < 8) {
        // Shifting the unused high bits out and back by an arithmetic shift sign-extends from the
        // type's top bit: with size 4 the shift is 32, and 0x80000000 becomes 0xFFFFFFFF80000000.
        u32 unused = 64 - 8 * base->size;
        constant->data = (u64)((s64)(constant->data << unused) >> unused);
    }
    constant->mask = CONSTANT_TYPED_SIGNED;
    constant->type = type;
    constant->size = base->size;
    return out;
}

//~ Typed constants

static Value* cast_typed_constant(Value* out, Identifier* type) {
    // own is the constant's current type, resolved so it can be compared with the resolved target.
    Identifier* own = get_resolved_type(out->constant.type);
    if (types_perfectly_match(own, type)) return out;
    String message;
    // When the types can mix, a struct constant is returned unchanged; any other constant goes
    // through the main rules. When they cannot, message holds the report printed at the end.
    if (check_imperfect_types_mix_no_error(type, own, &message)) {
        if (!own->pointer_depth && (own->flags & TYPE_STRUCT)) return out;
        return apply_main_rules(out, type);
    }
    if (is_pointer(own)) {
        // Pointers are only retyped. A void pointer converts to or from a pointer at least as
        // deep: *void to **u8 is allowed. Any pointer may also become a sub-program type.
        b8 retype = is_pointer(type) ? (is_void_pointer(type) && type->pointer_depth <= own->pointer_depth) ||
                                           (is_void_pointer(own) && own->pointer_depth <= type->pointer_depth)
                                     : (type->flags & TYPE_SUB_PROGRAM) != 0;
        if (retype) {
            out->constant.type = type;
            return out;
        }
    } else if ((own->flags & TYPE_STRUCT) && own->as_member) {
        Identifier* member = own->as_member;
        Identifier* member_type = get_resolved_type(member->type);
        String ignored;
        if (types_perfectly_match(member_type, type) || check_imperfect_types_mix_no_error(type, member_type, &ignored)) {
            Value read;
            if (read_struct_member_constant(&read, out, member)) {
                // read replaces out as a whole, so from_parameter is carried over first. Struct
                // members, and members that already match exactly, keep the member's type.
                read.from_parameter = out->from_parameter;
                *out = read;
                if (!member_type->pointer_depth && (member_type->flags & TYPE_STRUCT)) return out;
                return types_perfectly_match(member_type, type) ? out : apply_main_rules(out, type);
            }
        }
    }
    // The message comes from the failed mix check above; the #as check writes its own text into a
    // separate string.
    print_error_on_trace(out->source, "%.*s", (int)message.count, (char*)message.data);
    return fail_constant(out);
}

Value* cast_constant_to_type(Value* out, Identifier* type, Value* constant) {
    // out may be the same Value as constant; the copy happens only when they differ, and every
    // rule after it works on out.
    if (out != constant) *out = *constant;
    type = get_resolved_type(type);
    // A typed constant first compares its own type with the target. An untyped literal goes
    // straight to the main rules.
    if (out->constant.mask & CONSTANT_TYPED) return cast_typed_constant(out, type);
    return apply_main_rules(out, type);
}

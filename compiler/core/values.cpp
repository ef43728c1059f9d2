// Values and constants. Literal numbers are checked as they convert (the tokeniser takes
// any word that starts with a digit), reals convert the same in any locale, and string
// texts are shared through an index of their octets, so each literal costs the same
// however many came before it.
#include <charconv>
#include <string.h>

#include "compiler/core/compiler_core.h"
#include "foundation/meow_hash.h"

// Builds the Value records the compiler passes around: dynamic values that name a register, typed
// and untyped constants, and constants staged in constant data. Integer and real literals are
// parsed with range checks, and string literals are unescaped. Their octets are stored once in
// constant data and found again through a linearly probed hash index keyed on their hash. Float
// constants needed in memory get a data register, except plus and minus one, which reuse preset
// registers. Struct defaults are written member by member into a constant-data register. Each
// constructor fills a caller-supplied Value and returns it, and sets kind to zero on failure, so
// callers test kind.
static Identifier* get_basic_type(Basic_Type_Slot slot) { return global_compiler_state.basic_types[slot]; }

// A zeroed value of the kind at the trace, with no register named.
static Value* start_value(Value* out, u8 kind, Trace trace) {
    // Zeroing first means every field a caller does not set, including the union payload, reads as
    // zero.
    memset(out, 0, sizeof(*out));
    out->kind = kind;
    out->source = trace;
    return out;
}

static Value* start_constant(Value* out, u64 mask, Trace trace) {
    start_value(out, VALUE_CONSTANT, trace);
    out->constant.mask = mask;
    // Both registers start invalid; place_string, make_constant_value_from_register and the other
    // constructors fill them only when the constant is staged in data.
    out->constant.register_id = INVALID_REGISTER_ID;
    out->constant.text_register = INVALID_REGISTER_ID;
    return out;
}

static Value* fail_value(Value* out) {
    // Only kind is cleared, so type and register fields already written stay as they were; callers
    // must test kind, not the register id.
    out->kind = 0;
    return out;
}

//~ Dynamic values

Value* make_dynamic_value(Value* out, Scope* scope, Identifier* type, Trace trace) {
    // A b8 type gets the boolean kind and any other type a plain register kind; the register takes
    // the type's size and alignment.
    start_value(out, type == get_basic_type(BASIC_TYPE_B8) ? VALUE_FRESH_BOOLEAN : VALUE_FRESH_REGISTER, trace);
    out->dynamic.type = type;
    out->dynamic.register_id = allocate_a_register(scope, type->size, type, type->alignment);
    // If allocation fails the value keeps its type and invalid register but its kind becomes zero.
    return register_id_is_valid(out->dynamic.register_id) ? out : fail_value(out);
}

Value* make_dynamic_value_from_register(Value* out, Register_Id id, Identifier* type, Trace trace) {
    // Nothing is allocated here; the register belongs to whoever supplied the id.
    start_value(out, VALUE_REGISTER, trace);
    out->dynamic.type = type;
    out->dynamic.register_id = id;
    return out;
}

Value* make_value_from_identifier(Value* out, Identifier* identifier, Trace trace) {
    // An identifier that is neither constant nor inline is a variable, read straight from its
    // register; otherwise its stored constant_value is copied whole and only the trace is
    // replaced.
    if (!(identifier->flags & (IDENTIFIER_CONSTANT | IDENTIFIER_INLINE))) {
        return make_dynamic_value_from_register(out, identifier->register_id, identifier->type, trace);
    }
    *out = identifier->constant_value;
    out->source = trace;
    // An inline parameter bound to a constant is named by what is read from it, so that a
    // body that changes an alias of it changes it too, and what is computed from it works as
    // a variable does where it meets one.
    b8 parameter = !(identifier->flags & IDENTIFIER_CONSTANT);
    b8 bound_to_constant = parameter && (out->kind & VALUE_CONSTANT);
    // So is the register that holds such a constant for a body that changes it, and a
    // parameter that names that register: a body it is handed to changes it the same way.
    b8 holds_constant = parameter && (out->kind & VALUE_REGISTER) &&
                        ((identifier->flags & PARAMETER_CONSTANT_CHANGED) || out->inline_parameter);
    // When neither case holds the link copied from constant_value is cleared, so only an inline
    // parameter of the kinds above is ever named.
    out->inline_parameter = bound_to_constant || holds_constant ? identifier : 0;
    // from_parameter survives only on a constant kind; any other kind drops it.
    if (!(out->kind & VALUE_CONSTANT)) out->from_parameter = 0;
    return out;
}

Value* make_value_from_constant(Value* out, Constant constant, Trace trace) {
    start_value(out, VALUE_CONSTANT, trace);
    out->constant = constant;
    return out;
}

Value* make_dynamic_value_out_of_non_scalar_constant(Value* out, Value* constant) {
    // Only the register and type are used, so the constant must already be staged in a
    // constant-data register; its data word is ignored.
    Constant c = constant->constant;
    return make_dynamic_value_from_register(out, c.register_id, c.type, constant->source);
}

//~ Typed constants

Value* make_constant_value_from_register(Value* out, Register_Id id, Identifier* type, Trace trace) {
    start_constant(out, CONSTANT_TYPED, trace);
    out->constant.register_id = id;
    out->constant.type = type;
    // A null type gives size zero rather than a dereference.
    out->constant.size = type ? type->size : 0;
    return out;
}

// What else a constant's data word holds: a number, a text, a code token, octets.
#define CONSTANT_OTHER_THAN_A_NAME (CONSTANT_NUMBER | CONSTANT_STRING | CONSTANT_TYPE_INFO | CONSTANT_ARRAY_LITERAL | CONSTANT_CODE)

Sub_Program* get_sub_program_named_by(Constant* constant) {
    Identifier* type = constant->type;
    // The data word is read as a Sub_Program pointer only for a typed constant with none of the
    // other payload bits, a non-pointer sub-program type and a nonzero word; the object pointed at
    // must carry the sub-program flag too, otherwise null.
    if (!(constant->mask & CONSTANT_TYPED) || (constant->mask & CONSTANT_OTHER_THAN_A_NAME) || !type ||
        type->pointer_depth || !(type->flags & TYPE_SUB_PROGRAM) || !constant->data) {
        return 0;
    }
    Sub_Program* named = (Sub_Program*)constant->data;
    return (named->flags & TYPE_SUB_PROGRAM) ? named : 0;
}

static b8 is_signed_or_address(Identifier* type) {
    // Pointers count as signed. An enum is judged by its element type, so an enum over s32 gives
    // the signed mask and one over u8 the unsigned mask.
    if (type->pointer_depth) return true;
    Identifier* base = (type->flags & TYPE_ENUM) && type->element_type ? type->element_type : type;
    return base->pointer_depth || (base->flags & TYPE_SIGNED);
}

Value* make_constant_value_from_integer(Value* out, u64 value, Identifier* type, Trace trace) {
    start_constant(out, is_signed_or_address(type) ? CONSTANT_TYPED_SIGNED : CONSTANT_TYPED_UNSIGNED, trace);
    out->constant.type = type;
    out->constant.size = type->size;
    out->constant.data = value;
    return out;
}

static u64 real_bits(f64 value) {
    u64 bits;
    // Copying the bytes reinterprets the f64 without breaking aliasing rules; constant_real does
    // the reverse for a stored data word.
    memcpy(&bits, &value, 8);
    return bits;
}

static f64 constant_real(Constant* constant) {
    f64 value;
    memcpy(&value, &constant->data, 8);
    return value;
}

Value* make_constant_value_from_float(Value* out, f64 value, Identifier* type, Trace trace) {
    start_constant(out, CONSTANT_TYPED_REAL, trace);
    out->constant.type = type;
    out->constant.size = type->size;
    // The full f64 bits are stored even when the type is four bytes wide; narrowing happens
    // wherever the data is copied out.
    out->constant.data = real_bits(value);
    return out;
}

Value* make_constant_value_from_type_info(Value* out, Register_Id id, Trace trace) {
    Identifier* type = get_basic_type(BASIC_TYPE_TYPE_INFO);
    start_constant(out, CONSTANT_TYPED_TYPE_INFO, trace);
    out->constant.type = type;
    // If no type-info type is set the size is zero; the described data live in the given register.
    out->constant.size = type ? type->size : 0;
    out->constant.register_id = id;
    return out;
}

Value* make_constant_value_from_code_literal(Value* out, Token* opening_brace) {
    Identifier* code = get_basic_type(BASIC_TYPE_CODE);
    start_constant(out, CONSTANT_TYPED_CODE, make_trace_from_token(opening_brace));
    out->constant.type = code;
    // The data word keeps the opening brace token itself, so the code body can be found again from
    // the constant.
    out->constant.data = (u64)opening_brace;
    out->constant.size = code ? code->size : 0;
    // The code type's size and alignment size the register, with alignment 1 when no code type is
    // set.
    out->constant.register_id = allocate_constant_data(out->constant.size, code ? code->alignment : 1);
    return register_id_is_valid(out->constant.register_id) ? out : fail_value(out);
}

//~ Number literals

static b8 digit_value(u8 c, u32 base, u32* value) {
    // Anything that is not a hexadecimal digit maps to 99, which no base reaches, so it is
    // rejected; 'a' in base 10 gives 10, which is not below 10, so false.
    u32 v = c >= '0' && c <= '9' ? (u32)(c - '0') : c >= 'a' && c <= 'f' ? (u32)(c - 'a' + 10)
          : c >= 'A' && c <= 'F' ? (u32)(c - 'A' + 10) : 99;
    *value = v;
    return v < base;
}

// The magnitude and sign of an integer literal: '_' separators anywhere, an optional sign,
// then "0x" hexadecimal, "0b" binary or decimal digits. False for a digit the base lacks,
// no digits, or a magnitude past 64 bits.
static b8 parse_integer_literal(u8* text, u64 length, u64* magnitude, b8* negative) {
    u64 i = 0;
    auto skip_separators = [&] { while (i < length && text[i] == '_') i++; };
    skip_separators();
    *negative = false;
    // The sign comes after any leading separators and before the prefix; "-0x_FF" gives negative
    // true, base 16 and magnitude 255.
    if (i < length && (text[i] == '+' || text[i] == '-')) *negative = text[i++] == '-';
    skip_separators();
    u32 base = 10;
    // Only lowercase 'x' and 'b' start a prefix; "0B1" is read as decimal and fails on 'B'.
    if (i + 1 < length && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'b')) {
        base = text[i + 1] == 'x' ? 16 : 2;
        i += 2;
    }
    u64 value = 0;
    u32 digits = 0;
    for (; i < length; i++) {
        if (text[i] == '_') continue;
        u32 digit;
        if (!digit_value(text[i], base, &digit)) return false;
        // value * base + digit fits in 64 bits exactly when value is at most (2^64 - 1 - digit) /
        // base. With value 1844674407370955161 in base 10, digit 5 passes to 18446744073709551615,
        // while digit 6 fails since the bound is 1844674407370955160.
        if (value > (~0ull - digit) / base) return false;
        value = value * base + digit;
        digits++;
    }
    *magnitude = value;
    // Text with no digits, such as "0x" or "_", is rejected even though nothing failed in the
    // loop.
    return digits > 0;
}

static u32 size_of_magnitude(u64 magnitude) {
    // The smallest of 1, 2, 4 or 8 bytes that holds the magnitude: 300 gives 2, 70000 gives 4,
    // 2^32 gives 8.
    return magnitude < 256 ? 1 : magnitude < 65536 ? 2 : magnitude > 0xFFFFFFFFull ? 8 : 4;
}

// An f64 from the literal's text without its separators; the same in every locale.
static b8 parse_real_literal(u8* text, u64 length, f64* value) {
    // The temporary memory mark is restored on every return after the allocation, so each call
    // leaves the temporary arena as it found it.
    u64 used = tmp_get_used();
    char* digits = (char*)tmp_allocate(length + 1);
    if (!digits) {
        report_out_of_compiler_memory("temporary memory");
        return false;
    }
    u64 count = 0;
    // std::from_chars needs one contiguous run of characters, so the separators are dropped into a
    // copy first; "1_000.5" becomes "1000.5".
    for (u64 i = 0; i < length; i++) {
        if (text[i] != '_') digits[count++] = (char)text[i];
    }
    char* start = digits;
    // std::from_chars takes a leading '-' but not '+', so a '+' is stepped over here.
    if (count && *start == '+') start++;
    b8 valid = true;
    *value = 0;
    // Text left empty, such as "+" alone, leaves the value 0 and counts as valid.
    if (start < digits + count) {
        std::from_chars_result result = std::from_chars(start, digits + count, *value);
        // Every character must be used and the value in range, so "1.5x" or an exponent past f64's
        // range is invalid.
        valid = result.ec == std::errc() && result.ptr == digits + count;
    }
    tmp_set_used(used);
    return valid;
}

u8 get_integer_value_size(u64 value, Identifier* type) {
    // An unsigned type is measured by its unsigned range; anything else, including a null type, by
    // the signed one.
    if (type && (type->flags & TYPE_UNSIGNED)) {
        return value < 256 ? 1 : value < 65536 ? 2 : value <= 0xFFFFFFFFull ? 4 : 8;
    }
    // As s64, 0xFFFFFFFFFFFFFFFF is -1 and takes 1 byte, while 200 exceeds INT8_MAX and takes 2.
    s64 v = (s64)value;
    return v >= INT8_MIN && v <= INT8_MAX ? 1 : v >= INT16_MIN && v <= INT16_MAX ? 2 : v >= INT32_MIN && v <= INT32_MAX ? 4 : 8;
}

//~ String texts

// The byte each escaped character stands for.
static u8 decode_escape(u8 c) {
    switch (c) {
        case '\\': return '\\';
        case '"': return '"';
        case 'a': return 7;
        case 'b': return 8;
        case 'e': return 27;
        case 'f': return 12;
        case 'n': return 10;
        case 'r': return 13;
        case 't': return 9;
        case 'v': return 11;
    }
    // A digit escape gives the digit's value, so "\0" is byte 0 and "\7" byte 7; any other unknown
    // escape becomes '?'.
    if (c >= '0' && c <= '9') return (u8)(c - '0');
    return '?';
}

b8 get_real_string(u8* text, u64 length, String* out) {
    // Without a backslash the result points into the given text itself, so it lives only as long
    // as that text does.
    if (!memchr(text, '\\', length)) {
        *out = String{text, (s64)length};
        return true;
    }
    // Decoding only shrinks the text, since each escape pair gives one byte, so length bytes
    // always suffice.
    u8* decoded = bump_region_allocate(&real_strings_memory, length);
    if (!decoded) return false;
    u64 count = 0;
    for (u64 i = 0; i < length; i++) {
        // A backslash that ends the text stands for itself.
        if (text[i] == '\\' && i + 1 < length) decoded[count++] = decode_escape(text[++i]);
        else decoded[count++] = text[i];
    }
    *out = String{decoded, (s64)count};
    return true;
}

static u64 hash_text(u8* text, u64 length) { return make_hash_index_key(MeowHash(length, text).low); }

static Register* get_constant_row(u32 index) {
    // Rows are fixed-size Register records laid out one after another, so a row index is turned
    // into an address by multiplying by the record size.
    return (Register*)(global_compiler_state.constant_registers.data + (u64)index * sizeof(Register));
}

static String_Text_Index_Entry* find_string_text(u8* text, u64 length, u64 key) {
    Hash_Index* index = &global_compiler_state.string_text_index;
    // A hash index with no capacity yet holds nothing to find.
    if (!index->capacity) return 0;
    // Masking stands in for a modulo, so the probe relies on a power-of-two capacity; probing
    // steps one slot at a time and wraps.
    u64 mask = index->capacity - 1;
    for (u64 slot = key & mask;; slot = (slot + 1) & mask) {
        String_Text_Index_Entry* entry = (String_Text_Index_Entry*)get_hash_index_entry(index, slot);
        if (!entry->key) return 0;
        // Key, length and then the stored octets must all match, so two different texts whose
        // hashes collide still get separate rows.
        if (entry->key == key && entry->length == length && memcmp(get_constant_row(entry->row)->data, text, length) == 0) {
            return entry;
        }
    }
}

static b8 add_string_text(u32 row, u64 length, u64 key) {
    Hash_Index* index = &global_compiler_state.string_text_index;
    // Room is made before placing, so hash_index_place is only called once the index has space.
    if (!hash_index_make_room(index)) {
        report_out_of_compiler_memory("string constants");
        return false;
    }
    String_Text_Index_Entry* entry = (String_Text_Index_Entry*)hash_index_place(index, key);
    // Only the row index and length are kept in the index; the octets themselves stay in constant
    // data.
    entry->row = row;
    entry->length = (u32)length;
    return true;
}

// Lookup only: an unseen text is not added, and the result names the whole row of a text already
// stored.
b8 get_existing_string_constant_data(u8* text, u64 length, Register_Id* out) {
    String_Text_Index_Entry* entry = find_string_text(text, length, hash_text(text, length));
    if (!entry) {
        *out = INVALID_REGISTER_ID;
        return false;
    }
    *out = Register_Id{0, entry->row, REGISTER_CONSTANT_DATA, REGISTER_CONSTANT_DATA, {0, 0}};
    return true;
}

Register_Id get_or_add_string_text(u8* text, u64 length) {
    // The same hash is used to look up and to insert, so a later call with equal octets finds this
    // row; two "abc" literals share one row.
    u64 hash = hash_text(text, length);
    String_Text_Index_Entry* entry = find_string_text(text, length, hash);
    if (entry) return Register_Id{0, entry->row, REGISTER_CONSTANT_DATA, REGISTER_CONSTANT_DATA, {0, 0}};
    // Index entries and allocate_constant_data take 32-bit lengths, so a longer text is refused
    // here.
    if (length > 0xFFFFFFFFull) {
        report_out_of_compiler_memory(constant_data_section.name);
        return INVALID_REGISTER_ID;
    }
    // Text needs no alignment beyond single bytes.
    Register_Id id = allocate_constant_data((u32)length, 1);
    if (!register_id_is_valid(id)) return INVALID_REGISTER_ID;
    memcpy(get_register_constant_data(id), text, length);
    return add_string_text(id.index, length, hash) ? id : INVALID_REGISTER_ID;
}

// The string's text in constant data and a String there that points at it once loaded.
static b8 place_string(Value* out) {
    // Two constant-data registers are used: one for the shared text, and one for a String record
    // whose first word is the data pointer and second word the length.
    Constant* constant = &out->constant;
    constant->text_register = get_or_add_string_text((u8*)constant->data, constant->length);
    if (!register_id_is_valid(constant->text_register)) return false;
    Identifier* string = get_basic_type(BASIC_TYPE_STRING);
    constant->register_id = allocate_constant_data(string->size, string->alignment);
    u8* staged = get_register_constant_data(constant->register_id);
    if (!staged) return false;
    store_u64(staged, constant->data);
    store_u64(staged + 8, constant->length);
    // The relocation covers the address-sized pointer word at offset 0 of the String record and
    // ties it to the text register.
    Register_Id where = allocate_within_register(constant->register_id, 0, global_compiler_state.address_size);
    return register_id_is_valid(where) && add_a_relocation(where, constant->text_register, 1);
}

static Value* make_string_constant(Value* out, String text, Trace trace, b8 place) {
    start_constant(out, CONSTANT_STRING, trace);
    out->constant.data = (u64)text.data;
    out->constant.length = (u64)text.count;
    // The size is the byte count truncated to 32 bits; without placing, both register ids stay
    // invalid and only the data pointer and length are set.
    out->constant.size = (u32)text.count;
    if (place && !place_string(out)) return fail_value(out);
    return out;
}

Value* make_constant_value_from_string(Value* out, String text, Trace trace) {
    return make_string_constant(out, text, trace, true);
}

Value* make_constant_value_from_token(Value* out, Token* token, Identifier* type_hint) {
    Trace trace = make_trace_from_token(token);
    if (token->kind & TOKEN_INTEGER_LITERAL) {
        u64 magnitude;
        b8 negative;
        // Only the signed literal kind is bounded here; other integer kinds accept any 64-bit
        // magnitude.
        b8 is_signed = token->kind == TOKEN_SIGNED_INTEGER_LITERAL;
        // A signed literal holds down to -2^63 and up to 2^63 - 1.
        if (!parse_integer_literal(token->text, token->length, &magnitude, &negative) ||
            (is_signed && magnitude > (negative ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull))) {
            print_error_on_token(token, "This number literal is not valid.");
            return fail_value(start_value(out, 0, trace));
        }
        // The mask is the token's integer-kind bits, so the literal stays untyped until a type is
        // chosen elsewhere.
        start_constant(out, token->kind & TOKEN_INTEGER_LITERAL, trace);
        // A negative value is stored as its two's complement: "-128" gives 0xFFFFFFFFFFFFFF80,
        // with size 1 from the magnitude 128.
        out->constant.data = negative ? 0 - magnitude : magnitude;
        out->constant.size = size_of_magnitude(magnitude);
        return out;
    }
    if (token->kind == TOKEN_STRING_LITERAL) {
        String text;
        if (!get_real_string(token->text, token->length, &text)) return fail_value(start_value(out, 0, trace));
        // The text is placed only with no hint or a string hint; under any other hint it keeps its
        // decoded octets but no registers.
        b8 place = !type_hint || (type_hint->flags & TYPE_STRING);
        return make_string_constant(out, text, trace, place);
    }
    if (token->kind == TOKEN_REAL_LITERAL) {
        f64 real;
        if (!parse_real_literal(token->text, token->length, &real)) {
            print_error_on_token(token, "This number literal is not valid.");
            return fail_value(start_value(out, 0, trace));
        }
        start_constant(out, CONSTANT_REAL, trace);
        out->constant.data = real_bits(real);
        // An untyped real always claims four bytes, while its data word keeps all the f64 bits.
        out->constant.size = 4;
        return out;
    }
    // Any other token kind gives a constant with an empty mask; its kind is still constant, so
    // this is not a failure.
    return start_constant(out, 0, trace);
}

//~ Float constants in data

Value* get_or_add_float_constant(Value* out, Value* constant_value) {
    Constant* constant = &constant_value->constant;
    Identifier* type = 0;
    // The first matching bit decides the type, typed constants first; an untyped real is taken as
    // f32.
    if (constant->mask & CONSTANT_TYPED) type = constant->type;
    else if (constant->mask & CONSTANT_UNSIGNED) type = get_basic_type(BASIC_TYPE_U64);
    else if (constant->mask & CONSTANT_SIGNED) type = get_basic_type(BASIC_TYPE_S64);
    else if (constant->mask & CONSTANT_REAL) type = get_basic_type(BASIC_TYPE_F32);
    else if (constant->mask & CONSTANT_STRING) type = get_basic_type(BASIC_TYPE_STRING);
    else if (constant->mask & CONSTANT_TYPE_INFO) type = constant->further_type;

    f64 real = constant_real(constant);
    Register_Id id;
    // Plus and minus one reuse preset registers, a size of 4 choosing the f32 one and any other
    // size the f64 one.
    if (real == 1.0 || real == -1.0) {
        b8 narrow = constant->size == 4;
        Float_Constant_Slot slot = real == 1.0 ? (narrow ? FLOAT_CONSTANT_F32_ONE : FLOAT_CONSTANT_F64_ONE)
                                               : (narrow ? FLOAT_CONSTANT_F32_MINUS_ONE : FLOAT_CONSTANT_F64_MINUS_ONE);
        id = global_compiler_state.float_constants[slot];
    } else {
        // Other values get fresh data aligned to their own size, so an 8-byte value lands on an
        // 8-byte boundary.
        id = allocate_constant_data(constant->size, constant->size);
        if (!register_id_is_valid(id)) return fail_value(start_value(out, 0, constant_value->source));
        // The copy carries the chosen type into copy_constant_value_data without changing the
        // caller's value.
        Value sized = *constant_value;
        sized.constant.type = type;
        if (!copy_constant_value_data(id, type, &sized)) return fail_value(start_value(out, 0, constant_value->source));
    }
    return make_dynamic_value_from_register(out, id, type, constant_value->source);
}

//~ Defaults

static Identifier* get_integer_base(Identifier* type) {
    return (type->flags & TYPE_ENUM) && type->element_type ? type->element_type : type;
}

Value* make_default_constant_value(Value* out, Scope* scope, Identifier* type, Trace trace) {
    // Pointer, integer and real defaults keep the data word zero from start_value and only change
    // the mask; everything else is staged in a register.
    start_constant(out, CONSTANT_TYPED, trace);
    out->constant.type = type;
    out->constant.size = type->size;
    Identifier* base = get_integer_base(type);
    if (type->pointer_depth || base->pointer_depth) {
        out->constant.mask = CONSTANT_TYPED_SIGNED;
    } else if (base->flags & TYPE_INTEGER) {
        out->constant.mask = (base->flags & TYPE_SIGNED) ? CONSTANT_TYPED_SIGNED : CONSTANT_TYPED_UNSIGNED;
    } else if (type->flags & TYPE_FLOAT) {
        out->constant.mask = CONSTANT_TYPED_REAL;
    } else {
        out->constant.register_id = allocate_constant_data(type->size, type->alignment);
        if (!register_id_is_valid(out->constant.register_id) ||
            !set_constant_default_value(scope, 0, out->constant.register_id, type)) {
            return fail_value(out);
        }
    }
    return out;
}

Identifier* get_member_defaulting_to_sub_program(Identifier* type) {
    // Resolution comes first, so an aliased type is judged by what it resolves to.
    type = get_resolved_type(type);
    if (!type || type->pointer_depth || !(type->flags & TYPE_STRUCT)) return 0;
    // A fixed-size array is judged by its element type.
    if (type->flags & TYPE_FIXED_SIZE_ARRAY) return get_member_defaulting_to_sub_program(type->element_type);
    Scope* members = type->member_scope;
    // Members are tried in declaration order and the first one holding a sub-program default is
    // returned, however deep it lies.
    for (Identifier* member = members ? (Identifier*)members->variables.first_element : 0; member; member = member->next) {
        if (member->flags & (IDENTIFIER_USING_MEMBER | IDENTIFIER_UNION_ALTERNATIVE)) continue;
        Identifier* held = get_sub_program_default_in_member(member);
        if (held) return held;
    }
    return 0;
}

Identifier* get_sub_program_default_in_member(Identifier* member) {
    if (!member->type) return 0;
    // A member with a constant value is returned only if that value names a sub-program; its type
    // is not searched further.
    if (member->constant_value.kind) return get_sub_program_named_by(&member->constant_value.constant) ? member : 0;
    if (member->flags & IDENTIFIER_INLINE_ARRAY_MEMBER) {
        // An inline array member is judged by its element type.
        return get_member_defaulting_to_sub_program(type_to_dereference_of_type(member->type));
    }
    return get_member_defaulting_to_sub_program(member->type);
}

b8 set_constant_default_value(Scope* scope, Identifier* owner, Register_Id id, Identifier* type) {
    // A pointer or non-struct type is zeroed across the register's whole size, and a null staging
    // buffer is quietly skipped.
    if (type->pointer_depth || !(type->flags & TYPE_STRUCT)) {
        u8* staged = get_register_constant_data(id);
        if (staged) memset(staged, 0, get_register_size(id));
        return true;
    }
    Scope* members = type->member_scope;
    if (!members) return true;
    for (Identifier* member = (Identifier*)members->variables.first_element; member; member = member->next) {
        // A member brought in by #using lies inside the one that carries it; a later union
        // alternative shares the first one's place.
        if (member->flags & (IDENTIFIER_USING_MEMBER | IDENTIFIER_UNION_ALTERNATIVE) || !member->type) continue;
        // A member declared "= ?" and the elements of an inline array take their defaults
        // too where a sub-program default lies within, which constant data then refuses.
        b8 inline_array = member->flags & IDENTIFIER_INLINE_ARRAY_MEMBER;
        b8 holds = (inline_array || (member->flags & IDENTIFIER_NO_INITIAL_VALUE)) && get_sub_program_default_in_member(member);
        if ((member->flags & IDENTIFIER_NO_INITIAL_VALUE) && !holds) continue;
        if (inline_array && holds) {
            Identifier* element = type_to_dereference_of_type(member->type);
            // Each element gets its own view: with element size 8 and member offset 16, elements
            // lie at 16, 24 and 32.
            for (u32 i = 0; i < member->element_count; i++) {
                Register_Id view = allocate_within_register(id, member->member_offset + (u64)i * element->size, element->size);
                if (!register_id_is_valid(view) || !set_constant_default_value(scope, owner, view, element)) return false;
            }
            continue;
        }
        Register_Id view = allocate_within_register(id, member->member_offset, member->size);
        if (!register_id_is_valid(view)) return false;
        // A member whose own constant value is present is copied as it stands; any other member is
        // filled recursively from its type.
        b8 written = member->constant_value.kind == VALUE_CONSTANT
                         ? copy_constant_value_data(view, member->type, &member->constant_value)
                         : set_constant_default_value(scope, owner, view, member->type);
        if (!written) return false;
    }
    return true;
}

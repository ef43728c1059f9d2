// String helpers and the two formatters. Every printf-style formatter goes through
// format_into_buffer_v, so no text is ever written past the block it was given.

#include "foundation/strings.h"
#include "foundation/log.h"
#include "foundation/unicode.h"

#include <string.h>
#include <emmintrin.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_SPRINTF_NOUNALIGNED  // its word copies would be misaligned loads
#define STB_SPRINTF_IMPLEMENTATION
#include <stb/stb_sprintf.h>
#pragma GCC diagnostic pop

//~ Aligned temporary blocks

void* tmp_allocate_aligned(u64 size, u64 alignment) {
    // An alignment of 0 is taken as 1, so the padding below comes to zero octets and the block is
    // returned as allocated.
    if (alignment == 0) alignment = 1;
    // The padded size would wrap round to a small block.
    if (size > ~0ull - (alignment - 1)) {
        add_log(0, LOG_ERROR, "Temporary memory asked for %llu octets aligned to %llu: too large",
                (unsigned long long)size, (unsigned long long)alignment);
        return 0;
    }
    // Padding by alignment - 1 leaves room for an aligned start with size octets after it. For
    // example, a block at 0x1003 with alignment 8 and size 16 asks for 23 octets, ending at
    // 0x101A; rounding up gives 0x1008, whose 16 octets end at 0x1018.
    u8* block = tmp_allocate(size + alignment - 1);
    if (!block) return 0;
    return (void*)align_up((u64)block, alignment);
}

//~ printf-style formatting

s64 format_into_buffer_v(u8* buffer, u64 capacity, const char* format, va_list args) {
    // A null buffer or zero capacity returns length 0 and writes nothing, not even a NUL.
    if (!buffer || capacity == 0) return 0;
    // The clamp keeps the int cast positive; a larger buffer then holds at most 0x7FFFFFFE octets
    // of text.
    if (capacity > 0x7FFFFFFF) capacity = 0x7FFFFFFF;  // stb counts in int
    // stb returns the length the whole text would need, whatever capacity it was given.
    s64 wanted = stbsp_vsnprintf((char*)buffer, (int)capacity, format, args);
    // Below capacity means the text and its NUL both fit. With capacity 32 and a 40-octet text,
    // wanted is 40, so stb kept only 31 octets and the cut follows.
    if (wanted < (s64)capacity) return wanted;
    // Cut: stb kept capacity - 1 octets, which may end inside a character.
    s64 length = utf8_cut_length(buffer, (s64)capacity - 1);
    // With 31 octets kept and a 3-octet character starting at 29, utf8_cut_length returns 29, and
    // this NUL overwrites that character's lead octet.
    buffer[length] = 0;
    return length;
}

static u8* format_into_tmp_block_v(u64 block_size, s64* out_length, const char* format, va_list args) {
    u8* block = tmp_allocate(block_size);
    *out_length = 0;
    // out_length is already 0 here, so a full temporary memory yields {null, 0}.
    if (!block) return 0;
    *out_length = format_into_buffer_v(block, block_size, format, args);
    return block;
}

static String format_tmp_string_v(u64 block_size, const char* format, va_list args) {
    String result;
    // Both fields are always set: data from the return value and count through the pointer.
    result.data = format_into_tmp_block_v(block_size, &result.count, format, args);
    return result;
}

String tstring_small(const char* format, ...) {
    va_list args;
    va_start(args, format);
    String result = format_tmp_string_v(TSTRING_SMALL_SIZE, format, args);
    va_end(args);
    return result;
}

String tstring(const char* format, ...) {
    va_list args;
    va_start(args, format);
    String result = format_tmp_string_v(TSTRING_SIZE, format, args);
    va_end(args);
    return result;
}

String tstring_big(const char* format, ...) {
    va_list args;
    va_start(args, format);
    String result = format_tmp_string_v(TSTRING_BIG_SIZE, format, args);
    va_end(args);
    return result;
}

char* tcstring_small(const char* format, ...) {
    va_list args;
    va_start(args, format);
    String result = format_tmp_string_v(TCSTRING_SMALL_SIZE, format, args);
    va_end(args);
    return (char*)result.data;
}

char* tcstring_s64(s64 value, b8 grouped) {
    // The magnitude is computed unsigned, so the smallest s64 becomes 9223372036854775808, which
    // fits a u64. The sign is then printed as a literal "-", and no signed value is ever negated.
    unsigned long long magnitude = value < 0 ? 0 - (u64)value : (u64)value;
    if (grouped) return value < 0 ? tcstring_small("-%'llu", magnitude) : tcstring_small("%'llu", magnitude);
    return value < 0 ? tcstring_small("-%llu", magnitude) : tcstring_small("%llu", magnitude);
}

char* tcstring(const char* format, ...) {
    va_list args;
    va_start(args, format);
    String result = format_tmp_string_v(TSTRING_SIZE, format, args);
    va_end(args);
    return (char*)result.data;
}

void write_into_string(String* s, u64 capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // When capacity is 0, nothing is written and count becomes 0.
    s->count = format_into_buffer_v(s->data, capacity, format, args);
    va_end(args);
}

//~ The joiner

String string_concat2(const char* format, ...) {
    String result = {};
    va_list args;

    // Measure first, so the block is exactly as long as the text.
    s64 length = 0;
    va_start(args, format);
    // This pass and the copy pass walk the same format and take one String per "%" in the same
    // order, so the measured length matches the octets copied. The va_list must be restarted
    // between them.
    for (const char* f = format; *f; f++) {
        if (*f == '%') {
            // Measured as the copy below treats it: a negative count adds nothing.
            s64 count = va_arg(args, String).count;
            if (count > 0) length += count;
        } else {
            length++;
        }
    }
    va_end(args);

    // For "%/%" with pieces of 3 and 4 octets, length is 8 and 9 octets are taken, the last for
    // the 0.
    u8* out = tmp_allocate((u64)length + 1);
    // result is still the empty String here.
    if (!out) return result;

    u8* at = out;
    va_start(args, format);
    for (const char* f = format; *f; f++) {
        if (*f == '%') {
            String piece = va_arg(args, String);
            if (piece.count > 0) {
                memcpy(at, piece.data, (u64)piece.count);
                at += piece.count;
            }
        } else {
            *at++ = (u8)*f;
        }
    }
    va_end(args);
    *at = 0;

    result.data = out;
    result.count = at - out;
    return result;
}

String get_extension(String name) {
    // The scan goes back from the last octet. "a.tar.gz" gives "gz"; "name." gives a count of 0
    // pointing just past the dot, not a null String.
    s64 dot = name.count - 1;
    while (dot >= 0 && name.data[dot] != '.') dot--;
    if (dot < 0) return String{};
    return String{name.data + dot + 1, name.count - dot - 1};
}

char* to_tmp_c_string(String s) {
    // A negative count is treated as 0, giving a 1-octet block that holds only the NUL.
    u64 count = s.count > 0 ? (u64)s.count : 0;
    char* out = (char*)tmp_allocate(count + 1);
    if (!out) return 0;
    if (count) memcpy(out, s.data, count);
    out[count] = 0;
    return out;
}

String string_to_lower_case(String s) {
    String result = {};
    u64 count = s.count > 0 ? (u64)s.count : 0;
    u8* out = tmp_allocate(count);
    if (!out) return result;

    // 32 octets at a time: a byte in "A".."Z" gets bit 0x20. Signed compares are safe
    // because UTF-8 octets (0x80 and up) read as negative and fall outside the range.
    const __m128i before_a = _mm_set1_epi8('A' - 1);
    const __m128i after_z = _mm_set1_epi8('Z' + 1);
    const __m128i case_bit = _mm_set1_epi8(0x20);
    u64 i = 0;
    // Whole 32-octet groups go through the vector loop and the rest goes octet by octet. For 70
    // octets, that is 64 vector octets and 6 scalar ones.
    for (; i + 32 <= count; i += 32) {
        for (u64 half = 0; half < 32; half += 16) {
            __m128i v = _mm_loadu_si128((const __m128i*)(s.data + i + half));
            // The two compares yield 0xFF exactly for octets 'A' to 'Z'. ANDing that mask with the
            // case bit adds 0x20 only to those octets.
            __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, before_a), _mm_cmplt_epi8(v, after_z));
            v = _mm_or_si128(v, _mm_and_si128(upper, case_bit));
            _mm_storeu_si128((__m128i*)(out + i + half), v);
        }
    }
    for (; i < count; i++) {
        u8 c = s.data[i];
        out[i] = (c >= 'A' && c <= 'Z') ? (u8)(c | 0x20) : c;
    }

    result.data = out;
    result.count = (s64)count;
    return result;
}

//~ Numbers

s64 string_to_s64(String s) {
    // Underscores are digit separators: drop them before looking at sign and prefix.
    u8 digits_buffer[256];
    u8* digits = digits_buffer;
    // The offset is saved so that the copy made for a long text is released by tmp_set_used before
    // returning.
    u64 saved = tmp_get_used();
    // Dropping underscores can only shorten the text, so a copy of s.count octets always fits.
    // Texts of up to 256 octets stay on the stack.
    if (s.count > (s64)sizeof(digits_buffer)) {
        digits = tmp_allocate((u64)s.count);
        if (!digits) return 0;
    }
    s64 count = 0;
    for (s64 i = 0; i < s.count; i++) {
        if (s.data[i] != '_') digits[count++] = s.data[i];
    }

    u8* d = digits;
    b8 negative = false;
    // The sign is read after the underscores are dropped, so "_-5" gives -5.
    if (count > 0 && (d[0] == '+' || d[0] == '-')) {
        negative = d[0] == '-';
        d++;
        count--;
    }

    u64 value = 0;  // wraps, as the literal's text asks for nothing else
    // Only lowercase prefixes are recognized: "0X10" falls into the decimal loop.
    if (count >= 2 && d[0] == '0' && d[1] == 'x') {
        for (s64 i = 2; i < count; i++) {
            u8 c = d[i];
            u64 digit;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else digit = (u64)c - 55;  // "A".."F" become 10..15
            value = value * 16 + digit;
        }
    } else if (count >= 2 && d[0] == '0' && d[1] == 'b') {
        for (s64 i = 2; i < count; i++) value = value * 2 + (u64)(d[i] - '0');
    } else {
        for (s64 i = 0; i < count; i++) value = value * 10 + (u64)(d[i] - '0');
    }

    tmp_set_used(saved);
    // The negation is done on the u64. For "-9223372036854775808", value is 2^63, and 0 - value is
    // 2^63 again.
    return negative ? (s64)(0 - value) : (s64)value;
}

//~ Small helpers

b8 string_is_empty(u8* data, s64 count) {
    // A count of 0 or less returns true.
    for (s64 i = 0; i < count; i++) {
        if (data[i] != ' ' && data[i] != '\t') return false;
    }
    return true;
}

b8 string_contains_character(u8* data, u32 count, u8 c) {
    // A count of 0 returns false without calling memchr.
    return count > 0 && memchr(data, c, count) != 0;
}

u8* get_first_character_in_string_like(u8* data, s64 count, u8 c) {
    // A zero or negative count returns null without calling memchr.
    if (count < 1) return 0;
    return (u8*)memchr(data, c, (u64)count);
}

String gp_memory_to_string(Gp_Allocation a) {
    return String{a.memory, (s64)a.size};
}

b8 copy_string_to_allocation(Gp_Allocation* storage, String text, String* out) {
    u64 count = text.count > 0 ? (u64)text.count : 0;
    // The block needs room for the text plus its 0.
    if (storage->size < count + 1) {
        Gp_Allocation bigger;
        // The new block is allocated before the old one is freed, so a failure leaves storage as
        // it was. The minimum size is 256 octets.
        if (!gp_allocate(&bigger, count + 1 < 256 ? 256 : count + 1)) return false;
        gp_free(storage);
        *storage = bigger;
    }
    // memmove handles a text that overlaps storage when the block is reused.
    if (count) memmove(storage->memory, text.data, count);
    storage->memory[count] = 0;
    *out = String{storage->memory, (s64)count};
    return true;
}

// Amounts in millions. The two compare differently on purpose: the String form by the
// absolute amount, the C text by the signed one.
String money_to_string(s32 millions, b8 show_sign) {
    // The value is widened to s64 before negating. For example, 2500 gives "$2.5B", 999 gives
    // "$999M", and -1500 takes the B form.
    s64 magnitude = millions < 0 ? -(s64)millions : millions;
    if (magnitude > 999) {
        return show_sign ? tstring_small("$%+'.1fB", millions / 1000.0f) : tstring_small("$%'.1fB", millions / 1000.0f);
    }
    return show_sign ? tstring_small("$%+'dM", millions) : tstring_small("$%'dM", millions);
}

// Called with the format as a variable, which the printf check lets pass.
static String format_tmp_string(u64 size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    String result = format_tmp_string_v(size, format, args);
    va_end(args);
    return result;
}

char* byte_size_to_c_string(u64 octets) {
    static const char* const format = "%$$llu";
    // The value is cast to unsigned long long to match the "ll" length of the format; the result
    // is a 32-octet block, null when temporary memory is full.
    return (char*)format_tmp_string(TSTRING_SMALL_SIZE, format, (unsigned long long)octets).data;
}

char* money_to_c_string(s32 millions, b8 show_sign) {
    if (millions > 999) {
        return show_sign ? tcstring_small("$%+'.1fB", millions / 1000.0f) : tcstring_small("$%'.1fB", millions / 1000.0f);
    }
    return show_sign ? tcstring_small("$%+'dM", millions) : tcstring_small("$%'dM", millions);
}

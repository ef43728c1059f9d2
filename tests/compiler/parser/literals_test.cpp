// Enum bodies at the edges of each base type, and literals past the first scratch table:
// each checked through a compile of a small file after the prelude.
#include <gtest/gtest.h>

#include "parser_test_helpers.h"

// Writes text to custom.8 in a fresh scratch directory, compiles it and copies the error messages
// into std::strings before free_compiler_state runs, so each call starts and ends with the
// compiler's state freed and the caller keeps only its own copies.
static std::vector<std::string> compile_messages(const std::string& text) {
    Scratch_Directory dir;
    std::string path = dir.write("custom.8", text);
    compile_test_file(path);
    std::vector<std::string> messages = compile_error_messages();
    free_compiler_state();
    return messages;
}

// Each case compiles a one-member enum of the given base type with the member set to the case's
// value; an empty message means the compile must give no errors at all.
TEST(EnumBodies, EachBaseTypeHoldsItsLimitAndRefusesOnePast) {
    struct Case {
        const char* base;
        const char* value;
        const char* message;  // empty: accepted
    };
    // For each base type, the table pairs the largest accepted value, and for signed types the
    // smallest, with the value just past it. Decimal values of five or more digits come back in
    // the message with comma groups (32768 as 32,768), while 128 and 127 stay as written. u64 and
    // s64 have only accepting cases here.
    const Case cases[] = {
        {"u8", "0xff", ""},
        {"u8", "0x100", "The value assigned to this member (0x100) is too big. The limit is 0xff."},
        {"u16", "0xffff", ""},
        {"u16", "0x10000", "The value assigned to this member (0x10000) is too big. The limit is 0xffFF."},
        {"u32", "0xffffffff", ""},
        {"u32", "0x100000000", "The value assigned to this member (0x100000000) is too big. The limit is 0xffffffff."},
        {"u64", "0xffffffffffffffff", ""},
        {"s8", "127", ""},
        {"s8", "128", "The value assigned to this member (128) is too big. The limit is 127."},
        {"s8", "-128", ""},
        {"s8", "-129", "The value assigned to this member (-129) is too small. The limit is -128."},
        {"s16", "32767", ""},
        {"s16", "32768", "The value assigned to this member (32,768) is too big. The limit is 32,767."},
        {"s16", "-32768", ""},
        {"s16", "-32769", "The value assigned to this member (-32,769) is too small. The limit is -32,768."},
        {"s32", "2147483647", ""},
        {"s32", "2147483648", "The value assigned to this member (2,147,483,648) is too big. The limit is 2,147,483,647."},
        {"s32", "-2147483648", ""},
        {"s32", "-2147483649", "The value assigned to this member (-2,147,483,649) is too small. The limit is -2,147,483,648."},
        {"s64", "-9223372036854775808", ""},
        // The smallest s64 is formatted too.
        {"s8", "-9223372036854775808",
         "The value assigned to this member (-9,223,372,036,854,775,808) is too small. The limit is -128."},
        {"s16", "-9223372036854775808",
         "The value assigned to this member (-9,223,372,036,854,775,808) is too small. The limit is -32,768."},
        {"s32", "-9223372036854775808",
         "The value assigned to this member (-9,223,372,036,854,775,808) is too small. The limit is -2,147,483,648."},
    };
    for (const Case& c : cases) {
        // Labels any failure with the base type and value, for example "s16 32768", since every
        // case shares the same assertions.
        SCOPED_TRACE(std::string(c.base) + " " + c.value);
        // For {"s8", "128"}, the source is "$E: #enum s8 = { $A := 128; };" followed by an
        // #on_load block that assigns E.A to e.
        std::vector<std::string> messages =
            compile_messages(std::string("$E: #enum ") + c.base + " = { $A := " + c.value + "; };\n#on_load { e := E.A; }\n");
        std::vector<std::string> expected;
        // *c.message tests the first character, so an accepting case compares against an empty
        // vector and fails on any message.
        if (*c.message) expected.push_back(c.message);
        EXPECT_EQ(messages, expected);
    }
}

// The literal is a u32 array of 5000 elements. The #assert checks the count, the last element and
// the element at index 1024, so a compile with no messages means every checked element kept its
// value.
TEST(ArrayLiterals, ManyElementsOutgrowTheScratchTable) {
    std::string elements;
    // The separator goes before every element but the first, giving "0, 1, 2, …, 4999".
    for (int i = 0; i < 5000; i++) elements += (i ? ", " : "") + std::to_string(i);
    std::vector<std::string> messages =
        compile_messages("$MANY := u32.[" + elements + "];\n"
                         "#on_load { #assert(MANY.count == 5000 && MANY[4999] == 4999 && MANY[1024] == 1024); }\n");
    EXPECT_EQ(messages, std::vector<std::string>{});
}

/*
 * Builds a table of every implicit and explicit cast between a fixed set of types, from both
 * register values and constants, and compares it line by line with a stored reference file. It
 * also checks the values some constant casts produce at range edges, casts of values reached
 * through an address, the type-mix checks and their messages, and how a float compare gets its
 * constant on two targets. Most tests rebuild the compiler state first (`reset_with_support_types`
 * or `reset_with_basic_types`), so declarations and scopes from one test do not carry into the
 * next.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include "compiler_test_helpers.h"

// Types of the matrix: the numbers, b8, addresses, @void, String, an enum and a struct with
// #as, declared as source would declare them.
static const char* MATRIX_DECLARATIONS =
    "$Colour: #enum u8 = { $RED; $GREEN := 7; };\n"
    "$Handle: #struct = { #as value: s32; generation: u16; };\n"
    "$Plain: #struct = { x: u8; };\n";

// The order of these names sets the row and column order of the matrix, so reordering or adding
// one changes every following line of the reference file. Each name is parsed as type text, so it
// must parse in the global scope after MATRIX_DECLARATIONS is declared.
static const char* MATRIX_TYPES[] = {"u8",  "u16",  "u32", "u64",  "s8",     "s16",    "s32",    "s64",  "f32",
                                     "f64", "b8",   "@u8", "@s32", "@@u8",   "@void",  "String", "Colour", "Handle"};

// `types` holds the parsed form of MATRIX_TYPES in the same order; `scope` is the one sub-program
// scope every cast in a matrix run emits into.
struct Matrix_Fixture {
    std::string text;
    Scope* scope;
    std::vector<Identifier*> types;
};

// Parses one type name as a standalone source file and returns the type, or null after a failed
// expectation if it does not parse.
static Identifier* parse_type_text(const char* text) {
    static std::deque<std::string> texts;  // stable: tokens point into them for the whole compile
    texts.emplace_back(text);
    // `texts.back()` is passed rather than `text` so the source lives in the deque; emplace_back
    // on a deque keeps earlier elements where they are, so older files' tokens still point at
    // valid text.
    Source_File* file = add_test_source(texts.back(), "type.8");
    Identifier* type = nullptr;
    Token* stop;
    EXPECT_TRUE(parse_type(global_compiler_state.global_scope, &type, first_token(file), nullptr, &stop, 0, nullptr, nullptr))
        << text;
    return type;
}

static void set_up_matrix(Matrix_Fixture* f) {
    // Each ASSERT here only returns from this helper, so a caller goes on with a half-built
    // fixture after a failure; gtest still marks the test as failed.
    ASSERT_TRUE(reset_with_support_types());
    f->text = MATRIX_DECLARATIONS;
    ASSERT_TRUE(declare_test_source(f->text));
    // Casts need a sub-program scope to append instructions to; the global scope is its parent so
    // the declared types are visible.
    f->scope = _add_a_scope(global_compiler_state.global_scope, BASIC_SUB_PROGRAM_SCOPE_FLAGS, Trace{});
    // Parsed only after the declarations, because Colour and Handle must already exist.
    for (const char* name : MATRIX_TYPES) f->types.push_back(parse_type_text(name));
}

// Reads the newest report, since a failing cast's own message is the last one added.
static std::string last_message() {
    return compile_errors.count ? (char*)get_compile_error(compile_errors.count - 1)->message : "(no report)";
}

static std::string type_text(Identifier* type) { return type ? text_of(type_to_string(type)) : "(none)"; }

// What a cast gave: the message, or the instructions it emitted and the value it made.
static std::string describe_cast(Scope* scope, Value* source, Value* result, u32 instructions_before, u32 errors_before) {
    char line[256];
    // A result kind of 0 means the cast failed; the error count taken before the cast tells
    // whether that failure also added a report.
    if (!result->kind) return compile_errors.count > errors_before ? "error: " + last_message() : "error without a report";
    std::string text;
    u32 index = 0;
    // Every cell emits into the same scope, so instructions from earlier cells are skipped by
    // position and only those this cast appended are listed.
    for (Instruction* i = (Instruction*)scope->instructions.first_element; i; i = i->next, index++) {
        if (index < instructions_before) continue;
        if (i->kind == INSTRUCTION_CAST) {
            snprintf(line, sizeof(line), "cast %u%s; ", i->cast.cast_kind, i->cast.unsigned_source ? " unsigned" : "");
        } else {
            snprintf(line, sizeof(line), "instruction %u; ", i->kind);
        }
        text += line;
    }
    // Constants print their mask, size, data and type, so any change to how a constant is
    // converted shows up in the reference.
    if (result->kind & VALUE_CONSTANT) {
        Constant* c = &result->constant;
        // A string's data is where its text lies: its octets are what is compared.
        std::string data = (c->mask & CONSTANT_STRING) ? "\"" + std::string((char*)c->data, c->length) + "\""
                                                       : (snprintf(line, sizeof(line), "0x%llx", (unsigned long long)c->data), line);
        snprintf(line, sizeof(line), "constant mask 0x%llx size %u data %s type %s", (unsigned long long)c->mask, c->size,
                 data.c_str(), type_text(c->type).c_str());
        text += line;
    } else {
        // With no instruction emitted, the result is labelled by its register: the same register
        // with a new type is "retyped", the same register and type is "unchanged", and a different
        // register is "view". When instructions were emitted no label is added, since the
        // instructions already say how the value was made.
        const char* how = text.empty() ? (registers_match(result->dynamic.register_id, source->dynamic.register_id) &&
                                                  result->dynamic.type != source->dynamic.type
                                              ? "retyped "
                                          : registers_match(result->dynamic.register_id, source->dynamic.register_id)
                                              ? "unchanged "
                                              : "view ")
                                       : "";
        snprintf(line, sizeof(line), "%stype %s", how, type_text(result->dynamic.type).c_str());
        text += line;
    }
    // The full kind bits end every line, so flags such as indirect or boolean are compared as
    // well.
    snprintf(line, sizeof(line), " kind 0x%x", result->kind);
    return text + line;
}

// A constant of each source type: typed where the type is, and the untyped literals besides.
static bool make_matrix_constant(Value* out, Identifier* type, Trace trace) {
    // Address types are checked first, so @void and @@u8 also get the integer 16 instead of
    // reaching the struct or integer branches.
    if (type->pointer_depth) {
        make_constant_value_from_integer(out, 16, type, trace);
    } else if (type->flags & TYPE_FLOAT) {
        make_constant_value_from_float(out, 2.5, type, trace);
    } else if (type->flags & TYPE_STRING) {
        make_constant_value_from_string(out, STR("ab"), trace);
        // The string constant is built untyped and then cast in place to the String type, so the
        // matrix starts from a typed String constant.
        cast_constant_to_type(out, type, out);
    } else if (type->flags & TYPE_STRUCT) {
        // A struct constant lives in constant data: memory of the struct's size and alignment is
        // allocated, and -7 is stored in its first four octets.
        Register_Id id = allocate_constant_data(type->size, type->alignment);
        store_u32(get_register_constant_data(id), (u32)-7);
        make_constant_value_from_register(out, id, type, trace);
    } else {
        make_constant_value_from_integer(out, (type->flags & TYPE_SIGNED) ? (u64)-3 : 7, type, trace);
    }
    // A type with no constant form yields kind 0; the caller then leaves it out of the sources, so
    // it gets no constant rows.
    return out->kind != 0;
}

// Builds an untyped constant in the same field layout the cast code reads: only a string gets a
// length, and both register ids are set to INVALID_REGISTER_ID so nothing treats the literal as
// stored data.
static void add_literal(std::vector<std::pair<std::string, Value>>& literals, const char* name, u64 mask, u64 data, u32 size) {
    Value v = {};
    v.kind = VALUE_CONSTANT;
    v.constant.mask = mask;
    v.constant.data = data;
    v.constant.size = size;
    // For a string, `data` is the address of its text and `size` doubles as its length in octets.
    v.constant.length = (mask & CONSTANT_STRING) ? size : 0;
    v.constant.register_id = INVALID_REGISTER_ID;
    v.constant.text_register = INVALID_REGISTER_ID;
    literals.push_back({name, v});
}

// Produces the whole matrix as text: for implicit and then explicit casts, every register type to
// every type, then every constant source to every type. Eighteen types give 324 register lines per
// pass, plus eighteen lines for each constant source.
static std::string build_cast_matrix() {
    Matrix_Fixture f;
    set_up_matrix(&f);
    std::string out;
    Trace trace = {};
    std::vector<std::pair<std::string, Value>> sources;
    // One typed constant per type that has a constant form, named after its type for the output
    // line.
    for (Identifier* type : f.types) {
        Value constant;
        if (make_matrix_constant(&constant, type, trace)) sources.push_back({"constant " + type_text(type), constant});
    }
    f64 real = 2.5;
    u64 real_data;
    // A real literal stores the f64's bits in its data word, copied with memcpy instead of a
    // pointer cast.
    memcpy(&real_data, &real, 8);
    add_literal(sources, "literal 200", CONSTANT_UNSIGNED, 200, 1);
    add_literal(sources, "literal -5", CONSTANT_SIGNED, (u64)-5, 1);
    add_literal(sources, "literal 2.5", CONSTANT_REAL, real_data, 4);
    // The data word holds the address of the string literal's text; `describe_cast` reads the
    // octets through it.
    add_literal(sources, "literal \"A\"", CONSTANT_STRING, (u64)"A", 1);

    // Implicit casts use cast_value_to_type, which reports mismatches, while explicit casts use
    // explicit_cast_value; both passes share the scope, so instruction positions keep growing
    // across them.
    for (int explicit_cast = 0; explicit_cast < 2; explicit_cast++) {
        const char* how = explicit_cast ? "explicit" : "implicit";
        for (Identifier* source_type : f.types) {
            for (Identifier* target : f.types) {
                Value source, result;
                // A fresh register value for every cell, so no cell casts a value an earlier cell
                // already changed.
                make_dynamic_value(&source, f.scope, source_type, trace);
                // Counts are taken after the source register is made and before the cast, so
                // `describe_cast` sees only what the cast itself appended and reported.
                u32 instructions = f.scope->instructions.count;
                u32 errors = compile_errors.count;
                if (explicit_cast) explicit_cast_value(&result, f.scope, target, &source);
                else cast_value_to_type(&result, f.scope, target, &source);
                out += std::string(how) + " register " + type_text(source_type) + " -> " + type_text(target) + ": " +
                       describe_cast(f.scope, &source, &result, instructions, errors) + "\n";
            }
        }
        // Constant cells copy the source each time, because a cast may rewrite the value it is
        // given.
        for (auto& [name, constant] : sources) {
            for (Identifier* target : f.types) {
                // `result` is left uninitialised; the cast is relied on to set at least its kind.
                Value source = constant, result;
                u32 instructions = f.scope->instructions.count;
                u32 errors = compile_errors.count;
                if (explicit_cast) explicit_cast_value(&result, f.scope, target, &source);
                else cast_value_to_type(&result, f.scope, target, &source);
                out += std::string(how) + " " + name + " -> " + type_text(target) + ": " +
                       describe_cast(f.scope, &source, &result, instructions, errors) + "\n";
            }
        }
    }
    return out;
}

// Every cell of the matrix against the checked-in reference; QUARN_UPDATE_REFERENCES=1
// writes the reference instead, to be reviewed in the diff.
TEST(Casts, MatrixMatchesTheReference) {
    // The matrix is built before the environment check, so updating and comparing both use the
    // same output.
    std::string matrix = build_cast_matrix();
    std::string path = std::string(QUARN_COMPILER_CORE_FIXTURES) + "/cast_matrix.expect";
    // Any value of the variable, even an empty one, switches to writing the reference; nothing is
    // compared in that mode.
    if (getenv("QUARN_UPDATE_REFERENCES")) {
        std::ofstream(path, std::ios::binary) << matrix;
        return;
    }
    std::string expected = read_core_fixture("cast_matrix.expect");
    // An empty or missing reference would otherwise pass the loop without checking anything.
    ASSERT_FALSE(expected.empty());
    // Lines are compared one by one so a failure names the first cells that differ instead of
    // printing the whole table.
    std::istringstream got_lines(matrix), expected_lines(expected);
    std::string got_line, expected_line;
    int line = 0;
    // A shorter output stops at the first missing line; after the loop, any leftover output line
    // fails as an extra line.
    while (std::getline(expected_lines, expected_line)) {
        line++;
        ASSERT_TRUE(std::getline(got_lines, got_line)) << "missing line " << line << ": " << expected_line;
        EXPECT_EQ(got_line, expected_line) << "line " << line;
    }
    EXPECT_FALSE(std::getline(got_lines, got_line)) << "extra line: " << got_line;
}

// An untyped constant with no length set; callers add the length themselves for strings.
static Value untyped(u64 mask, u64 data, u32 size) {
    Value v = {};
    v.kind = VALUE_CONSTANT;
    v.constant.mask = mask;
    v.constant.data = data;
    v.constant.size = size;
    v.constant.register_id = INVALID_REGISTER_ID;
    v.constant.text_register = INVALID_REGISTER_ID;
    return v;
}

// Reals are stored as their f64 bits in the data word, with size 4.
static Value real_constant(f64 real) {
    u64 bits;
    memcpy(&bits, &real, 8);
    return untyped(CONSTANT_REAL, bits, 4);
}

// Reads a constant's data word back as the f64 whose bits it holds.
static f64 real_of(Value* v) {
    f64 real;
    memcpy(&real, &v->constant.data, 8);
    return real;
}

// The conversions whose values matter beyond the matrix: the fit, the packing of strings,
// and what explicit casts give at the edges of the 64-bit range.
TEST(Casts, ConstantValuesAtTheEdges) {
    // Only the basic types are needed here; the matrix declarations are not made.
    ASSERT_TRUE(reset_with_basic_types());
    Identifier* u8_type = basic_type(BASIC_TYPE_U8);
    Identifier* u32_type = basic_type(BASIC_TYPE_U32);
    Identifier* s32_type = basic_type(BASIC_TYPE_S32);
    Identifier* s64_type = basic_type(BASIC_TYPE_S64);
    Identifier* f64_type = basic_type(BASIC_TYPE_F64);
    // A case with a message expects the cast to fail with exactly that single report; otherwise
    // `data`, `mask` and the type size are checked, and the type too when the mask is typed.
    struct Case {
        const char* name;
        Value constant;
        Identifier* type;
        bool explicit_cast;
        u64 data;         // the result's data word (an f64's bits for reals)
        u64 mask;
        const char* message;
    };
    // The nearest f64 to all 64 bits set is 2^64 itself, so an unsigned cast of ~0 is expected to
    // give exactly these bits.
    u64 two_to_64;
    f64 two_to_64_real = 18446744073709551616.0;
    memcpy(&two_to_64, &two_to_64_real, 8);
    // String sources need their length set by hand, since `untyped` leaves it at 0.
    Value c8 = untyped(CONSTANT_STRING, (u64)"\xC8", 1);
    c8.constant.length = 1;
    Value abc = untyped(CONSTANT_STRING, (u64)"abc", 3);
    abc.constant.length = 3;
    Value ab = untyped(CONSTANT_STRING, (u64)"ab", 2);
    ab.constant.length = 2;
    // Worked values: 300 explicitly to u8 keeps 300 - 256 = 44; -1 to u8 is 255; 200 to s8 is 200
    // - 256 = -56; -3.7 to u8 truncates to -3, which is 256 - 3 = 253. "ab" into u16 gives 0x6261,
    // the first octet as the low byte. NaN, 1e30 and -2^63 to s64 all expect the same word, the
    // lowest s64.
    const Case cases[] = {
        {"255 into u8", untyped(CONSTANT_UNSIGNED, 255, 1), u8_type, false, 255, CONSTANT_TYPED_UNSIGNED, nullptr},
        {"256 into u8", untyped(CONSTANT_UNSIGNED, 256, 2), u8_type, false, 0, 0, "Constant 0x100 is too big to fit in type u8."},
        {"200 into s8 passes the size test and holds what an s8 holds", untyped(CONSTANT_UNSIGNED, 200, 1),
         basic_type(BASIC_TYPE_S8), false, (u64)-56, CONSTANT_TYPED_SIGNED, nullptr},
        {"-1 into u32", untyped(CONSTANT_SIGNED, (u64)-1, 1), u32_type, false, 0, 0,
         "You cannot use a signed integer with an unsigned one."},
        {"-1 into b8", untyped(CONSTANT_SIGNED, (u64)-1, 1), basic_type(BASIC_TYPE_B8), false, 1, CONSTANT_TYPED_UNSIGNED, nullptr},
        {"0.0 into b8", real_constant(0.0), basic_type(BASIC_TYPE_B8), false, 0, CONSTANT_TYPED_UNSIGNED, nullptr},
        {"all bits into f64, as unsigned", untyped(CONSTANT_UNSIGNED, ~0ull, 8), f64_type, false, two_to_64, CONSTANT_TYPED_REAL,
         nullptr},
        {"all bits into f64 explicitly, as unsigned", untyped(CONSTANT_UNSIGNED, ~0ull, 8), f64_type, true, two_to_64,
         CONSTANT_TYPED_REAL, nullptr},
        {"one octet of 200 into u32 stays positive", c8, u32_type, false, 200, CONSTANT_UNSIGNED, nullptr},
        {"one octet of 200 into s32 keeps its sign", c8, s32_type, false, (u64)-56, CONSTANT_SIGNED, nullptr},
        {"two octets into u16, in order", ab, basic_type(BASIC_TYPE_U16), false, 0x6261, CONSTANT_UNSIGNED, nullptr},
        {"three octets into u16", abc, basic_type(BASIC_TYPE_U16), false, 0, 0, "You cannot assign a 3-byte string to a 2-byte u16."},
        {"3.7 to s32 truncates", real_constant(3.7), s32_type, true, 3, CONSTANT_TYPED_SIGNED, nullptr},
        {"-3.7 to s32 truncates", real_constant(-3.7), s32_type, true, (u64)-3, CONSTANT_TYPED_SIGNED, nullptr},
        {"0.5 to b8 is true, as at run time", real_constant(0.5), basic_type(BASIC_TYPE_B8), true, 1, CONSTANT_TYPED_UNSIGNED,
         nullptr},
        {"NaN to s64", real_constant(NAN), s64_type, true, 0x8000000000000000ull, CONSTANT_TYPED_SIGNED, nullptr},
        {"1e30 to s64", real_constant(1e30), s64_type, true, 0x8000000000000000ull, CONSTANT_TYPED_SIGNED, nullptr},
        {"-2^63 to s64", real_constant(-9223372036854775808.0), s64_type, true, 0x8000000000000000ull, CONSTANT_TYPED_SIGNED,
         nullptr},
        // An explicit cast gives what the machine's cast gives: a constant fitted to a wider
        // type later must not bring back the octets the cast cut off.
        {"300 to u8 explicitly is cut to its octet", untyped(CONSTANT_UNSIGNED, 300, 2), u8_type, true, 44,
         CONSTANT_TYPED_UNSIGNED, nullptr},
        {"-1 to u8 explicitly is 255", untyped(CONSTANT_SIGNED, (u64)-1, 1), u8_type, true, 255, CONSTANT_TYPED_UNSIGNED,
         nullptr},
        {"200 to s8 explicitly is negative", untyped(CONSTANT_UNSIGNED, 200, 1), basic_type(BASIC_TYPE_S8), true, (u64)-56,
         CONSTANT_TYPED_SIGNED, nullptr},
        {"70000 to s32 explicitly keeps its value", untyped(CONSTANT_UNSIGNED, 70000, 4), s32_type, true, 70000,
         CONSTANT_TYPED_SIGNED, nullptr},
        {"-3.7 to u8 explicitly is cut as at run time", real_constant(-3.7), u8_type, true, 253, CONSTANT_TYPED_UNSIGNED,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Errors are cleared for each case so the messages compared belong to that case alone.
        compile_errors.count = 0;
        Value source = c.constant, result;
        if (c.explicit_cast) explicit_cast_value(&result, global_compiler_state.global_scope, c.type, &source);
        else cast_value_to_type(&result, global_compiler_state.global_scope, c.type, &source);
        // A failing case is also expected to leave the result's kind at 0.
        if (c.message) {
            EXPECT_EQ(result.kind, 0);
            EXPECT_EQ(compile_error_messages(), std::vector<std::string>{c.message});
            continue;
        }
        // ASSERT stops the case here, so a failed cast prints its report instead of several
        // meaningless field mismatches.
        ASSERT_NE(result.kind, 0) << last_message();
        EXPECT_EQ(result.constant.data, c.data);
        EXPECT_EQ(result.constant.mask, c.mask);
        // Untyped results, such as strings fitted into integers, keep a null type, so the type is
        // checked only when the mask says typed.
        if (c.mask & CONSTANT_TYPED) {
            EXPECT_EQ(result.constant.type, c.type);
        }
        // Every successful result, typed or not, takes the size of the target type.
        EXPECT_EQ(result.constant.size, c.type->size);
    }
    // The integer that becomes an address keeps its value and size and is marked.
    Value seven = untyped(CONSTANT_UNSIGNED, 7, 1), address;
    // An untyped integer cast to an address of u8 keeps its one-octet size and data, gaining only
    // the integer-as-pointer flag.
    cast_value_to_type(&address, global_compiler_state.global_scope, type_to_memory_address_of_type(u8_type, 1), &seven);
    EXPECT_EQ(address.kind, VALUE_CONSTANT | VALUE_INTEGER_AS_POINTER);
    EXPECT_EQ(address.constant.size, 1u);
    EXPECT_EQ(address.constant.data, 7u);
}

// Values reached through their address: a cast reads the memory and its result holds the
// value; a member through #as is reached by computing its address.
TEST(Casts, ValuesReachedThroughTheirAddress) {
    // The full matrix fixture is used because the Handle struct with its #as member is needed
    // below.
    Matrix_Fixture f;
    set_up_matrix(&f);
    Identifier* u8_type = basic_type(BASIC_TYPE_U8);
    Identifier* u32_type = basic_type(BASIC_TYPE_U32);
    Identifier* handle = find_global("Handle");
    Value held, result;
    // An address of u8 flagged indirect stands for the u8 stored at that address.
    make_dynamic_value(&held, f.scope, type_to_memory_address_of_type(u8_type, 1), Trace{});
    held.kind |= VALUE_INDIRECT;
    // Widening to u32 has to read memory, so a cast instruction is emitted whose source is still
    // the indirect value.
    ASSERT_NE(cast_value_to_type(&result, f.scope, u32_type, &held)->kind, 0);
    Instruction* cast = get_last_instruction(f.scope);
    ASSERT_EQ(cast->kind, INSTRUCTION_CAST);
    // The result is a plain u32 register, so later code does not load it a second time.
    EXPECT_TRUE(cast->cast.source.kind & VALUE_INDIRECT);
    EXPECT_FALSE(result.kind & VALUE_INDIRECT);
    EXPECT_EQ(result.dynamic.type, u32_type);
    // Retyped, it stays an address of the new type.
    ASSERT_NE(explicit_cast_value(&result, f.scope, basic_type(BASIC_TYPE_S8), &held)->kind, 0);
    EXPECT_EQ(result.dynamic.type, type_to_memory_address_of_type(basic_type(BASIC_TYPE_S8), 1));
    EXPECT_TRUE(result.kind & VALUE_INDIRECT);

    Value struct_held;
    // An address of Handle flagged indirect stands for the struct stored at that address.
    make_dynamic_value(&struct_held, f.scope, type_to_memory_address_of_type(handle, 1), Trace{});
    struct_held.kind |= VALUE_INDIRECT;
    // Casting the struct to s32 goes through its #as member: an address instruction computes where
    // the member lies, and nothing is read yet.
    ASSERT_NE(cast_value_to_type(&result, f.scope, basic_type(BASIC_TYPE_S32), &struct_held)->kind, 0);
    Instruction* address = get_last_instruction(f.scope);
    ASSERT_EQ(address->kind, INSTRUCTION_ADDRESS);
    // `byte_index` set means the offset is counted in octets, not elements; the base is the
    // address itself, so it is not indirect.
    EXPECT_EQ(address->address.byte_index, 1);
    EXPECT_FALSE(address->address.base.kind & VALUE_INDIRECT);
    EXPECT_TRUE(result.kind & VALUE_INDIRECT);
    // The result is the member reached through that address, with its type taken as s32.
    EXPECT_EQ(get_type_from_value(&result), basic_type(BASIC_TYPE_S32));
}

TEST(Casts, ChecksAndReports) {
    ASSERT_TRUE(reset_with_basic_types());
    // The source "f 1" gives tokens that reports can point at.
    std::string text = "f 1";
    Source_File* file = add_test_source(text);
    Identifier* u32_type = basic_type(BASIC_TYPE_U32);
    Identifier* u64_type = basic_type(BASIC_TYPE_U64);
    String message = {};
    // The first argument is the destination: u64 can hold a u32, but a u32 destination cannot hold
    // a u64 and gets the message below.
    EXPECT_TRUE(check_imperfect_types_mix_no_error(u64_type, u32_type, &message));
    EXPECT_FALSE(check_imperfect_types_mix_no_error(u32_type, u64_type, &message));
    EXPECT_EQ(text_of(message), "The destination (type u32) is too small to contain the source (type u64).");
    // The same non-numeric type on both sides passes.
    EXPECT_TRUE(check_imperfect_types_mix_no_error(basic_type(BASIC_TYPE_STRING), basic_type(BASIC_TYPE_STRING), &message));
    // The _no_error variant only fills in `message`; it adds no compile error.
    EXPECT_EQ(compile_errors.count, 0u);

    // A real source with an integer destination fails and adds a report traced to token 1.
    EXPECT_FALSE(check_imperfect_types_mix(u32_type, basic_type(BASIC_TYPE_F32), make_trace_from_token(token_at(file, 1))));
    report_not_a_sub_program(token_at(file, 0), u32_type);
    EXPECT_EQ(compile_error_messages(), (std::vector<std::string>{
                                            "You cannot use a real number as a source with an integer as a destination.",
                                            "'u32' is not a sub-program."}));
    // Column of token 1 ("1" in "f 1") in the first report, as the trace from
    // make_trace_from_token gives it.
    EXPECT_EQ(get_compile_error(0)->column, 2u);
}

// A float compared with a constant compares with a constant of its own type: an immediate
// for the bytecode target, constant data on AMD64.
TEST(Casts, FloatCompareFitsItsConstant) {
    Matrix_Fixture f;
    set_up_matrix(&f);
    Identifier* f64_type = basic_type(BASIC_TYPE_F64);
    Value left, three = untyped(CONSTANT_UNSIGNED, 3, 1);
    make_dynamic_value(&left, f.scope, f64_type, Trace{});
    // The target platform is global state; each compare below uses whichever platform was set just
    // before it.
    global_compiler_state.target_platform = TARGET_PLATFORM_BYTECODE;
    ASSERT_TRUE(instruction_cmp_constant(f.scope, &left, &three));
    Instruction* compare = get_last_instruction(f.scope);
    ASSERT_EQ(compare->kind, INSTRUCTION_FLOAT_COMPARE_CONSTANT);
    // On bytecode the untyped 3 becomes an f64-typed real constant held in the instruction itself.
    EXPECT_EQ(compare->copy.source.constant.mask, CONSTANT_TYPED_REAL);
    EXPECT_EQ(compare->copy.source.constant.type, f64_type);
    EXPECT_EQ(real_of(&compare->copy.source), 3.0);

    // On AMD64 the compare takes a register whose constant data holds the value.
    global_compiler_state.target_platform = TARGET_PLATFORM_AMD64;
    ASSERT_TRUE(instruction_cmp_constant(f.scope, &left, &three));
    compare = get_last_instruction(f.scope);
    ASSERT_EQ(compare->kind, INSTRUCTION_FLOAT_COMPARE);
    f64 stored;
    // The register's constant data holds the f64 bits of 3.0, read back with memcpy.
    memcpy(&stored, get_register_constant_data(compare->copy.source.dynamic.register_id), 8);
    EXPECT_EQ(stored, 3.0);
}

// The tokeniser's token forms and messages are covered by the case files; these tests hold
// what a listing cannot show: the searches, tokens the compiler makes, the lists across
// buckets, and that a compile repeated in one process tokenises the same.
#include <gtest/gtest.h>

#include "compiler_test_helpers.h"

// Gives a token's position in the file's list by walking `next` from the first token. It returns
// -1 for a null token and -2 for a token not in this file's list, so a miss and a token from
// elsewhere fail differently.
static s64 index_of(Source_File* file, Token* wanted) {
    if (!wanted) return -1;
    s64 index = 0;
    for (Token* token = first_token(file); token; token = token->next, index++) {
        if (token == wanted) return index;
    }
    return -2;
}

// The indices in each case come from the numbered row above. For example, the unbounded comma
// search from `a` passes the comma at 3 inside `( … )` and stops at 6.
TEST(Tokeniser, SearchesSkipBracketedGroups) {
    // Tokens:          0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17
    std::string text = "a ( b , c ) , d ; x [ y = z ] = w ;";
    //                  a ( b , c ) , d ; x [  y  =  z  ]  =  w  ;
    ASSERT_TRUE(reset_compiler());
    // `reset_compiler` runs first so that no tokens or errors from an earlier test stay in the
    // global state.
    Source_File* file = add_test_source(text);
    ASSERT_EQ(compile_errors.count, 0u);
    // Gives the token at a given position, so each case reads like the index row above.
    auto at = [&](u32 i) { return token_at(file, i); };

    // `found` is worked out while the table is built, before any check runs. A case's `expected`
    // is the `index_of` result, so -1 means the search gave null.
    struct Case { const char* name; Token* found; s64 expected; };
    const Case cases[] = {
        {"group jumped", get_first_token_like(at(0), TOKEN_COMMA), 6},
        {"closing bracket ends the unbounded search", get_first_token_like(at(2), TOKEN_SEMICOLON), 5},
        {"null start", get_first_token_like(nullptr, TOKEN_COMMA), -1},
        {"bounded finds before end", get_first_token_like_bounded(at(0), TOKEN_COMMA, at(8)), 6},
        {"end is not examined", get_first_token_like_bounded(at(0), TOKEN_COMMA, at(6)), -1},
        {"start equal to end", get_first_token_like_bounded(at(6), TOKEN_COMMA, at(6)), -1},
        {"unmatched closer stops", get_first_token_like_bounded(at(3), TOKEN_SEMICOLON, at(17)), -1},
        {"group ending at end", get_first_token_like_bounded(at(1), TOKEN_COMMA, at(5)), -1},
        {"operator outside the group", get_first_operator_like_bounded(at(9), OP_ASSIGN, at(17)), 15},
        {"operator inside from within", get_first_operator_like_bounded(at(11), OP_ASSIGN, at(14)), 12},
        {"no operator", get_first_operator_like_bounded(at(0), OP_ASSIGN, at(8)), -1},
    };
    // `SCOPED_TRACE` puts the case name on any failure inside this loop, because the cases share
    // one `EXPECT_EQ`.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(index_of(file, c.found), c.expected);
    }
}

// Each case tokenises its own text, and the search starts from the first token. In "( a + b ) * c
// - d" the tokens count as `(`0 `a`1 `+`2 `b`3 `)`4 `*`5 `c`6 `-`7 `d`8. Level 3 finds `-` at 7
// and level 4 finds `*` at 5, because the bracketed `+` is passed over.
TEST(Tokeniser, PrioritySearchPassesOverPrefixes) {
    struct Case { const char* text; u8 level; s64 expected; };
    const Case cases[] = {
        {"a * - b + c", 3, 4},    // the '-' after '*' belongs to b
        {"a * - b + c", 4, 1},
        {"a - - b", 3, 1},
        {"( a + b ) * c - d", 3, 7},
        {"( a + b ) * c - d", 4, 5},
        {"( a + b ) * c", 2, -1},
        {"a = b || c", 1, 1},
        {"a.b .c", 5, 3},
    };
    for (const Case& c : cases) {
        // The trace names both the text and the level, because the same text comes up more than
        // once.
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.level));
        ASSERT_TRUE(reset_compiler());
        std::string text = c.text;
        Source_File* file = add_test_source(text);
        Token* found = get_next_binary_operator_with_priority_level_below_or_equal(first_token(file), c.level, nullptr);
        EXPECT_EQ(index_of(file, found), c.expected);
    }
}

// Makes tokens straight into the global token array with no source file, to check the fields that
// `add_a_token` fills from its arguments.
TEST(Tokeniser, CompilerMadeTokensAndPositions) {
    ASSERT_TRUE(reset_compiler());
    static u8 name[] = "u8";
    // The first two fields become `file_index` 7 and `line` 3, as the checks below confirm.
    Trace location = {7, 3, name, nullptr, 0};
    Bucket_Array* tokens = &global_compiler_state.tokens;
    Token* first = add_a_token(tokens, name, TOKEN_IDENTIFIER, 0, 0, location);
    // The fourth and fifth arguments come back as `value` 5 and `priority` 2 on this token.
    Token* second = add_a_token(tokens, name + 1, TOKEN_COMMA, 5, 2, location);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->next, second);
    // The text starts at `name`, which holds two characters, yet both lengths are expected to be
    // 1.
    EXPECT_EQ(first->length, 1u);
    EXPECT_EQ(first->location.text_start, name);
    EXPECT_EQ(first->location.length, 1u);
    EXPECT_EQ(first->location.file_index, 7u);
    EXPECT_EQ(first->location.line, 3u);
    EXPECT_EQ(second->value, 5u);
    EXPECT_EQ(second->priority, 2);
    EXPECT_EQ(second->next, nullptr);

    u8 text[2] = {'a', 'b'};
    // `get_next_char` steps one byte while it is below the end pointer. At the end itself it gives
    // null.
    EXPECT_EQ(get_next_char(text, text + 2), text + 1);
    EXPECT_EQ(get_next_char(text + 2, text + 2), nullptr);

    // A report on a token the compiler made reads nothing around it.
    print_error_on_token(first, "made here");
    EXPECT_EQ(get_compile_error(0)->captured_length, 0u);
}

TEST(Tokeniser, WordsMarkTheirWholeText) {
    ASSERT_TRUE(reset_compiler());
    std::string text = "name 12ab \"str\ning\" -1.5";
    Source_File* file = add_test_source(text);
    for (Token* token = first_token(file); token; token = token->next) {
        SCOPED_TRACE(std::string((char*)token->text, token->length));
        EXPECT_EQ(token->location.text_start, token->text);
        EXPECT_EQ(token->location.length, token->length);
    }
    Token* string = token_at(file, 2);
    EXPECT_EQ(string->location.line, 1u);
    EXPECT_EQ(token_at(file, 3)->location.line, 2u);
    EXPECT_EQ(token_at(file, 3)->location.line_start, file->text + 15);
}

// The unmatched `)` stops tokenising. Only `a` and `b` stay in the file's list, and one error is
// recorded.
TEST(Tokeniser, FailureKeepsTheTokensMadeAndReportsOnce) {
    ASSERT_TRUE(reset_compiler());
    std::string text = "a b ) c";
    Source_File* file = add_test_source(text);
    EXPECT_EQ(file->tokens.count, 2u);
    EXPECT_EQ(compile_errors.count, 1u);
    // An empty source is tokenised directly and must succeed.
    EXPECT_EQ(tokenise_file(add_test_source(std::string(), "empty.8", false)), true);
}

// Each pair of words gives word, `:`, word, `;`, so that is four tokens, and 2 * count of them in
// all. That is more than six buckets' worth, so links and `next` pointers have to cross bucket
// edges.
TEST(Tokeniser, LongListsRunAcrossBuckets) {
    ASSERT_TRUE(reset_compiler());
    std::string text;
    const u32 count = 3 * NUM_TOKENS_PER_BUCKET + 6;  // even: the last ':' has its ';'
    for (u32 i = 0; i < count; i++) text += "w" + std::to_string(i) + (i % 2 ? ";" : ":");
    Source_File* file = add_test_source(text);
    ASSERT_EQ(compile_errors.count, 0u);
    EXPECT_EQ(file->tokens.count, 2 * count);
    u32 walked = 0;
    for (Token* token = first_token(file); token; token = token->next) {
        // Position 1 of each group of four is the colon. Its `value` must point two tokens on, to
        // the `;` that closes it.
        if (walked % 4 == 1) {
            ASSERT_EQ(token->kind, TOKEN_COLON);
            ASSERT_EQ((Token*)token->value, token->next->next);
        }
        walked++;
    }
    EXPECT_EQ(walked, 2 * count);
}

// Up to 16 colons wait for the next ';'. Those of a parameter list stop counting once its
// ')' closes, though they still take that ';': a body may then declare names with a full
// list before it. What fills the list is named by its message.
TEST(Tokeniser, PendingColonsCountUpToTheirLimit) {
    // Builds `$f: (a0: s64, …) -> s64 = {body};`. With the colon of `$f`, that gives count + 1
    // colons before `)`.
    auto parameters = [](u32 count, const std::string& body) {
        std::string text = "$f: (";
        for (u32 i = 0; i < count; i++) text += (i ? ", a" : "a") + std::to_string(i) + ": s64";
        return text + ") -> s64 = {" + body + "};";
    };
    // Gives `count` colons in a row with no `;` between them, so every one stays pending.
    auto colons = [](u32 count) {
        std::string text;
        for (u32 i = 0; i < count; i++) text += "c" + std::to_string(i) + ": ";
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> messages;
    };
    // With the colon of `$f`, 15 parameters make 16 pending colons, which is the limit. The second
    // case adds 15 more in the body, which passes only because the parameter colons stop counting
    // once `)` closes.
    const Case cases[] = {
        {"15 parameters and a name declared first in the body", parameters(15, " t := a0 + a1; return t; "), {}},
        {"15 parameters and 15 names declared at once in the body", parameters(15, " " + colons(14) + "x: s64; return a0; "), {}},
        {"16 parameters", parameters(16, " return a0; "), {"A sub-program takes at most 15 parameters."}},
        {"a parameter list inside another", "$f: (g: (" + colons(13) + "x: s64) -> s64) = { };", {}},
        {"a parameter list inside another that fills the list", "$f: (g: (" + colons(14) + "x: s64) -> s64) = { };",
         {"A sub-program takes at most 15 parameters."}},
        {"17 colons", colons(17) + "x;", {"Did you forget a ';' somwhere around here?"}},
        {"16 colons, then one in brackets", colons(16) + "f(a: 1);", {"Did you forget a ';' somwhere around here?"}},
        {"16 colons after a closed parameter list", "$f: (a: s64) " + colons(16) + "x;", {"Did you forget a ';' somwhere around here?"}},
        {"a closed parameter list without its ';'", "$f: (a: s64, b: s64) -> s64", {"There is no corresponding ';' for this ':'."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(reset_compiler());
        Source_File* file = add_test_source(c.text);
        EXPECT_EQ(compile_error_messages(), c.messages);
        // Cases with errors skip the link check, because their links need not be complete.
        if (!c.messages.empty()) continue;
        // Every colon links to the first ';' after it.
        for (Token* token = first_token(file); token; token = token->next) {
            // `kind` is tested as a bit mask, so any token whose kind includes the colon bit is
            // checked.
            if (!(token->kind & TOKEN_COLON)) continue;
            Token* semicolon = token->next;
            while (semicolon && !(semicolon->kind & TOKEN_SEMICOLON)) semicolon = semicolon->next;
            // On a mismatch the colon's position is printed, to tell which link broke.
            ASSERT_EQ((Token*)token->value, semicolon) << index_of(file, token);
        }
    }
    // The report goes on the last colon, the closed list's.
    ASSERT_TRUE(reset_compiler());
    Source_File* file = add_test_source("$f: (a: s64, b: s64) -> s64");
    ASSERT_EQ(compile_errors.count, 1u);
    // The column is measured as the byte offset of token 9 from the start of the file text.
    EXPECT_EQ(get_compile_error(0)->column, (u32)(token_at(file, 9)->text - file->text));
}

// Everything a listing shows, with links as token numbers, for comparing two compiles.
static std::vector<std::string> describe_tokens(Source_File* file) {
    // Token pointers change between compiles, so links are written as positions from `index_of`,
    // and the other fields as numbers.
    std::vector<std::string> lines;
    for (Token* token = first_token(file); token; token = token->next) {
        std::string line = std::to_string(token->kind) + " " + std::to_string(token->text - file->text) + " " +
                           std::to_string(token->length) + " " + std::to_string(token->location.line) + " " +
                           std::to_string(token->priority) + " ";
        // Only scope starts and colons hold a token pointer in `value`. Other kinds hold a plain
        // number.
        if (token->kind & (TOKEN_SCOPE_START | TOKEN_COLON)) line += std::to_string(index_of(file, (Token*)token->value));
        else line += std::to_string(token->value);
        lines.push_back(line);
    }
    // Error texts are added after the tokens, so the messages are compared too.
    for (u32 i = 0; i < compile_errors.count; i++) {
        String error = compile_error_to_text(get_compile_error(i), true);
        lines.push_back(std::string((char*)error.data, error.count));
    }
    return lines;
}

// Round 0 records each text's description, and round 1 compiles the same text again after a reset
// and must match it. The good and bad texts alternate, so state left over from an error run would
// show up.
TEST(Tokeniser, TwoCompilesInOneProcessGiveTheSameResult) {
    std::string good = "$f: (a: u8) -> u8 = { return a * -2 + 1.5; };\n/* c */ x := \"s\";";
    std::string bad = "x := { ( 1 ] };";
    std::vector<std::string> first[2];
    for (int round = 0; round < 2; round++) {
        for (int which = 0; which < 2; which++) {
            ASSERT_TRUE(reset_compiler());
            Source_File* file = add_test_source(which ? bad : good);
            std::vector<std::string> result = describe_tokens(file);
            if (round == 0) first[which] = result;
            else EXPECT_EQ(result, first[which]) << (which ? "bad" : "good");
        }
    }
    // Makes sure the good text gave enough lines that matching them means something.
    EXPECT_GT(first[0].size(), 20u);
}

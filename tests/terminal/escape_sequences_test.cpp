/*
 * Feeds byte streams to a fresh Test_Block and checks the tokens, line count and colour state that
 * the terminal output parser makes from them. Most cases live in one table: each is compared
 * through describe_tokens, the line count, and a parse position that reached the end of the text.
 * Other tests check three things: that the 256-colour rows equal the 38;2 values, that a stream
 * split at any position gives what it gives whole, and that seeded random streams in random pieces
 * keep the tokens ordered, bounded and equal to the whole stream's.
 */
#include "terminal_test_support.h"
#include "tests/test_seed.h"

#include <random>

// Kept as its own literal so that adjacent-literal joining ends the hex escape here. Written as
// one literal, "\x1bcx" would read the following c as part of the hex escape.
#define E "\x1b"
// The expected suffix of a run in the default colour: white on black with d=1. Explicit colours
// that happen to be white show d=0 instead, as in the bright-foreground case.
static const std::string W = " fg=1,1,1 bg=0,0,0 d=1";  // a run in the theme's colour

// Builds the expected run of 1,000 identical break tokens for the huge-row case.
static std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

// The fields are the trace name, the octets fed in one piece, the expected describe_tokens text
// and the expected line_count. In the break cases the number after N matches the octets the break
// spans, for example N2 for CR LF and N3 for CR CR LF. It is N0 for breaks that a cursor position
// adds.
struct Stream_Case {
    std::string name;
    std::string bytes;
    std::string tokens;
    u32 lines;
};

// The tab cases assume stops every 8 columns. In "a\tb\b\bX" the tab runs from column 1 to 7 and b
// is at column 8. Two back reaches column 7, so the tab becomes six blanks and X, and b follows.
// In the 256-back case, 300 backspaces after 300 a's stop 256 back, at column 44. The result is 44
// a's, then X, then the 255 a's after it.
static std::vector<Stream_Case> stream_cases() {
    // ESC, '[' and 254 ones make the 256 octets that are dropped. The remaining 46 ones and the
    // 'm' come out as text.
    std::string long_sequence = E "[" + std::string(300, '1') + "m";
    // Only the first TERMINAL_MAX_OS_COMMAND octets are dropped. The rest, including the closing
    // BEL, is ordinary text.
    std::string long_command = E "]0;" + std::string(5000, 't') + "\x07";
    return {
        {"carriage return and line feed make one break", "a\r\nb\n", "T\"a\"" + W + " | N2 | T\"b\"" + W + " | N1", 3},
        {"a lone carriage return is a break", "a\rb", "T\"a\"" + W + " | N1 | T\"b\"" + W, 2},
        {"carriage returns before a line feed make one break", "a\r\r\nb\r\r\r\n",
         "T\"a\"" + W + " | N3 | T\"b\"" + W + " | N4", 3},
        {"carriage returns alone are a break each", "a\r\rb", "T\"a\"" + W + " | N1 | N1 | T\"b\"" + W, 3},
        {"a line feed after a gap is a break of its own", std::string("a\r\0\nb", 5),
         "T\"a\"" + W + " | N1 | N1 | T\"b\"" + W, 3},
        {"a finished break stays whole", "a\r\n\r\r\nb", "T\"a\"" + W + " | N2 | N3 | T\"b\"" + W, 3},
        {"red, then the reset", E "[31mred" E "[0mx",
         "T\"red\" fg=0.5,0,0 bg=0,0,0 d=0 | T\"x\"" + W, 1},
        {"every parameter applies: bold then red", E "[1;31mred", "T\"red\" fg=0.5,0,0 bg=0,0,0 d=0", 1},
        {"bold, dim, italic, underline, blink, reverse, hidden and strike are dropped",
         E "[31;44;1;2;3;4;5;7;8;9mx", "T\"x\" fg=0.5,0,0 bg=0,0,0.5 d=0", 1},
        {"reset then green in one sequence", E "[31m" E "[0;92mg", "T\"g\" fg=0,1,0 bg=0,0,0 d=0", 1},
        {"no parameter resets", E "[31m" E "[mx", "T\"x\"" + W, 1},
        {"256 colours", E "[38;5;196mx", "T\"x\" fg=1,0,0 bg=0,0,0 d=0", 1},
        {"256 colours, the greys", E "[38;5;255mx", "T\"x\" fg=0.855,0.855,0.855 bg=0,0,0 d=0", 1},
        {"true colour is sRGB, made linear", E "[38;2;255;128;0mx", "T\"x\" fg=1,0.216,0 bg=0,0,0 d=0", 1},
        {"a true-colour background is sRGB too", E "[48;2;40;0;80mx", "T\"x\" fg=1,1,1 bg=0.0212,0,0.0802 d=1", 1},
        {"a row past the table is ignored", E "[38;5;300mx", "T\"x\"" + W, 1},
        {"true colour parts clamp", E "[38;2;999;0;0mx", "T\"x\" fg=1,0,0 bg=0,0,0 d=0", 1},
        {"38 with another kind is white", E "[31m" E "[38;7mx", "T\"x\" fg=1,1,1 bg=0,0,0 d=0", 1},
        {"38 takes its parameters, what follows applies", E "[38;5;2;41mx", "T\"x\" fg=0,0.5,0 bg=0.5,0,0 d=0", 1},
        {"backgrounds keep the default colour", E "[44mx" E "[104my" E "[48;2;0;0;255mz",
         "T\"x\" fg=1,1,1 bg=0,0,0.5 d=1 | T\"y\" fg=1,1,1 bg=0,0,1 d=1 | T\"z\" fg=1,1,1 bg=0,0,1 d=1", 1},
        {"39 gives the default foreground back, the background stays", E "[41;32mx" E "[39my",
         "T\"x\" fg=0,0.5,0 bg=0.5,0,0 d=0 | T\"y\" fg=1,1,1 bg=0.5,0,0 d=1", 1},
        {"49 gives the default background back", "A" E "[41mRED" E "[49mB\nnext",
         "T\"A\"" + W + " | T\"RED\" fg=1,1,1 bg=0.5,0,0 d=1 | T\"B\"" + W + " | N1 | T\"next\"" + W, 2},
        {"bright foregrounds", E "[90mx" E "[97my",
         "T\"x\" fg=0.3,0.3,0.3 bg=0,0,0 d=0 | T\"y\" fg=1,1,1 bg=0,0,0 d=0", 1},
        {"a title ended by BEL leaves no trace", "a" E "]0;title\x07" "b", "T\"a\"" + W + " | T\"b\"" + W, 1},
        {"a title ended by ESC backslash", E "]2;t\x1b\\b", "T\"b\"" + W, 1},
        {"rows down to row 5 of 2", "a\n" E "[5;1Hb", "T\"a\"" + W + " | N1 | N0 | N0 | N0 | T\"b\"" + W, 5},
        {"a row above the last adds nothing", "a\nb\n" E "[2;1Hc",
         "T\"a\"" + W + " | N1 | T\"b\"" + W + " | N1 | T\"c\"" + W, 3},
        {"one parameter is no position", E "[5Hx", "T\"x\"" + W, 1},
        {"a huge row adds at most 1,000 breaks", E "[999999999;1Hx", repeat("N0 | ", 1000) + "T\"x\"" + W, 1001},
        {"a sequence ends at any final byte", E "[200~hello" E "[201~", "T\"hello\"" + W, 1},
        {"private modes are consumed", E "[?25lx" E "[?1049h", "T\"x\"" + W, 1},
        {"a byte outside the grammar aborts and is output", E "[12\nx", "N1 | T\"x\"" + W, 2},
        {"character sets, saved cursor, keypad", E "(B" E "7" E "8" E "=" E ">" E "Mx", "T\"x\"" + W, 1},
        {"another byte after ESC is output", E "cx", "T\"cx\"" + W, 1},
        {"a NUL ends a run and shows nothing", std::string("a\0b", 3), "T\"a\"" + W + " | T\"b\"" + W, 1},
        {"control characters are text; the view places a tab", "a\tb\x07", "T\"a\tb\x07\"" + W, 1},
        {"a backspace gives its place to the next character", "abc\bX", "T\"ab\"" + W + " | T\"X\"" + W, 1},
        {"bold by overstrike reads as the text", "N\bNA\bAM\bME\bE",
         "T\"N\"" + W + " | T\"A\"" + W + " | T\"M\"" + W + " | T\"E\"" + W, 1},
        {"underline by overstrike reads as the text", "_\bO_\bP_\bT]", "T\"O\"" + W + " | T\"P\"" + W + " | T\"T]\"" + W, 1},
        {"an overstrike of a character of two octets", "\xc3\xa9\b\xc3\xa9!", "T\"\xc3\xa9!\"" + W, 1},
        {"a backspace at a line's start stays", "\bX\nab\n\b\bY",
         "T\"X\"" + W + " | N1 | T\"ab\"" + W + " | N1 | T\"Y\"" + W, 3},
        {"a backspace goes no further back than the line's start", "ab\b\b\bX", "T\"Xb\"" + W, 1},
        {"two back and one written: the last stays", "abc\b\bX", "T\"aXc\"" + W, 1},
        {"two back and three written", "abc\b\bXYZ", "T\"aX\"" + W + " | T\"YZ\"" + W, 1},
        {"a line break ends the way back", "ab\b\nX", "T\"ab\"" + W + " | N1 | T\"X\"" + W, 2},
        {"a character in a tab's last column keeps the blanks before it", "a\t\bX", "T\"a\"" + W + " | T\"      X\"" + W, 1},
        {"a tab fills its columns: two back from after it is its last", "a\tb\b\bX",
         "T\"a\"" + W + " | T\"      X\"" + W + " | T\"b\"" + W, 1},
        {"a character in a tab's middle keeps the blanks around it", "a\tb\b\b\b\bX",
         "T\"a\"" + W + " | T\"    X  \"" + W + " | T\"b\"" + W, 1},
        {"a character in a tab's first column", "\tb" + std::string(9, '\b') + "X",
         "T\"X       \"" + W + " | T\"b\"" + W, 1},
        {"a tab inside the line moves to the next stop", "abcdefghij" + std::string(9, '\b') + "\tX",
         "T\"abcdefghXj\"" + W, 1},
        {"a tab to the line's end leaves the place there", "abcdefgh\b\tX", "T\"abcdefgh\"" + W + " | T\"X\"" + W, 1},
        {"a tab past the line's end goes on as output", "abc\b\tX", "T\"abc\"" + W + " | T\"\tX\"" + W, 1},
        {"a tab far into a line fills to its stop", std::string(300, 'x') + "\t\b\bY",
         "T\"" + std::string(300, 'x') + "\"" + W + " | T\"  Y \"" + W, 1},
        {"a tab written far into a line moves to its stop", std::string(300, 'x') + "\t\b\bY\b\b\b\tZ",
         "T\"" + std::string(300, 'x') + "\"" + W + " | T\"  Y \"" + W + " | T\"Z\"" + W, 1},
        {"a character of three octets is one", "a\xe6\xbc\xa2\bX", "T\"a\"" + W + " | T\"X\"" + W, 1},
        {"a malformed octet is one", "a\xa2\xa2\bX", "T\"a\xa2\"" + W + " | T\"X\"" + W, 1},
        {"the character back takes the colours now given", E "[31mab" E "[0m\bX",
         "T\"a\" fg=0.5,0,0 bg=0,0,0 d=0 | T\"X\"" + W, 1},
        {"a run is cut around a character of other colours", E "[31mabc" E "[0m\b\bX",
         "T\"a\" fg=0.5,0,0 bg=0,0,0 d=0 | T\"X\"" + W + " | T\"c\" fg=0.5,0,0 bg=0,0,0 d=0", 1},
        {"a character of more octets keeps the rest of the line", "abc\b\b\xc3\xa9",
         "T\"a\"" + W + " | T\"\xc3\xa9\"" + W + " | T\"c\"" + W, 1},
        {"a character of fewer octets keeps the rest of the line", "a\xc3\xa9" "c\b\bX", "T\"aX\"" + W + " | T\"c\"" + W, 1},
        {"a word written over again joins its run", "abcd\b\b\b" E "[31mXY",
         "T\"a\"" + W + " | T\"XY\" fg=0.5,0,0 bg=0,0,0 d=0 | T\"d\"" + W, 1},
        {"an escape and a NUL keep the place", "ab\b" E "[0m" + std::string(1, '\0') + "X",
         "T\"a\"" + W + " | T\"X\"" + W, 1},
        {"at most 256 characters back", std::string(300, 'a') + std::string(300, '\b') + "X",
         "T\"" + std::string(44, 'a') + "X" + std::string(255, 'a') + "\"" + W, 1},
        {"a control sequence over 256 octets is dropped", long_sequence,
         "T\"" + std::string(46, '1') + "m\"" + W, 1},
        {"an operating-system command over 4 KiB is dropped", long_command,
         "T\"" + long_command.substr(TERMINAL_MAX_OS_COMMAND) + "\"" + W, 1},
    };
}

// The 38;5 cases read the big colour table, so it is filled before any case runs.
TEST(TerminalEscapes, BytesBecomeRunsColoursAndLines) {
    fill_terminal_big_colour_table();
    std::vector<Stream_Case> cases = stream_cases();
    for (const Stream_Case& c : cases) {
        SCOPED_TRACE(c.name);
        Test_Block b;
        b.feed(c.bytes);
        EXPECT_EQ(describe_tokens(&b.block), c.tokens);
        EXPECT_EQ(b.block.line_count, c.lines);
        // Every case ends on a finished sequence or on text, so nothing may be left pending past
        // the parse position.
        EXPECT_EQ(b.block.parse_position, b.block.text.count);
    }
}

// default_colour follows the last colour set: a reset turns it on and a plain 32 turns it off
// again.
TEST(TerminalEscapes, AResetLeavesTheDefaultColourForWhatFollows) {
    Test_Block b;
    b.feed(E "[31mred" E "[0m");
    EXPECT_EQ(b.block.default_colour, 1);
    EXPECT_EQ(describe_colour(b.block.foreground), "1,1,1");
    b.feed(E "[32m");
    EXPECT_EQ(b.block.default_colour, 0);
}

// A fresh block gets one SGR sequence and then a visible character. The result is the foreground
// state left after that character.
static Rgba foreground_after(const std::string& sequence) {
    Test_Block b;
    b.feed(E "[" + sequence + "mx");
    return b.block.foreground;
}

// This is the same as foreground_after, but it returns the background state, which the 48;5 and
// 48;2 rows set.
static Rgba background_after(const std::string& sequence) {
    Test_Block b;
    b.feed(E "[" + sequence + "mx");
    return b.block.background;
}

// Compares exact float bits. A 38;5 row must convert to the very same value as the 38;2 triple,
// not merely a close one.
static bool same_rgba(Rgba a, Rgba b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// The 256 colours are drawn as terminals draw them: rows 0 to 15 are the colours of 30 to
// 37 and 90 to 97, the cube's steps and the greys are sRGB values, so each row is exactly
// the colour 38;2 gives for its values.
TEST(TerminalEscapes, The256ColoursAreTheValuesTerminalsUse) {
    // The 38;5 rows are read from this table, so it has to be filled before any row is looked up.
    fill_terminal_big_colour_table();
    struct Row {
        u32 index;
        const char* same_as;
    };
    // Spot checks: rows 0 to 15 against the basic and bright codes, the cube's corners and one
    // inner value, and the greys' ends and middle.
    static const Row rows[] = {
        {0, "30"},           {1, "31"},           {7, "37"},           {8, "90"},
        {9, "91"},           {15, "97"},          {16, "38;2;0;0;0"},  {17, "38;2;0;0;95"},
        {21, "38;2;0;0;255"}, {22, "38;2;0;95;0"}, {52, "38;2;95;0;0"}, {108, "38;2;135;175;135"},
        {196, "38;2;255;0;0"}, {231, "38;2;255;255;255"}, {232, "38;2;8;8;8"}, {243, "38;2;118;118;118"},
        {244, "38;2;128;128;128"}, {255, "38;2;238;238;238"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        Rgba row = foreground_after("38;5;" + std::to_string(r.index));
        EXPECT_TRUE(same_rgba(row, foreground_after(r.same_as))) << describe_colour(row) << " is not " << r.same_as;
        EXPECT_EQ(row.a, 1.0f);
    }

    // Every row of the cube and of the greys, for the foreground and the background.
    static const u32 steps[6] = {0, 95, 135, 175, 215, 255};
    // Rows 16 to 231 are a 6x6x6 cube and rows 232 to 255 are greys. For example, n=108 gives 92,
    // then 92/36=2 picks 135, 92/6%6=3 picks 175 and 92%6=2 picks 135, which matches the table row
    // above.
    for (u32 n = 16; n < 256; n++) {
        SCOPED_TRACE(n);
        u32 v[3];
        if (n < 232) {
            v[0] = steps[(n - 16) / 36];
            v[1] = steps[(n - 16) / 6 % 6];
            v[2] = steps[(n - 16) % 6];
        } else {
            // Each grey is 10 above the one before it: n=243 gives 8+10*11=118.
            v[0] = v[1] = v[2] = 8 + 10 * (n - 232);
        }
        std::string values = std::to_string(v[0]) + ";" + std::to_string(v[1]) + ";" + std::to_string(v[2]);
        // ASSERT stops at the first wrong row instead of reporting up to 240 failures.
        ASSERT_TRUE(same_rgba(foreground_after("38;5;" + std::to_string(n)), foreground_after("38;2;" + values)));
        ASSERT_TRUE(same_rgba(background_after("48;5;" + std::to_string(n)), background_after("48;2;" + values)));
    }
}

// All pieces go into one block in order. The line count is appended so that a single string
// comparison covers both the tokens and the lines.
static std::string tokens_after_split(const std::vector<std::string>& pieces) {
    Test_Block b;
    for (const std::string& p : pieces) b.feed(p);
    return describe_tokens(&b.block) + " / lines " + std::to_string(b.block.line_count);
}

// Reads end anywhere, also inside a sequence or between CR and LF.
TEST(TerminalEscapes, EveryStreamSplitAtEveryPositionGivesWhatItGivesWhole) {
    fill_terminal_big_colour_table();
    // Two mixed streams add what the table lacks: a CR pending at the end, a hyperlink command
    // ended by ESC backslash, and a lone ESC at the very end.
    std::vector<std::string> streams = {
        "a\r\nb\n" E "[1;31mred" E "[0m" E "]0;title\x07" E "[38;2;255;128;0mx" E "[5;1H" E "[200~y\r",
        E "[48;5;21m\r\n\r\n" E "]8;;http://x" E "\\z" E "(0q" E "[999999999;2H" E "[38;5;300m" E "[12\nw" E,
    };
    for (const Stream_Case& c : stream_cases()) {
        // Each stream is parsed twice for every one of its size+1 split points, so the cost grows
        // with the square of its length. The long table cases are left out for that reason.
        if (c.bytes.size() < 400) streams.push_back(c.bytes);
    }
    for (const std::string& s : streams) {
        std::string whole = tokens_after_split({s});
        // at=0 and at=size each make one piece empty. Feeding an empty piece must change nothing.
        for (size_t at = 0; at <= s.size(); at++) {
            ASSERT_EQ(tokens_after_split({s.substr(0, at), s.substr(at)}), whole) << "split at " << at << " of " << s;
        }
    }
}

// Seeded random streams of the bytes the parser cares about, fed in random pieces: nothing
// may read or write out of bounds (the sanitizers watch), the tokens must stay consistent
// and bounded, and they must equal those of the whole stream.
TEST(TerminalEscapes, SeededStreamsInRandomPiecesStayBoundedAndConsistent) {
    fill_terminal_big_colour_table();
    // Repeats weight the choice toward escapes, parameters, breaks and backspaces. sizeof counts
    // the embedded NUL as a character, and the -1 at the draw leaves out only the terminating one.
    static const char alphabet[] = "\x1b\x1b\x1b[[[]]];;;;0123456789mmHH(\x07\\?~ \r\n\n\0abc\x7f\x80\xff\b\b\b\t\xc3\xa9";
    const u32 seed_count = 3000;
    // The unsigned difference counts 3,000 seeds even if base+seed_count wraps past the top of
    // u32.
    u32 base = (u32)test_seed(1);
    for (u32 seed = base; seed - base < seed_count; seed++) {
        SCOPED_TRACE(test_seed_text(seed));
        std::mt19937 random(seed);
        std::string stream;
        u32 length = random() % 2048;
        for (u32 i = 0; i < length; i++) {
            // About one octet in 16 is any of the 256 values, so bytes outside the alphabet are
            // drawn too.
            stream.push_back(random() % 16 == 0 ? (char)(random() % 256) : alphabet[random() % (sizeof(alphabet) - 1)]);
        }
        std::vector<std::string> pieces;
        for (size_t at = 0; at < stream.size();) {
            // Pieces are 1 to 64 octets long, so splits fall inside sequences and between CR and
            // LF.
            size_t n = 1 + random() % 64;
            pieces.push_back(stream.substr(at, n));
            at += n;
        }

        Test_Block b;
        u32 positions = 0;  // cursor-position sequences may add up to 1,000 breaks each
        // Every 'H' octet is counted as if it could end a cursor-position sequence, which gives an
        // upper bound for the token limit checked below.
        for (char c : stream) positions += c == 'H';
        for (const std::string& p : pieces) b.feed(p);
        Terminal_Token* tokens = (Terminal_Token*)b.block.tokens.data;
        u32 breaks = 0;
        b8 consistent = b.block.parse_position <= b.block.text.count;
        // Only tokens into the text must lie in order and end by the parse position. Written-over
        // tokens point into the separate written_over store instead.
        u64 text_end = 0;  // runs in the text lie in order; written-over ones in the store
        for (u32 i = 0; i < b.block.tokens.count; i++) {
            Terminal_Token* t = &tokens[i];
            if (t->written_over) {
                consistent = consistent && t->kind == TERMINAL_TOKEN_TEXT && t->offset + t->length <= b.block.written_over.count;
                continue;
            }
            consistent = consistent && t->offset >= text_end && t->offset + t->length <= b.block.parse_position;
            text_end = t->offset + t->length;
            breaks += t->kind == TERMINAL_TOKEN_NEW_LINE;
        }
        ASSERT_TRUE(consistent) << "seed " << seed;
        // Every break token adds one line, so the line count is always one more than the breaks.
        ASSERT_EQ(b.block.line_count, breaks + 1) << "seed " << seed;
        // Each text octet may make at most one token, and each possible cursor position may add up
        // to TERMINAL_MAX_BREAKS_PER_POSITION more.
        ASSERT_LE(b.block.tokens.count, b.block.text.count + positions * TERMINAL_MAX_BREAKS_PER_POSITION) << "seed " << seed;
        // The random pieces must give exactly what the whole stream gives in one piece.
        ASSERT_EQ(tokens_after_split(pieces), tokens_after_split({stream})) << "seed " << seed;
    }
}

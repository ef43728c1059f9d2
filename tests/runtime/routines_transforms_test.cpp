// Line and selection transform routines, called by id with their blocks on small texts;
// each row is undone afterwards. The tab text is four blanks.
#include "file_routines_test_support.h"
#include "tests/test_seed.h"

#include <random>
#include <vector>

namespace {

// The routine test fixture used as it is, under its own name for these tests.
struct Transform_Routines : Routines_Test {};

// One octet of 1 swaps with the line above and 0 with the one below, as the rows below show.
Test_Block up(u8 u) { return block_from(Swap_Lines_Parameters{u}); }
// One octet of 1 changes to lower case and 0 to upper case.
Test_Block to_lower(u8 l) { return block_from(Change_Selection_Case_Parameters{l}); }

// A text change is expected to set both the edit and the syntax flags, which most rows combine
// with MOVED.
const u16 CHANGED = EDITED | SYNTAX;

TEST_F(Transform_Routines, SwapPadAlignAndCase) {
    // In each text, @ is the cursor and # the other end of the selection. The expected text uses
    // the same marks for where both end up. Rows given FILE_SINGLE_LINE show that swap and pad
    // leave a one-line input unchanged.
    const Routine_Case cases[] = {
        // swap_lines: the region keeps its length and its line break; the cursor goes with its line
        {"swap down", "a@b\ncde", ROUTINE_SWAP_LINES, up(0), "cde\na@b", CHANGED | MOVED, 1},
        {"swap up", "ab\nc@de", ROUTINE_SWAP_LINES, up(1), "c@de\nab", CHANGED | MOVED, 1},
        {"swap up keeps CR LF", "ab\r\nc@d", ROUTINE_SWAP_LINES, up(1), "c@d\r\nab", CHANGED | MOVED, 1},
        {"swap up keeps the break between", "a\r\nb@\nc", ROUTINE_SWAP_LINES, up(1), "b@\r\na\nc", CHANGED | MOVED, 1},
        {"swap down keeps the break between", "a\r\nb@\nc", ROUTINE_SWAP_LINES, up(0), "a\r\nc\nb@", CHANGED | MOVED, 1},
        {"swap an empty line down", "@\nab", ROUTINE_SWAP_LINES, up(0), "ab\n@", CHANGED | MOVED, 1},
        {"swap multi-octet lines", "\xC3\xA9@x\n\tb", ROUTINE_SWAP_LINES, up(0), "\tb\n\xC3\xA9@x", CHANGED | MOVED, 1},
        {"swap with a selection", "#a@b\ncd", ROUTINE_SWAP_LINES, up(0), "#cd\na@b", CHANGED | MOVED, 1},
        {"swap up on the first line", "a@b\ncd", ROUTINE_SWAP_LINES, up(1), "a@b\ncd", 0, 0},
        {"swap down on the last line", "ab\nc@d", ROUTINE_SWAP_LINES, up(0), "ab\nc@d", 0, 0},
        {"swap in the empty text", "@", ROUTINE_SWAP_LINES, up(0), "@", 0, 0},
        {"swap in a one-line input", "a@b\ncd", ROUTINE_SWAP_LINES, up(0), "a@b\ncd", 0, 0, false, {}, FILE_SINGLE_LINE},
        // an empty line moved next to a lone CR and an LF: the two stay two breaks
        {"swap down over an empty line after a lone CR", "x\rb@\n\ny", ROUTINE_SWAP_LINES, up(0), "x\n\rb@\ny", CHANGED | MOVED, 1},
        {"swap an empty line up to a lone CR", "x\rb\n@\ny", ROUTINE_SWAP_LINES, up(1), "x\n@\rb\ny", CHANGED | MOVED, 1},
        {"swap an empty line down to a lone LF", "@\rw\nz", ROUTINE_SWAP_LINES, up(0), "w\n@\rz", CHANGED | MOVED, 1},
        {"swap up over an empty line before a lone LF", "\rw@\nz", ROUTINE_SWAP_LINES, up(1), "w@\n\rz", CHANGED | MOVED, 1},
        // ... also with more lone CRs before the region, or more LFs after it
        {"swap down over an empty line after two lone CRs", "\r\r@a\n", ROUTINE_SWAP_LINES, up(0), "\n\r\r@a", CHANGED | MOVED, 1},
        {"swap an empty line up to two lone CRs", "\r\ra\n@", ROUTINE_SWAP_LINES, up(1), "\n\r@\ra", CHANGED | MOVED, 1},
        {"swap up over an empty line before two LFs", "\ra@\n\nz", ROUTINE_SWAP_LINES, up(1), "a@\n\n\rz", CHANGED | MOVED, 1},
        {"swap an empty line down to two LFs", "@\rw\n\nz", ROUTINE_SWAP_LINES, up(0), "w\n@\n\rz", CHANGED | MOVED, 1},
        {"swap a line that is not empty after a lone CR", "x\rb@\nc", ROUTINE_SWAP_LINES, up(0), "x\rc\nb@", CHANGED | MOVED, 1},
        // a cursor between CR and LF is on the line the pair ends
        {"swap down from inside CR LF", "a\r@\nb", ROUTINE_SWAP_LINES, up(0), "b\r\na@", CHANGED | MOVED, 1},
        {"swap up from inside CR LF on the first line", "a\r@\nb", ROUTINE_SWAP_LINES, up(1), "a\r@\nb", 0, 0},

        // pad_selection: the first line to its target, the rest keeping their depth beyond it
        {"pad inside a bracket", "\tf(a,\n#x\n  y@", ROUTINE_PAD_SELECTION, {}, "\tf(a,\n\t    x\n\t      y@", CHANGED | MOVED, 1},
        {"pad to the line before", "  a\n#b\nc@", ROUTINE_PAD_SELECTION, {}, "  a\n  b\n  c@", CHANGED | MOVED, 1},
        {"pad keeps relative depth", "  a\n#b\n    c\nd@", ROUTINE_PAD_SELECTION, {}, "  a\n  b\n      c\n  d@", CHANGED | MOVED, 1},
        {"pad takes blanks out", "a\n#    b\n      c@", ROUTINE_PAD_SELECTION, {}, "a\nb\n  c@", CHANGED | MOVED, 1},
        {"pad over CR LF", "  a\r\n#b\r\nc@", ROUTINE_PAD_SELECTION, {}, "  a\r\n  b\r\n  c@", CHANGED | MOVED, 1},
        {"pad leaves out a line the selection only touches", "  a\n#b\n@c", ROUTINE_PAD_SELECTION, {}, "  a\n  b\n@c", CHANGED | MOVED, 1},
        {"pad with the cursor first", "  a\n@b\nc#", ROUTINE_PAD_SELECTION, {}, "  a\n  @b\n  c", CHANGED | MOVED, 1},
        {"pad keeps the cursor after the indentation", "  a\n#    b@c", ROUTINE_PAD_SELECTION, {}, "  a\n  b@c", CHANGED | MOVED, 1},
        {"pad from mid-line", "  a\nb#c\nd@", ROUTINE_PAD_SELECTION, {}, "  a\n  bc\n  d@", CHANGED | MOVED, 1},
        {"pad under a shallower bracket line", "f(\n    a,\n#b@", ROUTINE_PAD_SELECTION, {}, "f(\n    a,\n    b@", CHANGED | MOVED, 1},
        {"pad after a closed bracket", "(x)\n  a\n#b@", ROUTINE_PAD_SELECTION, {}, "(x)\n  a\n  b@", CHANGED | MOVED, 1},
        {"pad inside nested brackets", "{\n[\n]\n#a@", ROUTINE_PAD_SELECTION, {}, "{\n[\n]\n    a@", CHANGED | MOVED, 1},
        // a line of blanks emptied between a lone CR and an LF would join the two breaks
        {"pad keeps the blanks of a last line between a lone CR and an LF", "a\n#  x\r  \n@b", ROUTINE_PAD_SELECTION, {},
         "a\nx\r  \n@b", CHANGED | MOVED, 1},
        {"pad keeps the blanks of a first line between a lone CR and an LF", "a\r#  \nx@", ROUTINE_PAD_SELECTION, {},
         "a\r  \nx@", EDITED, 0},
        {"pad empties a line of blanks between CR LF and an LF", "a\r\n#  x\r\n  \n@b", ROUTINE_PAD_SELECTION, {},
         "a\r\nx\r\n\n@b", CHANGED | MOVED, 1},
        {"pad from between a CR and its LF", " \r@\na#", ROUTINE_PAD_SELECTION, {}, "\r@\na", CHANGED | MOVED, 1},
        {"pad leaves a line of the same depth", "\ta\n# b@", ROUTINE_PAD_SELECTION, {}, "\ta\n b@", EDITED, 0},
        {"pad an empty selection", "ab\n@cd", ROUTINE_PAD_SELECTION, {}, "ab\n@cd", 0, 0},
        {"pad a selection from 0", "#ab@", ROUTINE_PAD_SELECTION, {}, "#ab@", 0, 0},
        {"pad in a one-line input", "a\n#b@", ROUTINE_PAD_SELECTION, {}, "a\n#b@", 0, 0, false, {}, FILE_SINGLE_LINE},

        // align_selection_on_token_at_cursor: the editing core's alignment
        {"align", "#a = 1\nbbb = 2\ncc @= 3", ROUTINE_ALIGN_SELECTION_ON_TOKEN_AT_CURSOR, {}, "a  = 1\nbbb= 2\ncc @= 3", CHANGED | MOVED, 1},

        // change_selection_case: ASCII letters only, in place
        {"to upper case", "#abc@ d", ROUTINE_CHANGE_SELECTION_CASE, to_lower(0), "#ABC@ d", CHANGED | MOVED, 1},
        {"to lower case", "@AbC#", ROUTINE_CHANGE_SELECTION_CASE, to_lower(1), "@abc#", CHANGED | MOVED, 1},
        {"case of the token at the cursor", "ab@c de", ROUTINE_CHANGE_SELECTION_CASE, to_lower(0), "AB@C de", CHANGED | MOVED, 1},
        {"case of a two-octet letter", "#stra\xC3\x9F" "e@", ROUTINE_CHANGE_SELECTION_CASE, to_lower(0), "#STRA\xC3\x9F" "E@",
         CHANGED | MOVED, 1},
        {"case at the letters' edges", "#`az{?AZ[@", ROUTINE_CHANGE_SELECTION_CASE, to_lower(0), "#`AZ{?AZ[@", CHANGED | MOVED, 1},
        {"lower case at the letters' edges", "#`az{?AZ[@", ROUTINE_CHANGE_SELECTION_CASE, to_lower(1), "#`az{?az[@", CHANGED | MOVED, 1},
        {"case on blanks between tokens", "ab  @  cd", ROUTINE_CHANGE_SELECTION_CASE, to_lower(0), "ab  @  cd", 0, 0},
        {"case in the empty text", "@", ROUTINE_CHANGE_SELECTION_CASE, to_lower(0), "@", 0, 0},
    };
    // Each row runs with the shared helper, which checks the text, the marks and the flags.
    for (const Routine_Case& c : cases) run_routine_case(c);
}

// A text long enough for a line index, which a swap across a stretch edge must leave as a
// count from the top would give; the cursor's line then still goes down.
TEST_F(Transform_Routines, SwapLinesInALongTextKeepsItsLines) {
    // The cursor offset counts into before. Since a_65520 puts its line feed at offset 65520,
    // cursor 65525 falls in the line of nine x, which is swapped with the twenty-y line below.
    struct Case {
        const char* name;
        std::string before;
        s64 cursor;
        u8 up;
        std::string after;
        u32 lines_after;
    };
    // These lengths put the swapped lines past offset 65536, while the text stays a few lines
    // long.
    const std::string a_65520(65520, 'a'), a_70000(70000, 'a');
    const std::string xs(9, 'x'), ys(20, 'y');
    const Case cases[] = {
        {"lines moved across a stretch edge", a_65520 + "\n" + xs + "\n" + ys + "\nz", 65525, 0,
         a_65520 + "\n" + ys + "\n" + xs + "\nz", 4},
        {"an empty line after a lone CR", a_70000 + "\nx\rb\n\ny", 70003, 0, a_70000 + "\nx\n\rb\ny", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Test_File file(c.before);
        current_file = file;
        editor_set_cursor(file, c.cursor);
        // Counting lines through the editor builds its line index before the swap. The assert
        // shows it matches a plain count from the top.
        ASSERT_EQ(editor_count_lines(file), count_lines_in(file->text.data, file->text.count));  // indexed now

        Test_Block block = up(c.up);
        call_routine_by_id(ROUTINE_SWAP_LINES, block.bytes);
        ASSERT_EQ(file_text(file), c.after);
        u8* text = file->text.data;
        s64 n = file->text.count;
        EXPECT_EQ(editor_count_lines(file), c.lines_after);
        // Starts 40 octets before the cursor, so lines before the edit, the swapped lines and all
        // after them are compared, up to the end of the text.
        for (s64 o = c.cursor - 40; o <= n; o++) {
            ASSERT_EQ(editor_get_line_at_offset(file, o), get_line_at_offset(text, n, o)) << "offset " << o;
        }
        u32 line = editor_get_line_at_offset(file, file->cursor);
        call_routine_by_id(ROUTINE_GO_DOWN, nullptr);
        // The cursor's line must still lead down to the next one. A stale index would send go_down
        // to a different line.
        EXPECT_EQ(editor_get_line_at_offset(file, file->cursor), line + 1) << "go_down from line " << line;
        current_file = nullptr;
    }
}

TEST_F(Transform_Routines, WhichFile) {
    const File_Rule_Case cases[] = {
        {ROUTINE_SWAP_LINES, up(0), true},
        {ROUTINE_PAD_SELECTION, {}, false},
        {ROUTINE_ALIGN_SELECTION_ON_TOKEN_AT_CURSOR, {}, true},
        {ROUTINE_CHANGE_SELECTION_CASE, to_lower(0), false},
    };
    // Every row shares one text, with a selection running from b to the cursor on the next line
    // and a line around it on each side.
    for (const File_Rule_Case& c : cases) check_file_rule(c, " a = 1\n#b = 2\ncc @= 3\nd");
}

// The vector steps against one octet at a time, over every octet value, lengths around the
// 32-octet steps and every start within a step.
TEST_F(Transform_Routines, CaseChangeMatchesOneOctetAtATime) {
    // The seed, 7 unless one is supplied, is printed with any failure, so the same octets can be
    // drawn again.
    u32 seed = (u32)test_seed(7);
    SCOPED_TRACE(test_seed_text(seed));
    std::mt19937 random(seed);
    for (b8 lower : {false, true}) {
        // The lengths sit on and around multiples of 16 and 32, and the starts 0, 7, 14, 21 and 28
        // shift the data within a 32-octet step.
        for (s64 length : {0, 1, 15, 16, 31, 32, 33, 63, 64, 65, 100, 256}) {
            for (s64 start = 0; start < 32; start += 7) {
                // Eight octets past the range, and those before start, must come out unchanged, as
                // the whole-vector comparison checks.
                std::vector<u8> data((size_t)(start + length + 8));
                // A length of zero keeps the octets as their indexes, so there is no random draw.
                // The other lengths fill the whole vector with random octets.
                for (size_t i = 0; i < data.size(); i++) data[i] = (u8)(length ? random() : i);
                std::vector<u8> expected = data;
                for (s64 i = start; i < start + length; i++) {
                    u8 c = expected[(size_t)i];
                    // Only 'A' to 'Z', or 'a' to 'z', move by 32. Every other octet, including
                    // those of 128 and above, stays as it is.
                    if (lower && c >= 'A' && c <= 'Z') expected[(size_t)i] = c + 32;
                    if (!lower && c >= 'a' && c <= 'z') expected[(size_t)i] = c - 32;
                }
                change_ascii_case(data.data() + start, length, lower);
                EXPECT_EQ(data, expected) << "length " << length << " start " << start << " lower " << lower;
            }
        }
    }
}

}  // namespace

// Every text of up to five octets of a letter, a blank, CR and LF: a swap from every cursor,
// either way, and a re-indent of every selection keep the number of lines, and undo gives
// the text back.
TEST_F(Transform_Routines, NoSwapOrPadMakesOrLosesALine) {
    const char octets[] = {'a', ' ', '\r', '\n'};
    for (u32 length = 1; length <= 5; length++) {
        // Each position takes two bits of code, so there are 4 to the power length texts, 1024 at
        // five octets. Code 6 of length 2 gives text[0] = octets[2] = '\r' and text[1] = octets[(6
        // >> 2) & 3] = ' '.
        u32 texts = 1u << (2 * length);
        for (u32 code = 0; code < texts; code++) {
            std::string text;
            for (u32 i = 0; i < length; i++) text += octets[(code >> (2 * i)) & 3];
            for (s64 cursor = 0; cursor <= (s64)length; cursor++) {
                // Anchors -2 and -1 mean a swap down and a swap up with no selection. An anchor of
                // 0 or more is a pad with the selection anchored there.
                for (s64 anchor = -2; anchor <= (s64)length; anchor++) {
                    SCOPED_TRACE(::testing::Message() << "text " << ::testing::PrintToString(text) << " cursor " << cursor
                                                      << " anchor " << anchor);
                    Test_File file(text);
                    current_file = file;
                    editor_set_cursor(file, cursor);
                    u16 id = ROUTINE_PAD_SELECTION;
                    Test_Block block = {};
                    if (anchor < 0) {
                        id = ROUTINE_SWAP_LINES;
                        block = up(anchor == -1);
                    } else {
                        file->selection_anchor = anchor;
                        atomic_or_u16(&file->flags, FILE_SELECTION_ACTIVE);
                        // The cursor is set again once the selection is active. A cursor equal to
                        // the anchor gives an empty selection.
                        editor_set_cursor(file, cursor);
                    }
                    u32 lines = count_lines_in(file->text.data, file->text.count);
                    call_routine_by_id(id, block.bytes);
                    ASSERT_EQ(count_lines_in(file->text.data, file->text.count), lines) << "now " << ::testing::PrintToString(file_text(file));
                    while (undo_record_count(file)) call_routine_by_id(ROUTINE_UNDO, nullptr);
                    ASSERT_EQ(file_text(file), text);
                    current_file = nullptr;
                }
            }
        }
    }
}

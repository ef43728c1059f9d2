// The terminal view without a window: frames are run on blocks filled as a worker fills
// them, and the quads they append are read back.
#include "terminal_view_test_support.h"
#include "editor/clipboard.h"
#include "tests/test_seed.h"

#include <string.h>
#include <unistd.h>

#include <random>

namespace {

const View_Rectangle VIEW = {40, 50, 640, 450};
const Rgba GREEN = {0.2f, 1.0f, 0.3f, 1.0f};
const Rgba RED = {1.0f, 0.1f, 0.1f, 1.0f};
const Rgba BLACK = {0, 0, 0, 1};
const Rgba WHITE = {1, 1, 1, 1};
const v2 MOUSE_AWAY = {-100, -100};

class TerminalView : public ::testing::Test {
protected:
    Terminal* terminal = nullptr;
    void SetUp() override {
        set_up_view_test();
        terminal = make_test_terminal("/tmp");
    }
    void TearDown() override {
        clear_terminal_history(terminal);
        atomic_and_u8(&terminal->flags, (u8)~TERMINAL_IN_USE);
    }

    f32 line_top(u32 line) { return VIEW.top + line * code_line_height() - terminal->scroll; }

    // Glyph quads whose middle lies in a line of the view, in drawing order.
    std::vector<Drawn_Quad> glyphs_on_line(const std::vector<Drawn_Quad>& quads, u32 line) {
        std::vector<Drawn_Quad> out;
        for (const Drawn_Quad& q : quads) {
            if (q.glyph && q.centre_y() >= line_top(line) && q.centre_y() < line_top(line + 1)) out.push_back(q);
        }
        return out;
    }

    std::vector<Drawn_Quad> boxes_of(const std::vector<Drawn_Quad>& quads, Rgba colour) {
        std::vector<Drawn_Quad> out;
        for (const Drawn_Quad& q : quads) {
            if (!q.glyph && same_colour(q.colour, colour)) out.push_back(q);
        }
        return out;
    }
};


}  // namespace

TEST_F(TerminalView, HeadersAreGreenOrRedAndOutputKeepsItsColours) {
    add_test_block(terminal, "printf ok", "\x1b[31mred\x1b[0m plain", 0);
    add_test_block(terminal, "false", "", TERMINAL_RESULT_FAILED);
    std::vector<Drawn_Quad> quads = run_view_frame(terminal, VIEW, MOUSE_AWAY);

    f32 padding = 0.2f * VIEW_TEST_PIXEL_SIZE;
    struct Header {
        u32 line;
        const char* command;
        Rgba colour;
    };
    // Block one: header, output, icon, gap; block two: header, icon, gap.
    const Header headers[] = {{0, "printf ok", GREEN}, {4, "false", RED}};
    for (const Header& h : headers) {
        SCOPED_TRACE(h.command);
        std::vector<Drawn_Quad> boxes = boxes_of(quads, h.colour);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_FLOAT_EQ(boxes[0].left, VIEW.left);
        EXPECT_FLOAT_EQ(boxes[0].top, line_top(h.line));
        EXPECT_FLOAT_EQ(boxes[0].height, VIEW_TEST_PIXEL_SIZE);
        EXPECT_NEAR(boxes[0].width, strlen(h.command) * code_advance() + 2 * padding, 0.01f);
        u32 ink = 0;
        for (const char* c = h.command; *c; c++) ink += *c != ' ';
        std::vector<Drawn_Quad> text = glyphs_on_line(quads, h.line);
        ASSERT_EQ(text.size(), ink);
        for (const Drawn_Quad& g : text) EXPECT_TRUE(same_colour(g.colour, BLACK));
        EXPECT_GE(text[0].left, VIEW.left + padding - 2);
    }

    // "red" in the palette's red, "plain" (after a blank) in the theme's text colour.
    std::vector<Drawn_Quad> output = glyphs_on_line(quads, 1);
    ASSERT_EQ(output.size(), 8u);
    for (u32 i = 0; i < 3; i++) EXPECT_TRUE(same_colour(output[i].colour, terminal_small_colour_table[1])) << i;
    for (u32 i = 3; i < 8; i++) EXPECT_TRUE(same_colour(output[i].colour, default_text_theme.colours[1])) << i;
    EXPECT_GT(output[3].left, VIEW.left + 4 * code_advance() - 1);

    // The view's background comes first, over the whole rectangle.
    ASSERT_FALSE(quads.empty());
    EXPECT_TRUE(same_colour(quads[0].colour, default_text_theme.colours[0]));
    EXPECT_FLOAT_EQ(quads[0].width, VIEW.right - VIEW.left);
    EXPECT_FLOAT_EQ(quads[0].height, VIEW.bottom - VIEW.top);
}

TEST_F(TerminalView, LongLinesWrapWithTheirBackground) {
    // Ten characters and a half fit: the run of 25 takes three lines.
    View_Rectangle narrow = {VIEW.left, VIEW.top, VIEW.left + 10.5f * code_advance(), VIEW.bottom};
    add_test_block(terminal, "c", "\x1b[44mabcdefghijklmnopqrstuvwxy\x1b[0m\r\nz", 0);
    std::vector<Drawn_Quad> quads = run_view_frame(terminal, narrow, MOUSE_AWAY);

    const u32 per_line[] = {10, 10, 5, 1};
    for (u32 line = 0; line < 4; line++) {
        std::vector<Drawn_Quad> g = glyphs_on_line(quads, 1 + line);
        EXPECT_EQ(g.size(), per_line[line]) << line;
        if (!g.empty()) {
            EXPECT_LT(g[0].left, narrow.left + code_advance()) << line;
        }
    }
    std::vector<Drawn_Quad> boxes = boxes_of(quads, terminal_small_colour_table[4]);
    ASSERT_EQ(boxes.size(), 3u);
    for (u32 i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(boxes[i].left, narrow.left);
        EXPECT_FLOAT_EQ(boxes[i].top, line_top(1 + i));
        EXPECT_NEAR(boxes[i].width, per_line[i] * code_advance(), 0.01f);
        EXPECT_FLOAT_EQ(boxes[i].height, VIEW_TEST_PIXEL_SIZE);
    }

    // Scrolled so that the run begins above the view: its lines inside look the same.
    View_Rectangle low = {narrow.left, narrow.top, narrow.right, narrow.top + 3 * code_line_height()};
    terminal->scroll = 2 * code_line_height();
    quads = run_view_frame(terminal, low, MOUSE_AWAY);
    ASSERT_FLOAT_EQ(terminal->scroll, 2 * code_line_height());
    for (u32 line = 1; line < 4; line++) EXPECT_EQ(glyphs_on_line(quads, 1 + line).size(), per_line[line]) << line;
    boxes = boxes_of(quads, terminal_small_colour_table[4]);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_FLOAT_EQ(boxes[0].top, line_top(2));
    EXPECT_NEAR(boxes[1].width, 5 * code_advance(), 0.01f);
}

// A tab goes on to the next multiple of 8 columns, or to the wrap edge when that lies
// before it; lines measured above the view wrap where drawn ones do.
TEST_F(TerminalView, TabsStopEveryEightColumnsInAndAboveTheView) {
    f32 a = code_advance();
    View_Rectangle narrow = {VIEW.left, VIEW.top, VIEW.left + 10.5f * a, VIEW.bottom};
    add_test_block(terminal, "c", "a\tbcdefgh\r\nabcdefghi\tj", 0);
    run_view_frame(terminal, narrow, MOUSE_AWAY);  // a scroll bar an earlier test left shown goes
    std::vector<Drawn_Quad> quads = run_view_frame(terminal, narrow, MOUSE_AWAY);

    struct Line {
        u32 glyphs;
        f32 first_column;  // of the line's first glyph after a tab, or of its first
        u32 index;
    };
    const Line lines[] = {{3, 8, 1}, {5, 0, 0}, {9, 0, 0}, {1, 0, 0}};  // "a" "bc" / "defgh" / ... / "j"
    for (u32 line = 0; line < 4; line++) {
        SCOPED_TRACE(line);
        std::vector<Drawn_Quad> g = glyphs_on_line(quads, 1 + line);
        ASSERT_EQ(g.size(), lines[line].glyphs);
        f32 left = g[lines[line].index].left;
        EXPECT_GE(left, narrow.left + lines[line].first_column * a - 1);
        EXPECT_LT(left, narrow.left + (lines[line].first_column + 1) * a);
    }

    View_Rectangle low = {narrow.left, narrow.top, narrow.right, narrow.top + 3 * code_line_height()};
    terminal->scroll = 2 * code_line_height();
    quads = run_view_frame(terminal, low, MOUSE_AWAY);
    ASSERT_FLOAT_EQ(terminal->scroll, 2 * code_line_height());
    for (u32 line = 1; line < 4; line++) EXPECT_EQ(glyphs_on_line(quads, 1 + line).size(), lines[line].glyphs) << line;
}

// Overstruck output is drawn as the text it reads as, the same glyphs in the same places:
// a manual page's bold and underlined words (as `man ls` writes them), a character of more
// octets written back into a line, and one written into a tab's columns.
TEST_F(TerminalView, OverstrikesAreDrawnAsTheirPlainText) {
    struct Case {
        const char* name;
        std::string written;
        std::string reads;
        u32 lines;
    };
    const Case cases[] = {
        {"a manual page", "N\bNA\bAM\bME\bE\r\n       l\bls\bs [_\bO_\bP_\bT_\bI_\bO_\bN]... [_\bF_\bI_\bL_\bE]...\r\n",
         "NAME\r\n       ls [OPTION]... [FILE]...\r\n", 2},
        {"a wider character two back", "abc\b\b\xc3\xa9\r\n", "a\xc3\xa9" "c\r\n", 1},
        {"a character in a tab's columns", "a\tb\b\bX\r\n", "a      Xb\r\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        add_test_block(terminal, "c", c.written, 0);
        std::vector<Drawn_Quad> shown = run_view_frame(terminal, VIEW, MOUSE_AWAY);
        clear_terminal_history(terminal);
        add_test_block(terminal, "c", c.reads, 0);
        std::vector<Drawn_Quad> expected = run_view_frame(terminal, VIEW, MOUSE_AWAY);
        clear_terminal_history(terminal);

        for (u32 line = 1; line <= c.lines; line++) {
            SCOPED_TRACE(line);
            std::vector<Drawn_Quad> got = glyphs_on_line(shown, line), want = glyphs_on_line(expected, line);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); i++) {
                EXPECT_FLOAT_EQ(got[i].left, want[i].left) << i;
                EXPECT_EQ(got[i].texture_coords.x, want[i].texture_coords.x) << i;
                EXPECT_EQ(got[i].texture_coords.y, want[i].texture_coords.y) << i;
            }
        }
    }
}

// Punctuation above U+2000 in output (curly quotes, the hyphen `man` breaks lines with) is
// drawn with the font's own glyphs, not as "?".
TEST_F(TerminalView, CurlyQuotesAndHyphensAreDrawnWithTheFontsGlyphs) {
    make_punctuation_glyphs();
    add_test_block(terminal, "c", std::string(PUNCTUATION_TEXT) + "\r\n", 0);
    run_view_frame(terminal, VIEW, MOUSE_AWAY);
    std::vector<Drawn_Quad> glyphs = glyphs_on_line(run_view_frame(terminal, VIEW, MOUSE_AWAY), 1);
    std::vector<const Drawn_Quad*> drawn;
    for (const Drawn_Quad& g : glyphs) drawn.push_back(&g);
    expect_punctuation_drawn_with_the_fonts_glyphs(drawn);
}

TEST_F(TerminalView, ADragSelectsDownwardsAndUpwards) {
    Terminal_Result* block = add_test_block(terminal, "c", "first line\r\nsecond line\r\n", 0);
    Rgba selection = default_text_theme.colours[2];
    struct Case {
        const char* name;
        v2 press, release;
        Terminal_Selection_End anchor, moving;
        u32 boxes;
    };
    const Case cases[] = {
        // Tokens: 0 "first line", 1 break, 2 "second line", 3 break.
        {"along a line", point_at(VIEW, 1, 2.3f), point_at(VIEW, 1, 6.3f), {0, 2}, {0, 6}, 4},
        {"up across a line", point_at(VIEW, 2, 3.3f), point_at(VIEW, 1, 1.2f), {2, 3}, {0, 1}, 12},
        {"to the end of a line", point_at(VIEW, 1, 8.2f), point_at(VIEW, 1, 30), {0, 8}, {1, 0}, 2},
        {"past the end of the output", point_at(VIEW, 2, 0.2f), point_at(VIEW, 3, 5), {2, 0}, {3, 2}, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_view_frame(terminal, VIEW, c.press, {MOUSE_LEFT_PRESS});
        EXPECT_EQ(terminal->selected_result, block);
        EXPECT_EQ(window.event_count, 0u);  // the press was taken
        EXPECT_TRUE(ui_flags & UI_KEEP_RUNNING);
        // A frame draws the selection its ends had when it began: the moved end shows in a
        // frame that must follow at once, input or not.
        run_view_frame(terminal, VIEW, c.release);
        EXPECT_TRUE(ui_flags & UI_KEEP_RUNNING) << "no frame follows the move";
        run_view_frame(terminal, VIEW, c.release);
        EXPECT_FALSE(ui_flags & UI_KEEP_RUNNING) << "the end stays: nothing more to draw";
        std::vector<Drawn_Quad> quads = run_view_frame(terminal, VIEW, c.release, {MOUSE_LEFT_RELEASE});
        EXPECT_EQ(block->selection_start.token, c.anchor.token);
        EXPECT_EQ(block->selection_start.offset, c.anchor.offset);
        EXPECT_EQ(block->selection_end.token, c.moving.token);
        EXPECT_EQ(block->selection_end.offset, c.moving.offset);
        EXPECT_EQ(boxes_of(quads, selection).size(), c.boxes);
    }

    // With the button up, moving the mouse changes nothing and asks for no frame.
    run_view_frame(terminal, VIEW, point_at(VIEW, 1, 0.2f));
    EXPECT_EQ(block->selection_end.token, 3u);
    EXPECT_FALSE(ui_flags & UI_KEEP_RUNNING);
}

TEST_F(TerminalView, ASelectionLeftBeyondTheTextIsCutToIt) {
    Terminal_Result* block = add_test_block(terminal, "c", "ab\ncd", 0);
    terminal->selected_result = block;
    block->selection_start = Terminal_Selection_End{1, 5};
    block->selection_end = Terminal_Selection_End{40, 9};
    std::vector<Drawn_Quad> quads = run_view_frame(terminal, VIEW, MOUSE_AWAY);
    EXPECT_EQ(block->selection_start.token, 1u);
    EXPECT_EQ(block->selection_start.offset, 1u);
    EXPECT_EQ(block->selection_end.token, 2u);
    EXPECT_EQ(block->selection_end.offset, 2u);
    EXPECT_EQ(boxes_of(quads, default_text_theme.colours[2]).size(), 2u);
}

TEST_F(TerminalView, TheCopyIconCopiesAndSaysSo) {
    Terminal_Result* block = add_test_block(terminal, "ls", "a\r\nb\r\n", 0);
    const u32 icon_line = 4;  // header, a, b, the empty last line
    v2 icon = {VIEW.left + 0.2f * VIEW_TEST_PIXEL_SIZE + 3, line_top(icon_line) + 3};

    std::vector<Drawn_Quad> quads = run_view_frame(terminal, VIEW, MOUSE_AWAY);
    EXPECT_EQ(glyphs_on_line(quads, icon_line).size(), 1u);  // "t"
    u64 before = os_get_monotonic_microseconds();
    run_view_frame(terminal, VIEW, icon, {MOUSE_LEFT_PRESS});
    EXPECT_GE(block->copy_time, before);
    Dynamic_Array* copied = &text_copied_as_if_there_was_no_padding;
    EXPECT_EQ(std::string((char*)copied->data, copied->count), "ls\n\na\nb\n") << "the editor's copy holds it";
    EXPECT_EQ(window.event_count, 0u);
    EXPECT_EQ(ui_current_cursor_type, UI_CURSOR_ARROW);
    quads = run_view_frame(terminal, VIEW, MOUSE_AWAY);
    std::vector<Drawn_Quad> line = glyphs_on_line(quads, icon_line);
    EXPECT_EQ(line.size(), 1u + 7u);  // the icon and "Copied."
    EXPECT_TRUE(ui_flags & UI_KEEP_RUNNING);  // the notice must go away by itself

    block->copy_time = os_get_monotonic_microseconds() - TERMINAL_COPIED_NOTICE_MICROSECONDS;
    quads = run_view_frame(terminal, VIEW, MOUSE_AWAY);
    EXPECT_EQ(glyphs_on_line(quads, icon_line).size(), 1u);
}

TEST_F(TerminalView, IconAndScrollBarContrastWithTheBackground) {
    struct Case {
        const char* name;
        Rgba background;
        Rgba contrast;
    };
    const Case cases[] = {
        {"dark", {0.1f, 0.1f, 0.2f, 1}, WHITE},
        {"light", {0.9f, 0.9f, 0.85f, 1}, BLACK},
    };
    std::string many;
    for (int i = 0; i < 40; i++) many += "line\r\n";
    add_test_block(terminal, "c", many, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor_settings.text_theme.colours[0] = c.background;
        // The icon is the only glyph of its line; the bar's thumb is a box at the right edge.
        terminal->scroll = 1e6f;
        run_view_frame(terminal, VIEW, MOUSE_AWAY);  // the bar takes the scroll back to the end
        std::vector<Drawn_Quad> quads = run_view_frame(terminal, VIEW, MOUSE_AWAY);
        u32 icon_line = 1 + 41;
        std::vector<Drawn_Quad> icon = glyphs_on_line(quads, icon_line);
        ASSERT_EQ(icon.size(), 1u);
        EXPECT_TRUE(same_colour(icon[0].colour, c.contrast));
        const Drawn_Quad& thumb = quads.back();
        EXPECT_FALSE(thumb.glyph);
        EXPECT_NEAR(thumb.left + thumb.width, VIEW.right, 1);
        EXPECT_NEAR(thumb.colour.r, c.contrast.r, 1e-4f);
    }
}

TEST_F(TerminalView, NewOutputScrollsIntoView) {
    std::string many;
    for (int i = 0; i < 100; i++) many += "line\r\n";
    Terminal_Result* block = add_test_block(terminal, "c", many, TERMINAL_RESULT_UPDATED);
    run_view_frame(terminal, VIEW, MOUSE_AWAY);
    EXPECT_FALSE(block->flags & TERMINAL_RESULT_UPDATED);
    // Header, 100 lines, the empty last one, the icon: the line after the icon ends at the bottom.
    f32 lh = code_line_height();
    EXPECT_NEAR(terminal->scroll, 104 * lh - (VIEW.bottom - VIEW.top), 0.01f);

    // Scrolled away, the next output brings it back.
    terminal->scroll = 0;
    run_view_frame(terminal, VIEW, MOUSE_AWAY);
    EXPECT_EQ(terminal->scroll, 0);
    block->flags |= TERMINAL_RESULT_UPDATED;
    run_view_frame(terminal, VIEW, MOUSE_AWAY);
    EXPECT_NEAR(terminal->scroll, 104 * lh - (VIEW.bottom - VIEW.top), 0.01f);
}

// The frame that draws new output draws the view at its end, so no later frame or input is
// needed: the icon on the last line but one, the last line of output two above it. Lines as
// wide as the view wrap once the scroll bar takes its room, in that same frame.
TEST_F(TerminalView, TheFrameThatDrawsNewOutputShowsItsEnd) {
    f32 lh = code_line_height(), a = code_advance();
    View_Rectangle fitting = {VIEW.left, VIEW.top, VIEW.left + 40 * a + 0.5f, VIEW.bottom};
    struct Case {
        const char* name;
        View_Rectangle view;
        std::string line;
    };
    const Case cases[] = {
        {"short lines", VIEW, "line"},
        {"lines that fit only without the scroll bar", fitting, std::string(40, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal_Result* block = add_test_block(terminal, "c", "", 0);
        run_view_frame(terminal, c.view, MOUSE_AWAY);  // no bar: the output is short
        run_view_frame(terminal, c.view, MOUSE_AWAY);
        ASSERT_EQ(terminal->scroll, 0);

        std::string output;
        for (int i = 0; i < 60; i++) output += c.line + "\r\n";
        spin_lock(&block->lock);
        memcpy(dynamic_array_add_fast_multiple(&block->text, (u32)output.size()), output.data(), output.size());
        tokenise_terminal_result(block);
        spin_unlock(&block->lock);
        block->flags |= TERMINAL_RESULT_UPDATED;
        std::vector<Drawn_Quad> quads = run_view_frame(terminal, c.view, MOUSE_AWAY);

        auto glyphs_between = [&](f32 top, f32 bottom) {
            u32 n = 0;
            for (const Drawn_Quad& q : quads) n += q.glyph && q.centre_y() >= top && q.centre_y() < bottom;
            return n;
        };
        f32 bottom = c.view.bottom;
        EXPECT_EQ(glyphs_between(bottom - 2 * lh, bottom - lh), 1u) << "the icon";
        EXPECT_EQ(glyphs_between(bottom - 3 * lh, bottom - 2 * lh), 0u) << "the line the last line feed opens";
        f32 bar = ui_screen_resolution.x * editor_settings.ui_theme.scroll_bar_size;
        u32 fit = (u32)floorf((c.view.right - bar - c.view.left) / a);
        u32 last = (u32)c.line.size() % fit;
        ASSERT_GT(last, 0u);
        EXPECT_EQ(glyphs_between(bottom - 4 * lh, bottom - 3 * lh), last) << "the last line's end";
        EXPECT_FALSE(ui_flags & UI_KEEP_RUNNING) << "the frame asks for another";
        clear_terminal_history(terminal);
    }
}

TEST_F(TerminalView, ABlockWhoseLockStaysTakenIsPassedOver) {
    Terminal_Result* block = add_test_block(terminal, "busy", "output", TERMINAL_RESULT_UPDATED);
    spin_lock(&block->lock);
    std::vector<Drawn_Quad> quads = run_view_frame(terminal, VIEW, MOUSE_AWAY);
    EXPECT_EQ(glyphs_on_line(quads, 0).size(), 4u);  // the header still shows
    EXPECT_EQ(glyphs_on_line(quads, 1).size(), 1u);  // the icon moved up: no output
    EXPECT_TRUE(block->flags & TERMINAL_RESULT_UPDATED);
    spin_unlock(&block->lock);
    quads = run_view_frame(terminal, VIEW, MOUSE_AWAY);
    EXPECT_EQ(glyphs_on_line(quads, 1).size(), 6u);
}

//~ Long histories: a frame measures what changed and draws what shows

namespace {

// Glyphs on every line of the content, from the first block's header down, for a history
// of one block of CR LF-ended lines of letters, as the view wraps them at fit characters:
// the header, the output's lines, the icon, the gap.
std::vector<u32> expected_glyphs_per_line(const std::vector<std::string>& lines, u32 fit) {
    std::vector<u32> out = {1};  // the command "c"
    for (const std::string& line : lines) {
        u32 left = (u32)line.size();
        do {
            out.push_back(left < fit ? left : fit);
            left -= left < fit ? left : fit;
        } while (left > 0);
    }
    out.push_back(0);  // the line the last line feed opens
    out.push_back(1);  // the icon
    out.push_back(0);
    return out;
}

// A frame drawn twice, so that a scroll bar the content calls for has taken its room.
std::vector<Drawn_Quad> settled_frame(Terminal* t, View_Rectangle r) {
    run_view_frame(t, r, MOUSE_AWAY);
    return run_view_frame(t, r, MOUSE_AWAY);
}

}  // namespace

// A block of many lines, some wrapping, drawn from wherever the view stands in it: the lines
// there hold what they would drawn from the block's top.
TEST_F(TerminalView, ALongBlockShowsTheLinesThatLieWhereTheViewStands) {
    std::vector<std::string> lines;
    std::string output;
    for (u32 i = 0; i < 600; i++) {
        lines.push_back(std::string((i * 37) % 130 + 1, (char)('a' + i % 26)));
        output += lines.back() + "\r\n";
    }
    add_test_block(terminal, "c", output, 0);
    settled_frame(terminal, VIEW);
    f32 lh = code_line_height();
    f32 bar = ui_screen_resolution.x * editor_settings.ui_theme.scroll_bar_size;
    u32 fit = (u32)floorf((VIEW.right - bar - VIEW.left) / code_advance());
    std::vector<u32> expected = expected_glyphs_per_line(lines, fit);
    u32 shown = (u32)((VIEW.bottom - VIEW.top) / lh);
    for (u32 first : {0u, 63u, 64u, 200u, 777u, (u32)expected.size() - shown}) {
        SCOPED_TRACE(first);
        terminal->scroll = first * lh;
        std::vector<Drawn_Quad> quads = run_view_frame(terminal, VIEW, MOUSE_AWAY);
        ASSERT_FLOAT_EQ(terminal->scroll, first * lh);
        for (u32 line = first; line < first + shown; line++) {
            EXPECT_EQ(glyphs_on_line(quads, line).size(), expected[line]) << "line " << line;
        }
    }
}

// Output that comes in pieces, a frame after each, with overstrikes, tabs, colours, wide
// characters and carriage returns rewriting the line being written, is drawn as the same
// output in one piece is: measuring from where a piece changed the output misses nothing.
TEST_F(TerminalView, OutputGrownOverFramesIsDrawnAsTheWholeOutput) {
    static const char* pieces[] = {"abc", "de", "\b", "\b\bX", "\t", "y", "\x1b[31m", "red", "\x1b[0m", "\r\n",
                                   "\r", "\n", "\xc3\xa9", "\xc3", "\xa9", "\b\xc3\xa9", "longer words here", " "};
    f32 bar = ui_screen_resolution.x * editor_settings.ui_theme.scroll_bar_size;
    View_Rectangle narrow = {VIEW.left, VIEW.top, VIEW.left + 10.5f * code_advance() + bar, VIEW.bottom};
    u32 base = (u32)test_seed(7);
    for (u32 seed = base; seed - base < 12; seed++) {
        SCOPED_TRACE(test_seed_text(seed));
        std::mt19937 random(seed);
        std::string output;
        Terminal_Result* grown = add_test_block(terminal, "c", "", 0);
        for (u32 i = 0; i < 400; i++) {
            std::string piece = pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
            output += piece;
            spin_lock(&grown->lock);
            memcpy(dynamic_array_add_fast_multiple(&grown->text, (u32)piece.size()), piece.data(), piece.size());
            tokenise_terminal_result(grown);
            spin_unlock(&grown->lock);
            grown->flags |= TERMINAL_RESULT_UPDATED;
            run_view_frame(terminal, narrow, MOUSE_AWAY);
        }
        std::vector<Drawn_Quad> grown_end = settled_frame(terminal, narrow);
        f32 grown_scroll = terminal->scroll;
        terminal->scroll = 40 * code_line_height();
        std::vector<Drawn_Quad> grown_middle = run_view_frame(terminal, narrow, MOUSE_AWAY);

        clear_terminal_history(terminal);
        add_test_block(terminal, "c", output, TERMINAL_RESULT_UPDATED);
        std::vector<Drawn_Quad> whole_end = settled_frame(terminal, narrow);
        EXPECT_FLOAT_EQ(terminal->scroll, grown_scroll);
        terminal->scroll = 40 * code_line_height();
        std::vector<Drawn_Quad> whole_middle = run_view_frame(terminal, narrow, MOUSE_AWAY);
        clear_terminal_history(terminal);

        auto same = [](const std::vector<Drawn_Quad>& x, const std::vector<Drawn_Quad>& y) {
            if (x.size() != y.size()) return false;
            for (size_t i = 0; i < x.size(); i++) {
                if (x[i].glyph != y[i].glyph || fabsf(x[i].left - y[i].left) > 0.01f || fabsf(x[i].top - y[i].top) > 0.01f ||
                    fabsf(x[i].width - y[i].width) > 0.01f || x[i].texture_coords.x != y[i].texture_coords.x ||
                    x[i].texture_coords.y != y[i].texture_coords.y) {
                    return false;
                }
            }
            return true;
        };
        ASSERT_TRUE(same(grown_end, whole_end)) << "at the end; output: " << output;
        ASSERT_TRUE(same(grown_middle, whole_middle)) << "in the middle; output: " << output;
    }
}

// A terminal keeps so much of its commands' output, the oldest first to go: a block whose
// output went keeps its header and says so where its output was.
TEST_F(TerminalView, OldOutputGoesFirstAndTheViewSaysWhere) {
    std::string lines;
    for (u32 i = 0; i < 350000; i++) lines += "a\r\n";  // two runs a line: far more than its text
    Terminal_Result* first = add_test_block(terminal, "first", lines, 0);
    Terminal_Result* second = add_test_block(terminal, "second", lines, 0);
    Terminal_Result* third = add_test_block(terminal, "third", "three", 0);
    auto kept = [](Terminal_Result* b) { return (u64)b->text.capacity + (u64)b->tokens.capacity * sizeof(Terminal_Token); };
    EXPECT_EQ(kept(first), 0u) << "the oldest output went";
    EXPECT_GT(second->tokens.count, 0u) << "the newer stays";
    EXPECT_LE(kept(first) + kept(second), 64ull << 20);
    EXPECT_EQ(describe_tokens(third), "T\"three\" fg=1,1,1 bg=0,0,0 d=1");

    terminal->scroll = 0;
    run_view_frame(terminal, VIEW, MOUSE_AWAY);
    terminal->scroll = 0;
    run_view_frame(terminal, VIEW, MOUSE_AWAY);
    EXPECT_EQ(read_drawn_text({&code_font_pool}, line_top(0), line_top(1)), "first");
    EXPECT_EQ(read_drawn_text({&code_font_pool}, line_top(1), line_top(2)),
              "[Outputdropped:aterminalkeeps64MBofitscommands'output,theoldestgoesfirst.]");
    EXPECT_EQ(read_drawn_text({&code_font_pool}, line_top(4), line_top(5)), "second");
    EXPECT_EQ(read_drawn_text({&code_font_pool}, line_top(5), line_top(6)), "a");
}

// A block that filled up lets its earlier output go at once; the view says so above what
// it kept.
TEST_F(TerminalView, AFullBlockSaysItsEarlierOutputWent) {
    std::string filler(MAX_TERMINAL_BUFFER_SIZE - TERMINAL_READ_SIZE, 'f');
    Terminal_Result* block = add_test_block(terminal, "c", filler, 0);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    ASSERT_EQ(write(pipe_ends[1], "next", 4), 4);
    EXPECT_EQ(terminal_read_from_pipe(block, pipe_ends[0], false, false), 2);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    settled_frame(terminal, VIEW);
    terminal->scroll = 0;
    run_view_frame(terminal, VIEW, MOUSE_AWAY);
    EXPECT_EQ(read_drawn_text({&code_font_pool}, line_top(1), line_top(2)),
              "[1.0MBofearlieroutputdropped:acommandkeepsonlyitslatestoutput,upto1MB.]");
    EXPECT_EQ(read_drawn_text({&code_font_pool}, line_top(2), line_top(3)), "next");
}

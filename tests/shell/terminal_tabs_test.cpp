// Terminal tabs without a window: the directory a new one starts in, what a switch hands
// over, closing one and shutting down with commands running, the status icon of the label,
// and the header with its "Kill Process" button. Commands run on real pseudo-terminals.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "../process_test_support.h"
#include "tests/terminal/terminal_workers.h"
#include "tests/waiting.h"
#include "tests/ui/archive_fonts.h"
#include "tests/ui/drawn_quads.h"
#include "runtime/custom_layer.h"
#include "shell/shell.h"
#include "terminal/terminal.h"
#include "ui/ui.h"

namespace {

// Runs its body once per process: the fixture calls it before every test, and the static flag
// makes later calls return at once. Because the flag is set before the work, a setup that fails
// here is not tried again by later tests. It also sets the window, renderer size and screen
// resolution, so that tab contents can be laid out and drawn without a real window.
void set_up_terminals_and_fonts() {
    static bool done = false;
    if (done) return;
    done = true;
    tmp_claim_slot();
    init_terminals();
    atomic_store_u8(&window_is_focused, 1);  // no desktop notifications
    ASSERT_TRUE(set_up_archive_fonts(20));
    ui_window = &window;
    renderer_info = Renderer_Info{800, 600, nullptr};
    ui_screen_resolution = v2{1000, 800};
}

// Fails the calling test when string_to_filepath rejects the text. The ASSERT only leaves this
// helper, so the caller keeps running.
void set_path(Filepath* path, const std::string& text) {
    ASSERT_TRUE(string_to_filepath(path, (u8*)text.data(), (s64)text.size()));
}

// The joined path lives in temporary memory that the next tmp_reset gives back, so it is copied
// into a std::string that outlasts later frames.
std::string joined(Filepath* path) {
    String s = filepath_to_tmp_string(path);
    return std::string((char*)s.data, s.count);
}

// The input line of a terminal tab is an ordinary editor file, flagged to hold one line and to
// skip syntax colouring.
Editor_File* make_input_line() {
    Editor_File* line = add_a_file();
    atomic_or_u16(&line->flags, FILE_SINGLE_LINE | FILE_NO_SYNTAX);
    return line;
}

// A terminal tab right of the current tab, made current.
Tab* open_terminal_tab() {
    // add_a_tab places the tab but does not make it current. The switch with true hands the
    // keyboard to the new tab, and the record is then looked up again at the index that was made
    // current.
    Tab* tab = add_a_tab(TAB_TERMINAL, make_input_line());
    if (tab) set_current_tab(tab->position, true);
    return tab ? get_tab(current_tab_index) : nullptr;
}

// As a frame does: temporary memory is given back first.
void run_in(Tab* tab, const std::string& line) {
    tmp_reset();
    // The input line is emptied first, so the command that runs is exactly the given line and
    // nothing left from an earlier run.
    Editor_File* input = tab->input_line;
    input->text.count = 0;
    memcpy(dynamic_array_add_fast_multiple(&input->text, (u32)line.size()), line.data(), line.size());
    // The command line is executed inside start_command, which also writes the tab's title: for
    // "sleep 1000" in /tmp the title reads "sleep | /tmp".
    start_command(tab->terminal, [&] {
        execute_terminal_command_line(tab->terminal, input, &tab->title, TAB_TITLE_CAPACITY);
        return true;
    });
}

// Closing a terminal tab waits for its blocks to be let go of; the threads are waited for
// here, before the next test starts a command.
void close_every_tab() {
    while (tabs.count) close_tab(get_tab(tabs.count - 1));
    // Worker threads are waited for before the list is dropped, so that no thread of a closed
    // terminal still runs when the next test starts a command.
    EXPECT_TRUE(wait_for_every_worker_thread());
    dynamic_array_free(&tabs);
    init_tabs();
    current_file = nullptr;
    global_editor_context = CONTEXT_FILE;
    // The working directory is cleared, because a switch to a tab copies a directory into it.
    editor_working_directory.count = 0;
}

// Restores the default themes before each test and starts it with no tabs.
struct TerminalTabsThreads : ::testing::Test {
    void SetUp() override {
        set_up_terminals_and_fonts();
        editor_settings.text_theme = default_text_theme;
        editor_settings.ui_theme = default_ui_theme;
        close_every_tab();
    }
    void TearDown() override { close_every_tab(); }
};

}  // namespace

// For each case the new terminal takes the directory of the tab left of it, or the editor's
// working directory when there is no such tab or it has no path. The working directory then
// follows the new terminal.
TEST_F(TerminalTabsThreads, ANewTerminalStartsWhereTheTabLeftOfItWorks) {
    set_path(&editor_working_directory, "/srv/working");
    struct Case {
        const char* name;
        char left;  // 'n' no tab, 'p' a file with a path, 'u' a file without one, 't' a terminal
        std::string directory;
    };
    const Case cases[] = {
        {"no tab", 'n', "/srv/working"},
        {"a file with a path", 'p', "/srv/files"},
        {"a file without a path", 'u', "/srv/working"},
        {"a terminal", 't', "/srv/terminal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        close_every_tab();
        // Reset on every case, because switching to a file tab that has a path overwrites the
        // working directory.
        set_path(&editor_working_directory, "/srv/working");
        if (c.left == 'p' || c.left == 'u') {
            Editor_File* file = add_a_file();
            if (c.left == 'p') set_path(&file->directory, "/srv/files");
            ASSERT_NE(add_a_tab(TAB_FILE, file), nullptr);
            set_current_tab(0, true);
        } else if (c.left == 't') {
            Tab* left = open_terminal_tab();
            ASSERT_NE(left, nullptr);
            // Set after the left terminal opened, so the new terminal can only get "/srv/terminal"
            // by copying it from its left neighbour.
            set_path(&left->terminal->directory, "/srv/terminal");
        }
        Tab* tab = open_terminal_tab();
        ASSERT_NE(tab, nullptr);
        ASSERT_EQ(tab->kind, TAB_TERMINAL);
        EXPECT_EQ(joined(&tab->terminal->directory), c.directory);
        // A new terminal has run nothing, so it holds no process id and reads -1.
        EXPECT_EQ(tab->terminal->process_id, -1);
        EXPECT_EQ(current_file, tab->input_line);
        EXPECT_EQ(global_editor_context, CONTEXT_TERMINAL);
        EXPECT_EQ(joined(&editor_working_directory), c.directory);
    }
}

TEST_F(TerminalTabsThreads, ClosingATerminalTabEndsItsCommandAndFreesTheTerminal) {
    set_path(&editor_working_directory, "/tmp");
    Tab* tab = open_terminal_tab();
    ASSERT_NE(tab, nullptr);
    Terminal* terminal = tab->terminal;
    Editor_File* input = tab->input_line;
    run_in(tab, "sleep 1000");
    EXPECT_EQ(std::string((char*)tab->title.data, tab->title.count), "sleep | /tmp");
    // held_process gives the session of the running command, which lets the test see every process
    // of that command, not only the first.
    int session = held_process(terminal);
    ASSERT_GT(session, 0);
    ASSERT_FALSE(live_processes_of_session(session).empty());

    close_tab(tab);
    EXPECT_EQ(tabs.count, 0u);
    // Closing the tab ends the whole session, so the sleep does not outlive its tab.
    EXPECT_TRUE(wait_for_session_to_end(session));
    // The terminal record is given back empty: no results, no history storage and no directory.
    // Its input line's file is released too.
    EXPECT_FALSE(atomic_load_u8(&terminal->flags) & TERMINAL_IN_USE);
    EXPECT_EQ(terminal->results.count, 0u);
    EXPECT_EQ(terminal->command_history.data, nullptr);
    EXPECT_EQ(terminal->directory.count, 0u);
    EXPECT_FALSE(atomic_load_u16(&input->flags) & FILE_IN_USE);

    // The next terminal tab takes the record again, empty.
    Tab* again = open_terminal_tab();
    ASSERT_NE(again, nullptr);
    // The next terminal tab reuses the record that was freed. Its history is empty, and its
    // directory comes again from the working directory, "/tmp".
    EXPECT_EQ(again->terminal, terminal);
    EXPECT_EQ(again->terminal->command_history.count, 0u);
    EXPECT_EQ(joined(&again->terminal->directory), "/tmp");
}

TEST_F(TerminalTabsThreads, ShutDownKillsTheCommandOfEveryTerminalTab) {
    set_path(&editor_working_directory, "/tmp");
    // The second tab goes right of the first, which is current at that point, so the two tabs are
    // at indices 0 and 1.
    std::vector<Tab*> opened = {open_terminal_tab(), open_terminal_tab()};
    std::vector<int> sessions;
    for (u32 i = 0; i < opened.size(); i++) {
        Tab* tab = get_tab(i);
        // Each line starts two sleeps, one in the background, so the kill has to reach the
        // background process of the session as well.
        run_in(tab, "sleep 1000 & sleep 1000");
        sessions.push_back(held_process(tab->terminal));
        ASSERT_GT(sessions.back(), 0);
    }
    kill_terminal_tab_processes();
    for (u32 i = 0; i < sessions.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(wait_for_session_to_end(sessions[i]));
        // Besides the sessions ending, each terminal's worker threads have to finish.
        EXPECT_TRUE(wait_for_workers(get_tab(i)->terminal));
    }
}

TEST_F(TerminalTabsThreads, TheLabelShowsHowTheLastCommandWent) {
    Tab* tab = open_terminal_tab();
    ASSERT_NE(tab, nullptr);
    Terminal* t = tab->terminal;
    EXPECT_EQ(get_terminal_status_icon(t), nullptr);  // nothing run yet
    struct Case {
        const char* name;
        u8 flags;
        const char* icon;
    };
    const Case cases[] = {
        {"running", TERMINAL_RESULT_RUNNING | TERMINAL_RESULT_READING, nullptr},
        {"still read after it ended", TERMINAL_RESULT_READING, nullptr},
        {"done", 0, "o"},
        {"failed", TERMINAL_RESULT_FAILED, "e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case adds a newer block, and the icon follows the newest one. A block that is
        // running or still being read shows no icon; a finished block shows "o", and a failed one
        // shows "e".
        Terminal_Result* block = add_a_terminal_result(t, STR("c"));
        ASSERT_NE(block, nullptr);
        block->flags = c.flags;
        const char* icon = get_terminal_status_icon(t);
        EXPECT_EQ(icon ? std::string(icon) : "none", c.icon ? std::string(c.icon) : "none");
    }
}

TEST_F(TerminalTabsThreads, TheHeaderShowsTheRunningCommandWithAKillButton) {
    set_path(&editor_working_directory, "/tmp");
    Tab* tab = open_terminal_tab();
    ASSERT_NE(tab, nullptr);
    const v2 position = {0, 40}, size = {800, 500};
    // Draws one windowless frame with the given mouse position and buttons. It counts the filled
    // boxes (glyphs excluded) that are pure yellow, which this test takes to be the Kill Process
    // button.
    auto frame = [&](v2 mouse, std::vector<u32> buttons) {
        tmp_reset();
        begin_window_less_frame(mouse, buttons);
        draw_and_update_tab_contents(tab, position, size);
        u32 yellow_boxes = 0;
        Quad_Instance* q = (Quad_Instance*)renderer_quad_instances.data;
        for (u32 i = 0; i < renderer_quad_instances.count; i++) {
            Rgba c = q[i].colour;
            yellow_boxes += !(q[i].flags & QUAD_INSTANCE_GLYPH) && c.r == 1 && c.g == 1 && c.b == 0;
        }
        return yellow_boxes;
    };
    // The mouse at (-1, -1) is off the header. With no command running, the header shows only the
    // directory and no button.
    EXPECT_EQ(frame(v2{-1, -1}, {}), 0u);  // the directory, no command

    run_in(tab, "sleep 100");
    Terminal_Result* block = tab->terminal->current_result;
    EXPECT_EQ(frame(v2{-1, -1}, {}), 1u);
    // The button stands right of the command's box, in the header's middle.
    f32 ui = (f32)ui_font_pool.pixel_size, gap = 0.4f * ui;
    f32 command_width = get_text_advance((u8*)"sleep 100", 9, &ui_font_pool, editor_settings.tab_width) + 2 * gap;
    v2 button = {position.x + command_width + 2 * gap, position.y + 0.75f * ui};
    frame(button, {MOUSE_LEFT_PRESS});
    // The press clears the running flag at once, before the worker threads have finished.
    EXPECT_FALSE(atomic_load_u8(&block->flags) & TERMINAL_RESULT_RUNNING);
    ASSERT_TRUE(wait_for_workers(tab->terminal));
    // A command that was killed counts as failed, so the button disappears and the label shows
    // "e".
    EXPECT_TRUE(block->flags & TERMINAL_RESULT_FAILED);
    EXPECT_EQ(frame(v2{-1, -1}, {}), 0u);
    EXPECT_EQ(std::string(get_terminal_status_icon(tab->terminal)), "e");
}

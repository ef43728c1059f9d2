// Tabs as the user meets them: the layer Quarn ships, compiled from its own files, and whole
// frames of the editor, each with the keys and presses the user gave it. Keys that share a
// frame (a slow frame) act on the tabs as they would one frame apart, and a tab that closes
// by itself or by its icon leaves the user where they are.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "compiler/core/compiler_core.h"
#include "editor/editor.h"
#include "listers/lister_threads.h"
#include "listers/listers.h"
#include "runtime/runtime.h"
#include "shell/shell.h"
#include "terminal/terminal.h"
#include "tests/layer/layer_folder_fixture.h"
#include "tests/layer_code.h"
#include "tests/shell/shell_test_support.h"
#include "tests/ui/archive_fonts.h"
#include "tests/ui/drawn_quads.h"

namespace {

struct Shipped_Layer_Tabs : Layer_Folder {
    const v2 AWAY = {-100, -100};
    v2 window_size = {800, 600};

    void SetUp() override {
        SKIP_UNLESS_LAYER_CODE_RUNS();
        ASSERT_NO_FATAL_FAILURE(make_shipped_layer_folder("shipped-layer-tabs"));
        write_test_file(path("custom_latest.8"), read_test_file(path("custom.8")));
        write_files();
        // The save prompt of an untitled text lists the working directory.
        set_filepath_from(&saved_working_directory, &editor_working_directory);
        ASSERT_TRUE(string_to_filepath(&editor_working_directory, (u8*)directory.data(), (s64)directory.size()));
        ui_window = &window;
        renderer_info = Renderer_Info{800, 600, nullptr};
        reset_tabs_and_commands();
        global_tabs_horizontal_offset_px = 0;
        tmp_reset();
    }
    void TearDown() override {
        if (directory.empty()) return;
        if (global_flags & (SHOW_FILE_LISTER | SHOW_SEARCH_LISTER)) close_lister();
        EXPECT_TRUE(wait_until([] { return !file_lister_is_busy(); }));
        while (tabs.count) close_tab(get_tab(0));  // terminals and their processes too
        reset_tabs_and_commands();
        set_filepath_from(&editor_working_directory, &saved_working_directory);
        Layer_Folder::TearDown();
    }

    Filepath saved_working_directory;

    // a.c, b.c, c.c and d.c, each holding its letter in capitals, and n.c the only file that
    // holds "zqzq".
    void write_files() {
        for (const char* name : {"a.c", "b.c", "c.c", "d.c"}) write_test_file(path(name), std::string(1, name[0] - 'a' + 'A'));
        write_test_file(path("n.c"), "zqzq");
    }


    // a.c, b.c and c.c opened in that order, a frame each, then a.c pressed: it is current,
    // and the others were left after it.
    void open_three_files() {
        for (const char* name : {"a.c", "b.c", "c.c"}) {
            std::string p = path(name);
            editor_load_or_go_to_file((u8*)p.data(), (s64)p.size(), 1);
            run_frame(AWAY, {}, {});
        }
        ASSERT_EQ(tabs.count, 3u);
        press_tab(0);
    }

    // One whole frame with the pointer at mouse, the buttons pressed and then the keys, after
    // the input an earlier frame left waiting, as the main loop runs it.
    void run_frame(v2 mouse, const std::vector<u32>& buttons, const std::vector<Window_Event>& keys) {
        std::vector<Window_Event> input;
        for (u32 b : buttons) input.push_back(button_event(b));
        input.insert(input.end(), keys.begin(), keys.end());
        run_editor_frame(mouse, input, window_size);
    }

    // The bar as the next frame lays it out.
    Tab_Bar_Geometry bar() {
        begin_window_less_frame(AWAY, {});
        Tab_Bar_Geometry g = make_tab_bar_geometry(v2{0, 0}, window_size, draw_top_bar(v2{0, 0}, window_size), 0);
        ui_end_frame();
        return g;
    }
    f32 tab_left(Tab_Bar_Geometry* g, u32 index) {
        return g->bar_position.x + (f32)index * (g->tab_width + TAB_GAP_PX) - global_tabs_horizontal_offset_px;
    }

    // A press and release on the tab's title makes it current.
    void press_tab(u32 index) {
        Tab_Bar_Geometry g = bar();
        v2 at = {tab_left(&g, index) + g.tab_width / 3, g.bar_position.y + g.bar_size.y / 2};
        run_frame(at, {}, {});
        run_frame(at, {MOUSE_LEFT_PRESS, MOUSE_LEFT_RELEASE}, {});
    }

    // The pointer moves onto the tab's close icon in one frame and presses it in the next.
    void press_close_icon(u32 index) {
        Tab_Bar_Geometry g = bar();
        Tab* tab = get_tab(index);
        ASSERT_NE(tab, nullptr);
        v2 at = {layout_tab_label(tab, tab_left(&g, index), &g).close_x + (f32)icons_font_pool.pixel_size / 2,
                 g.bar_position.y + g.bar_size.y / 2};
        run_frame(at, {}, {});
        run_frame(at, {MOUSE_LEFT_PRESS, MOUSE_LEFT_RELEASE}, {});
    }

    // A press on one of the top bar's icons, which stand from its left edge a gap apart.
    void press_top_bar_icon(Top_Bar_Icon which) {
        f32 ui = (f32)ui_font_pool.pixel_size, icon = (f32)icons_font_pool.pixel_size;
        v2 at = {(f32)which * (icon + 0.4f * ui) + icon / 2, 0.25f * ui + icon / 2};
        run_frame(at, {MOUSE_LEFT_PRESS, MOUSE_LEFT_RELEASE}, {});
    }

    // Ctrl+O, the name typed into the file lister, and frames until the list of that name is
    // on screen: an Enter then acts on it at once.
    void open_lister_on(const std::string& name) {
        std::vector<Window_Event> keys = {key_down(GLFW_KEY_O, MODIFIER_CONTROL)};
        for (char c : name) keys.push_back(character((u32)c));
        run_frame(AWAY, {}, keys);
        ASSERT_TRUE(global_editor_context & CONTEXT_FILE_LISTER);
        ASSERT_TRUE(wait_until([&] {
            run_frame(AWAY, {}, {});
            File_Lister_List* list = file_lister_get_published_list();
            return file_lister_input_is_listed() && list->listing == global_file_lister.listings_started &&
                   list->generation == global_file_lister.shown_generation && list->count > 0;
        }));
    }

    static Window_Event key_down(u32 key, u8 modifiers = 0) { return key_down_event(key, modifiers); }
    static Window_Event character(u32 code) { return character_event(code); }

    // A letter, '.' or '/' typed: its key and its character.
    static void type_key(std::vector<Window_Event>* keys, char c) {
        u32 key = c == '/' ? GLFW_KEY_SLASH : c == '.' ? GLFW_KEY_PERIOD : (u32)(c - 'a' + GLFW_KEY_A);
        keys->push_back(key_down(key));
        keys->push_back(character((u32)c));
    }

    // A press and its release at a place, among the frame's other input.
    static void click_at(std::vector<Window_Event>* input, v2 at) {
        input->push_back(button_event_at(MOUSE_LEFT_PRESS, at));
        input->push_back(button_event_at(MOUSE_LEFT_RELEASE, at));
    }

    // Where the user sees things now: a tab's title and close icon, a row of the file
    // lister's list on screen, a column of the current file's first line.
    v2 tab_title_point(u32 index) {
        Tab_Bar_Geometry g = bar();
        return v2{tab_left(&g, index) + g.tab_width / 3, g.bar_position.y + g.bar_size.y / 2};
    }
    v2 close_icon_point(u32 index) {
        Tab_Bar_Geometry g = bar();
        Tab* tab = get_tab(index);
        EXPECT_NE(tab, nullptr);
        if (!tab) return AWAY;
        return v2{layout_tab_label(tab, tab_left(&g, index), &g).close_x + (f32)icons_font_pool.pixel_size / 2,
                  g.bar_position.y + g.bar_size.y / 2};
    }
    v2 lister_row_point(const std::string& name) {
        File_Lister_List* list = file_lister_get_published_list();
        EXPECT_EQ(list->generation, global_file_lister.shown_generation) << "the list is on screen";
        for (u32 i = 0; i < list->count; i++) {
            File_Lister_Item* item = list->order[i];
            if (std::string((char*)item->name.data, item->name.count) != name) continue;
            Lister_Panel_Layout l = get_file_lister_layout(list->count);
            return v2{l.list_left + 10, lister_row_top(&l, i, 0) + l.row / 2};
        }
        ADD_FAILURE() << name << " is not in the list on screen";
        return AWAY;
    }
    v2 text_point(u32 column) {
        Tab_Bar_Geometry g = bar();
        Editor_File* file = get_current_tab() ? get_current_tab()->file : nullptr;
        EXPECT_NE(file, nullptr);
        if (!file) return AWAY;
        // The text starts right of the line-number column, as the view lays it out.
        f32 pixels = (f32)code_font_pool.pixel_size;
        std::string lines = std::to_string(editor_count_lines(file));
        f32 numbers = get_text_advance((u8*)lines.data(), lines.size(), &code_font_pool, editor_settings.tab_width);
        f32 text_left = ceilf(g.content_position.x + numbers + 0.2f * pixels) + ceilf(0.5f * pixels);
        f32 advance = get_text_advance((u8*)"x", 1, &code_font_pool, editor_settings.tab_width);
        return v2{text_left + ((f32)column + 0.2f) * advance, g.content_position.y + code_font_pool.line_height / 2};
    }

    // Frames until the shown lister's list is of its input and the panel has grown to hold
    // it, and no action waits.
    void run_frames_until_listed() {
        ASSERT_TRUE(wait_until([&] {
            run_frame(AWAY, {}, {});
            File_Lister_List* list = file_lister_get_published_list();
            return file_lister_input_is_listed() && list->listing == global_file_lister.listings_started &&
                   list->generation == global_file_lister.shown_generation && !lister_action_waits() &&
                   window.kept_event_count == 0 && global_lister_animation_factor >= 1;
        }));
    }

    // Runs the frames of a step text: frames are parted by '|'; within one, in the order
    // given, n, t and w are Ctrl+N, Ctrl+T and Ctrl+W, ^<letter> Ctrl and that letter, !
    // Ctrl+Shift+F, s Ctrl+Tab, E Enter, K Escape, D Down, F F2, Z F4, x, y or / is typed as
    // its key and its character, and :text; types the text in the same way; G<i> and X<i>
    // press tab i's title and close icon, R<name>; the lister's row of that name, P<i> the
    // place of the lister's row i, and @<c>
    // the current file's first line at column c, each with its release, where they show when
    // the frame starts.
    // Steps of their own frames: g<i> and c<i> press tab i's title and close icon, N and T
    // the new-file and new-terminal icons, ?name; opens the file lister on the name (Ctrl+O
    // and frames until its list shows), and ~ runs frames until the lister's list shows.
    void run_steps(const char* steps) {
        for (const char* s = steps; *s;) {
            std::vector<Window_Event> keys;
            for (; *s && *s != '|'; s++) {
                char c = *s;
                if (c == '^') {
                    keys.push_back(key_down((u32)(*++s - 'a' + GLFW_KEY_A), MODIFIER_CONTROL));
                } else if (c == '!') {
                    keys.push_back(key_down(GLFW_KEY_F, MODIFIER_CONTROL | MODIFIER_SHIFT));
                } else if (c == ':') {
                    for (s++; *s && *s != ';'; s++) type_key(&keys, *s);
                    ASSERT_EQ(*s, ';');
                } else if (c == 'g' || c == 'c') {
                    u32 index = (u32)(*++s - '0');
                    if (c == 'g') press_tab(index);
                    else press_close_icon(index);
                } else if (c == 'G' || c == 'X' || c == '@') {
                    u32 index = (u32)(*++s - '0');
                    click_at(&keys, c == 'G' ? tab_title_point(index) : c == 'X' ? close_icon_point(index) : text_point(index));
                } else if (c == 'P') {
                    u32 index = (u32)(*++s - '0');
                    Lister_Panel_Layout l = get_file_lister_layout(FILE_LISTER_MAX_ITEMS);
                    click_at(&keys, v2{l.list_left + 10, lister_row_top(&l, index, 0) + l.row / 2});
                } else if (c == 'R') {
                    const char* end = strchr(s, ';');
                    ASSERT_NE(end, nullptr);
                    click_at(&keys, lister_row_point(std::string(s + 1, end)));
                    s = end;
                } else if (c == 'N' || c == 'T') {
                    press_top_bar_icon(c == 'N' ? ICON_NEW_FILE : ICON_NEW_TERMINAL);
                } else if (c == '?') {
                    const char* end = strchr(s, ';');
                    ASSERT_NE(end, nullptr);
                    open_lister_on(std::string(s + 1, end));
                    s = end;
                } else if (c == '~') {
                    ASSERT_NO_FATAL_FAILURE(run_frames_until_listed());
                } else if (c == 'n' || c == 't' || c == 'w') {
                    keys.push_back(key_down(c == 'n' ? GLFW_KEY_N : c == 't' ? GLFW_KEY_T : GLFW_KEY_W, MODIFIER_CONTROL));
                } else if (c == 's') {
                    keys.push_back(key_down(GLFW_KEY_TAB, MODIFIER_CONTROL));
                } else if (c == 'E' || c == 'K' || c == 'D' || c == 'F' || c == 'Z') {
                    keys.push_back(key_down(c == 'E' ? GLFW_KEY_ENTER : c == 'K' ? GLFW_KEY_ESCAPE : c == 'D' ? GLFW_KEY_DOWN
                                            : c == 'F' ? GLFW_KEY_F2 : GLFW_KEY_F4));
                } else {
                    type_key(&keys, c);
                }
            }
            if (!keys.empty()) run_frame(AWAY, {}, keys);
            if (*s == '|') s++;
        }
    }

    // Frames until no action waits for its list and no input waits for the action.
    void settle(v2 pointer = v2{-100, -100}) {
        EXPECT_TRUE(wait_until([&] {
            run_frame(pointer, {}, {});
            return !lister_action_waits() && window.kept_event_count == 0;
        }));
    }

    // The fixture's four letter files as they are on disk ("-" for one that is gone).
    std::string describe_disk() {
        std::string out;
        for (const char* name : {"a.c", "b.c", "c.c", "d.c"}) {
            if (!out.empty()) out += " ";
            out += std::string(name) + "=" + (std::filesystem::exists(path(name)) ? read_test_file(path(name)) : "-");
        }
        return out;
    }

    // The tabs in order: a file's name (untitled: "new") with the first line of its text, a
    // terminal with its input line, the reports' tab; the current one marked with '*'. And
    // where the keyboard is when it is not the current tab's.
    std::string describe_tabs() {
        auto first_line = [](Editor_File* file) {
            std::string text((char*)file->text.data, file->text.count);
            return "[" + text.substr(0, text.find('\n')) + "]";
        };
        std::string out;
        for (u32 i = 0; i < tabs.count; i++) {
            Tab* tab = get_tab(i);
            if (!out.empty()) out += " ";
            if (i == current_tab_index) out += "*";
            if (tab->kind == TAB_FILE) {
                out += tab->file->name.count ? std::string((char*)tab->file->name.data, tab->file->name.count) : "new";
                out += first_line(tab->file);
            } else if (tab->kind == TAB_TERMINAL) {
                out += "terminal" + first_line(tab->input_line);
            } else {
                out += tab->kind == TAB_COMPILE_ERRORS ? "errors" : "update";
            }
        }
        Tab* current = get_current_tab();
        Editor_File* shown = !current ? nullptr : current->kind == TAB_FILE ? current->file
                                              : current->kind == TAB_TERMINAL ? current->input_line : nullptr;
        if (current_file != shown && !(global_editor_context & CONTEXT_LISTER)) out += " (the keyboard elsewhere)";
        if (global_flags & SHOW_FILE_LISTER) out += " (file lister)";
        if (global_flags & SHOW_SEARCH_LISTER) out += " (search lister)";
        return out;
    }
};

// One table row: the steps from a.c current, with b.c and c.c right of it, and the tabs
// and the four files on disk they leave.
struct Tab_Steps_Case {
    const char* name;
    const char* steps;
    const char* expected;
    const char* disk;  // null: as written
};

// Each row from the same start, then frames until nothing waits.
static void run_tab_steps_cases(Shipped_Layer_Tabs* t, const Tab_Steps_Case* cases, size_t count) {
    for (size_t i = 0; i < count; i++) {
        const Tab_Steps_Case& c = cases[i];
        SCOPED_TRACE(std::string(c.name) + ": " + c.steps);
        if (global_flags & (SHOW_FILE_LISTER | SHOW_SEARCH_LISTER)) close_lister();
        while (tabs.count) close_tab(get_tab(0));
        t->write_files();
        remove(t->path("e.c").c_str());
        ASSERT_NO_FATAL_FAILURE(t->open_three_files());
        ASSERT_EQ(t->describe_tabs(), "*a.c[A] b.c[B] c.c[C]");
        ASSERT_NO_FATAL_FAILURE(t->run_steps(c.steps));
        t->settle();
        EXPECT_EQ(t->describe_tabs(), c.expected);
        EXPECT_EQ(t->describe_disk(), c.disk ? c.disk : "a.c=A b.c=B c.c=C d.c=D");
        EXPECT_EQ(editor_commands.count, 0u);
    }
}

}  // namespace

// What each sequence of frames leaves. A tab closed by its icon while another is current
// leaves that one current; Ctrl+N, Ctrl+T and Enter on a file in the lister make their tab
// current for the keys after them in the same frame; a press acts before the keys after it
// in its frame; an Enter that waits for its list holds the input after it, Escape cancels
// it with what was held, and a press held behind it is dropped.
TEST_F(Shipped_Layer_Tabs, KeysAndPressesActOnTheTabTheUserSees) {
    ASSERT_TRUE(load_custom_layer(0)) << first_error();
    const Tab_Steps_Case cases[] = {
        // Closed by the icon while another tab is current.
        {"a tab left of the current one, then Ctrl+W", "x|g2|c1|w", "*a.c[xA]"},
        {"a tab right of the current one, then a key", "g1|c2|x", "a.c[A] *b.c[xB]"},
        {"a terminal right of the current one, then a key", "g1|t|g0|c2|x", "*a.c[xA] b.c[B] c.c[C]"},
        // Two keys or more in one frame.
        {"Ctrl+N and Ctrl+W", "x|nw", "*a.c[xA] b.c[B] c.c[C]"},
        {"Ctrl+T and Ctrl+W", "tw", "*a.c[A] b.c[B] c.c[C]"},
        {"Ctrl+N, a key and Ctrl+W", "nyw", "*a.c[A] b.c[B] c.c[C]"},
        {"Ctrl+N and a key", "ny", "a.c[A] *new[y] b.c[B] c.c[C]"},
        {"Ctrl+N and Ctrl+Tab", "ns", "*a.c[A] new[] b.c[B] c.c[C]"},
        {"three Ctrl+N and three Ctrl+W", "nnnwww", "*a.c[A] b.c[B] c.c[C]"},
        {"three Ctrl+N and three Ctrl+W, a frame each", "n|n|n|w|w|w", "*a.c[A] b.c[B] c.c[C]"},
        // A key in the frame after a press on a new-tab icon.
        {"the new-file icon, then Ctrl+W", "N|w", "*a.c[A] b.c[B] c.c[C]"},
        {"the new-terminal icon, then Ctrl+W", "T|w", "*a.c[A] b.c[B] c.c[C]"},
        {"the new-file icon, then a key", "N|y", "a.c[A] *new[y] b.c[B] c.c[C]"},
        {"Enter on a file in the lister and Ctrl+W", "?d.c;|Ew", "*a.c[A] b.c[B] c.c[C]"},
        {"Enter on a file in the lister and a key", "?d.c;|Ey", "a.c[A] *d.c[yD] b.c[B] c.c[C]"},
        {"Enter on an open file in the lister and a key", "?c.c;|Ey", "a.c[A] b.c[B] *c.c[yC]"},
        {"Enter on an open file in the lister and Ctrl+W", "?b.c;|Ew", "*a.c[A] c.c[C]"},
        {"Enter on a file in the lister and a press on a tab", "?d.c;|EG2", "a.c[A] d.c[D] *b.c[B] c.c[C]"},
        // A press and the keys after it in one frame, in that order.
        {"a press on a tab and Ctrl+W", "x|G1w", "*a.c[xA] c.c[C]"},
        {"a key, a press on a tab and a key", "xG2y", "a.c[xA] b.c[B] *c.c[yC]"},
        {"keys, a press before them and keys", "x|:abc;@0:def;", "*a.c[defxabcA] b.c[B] c.c[C]"},
        {"a press on a close icon and Ctrl+W", "X2w", "*b.c[B]"},
        {"a press on a row of the save prompt and Enter", "n|x|^s|~|D|Rc.c;E", "a.c[A] *c.c[x] b.c[B] c.c[C]",
         "a.c=A b.c=B c.c=x d.c=D"},
        // The lister opened, the name typed and Enter in the frame of the keys after it: the
        // Enter waits for the list of the name, and so do they.
        {"Ctrl+O, a name, Enter and Ctrl+W", "^o:d.c;Ew", "*a.c[A] b.c[B] c.c[C]"},
        {"a key, then Ctrl+O, a name, Enter and Ctrl+W", "x|^o:d.c;Ew", "*a.c[xA] b.c[B] c.c[C]"},
        {"Ctrl+O, a name, Enter and a key", "^o:d.c;Ey", "a.c[A] *d.c[yD] b.c[B] c.c[C]"},
        {"Ctrl+O, a name, Enter, a key and Ctrl+W", "x|^o:d.c;Eyw", "*a.c[xA] b.c[B] c.c[C]"},
        {"Ctrl+O, an open file's name, Enter and Ctrl+W", "^o:b.c;Ew", "*a.c[A] c.c[C]"},
        {"Ctrl+O, the name typed a frame later, Enter and Ctrl+W", "^o|:d.c;Ew", "*a.c[A] b.c[B] c.c[C]"},
        // The save prompt of a new text: the key after Enter goes into the saved file, not
        // into the name.
        {"Ctrl+S, a new name, Enter and a key", "n|x|^s:e.c;Ey", "a.c[A] *e.c[xy] b.c[B] c.c[C]"},
        // The search in files opened, the text typed and Enter in the frame of the keys after
        // it: the Enter waits for the hits of the text, and so do they.
        {"Ctrl+Shift+F, a text, Enter and Ctrl+W", "!:zqzq;Ew", "*a.c[A] b.c[B] c.c[C]"},
        {"Ctrl+Shift+F, a text, Enter and a key", "!:zqzq;Ey", "a.c[A] *n.c[yzqzq] b.c[B] c.c[C]"},
        // Escape cancels the waiting Enter and what was typed blind behind it; what comes
        // after the Escape acts.
        {"Ctrl+O, a name, Enter, Ctrl+W and Escape", "x|^o:d.c;EwK", "*a.c[xA] b.c[B] c.c[C]"},
        {"the same with the Escape a frame later", "x|^o:d.c;Ew|K", "*a.c[xA] b.c[B] c.c[C]"},
        {"the same with a key after the Escape", "x|^o:d.c;EwKy", "*a.c[xyA] b.c[B] c.c[C]"},
        {"Ctrl+Shift+F, a text, Enter, Ctrl+W and Escape", "!:zqzq;EwK", "*a.c[A] b.c[B] c.c[C]"},
        // A press held behind a waiting Enter aimed at a screen that is gone: it is dropped.
        {"a press on a close icon held behind Enter", "g1|^o:d.c;EX2", "a.c[A] b.c[B] *d.c[D] c.c[C]"},
        {"a press on a tab held behind Enter, then a key", "^o:d.c;EG2y", "a.c[A] *d.c[yD] b.c[B] c.c[C]"},
        // Down on a list not read yet steps on that list once it is in, and a press on a
        // row lands on the row there.
        {"Ctrl+O, a name, Down and Enter", "^o:.c;DE", "a.c[A] *b.c[B] c.c[C]"},
        {"Ctrl+O, a name and a press on the second row", "^o:.c;P1", "a.c[A] *b.c[B] c.c[C]"},
        {"the same, and a key", "^o:.c;P1y", "a.c[A] *b.c[yB] c.c[C]"},
    };
    run_tab_steps_cases(this, cases, sizeof(cases) / sizeof(cases[0]));
}

// A user's layer that binds more keys to the lister's routines: the input after any of them
// waits as after Enter, and the routines a key calls after a choice act on what it opened.
TEST_F(Shipped_Layer_Tabs, EveryKeyThatChoosesMakesTheInputAfterItWait) {
    std::string custom = read_test_file(path("custom.8"));
    auto insert_after = [&](const std::string& line, const std::string& added) {
        size_t at = custom.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        custom.insert(at + line.size(), added);
    };
    ASSERT_NO_FATAL_FAILURE(insert_after("KEY_ENTER: select_item_from_lister();\n",
                                         "        KEY_F2: select_item_from_lister();\n"
                                         "        KEY_F4 { select_item_from_lister(); close_current_tab(); }\n"));
    ASSERT_NO_FATAL_FAILURE(insert_after("KEY_W: close_current_tab();\n", "        KEY_D: ask_to_delete_items();\n"));
    write_test_file(path("custom.8"), custom);
    ASSERT_TRUE(load_custom_layer(0)) << first_error();
    const Tab_Steps_Case cases[] = {
        {"F2 on a name just typed, then Ctrl+W", "^o:d.c;Fw", "*a.c[A] b.c[B] c.c[C]"},
        {"F2 on a name just typed, then a key", "^o:d.c;Fy", "a.c[A] *d.c[yD] b.c[B] c.c[C]"},
        {"F2, Ctrl+W and Escape", "^o:d.c;FwK", "*a.c[A] b.c[B] c.c[C]"},
        {"a key that chooses and closes, on a name just typed", "^o:d.c;Z", "*a.c[A] b.c[B] c.c[C]"},
        {"the same on a list on screen", "?d.c;|Z", "*a.c[A] b.c[B] c.c[C]"},
        {"the same on a text just searched for", "!:zqzq;Z", "*a.c[A] b.c[B] c.c[C]"},
        {"a press on a row of the delete prompt and Enter", "^d|~|D|Rc.c;E", "*a.c[A] b.c[B] c.c[C] (file lister)",
         "a.c=A b.c=B c.c=- d.c=D"},
    };
    run_tab_steps_cases(this, cases, sizeof(cases) / sizeof(cases[0]));
}

// A wait that ends as a frame begins (its lister closed by a tab change there) drops the
// presses held behind it as well: the keys go on, to the tab the user was on.
TEST_F(Shipped_Layer_Tabs, APressHeldBehindAWaitThatEndsWithItsListerIsDropped) {
    ASSERT_TRUE(load_custom_layer(0)) << first_error();
    ASSERT_NO_FATAL_FAILURE(open_three_files());
    ASSERT_NO_FATAL_FAILURE(run_steps("^o:d.c;EG2y"));
    ASSERT_TRUE(lister_action_waits());
    close_lister();  // as a tab change at the next frame's start does
    settle();
    EXPECT_EQ(describe_tabs(), "*a.c[yA] b.c[B] c.c[C]");
}

// Input held behind a waiting Enter is bounded by the window's queue: an Escape still gets
// in and cancels, and a queue that fills without one cancels too, with a line in the log.
TEST_F(Shipped_Layer_Tabs, HeldInputIsBoundedAndAnEscapeIsNeverLost) {
    ASSERT_TRUE(load_custom_layer(0)) << first_error();
    for (bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "with an Escape at the end" : "without an Escape");
        if (global_flags & (SHOW_FILE_LISTER | SHOW_SEARCH_LISTER)) close_lister();
        while (tabs.count) close_tab(get_tab(0));
        ASSERT_NO_FATAL_FAILURE(open_three_files());
        u64 mark = log_mark();
        run_steps("^o:d.c;E");
        ASSERT_TRUE(lister_action_waits());
        // Then more Ctrl+W and releases than the queue holds, typed blind.
        std::vector<Window_Event> input;
        for (u32 i = 0; i < WINDOW_EVENT_CAPACITY; i++) {
            input.push_back(key_down(GLFW_KEY_W, MODIFIER_CONTROL));
            Window_Event up = key_down(GLFW_KEY_W, MODIFIER_CONTROL);
            up.kind = WINDOW_EVENT_KEY_UP;
            input.push_back(up);
        }
        if (escape) input.push_back(key_down(GLFW_KEY_ESCAPE));
        EXPECT_FALSE(run_editor_frame(AWAY, input, window_size)) << "the queue refused some";
        settle();
        EXPECT_EQ(describe_tabs(), escape ? "*a.c[A] b.c[B] c.c[C]" : "*a.c[A] b.c[B] c.c[C] (file lister)");
        std::string log = log_since(mark);
        EXPECT_EQ(log.find("filled the queue") != std::string::npos, !escape) << log;
    }
}

// A layer that does not compile at the start: its reports' tab, "Load the shipped layer",
// custom.8 opened and mended there with the shipped layer's keys and Ctrl+S, or mended by a
// command run in a terminal tab. The reports' tab closes after the good compile, and the
// user stays on the tab they were on: the next key goes there.
TEST_F(Shipped_Layer_Tabs, TheReportsTabClosingAfterAGoodCompileLeavesTheUserWhereTheyAre) {
    const std::string shipped = read_test_file(path("custom.8"));
    const Tab_Bar_Geometry g = make_tab_bar_geometry(v2{0, 0}, window_size, 0, 0);
    const f32 ui = (f32)ui_font_pool.pixel_size, gap = 0.4f * ui;
    const Layer_Notice_Layout l = layout_layer_notice(LAYER_NOTICE_NO_LAYER, g.content_position.y + gap, g.content_size.x);
    const v2 shipped_button = {g.content_position.x + gap + l.shipped_button_width / 2, l.shipped_button_top + ui / 2};
    struct Case {
        const char* name;
        bool from_a_terminal;
        const char* expected;
    };
    const Case cases[] = {
        {"mended in its tab", false, "a.c[A] *custom.8[//xoops;]"},
        {"mended by a command in a terminal tab", true, "a.c[A] custom.8[oops;] *terminal[x]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        while (tabs.count) close_tab(get_tab(0));
        compile_errors.count = 0;
        spin_lock(&custom_layer.execution_lock);
        unload_custom_layer();
        spin_unlock(&custom_layer.execution_lock);
        write_test_file(path("custom.8"), "oops;\n" + shipped);
        std::string a = path("a.c");
        editor_load_or_go_to_file((u8*)a.data(), (s64)a.size(), 1);
        ASSERT_FALSE(load_custom_layer(0));
        run_frame(AWAY, {}, {});
        ASSERT_EQ(describe_tabs(), "a.c[A] *errors");

        run_frame(shipped_button, {MOUSE_LEFT_PRESS}, {});
        run_frame(AWAY, {}, {});
        ASSERT_NE(custom_layer.image, nullptr) << first_error();
        ASSERT_EQ(describe_tabs(), "a.c[A] errors *custom.8[oops;]");
        if (c.from_a_terminal) {
            run_steps("t");
            write_test_file(path("custom.8"), "//oops;\n" + shipped);  // as the command would
        } else {
            run_frame(AWAY, {}, {key_down(GLFW_KEY_HOME, 0)});  // from the marked ';' to the line's start
            run_steps("//");
            run_frame(AWAY, {}, {key_down(GLFW_KEY_S, MODIFIER_CONTROL)});
            ASSERT_EQ(read_test_file(path("custom.8")), "//oops;\n" + shipped);
        }
        ASSERT_TRUE(watch_layer_sources()) << "the file watcher asks for the compile";
        run_frame(AWAY, {}, {});
        ASSERT_EQ(compile_errors.count, 0u) << first_error();
        run_steps("x");
        EXPECT_EQ(describe_tabs(), c.expected);
    }
}

// A press on a report's header opens its file while the bar draws the reports' tab: the tab
// comes once the bar is done, current for the keys of the next frame.
TEST_F(Shipped_Layer_Tabs, AFileOpenedFromAReportIsCurrentForTheNextKeys) {
    ASSERT_TRUE(load_custom_layer(0)) << first_error();
    const std::string shipped = read_test_file(path("custom.8"));
    ASSERT_NO_FATAL_FAILURE(open_three_files());
    write_test_file(path("custom.8"), "oops;\n" + shipped);
    ASSERT_TRUE(watch_layer_sources());
    run_frame(AWAY, {}, {});
    ASSERT_EQ(describe_tabs(), "a.c[A] *errors b.c[B] c.c[C]");

    const Tab_Bar_Geometry g = make_tab_bar_geometry(v2{0, 0}, window_size, 0, 0);
    const f32 ui = (f32)ui_font_pool.pixel_size, gap = 0.4f * ui;
    Compile_Error_Layout header = layout_compile_error((Compile_Error*)compile_errors.data, g.content_position.y + gap,
                                                       g.content_size.x);
    run_frame(v2{g.content_position.x + gap + 2, header.header_top + ui / 2}, {MOUSE_LEFT_PRESS}, {});
    EXPECT_EQ(editor_commands.count, 0u);
    EXPECT_EQ(describe_tabs(), "a.c[A] errors *custom.8[oops;] b.c[B] c.c[C]");
    run_steps("xw");
    EXPECT_EQ(describe_tabs(), "a.c[A] *errors b.c[B] c.c[C]");
}

// Ctrl+W with a lister in front closes the lister, never the tab behind it, whatever text
// that tab holds unsaved; the keys after it go to that tab.
TEST_F(Shipped_Layer_Tabs, CtrlWOverAListerClosesTheLister) {
    ASSERT_TRUE(load_custom_layer(0)) << first_error();
    const Tab_Steps_Case cases[] = {
        {"the file lister on a list", "x|?d.c;|w", "*a.c[xA] b.c[B] c.c[C]"},
        {"the file lister, a name typed a frame before", "x|^o:d.c;|w", "*a.c[xA] b.c[B] c.c[C]"},
        {"the file lister, a name typed in the same frame", "x|^o:d.c;w", "*a.c[xA] b.c[B] c.c[C]"},
        {"the file lister, then a key", "x|?d.c;|wy", "*a.c[xyA] b.c[B] c.c[C]"},
        {"the file lister, then Ctrl+W twice", "?d.c;|ww", "b.c[B] *c.c[C]"},
        {"the search in the file", "x|^f:zq;|w", "*a.c[xA] b.c[B] c.c[C]"},
        {"the replace prompt", "x|^h|w", "*a.c[xA] b.c[B] c.c[C]"},
        {"the go-to-line prompt", "x|^g|w", "*a.c[xA] b.c[B] c.c[C]"},
        {"the search in files", "x|!:zqzq;|w", "*a.c[xA] b.c[B] c.c[C]"},
        {"the save prompt of a new text", "n|x|^s|~|w", "a.c[A] *new[x] b.c[B] c.c[C]"},
    };
    run_tab_steps_cases(this, cases, sizeof(cases) / sizeof(cases[0]));
}

// A search in the file with text selected searches only the selection, and where the
// selection holds no hit its list says so; a selection begun and not stretched holds no
// text, and the whole file is searched.
TEST_F(Shipped_Layer_Tabs, ASearchInASelectionWithoutHitsSaysSo) {
    ASSERT_TRUE(load_custom_layer(0)) << first_error();
    struct Case {
        const char* name;
        std::vector<Window_Event> select;  // from the start of the file
        const char* drawn;                 // the list's first row
        u32 hits;
    };
    const Case cases[] = {
        {"the second line selected", {key_down(GLFW_KEY_DOWN), key_down(GLFW_KEY_DOWN, MODIFIER_SHIFT)},
         "Nohitsintheselection", 0},
        {"the first line selected", {key_down(GLFW_KEY_DOWN, MODIFIER_SHIFT)}, "1oneneedle", 1},
        {"nothing selected", {}, "1oneneedle", 2},
        {"a selection stretched and brought back", {key_down(GLFW_KEY_RIGHT, MODIFIER_SHIFT), key_down(GLFW_KEY_LEFT, MODIFIER_SHIFT)},
         "1oneneedle", 2},
    };
    const std::string searched = path("s.c");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (global_flags & (SHOW_FILE_LISTER | SHOW_SEARCH_LISTER)) close_lister();
        while (tabs.count) close_tab(get_tab(0));
        write_test_file(searched, "one needle\ntwo\nthree needle\n");
        editor_load_or_go_to_file((u8*)searched.data(), (s64)searched.size(), 1);
        run_frame(AWAY, {}, {});
        ASSERT_EQ(describe_tabs(), "*s.c[one needle]");
        run_frame(AWAY, {}, c.select);
        ASSERT_NO_FATAL_FAILURE(run_steps("^f:needle;"));
        Search_Lister* s = &global_search_lister;
        ASSERT_TRUE(wait_until([&] {
            run_frame(AWAY, {}, {});
            return s->query_hash == MeowHash(s->query_input.text.count, s->query_input.text.data).low &&
                   __atomic_load_n(&s->complete, __ATOMIC_ACQUIRE) && global_lister_animation_factor >= 1;
        }));
        run_frame(AWAY, {}, {});
        EXPECT_EQ(get_num_items_in_search_lister(), c.hits);
        // The panel is drawn last, over the file's text in the same band.
        Lister_Panel_Layout l = get_search_lister_layout(c.hits ? c.hits : 1);
        std::string band = read_drawn_text({&code_font_pool}, l.list_top, l.list_top + l.row);
        std::string drawn = c.drawn;
        EXPECT_EQ(band.substr(band.size() > drawn.size() ? band.size() - drawn.size() : 0), drawn) << band;
        run_steps("K");
    }
}

// Every key and click that makes a file gives it the mode a new file gets, 0666 less the
// umask: the save icon and Ctrl+S on a file deleted from outside since it was read, and a
// new name in the save prompt. One that is saved over keeps its own.
TEST_F(Shipped_Layer_Tabs, AFileASaveMakesHasTheModeOfANewFile) {
    ASSERT_TRUE(load_custom_layer(0)) << first_error();
    ASSERT_NO_FATAL_FAILURE(open_three_files());
    auto mode_of = [&](const char* name) {
        struct stat st;
        return stat(path(name).c_str(), &st) == 0 ? (unsigned)(st.st_mode & 07777) : 0u;
    };
    for (const char* name : {"a.c", "c.c"}) {
        ASSERT_EQ(chmod(path(name).c_str(), 0644), 0);
        ASSERT_EQ(remove(path(name).c_str()), 0);
    }
    ASSERT_EQ(chmod(path("b.c").c_str(), 0604), 0);
    const mode_t old_mask = umask(027);
    run_steps("x");
    press_top_bar_icon(ICON_SAVE);
    run_steps("g2|y|^s|g1|z|^s|n|q|^s:e.c;E");
    settle();
    umask(old_mask);
    EXPECT_EQ(describe_tabs(), "a.c[xA] b.c[zB] *e.c[q] c.c[yC]");
    EXPECT_EQ(read_test_file(path("a.c")), "xA");
    EXPECT_EQ(mode_of("a.c"), 0640u) << "deleted, then saved by the save icon";
    EXPECT_EQ(read_test_file(path("c.c")), "yC");
    EXPECT_EQ(mode_of("c.c"), 0640u) << "deleted, then saved by Ctrl+S";
    EXPECT_EQ(read_test_file(path("b.c")), "zB");
    EXPECT_EQ(mode_of("b.c"), 0604u) << "saved over";
    EXPECT_EQ(read_test_file(path("e.c")), "q");
    EXPECT_EQ(mode_of("e.c"), 0640u) << "a new name in the save prompt";
}

namespace {

// The user's input as the window's callbacks give it (ui/window.h): moves, presses with the
// window system's time of them, wheel notches, keys and characters, several of them in one
// frame of the main loop, which takes the pointer where the frames left it.
struct Shipped_Layer_Input : Shipped_Layer_Tabs {
    using Input = std::function<void(Window_State*)>;

    void SetUp() override {
        Shipped_Layer_Tabs::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        // The scroll bars are as wide as a share of the monitor's width.
        if (ui_screen_resolution.x == 0) ui_screen_resolution = v2{1920, 1080};
        press_clock += 60000;
        ASSERT_TRUE(load_custom_layer(0)) << first_error();
        run_user_frame([&](Window_State* w) { move(w, AWAY); });
    }

    void run_user_frame(const Input& input) {
        delta_time = 16.0f;
        tmp_reset();
        window_start_events(&window);
        if (input) input(&window);
        ui_begin_frame();
        take_frame_input();
        prepare_frame();
        draw_and_update_editor(v2{0, 0}, window_size);
        ui_end_frame();
    }
    // Frames until nothing waits for its list and no input waits for a frame.
    void settle_input() {
        EXPECT_TRUE(wait_until([&] {
            run_user_frame(nullptr);
            return !lister_action_waits() && window.kept_event_count == 0;
        }));
    }

    static void key(Window_State* w, int code, int mods = 0) {
        const char* names = "abcdefghijklmnopqrstuvwxyz";
        const char name[2] = {code >= GLFW_KEY_A && code <= GLFW_KEY_Z ? names[code - GLFW_KEY_A] : (char)0, 0};
        window_handle_key(w, code, GLFW_PRESS, mods, name[0] ? name : nullptr);
        window_handle_key(w, code, GLFW_RELEASE, mods, name[0] ? name : nullptr);
    }
    // Letters, digits, '.' and '/': each its key's press, its character and its release.
    static void type(Window_State* w, const char* text) {
        for (const char* c = text; *c; c++) {
            int code = *c == '.' ? GLFW_KEY_PERIOD : *c == '/' ? GLFW_KEY_SLASH : *c >= '0' && *c <= '9' ? GLFW_KEY_0 + (*c - '0') : GLFW_KEY_A + (*c - 'a');
            char name[2] = {*c, 0};
            window_handle_key(w, code, GLFW_PRESS, 0, *c >= 'a' && *c <= 'z' ? name : nullptr);
            window_handle_character(w, (u32)*c);
            window_handle_key(w, code, GLFW_RELEASE, 0, *c >= 'a' && *c <= 'z' ? name : nullptr);
        }
    }
    static void move(Window_State* w, v2 to) { window_handle_pointer_motion(w, to.x, to.y); }
    // Presses at the window system's time in milliseconds: each test's times lie a minute
    // after the last test's, so no press pairs with one of another test.
    static u32 press_clock;
    void press(Window_State* w, u32 time) {
        window_handle_mouse_button(w, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0, press_clock + time);
    }
    static void release(Window_State* w) { window_handle_mouse_button(w, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0, 0); }
    void click(Window_State* w, u32 time) {
        press(w, time);
        release(w);
    }

    // A place in the current file's text: its line (from 0) and column, the file shown from
    // its top.
    v2 text_place(u32 line, f32 column) {
        Editor_File* file = current_text();
        EXPECT_NE(file, nullptr);
        return text_place_in(file ? editor_count_lines(file) : 1, line, column);
    }
    // The same in a text of that many lines, shown in a file tab from its top.
    v2 text_place_in(u32 line_count, u32 line, f32 column) {
        Tab_Bar_Geometry g = bar();
        f32 pixels = (f32)code_font_pool.pixel_size;
        std::string lines = std::to_string(line_count);
        f32 numbers = get_text_advance((u8*)lines.data(), lines.size(), &code_font_pool, editor_settings.tab_width);
        f32 text_left = ceilf(g.content_position.x + numbers + 0.2f * pixels) + ceilf(0.5f * pixels);
        f32 advance = get_text_advance((u8*)"x", 1, &code_font_pool, editor_settings.tab_width);
        return v2{text_left + (column + 0.2f) * advance, g.content_position.y + code_font_pool.line_height * ((f32)line + 0.5f)};
    }
    // A file of numbered lines written into the folder and opened in a tab; its record.
    Editor_File* open_numbered(const char* name, u32 lines, const char* tail = "") {
        write_test_file(path(name), numbered_lines(lines, tail));
        open(name);
        return current_text();
    }
    // On the current text's scroll bar, a little below its top: its thumb while the text is
    // shown from its top.
    v2 text_thumb_place() {
        Tab_Bar_Geometry g = bar();
        f32 bar_width = ui_screen_resolution.x * editor_settings.ui_theme.scroll_bar_size;
        EXPECT_GT(bar_width, 2);
        return v2{g.content_position.x + g.content_size.x - bar_width / 2, g.content_position.y + 3};
    }
    Editor_File* current_text() {
        Tab* tab = get_current_tab();
        return tab && tab->kind == TAB_FILE ? tab->file : nullptr;
    }
    std::string text_of(Editor_File* file) { return file ? std::string((char*)file->text.data, file->text.count) : "-"; }
    void open(const std::string& name) {
        std::string p = path(name.c_str());
        editor_load_or_go_to_file((u8*)p.data(), (s64)p.size(), 1);
        run_user_frame(nullptr);
    }
    static std::string numbered_lines(u32 count, const char* word) {
        std::string text;
        char line[64];
        for (u32 i = 1; i <= count; i++) {
            snprintf(line, sizeof(line), "line %03u%s\n", i, word);
            text += line;
        }
        return text;
    }
};

u32 Shipped_Layer_Input::press_clock = 1000000;

}  // namespace

// A wheel notch after a press in one frame scrolls after the press has landed: the click on
// line 2 places the cursor there, in the text and in the save prompt's rows alike.
TEST_F(Shipped_Layer_Input, AWheelNotchAfterAPressScrollsOnlyOnceThePressHasLanded) {
    Editor_File* file = open_numbered("long.c", 200);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->scroll_y, 0);
    v2 line_2 = text_place(1, 0);
    run_user_frame([&](Window_State* w) {
        move(w, line_2);
        click(w, 1000);
        for (int notch = 0; notch < 5; notch++) window_handle_scroll(w, -1);
        type(w, "k");
    });
    settle_input();
    std::string text = text_of(file);
    EXPECT_EQ(text.substr(0, 27), "line 001\nkline 002\nline 003") << "the press landed where it was made";
    EXPECT_GT(file->scroll_y, 0) << "and the notches scrolled after it";

    // The save prompt over forty files: a press picks a row, a notch scrolls, Enter saves
    // over the row picked.
    for (u32 i = 0; i < 40; i++) write_test_file(path(("f" + std::to_string(100 + i) + ".c").c_str()), "old");
    run_steps("n|x|^s:f1;|~");
    ASSERT_TRUE(global_flags & SHOW_FILE_LISTER);
    // The prompt shows the end of the list, where the new file's row stands picked: the
    // press goes to the second row in sight.
    File_Lister_List* list = file_lister_get_published_list();
    Lister_Panel_Layout l = get_file_lister_layout(list->count);
    Ui_Element_Id id = make_ui_element_id(0, "file lister", strlen("file lister"));
    f32 scroll = get_or_add_ui_element(id, UI_ELEMENT_SCROLL_BAR)->scroll;
    u32 row = (u32)ceilf(scroll / l.row) + 1;
    ASSERT_LT(row + 1, list->count);
    std::string picked((char*)list->order[row]->name.data, list->order[row]->name.count);
    v2 place = {l.list_left + 10, lister_row_top(&l, row, scroll) + l.row / 2};
    run_user_frame([&](Window_State* w) {
        move(w, place);
        click(w, 5000);
        window_handle_scroll(w, 1);
        key(w, GLFW_KEY_ENTER);
    });
    settle_input();
    for (u32 i = 0; i < 40; i++) {
        std::string name = "f" + std::to_string(100 + i) + ".c";
        EXPECT_EQ(read_test_file(path(name.c_str())), name == picked ? "x" : "old") << name;
    }
}

// Keys in one frame scroll the text as each would in a frame of its own: a text scrolled
// away from its cursor, then `k` (the text comes back to its top), Down and a click on the
// fourth line shown, all in one frame: the click lands on line 4 of the text at its top,
// not on the text as scrolled to the cursor's last place only.
TEST_F(Shipped_Layer_Input, KeysInOneFrameScrollTheTextAsEachWouldAlone) {
    Editor_File* file = open_numbered("long.c", 200);
    ASSERT_NE(file, nullptr);
    v2 fourth_line = text_place(3, 0);
    run_user_frame([&](Window_State* w) {
        move(w, fourth_line);
        for (int notch = 0; notch < 10; notch++) window_handle_scroll(w, -1);
    });
    settle_input();
    ASSERT_GT(file->scroll_y, 3 * code_font_pool.line_height) << "the cursor's line is out of sight";
    run_user_frame([&](Window_State* w) {
        type(w, "k");
        key(w, GLFW_KEY_DOWN);
        move(w, v2{fourth_line.x, fourth_line.y + 1});
        click(w, 1000);
        type(w, "y");
    });
    settle_input();
    EXPECT_EQ(text_of(file).substr(0, 38), "kline 001\nline 002\nline 003\nyline 004\n");
    EXPECT_EQ(file->scroll_y, 0);
    close_tab(get_tab(0));

    // The text scrolled so that its top line is half out of sight; a click on that line,
    // then Enter: one frame, or a frame each. The frame of the click leaves its cursor move to
    // be followed by the next draw, which in one frame comes only after Enter, by then on a
    // line in sight.
    auto click_half_line_then_enter = [&](bool one_frame, f32* scroll) -> std::string {
        Editor_File* half = open_numbered("half.c", 200);
        if (!half) return "-";
        Tab_Bar_Geometry g = bar();
        f32 line = code_font_pool.line_height;
        v2 thumb = text_thumb_place();
        run_user_frame([&](Window_State* w) {
            move(w, thumb);
            press(w, 3000);
        });
        // The thumb goes down a pixel a frame until the top line is about half hidden.
        for (f32 down = 1; down < 300; down++) {
            f32 part = fmodf(half->scroll_y, line) / line;
            if (half->scroll_y > line && part > 0.3f && part < 0.7f) break;
            run_user_frame([&](Window_State* w) { move(w, v2{thumb.x, thumb.y + down}); });
        }
        run_user_frame([&](Window_State* w) { release(w); });
        settle_input();
        f32 part = fmodf(half->scroll_y, line) / line;
        EXPECT_TRUE(part > 0.3f && part < 0.7f) << "the top line is half hidden at " << half->scroll_y;
        v2 top_line = {text_place(0, 4).x, g.content_position.y + 2};
        if (one_frame) {
            run_user_frame([&](Window_State* w) {
                move(w, top_line);
                click(w, 20000);
                key(w, GLFW_KEY_ENTER);
            });
        } else {
            run_user_frame([&](Window_State* w) { move(w, top_line); });
            run_user_frame([&](Window_State* w) { press(w, 20000); });
            run_user_frame([&](Window_State* w) { release(w); });
            run_user_frame([&](Window_State* w) { key(w, GLFW_KEY_ENTER); });
        }
        settle_input();
        *scroll = half->scroll_y;
        std::string text = text_of(half);
        close_tab(get_tab(0));
        return text;
    };
    f32 apart_scroll = 0, together_scroll = 0;
    std::string apart = click_half_line_then_enter(false, &apart_scroll);
    std::string together = click_half_line_then_enter(true, &together_scroll);
    EXPECT_EQ(together, apart);
    EXPECT_EQ(together_scroll, apart_scroll) << "the clicked line was brought into sight before Enter";
}

// A release ends a drag at its own place: the moves before it in the frame take the drag
// there, the selection reaches it, a tab lands where it was let go, a scroll bar's thumb
// scrolls; the keys after it act on what the drag left.
TEST_F(Shipped_Layer_Input, ADragEndsWhereTheButtonWasLetGo) {
    struct Case {
        const char* name;
        std::vector<f32> frames_of_moves;  // the column each frame after the press moves to; the last also lets go
        bool k_with_the_release;           // else k comes in a frame of its own
        const char* expected;
    };
    const Case cases[] = {
        {"moved past the line's end, let go and k in one frame", {20}, true, "k"},
        {"dragged over \"alp\", then to \"alpha\" and let go in one frame", {3, 5}, false, "k one"},
    };
    write_test_file(path("drag.c"), "alpha one");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_test_file(path("drag.c"), "alpha one");
        open("drag.c");
        Editor_File* file = current_text();
        ASSERT_NE(file, nullptr);
        v2 start = text_place(0, 0);
        run_user_frame([&](Window_State* w) {
            move(w, start);
            press(w, 1000 + 10000 * (u32)(&c - cases));
        });
        for (size_t i = 0; i < c.frames_of_moves.size(); i++) {
            bool last = i + 1 == c.frames_of_moves.size();
            v2 to = text_place(0, c.frames_of_moves[i]);
            run_user_frame([&](Window_State* w) {
                move(w, to);
                if (!last) return;
                release(w);
                if (c.k_with_the_release) type(w, "k");
            });
        }
        if (!c.k_with_the_release) run_user_frame([&](Window_State* w) { type(w, "k"); });
        settle_input();
        EXPECT_EQ(text_of(file), c.expected);
        while (tabs.count) close_tab(get_tab(0));
    }

    {
        SCOPED_TRACE("a tab dragged past the last and let go in one frame");
        ASSERT_NO_FATAL_FAILURE(open_three_files());
        v2 first = tab_title_point(0), past_last = tab_title_point(2);
        past_last.x += 50;
        run_user_frame([&](Window_State* w) {
            move(w, first);
            press(w, 2000);
        });
        run_user_frame([&](Window_State* w) {
            move(w, past_last);
            release(w);
        });
        settle_input();
        EXPECT_EQ(describe_tabs(), "b.c[B] c.c[C] *a.c[A]");
        while (tabs.count) close_tab(get_tab(0));
    }
    {
        SCOPED_TRACE("a scroll bar's thumb dragged and let go in one frame");
        Editor_File* file = open_numbered("long.c", 200);
        ASSERT_NE(file, nullptr);
        v2 thumb = text_thumb_place();
        run_user_frame([&](Window_State* w) {
            move(w, thumb);
            press(w, 3000);
        });
        run_user_frame([&](Window_State* w) {
            move(w, v2{thumb.x, thumb.y + 150});
            release(w);
        });
        settle_input();
        EXPECT_GT(file->scroll_y, 0) << "the thumb moved the text";
    }
}

// A click whose press and release fall in one frame ends its drag there: the next frame's
// press that the text does not take (Ctrl+G, then a press outside its panel, which closes
// it) leaves the text's cursor where the click put it, and the key after it goes there.
TEST_F(Shipped_Layer_Input, AClickLetGoInItsFrameEndsItsDrag) {
    Editor_File* file = open_numbered("long.c", 40);
    ASSERT_NE(file, nullptr);
    v2 below = text_place(20, 4);
    run_user_frame([&](Window_State* w) {
        move(w, text_place(1, 0));
        click(w, 1000);
    });
    run_user_frame([&](Window_State* w) {
        key(w, GLFW_KEY_G, GLFW_MOD_CONTROL);
        move(w, below);
        press(w, 2000);
    });
    Lister_Panel_Layout panel = get_search_lister_layout(0);
    EXPECT_GT(below.y, panel.top + panel.height) << "the press falls outside the panel";
    run_user_frame([&](Window_State* w) { release(w); });
    run_user_frame([&](Window_State* w) { type(w, "k"); });
    settle_input();
    EXPECT_FALSE(global_flags & SHOW_SEARCH_LISTER);
    EXPECT_EQ(text_of(file).substr(0, 28), "line 001\nkline 002\nline 003\n");
}

// A close icon new in the frame takes a press after the pointer moved onto it in that
// frame, after the tab appeared: the moves are input in order with the keys.
TEST_F(Shipped_Layer_Input, ACloseIconMadeInTheFrameIsArmedByAMoveAfterIt) {
    ASSERT_NO_FATAL_FAILURE(open_three_files());
    v2 new_tab_icon = close_icon_point(1);  // where the tab Ctrl+N makes will stand
    run_user_frame([&](Window_State* w) {
        key(w, GLFW_KEY_O, GLFW_MOD_CONTROL);
        type(w, "sub");
        key(w, GLFW_KEY_ENTER);
        key(w, GLFW_KEY_ESCAPE);
        key(w, GLFW_KEY_N, GLFW_MOD_CONTROL);
        type(w, "z");
        move(w, new_tab_icon);
        click(w, 1000);
    });
    settle_input();
    EXPECT_EQ(describe_tabs(), "*a.c[A] b.c[B] c.c[C]");
}

// A close icon that refuses a press (the next tab's icon slid under the still pointer) does
// nothing else: the press does not pick that tab, and the keys stay where they were.
TEST_F(Shipped_Layer_Input, APressACloseIconRefusesDoesNothingElse) {
    ASSERT_NO_FATAL_FAILURE(open_three_files());
    v2 icon = close_icon_point(1);
    run_user_frame([&](Window_State* w) {
        move(w, icon);
        click(w, 1000);
        click(w, 1500);  // on c.c's icon, slid under the pointer
        type(w, "y");
    });
    settle_input();
    EXPECT_EQ(describe_tabs(), "*a.c[yA] c.c[C]");
}

// A close icon that slid under the pointer is armed by the pointer leaving it and coming
// back, though both moves fall in one frame and end where the pointer stood.
TEST_F(Shipped_Layer_Input, ACloseIconIsArmedByAMoveAwayAndBackInOneFrame) {
    ASSERT_NO_FATAL_FAILURE(open_three_files());
    v2 icon = close_icon_point(1);
    run_user_frame([&](Window_State* w) {
        move(w, icon);
        click(w, 1000);  // b.c closes; c.c's icon slides under the pointer
    });
    run_user_frame([&](Window_State* w) {
        move(w, AWAY);
        move(w, icon);
        click(w, 1500);
    });
    settle_input();
    EXPECT_EQ(describe_tabs(), "*a.c[A]");
}

// An Escape behind a choice that waits for its list cancels what was aimed blind, not where
// the user's hand is: the pointer's move away and the button let go after a drag begun
// before the wait still count.
TEST_F(Shipped_Layer_Input, AnEscapeBehindAWaitKeepsWhereThePointerWentAndTheButtonLetGo) {
    {
        SCOPED_TRACE("the pointer leaves the icon that slid under it during the wait, and comes back");
        ASSERT_NO_FATAL_FAILURE(open_three_files());
        v2 icon = close_icon_point(0);
        run_user_frame([&](Window_State* w) {
            move(w, icon);
            click(w, 1000);  // a.c closes; b.c's icon slides under the pointer
        });
        run_user_frame([&](Window_State* w) {
            key(w, GLFW_KEY_O, GLFW_MOD_CONTROL);
            type(w, "d.c");
            key(w, GLFW_KEY_ENTER);
            move(w, AWAY);
            key(w, GLFW_KEY_ESCAPE);
        });
        run_user_frame([&](Window_State* w) {
            move(w, icon);
            click(w, 2000);
        });
        settle_input();
        EXPECT_EQ(describe_tabs(), "*c.c[C]");
    }
    {
        SCOPED_TRACE("a drag in the text ends at the release held behind the wait");
        ASSERT_NO_FATAL_FAILURE(open_three_files());
        write_test_file(path("long.c"), numbered_lines(20, ""));
        open("long.c");
        v2 start = text_place(0, 0), later = text_place(2, 4);
        run_user_frame([&](Window_State* w) {
            move(w, start);
            press(w, 3000);
        });
        run_user_frame([&](Window_State* w) {
            key(w, GLFW_KEY_O, GLFW_MOD_CONTROL);
            type(w, "d.c");
            key(w, GLFW_KEY_ENTER);
            release(w);
            key(w, GLFW_KEY_ESCAPE);
        });
        run_user_frame([&](Window_State* w) { move(w, later); });
        run_user_frame([&](Window_State* w) { type(w, "k"); });
        settle_input();
        EXPECT_EQ(text_of(current_text()).substr(0, 10), "kline 001\n");
    }
}

// A tab dragged past the last one and let go in the frame in which the layer loads anew:
// the reports tab closes before the release is taken, and the tab is let go at the end of
// the bar as it now stands, as it is when the load has a frame of its own.
TEST_F(Shipped_Layer_Input, ATabLetGoAsALoadClosesTheReportsTabMovesWhereItWasLetGo) {
    const std::string shipped = read_test_file(path("custom.8"));
    ASSERT_NO_FATAL_FAILURE(open_three_files());
    write_test_file(path("custom.8"), "oops;\n" + shipped);
    ASSERT_FALSE(load_custom_layer(0));
    run_user_frame(nullptr);
    ASSERT_EQ(describe_tabs(), "a.c[A] *errors b.c[B] c.c[C]");
    v2 a = tab_title_point(0), past_last = tab_title_point(3);
    past_last.x += 40;
    run_user_frame([&](Window_State* w) { move(w, a); });
    run_user_frame([&](Window_State* w) { press(w, 1000); });
    run_user_frame([&](Window_State* w) { move(w, past_last); });
    write_test_file(path("custom.8"), shipped);
    ASSERT_TRUE(wait_until([] { return watch_layer_sources(); }));
    run_user_frame([&](Window_State* w) { release(w); });
    settle_input();
    ASSERT_NE(custom_layer.image, nullptr) << first_error();
    EXPECT_EQ(describe_tabs(), "b.c[B] c.c[C] *a.c[A]");
}

// A press on "Load the shipped layer" and then a change of custom.8 before the next frame:
// the shipped layer loads and opens custom.8 as it stood at the press, then the changed file
// compiles, as when the load has a frame of its own. The load waited for the next frame,
// whose compile took it over, and the press did nothing.
TEST_F(Shipped_Layer_Input, APressOnLoadTheShippedLayerLoadsItBeforeALaterChangeOfCustom8) {
    const std::string shipped = read_test_file(path("custom.8"));
    const Tab_Bar_Geometry g = make_tab_bar_geometry(v2{0, 0}, window_size, 0, 0);
    const f32 ui = (f32)ui_font_pool.pixel_size, gap = 0.4f * ui;
    for (bool own_frame : {true, false}) {
        SCOPED_TRACE(own_frame ? "the load in a frame of its own" : "the change before the load's frame");
        while (tabs.count) close_tab(get_tab(0));
        ASSERT_NO_FATAL_FAILURE(open_three_files());
        spin_lock(&custom_layer.execution_lock);
        unload_custom_layer();
        spin_unlock(&custom_layer.execution_lock);
        write_test_file(path("custom.8"), "oops;\n" + shipped);
        ASSERT_FALSE(load_custom_layer(0));
        run_user_frame(nullptr);
        ASSERT_EQ(describe_tabs(), "a.c[A] *errors b.c[B] c.c[C]");
        const Layer_Notice_Layout l =
            layout_layer_notice(LAYER_NOTICE_NO_LAYER, g.content_position.y + gap, g.content_size.x);
        const v2 button = {g.content_position.x + gap + l.shipped_button_width / 2, l.shipped_button_top + ui / 2};
        run_user_frame([&](Window_State* w) {
            move(w, button);
            click(w, 1000);
        });
        if (own_frame) run_user_frame(nullptr);
        write_test_file(path("custom.8"), "//oops;\n" + shipped);
        ASSERT_TRUE(wait_until([] { return watch_layer_sources(); }));
        run_user_frame([&](Window_State* w) { move(w, AWAY); });
        settle_input();
        ASSERT_NE(custom_layer.image, nullptr) << first_error();
        EXPECT_EQ(compile_errors.count, 0u) << first_error();
        Tab* current = get_current_tab();
        ASSERT_NE(current, nullptr);
        ASSERT_EQ(current->kind, TAB_FILE) << describe_tabs();
        EXPECT_EQ(std::string((char*)current->file->name.data, current->file->name.count), "custom.8");
        EXPECT_EQ(text_of(current->file).substr(0, 6), "oops;\n");
        EXPECT_EQ(tabs.count, 4u) << describe_tabs();
    }
    write_test_file(path("custom.8"), shipped);
    ASSERT_TRUE(wait_until([] { return watch_layer_sources(); }));
    run_user_frame(nullptr);
}

// A text opened at a line and turned by the wheel in the first frame that shows it keeps
// the wheel's scroll, as when it was shown a frame before the wheel: the view took the
// opening's cursor move for still to follow, and the next frame scrolled back to the cursor.
TEST_F(Shipped_Layer_Input, AWheelInTheFrameThatFirstShowsATextKeepsItsScroll) {
    write_test_file(path("long.c"), numbered_lines(200, " word"));
    const std::string p = path("long.c");
    std::vector<int> scrolls;
    for (bool own_frame : {true, false}) {
        SCOPED_TRACE(own_frame ? "shown a frame before the wheel" : "the wheel in the frame that shows it");
        while (tabs.count) close_tab(get_tab(0));
        run_user_frame([&](Window_State* w) { move(w, text_place_in(200, 10, 5)); });
        editor_load_or_go_to_file((u8*)p.data(), (s64)p.size(), 1);
        if (own_frame) run_user_frame(nullptr);
        run_user_frame([&](Window_State* w) { window_handle_scroll(w, -2); });
        run_user_frame(nullptr);
        run_user_frame(nullptr);
        Editor_File* file = current_text();
        ASSERT_NE(file, nullptr);
        EXPECT_GT(file->scroll_y, 0);
        scrolls.push_back((int)file->scroll_y);
    }
    EXPECT_EQ(scrolls[0], scrolls[1]);
    while (tabs.count) close_tab(get_tab(0));
}

// A resize held behind a wait with an Escape before it waits its turn: the click between
// the Escape and the resize was made on the window as it stood, and lands there.
TEST_F(Shipped_Layer_Input, AResizeAfterAnEscapeBehindAWaitMovesNoPressBeforeIt) {
    ASSERT_NO_FATAL_FAILURE(open_three_files());
    write_test_file(path("long.c"), numbered_lines(20, ""));
    open("long.c");
    v2 end_of_line_2 = {700, text_place(1, 0).y};
    // As the main loop has it: the frame's size is read once its share of input is taken.
    auto frame = [&](const Input& input) {
        delta_time = 16.0f;
        tmp_reset();
        window_start_events(&window);
        if (input) input(&window);
        ui_begin_frame();
        take_frame_input();
        prepare_frame();
        window_size = v2{(f32)renderer_info.width, (f32)renderer_info.height};
        draw_and_update_editor(v2{0, 0}, window_size);
        ui_end_frame();
    };
    frame([&](Window_State* w) { window_handle_resize(w, 800, 600); });
    frame([&](Window_State* w) {
        key(w, GLFW_KEY_O, GLFW_MOD_CONTROL);
        type(w, "d.c");
        key(w, GLFW_KEY_ENTER);
        key(w, GLFW_KEY_ESCAPE);
        move(w, end_of_line_2);
        click(w, 1000);
        window_handle_resize(w, 600, 600);
        type(w, "k");
    });
    EXPECT_TRUE(wait_until([&] {
        frame(nullptr);
        return !lister_action_waits() && window.kept_event_count == 0;
    }));
    EXPECT_EQ(renderer_info.width, 600u);
    EXPECT_EQ(text_of(current_text()).substr(0, 19), "line 001\nline 002k\n");
}

// A press made in the frame that opens the file lister stands on the panel as it opens,
// with no list yet: a second press there, before any list shows, makes a double click with
// it, and the word it selects is replaced by the next key. The listing is held back, as a
// large folder holds it, so no list shows between the presses.
static std::atomic<bool> listing_held{false};
TEST_F(Shipped_Layer_Input, APressInTheFrameThatOpensAListerIsHalfOfADoubleClick) {
    listing_held = true;
    listers_slow_down = [](b8 (*may_go_on)()) {
        while (listing_held && may_go_on()) sleep_milliseconds(1);
    };
    Lister_Panel_Layout l = get_file_lister_layout(FILE_LISTER_MAX_ITEMS);
    f32 u = (f32)ui_font_pool.pixel_size;
    v2 first_letter = {l.left + l.margin + 0.5f * get_text_advance((u8*)"a", 1, &ui_font_pool, editor_settings.tab_width),
                       l.top + l.margin + 2 * (l.margin + u) + 0.5f * u};
    run_user_frame([&](Window_State* w) {
        key(w, GLFW_KEY_O, GLFW_MOD_CONTROL);
        type(w, "ab");
        move(w, first_letter);
        click(w, 1000);
    });
    run_user_frame([&](Window_State* w) { click(w, 1100); });
    run_user_frame([&](Window_State* w) { type(w, "x"); });
    File_Lister* lister = &global_file_lister;
    std::string input((char*)lister->input_line.text.data, (size_t)lister->input_line.text.count);
    listing_held = false;
    settle_input();
    listers_slow_down = nullptr;
    EXPECT_TRUE(global_flags & SHOW_FILE_LISTER);
    EXPECT_EQ(input, "x");
}

// A press in a lister's margins, beside or below where its rows will stand, in the frame
// that opens it: the panel drawn so far holds no rows of the list and is short, but the
// press is not outside the panel the user is given; it waits for the list, lands there and
// does nothing else, and the key after it is typed into the lister's input.
TEST_F(Shipped_Layer_Input, APressBesideTheRowsOfAListNotInYetLeavesTheListerOpen) {
    write_test_file(path("long.c"), numbered_lines(200, ""));
    for (int i = 0; i < 200; i++) write_test_file(path(("f" + std::to_string(1000 + i) + ".c").c_str()), "");
    struct Margin_Case {
        const char* name;
        int key;         // Ctrl+F the search, Ctrl+O the file lister
        const char* typed;
        char place;      // 'l' left of the fourth row, 'r' right of it, 'b' below the rows
    };
    const Margin_Case cases[] = {
        {"the search's left margin", GLFW_KEY_F, "line", 'l'},
        {"the search's right margin", GLFW_KEY_F, "line", 'r'},
        {"the search's bottom margin", GLFW_KEY_F, "line", 'b'},
        {"the file lister's right margin", GLFW_KEY_O, "", 'r'},
        {"the file lister's bottom margin", GLFW_KEY_O, "", 'b'},
    };
    for (const Margin_Case& c : cases) {
        SCOPED_TRACE(c.name);
        b8 search = c.key == GLFW_KEY_F;
        Lister_Panel_Layout l = search ? get_search_lister_layout(SEARCH_MAX_HITS) : get_file_lister_layout(FILE_LISTER_MAX_ITEMS);
        f32 fourth_row = lister_row_top(&l, 3, 0) + l.row / 2;
        v2 place = c.place == 'l'   ? v2{l.left + 1, fourth_row}
                   : c.place == 'r' ? v2{l.left + l.width - 1, fourth_row}
                                    : v2{l.left + l.width / 2, l.top + l.height - 1};
        open("long.c");
        listing_held = true;
        listers_slow_down = [](b8 (*may_go_on)()) {
            while (listing_held && may_go_on()) sleep_milliseconds(1);
        };
        run_user_frame([&](Window_State* w) {
            key(w, c.key, GLFW_MOD_CONTROL);
            type(w, c.typed);
            move(w, place);
            click(w, 1000);
            type(w, "x");
        });
        listing_held = false;
        settle_input();
        listers_slow_down = nullptr;
        EXPECT_TRUE(global_flags & (search ? SHOW_SEARCH_LISTER : SHOW_FILE_LISTER)) << "the press closed the lister";
        Editor_File* input = search ? &global_search_lister.query_input : &global_file_lister.input_line;
        EXPECT_EQ(std::string((char*)input->text.data, (size_t)input->text.count), std::string(c.typed) + "x");
        close_lister();
        while (tabs.count) close_tab(get_tab(0));
    }
}

// Two presses are a double click only on what one screen showed: a press that opened a
// file, or loaded a layer that opened one, or was dropped behind a wait, is no first half.
TEST_F(Shipped_Layer_Input, APressThatChangedTheScreenOrWasDroppedIsNoHalfOfADoubleClick) {
    {
        SCOPED_TRACE("a double click on a word of the text selects it");
        ASSERT_NO_FATAL_FAILURE(open_three_files());
        v2 word = text_place(0, 0);
        run_user_frame([&](Window_State* w) {
            move(w, word);
            click(w, 1000);
            click(w, 1100);
            type(w, "k");
        });
        settle_input();
        EXPECT_EQ(describe_tabs(), "*a.c[k] b.c[B] c.c[C]");
        while (tabs.count) close_tab(get_tab(0));
    }
    {
        SCOPED_TRACE("a double click on a file's row in the open lister");
        write_test_file(path("words.c"), numbered_lines(40, " word"));
        ASSERT_NO_FATAL_FAILURE(open_three_files());
        ASSERT_NO_FATAL_FAILURE(open_lister_on("words.c"));
        v2 row = lister_row_point("words.c");
        run_user_frame([&](Window_State* w) {
            move(w, row);
            click(w, 10000);
            click(w, 10100);
            type(w, "k");
        });
        settle_input();
        Editor_File* file = current_text();
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::string((char*)file->name.data, file->name.count), "words.c");
        std::string text = text_of(file), before = numbered_lines(40, " word");
        EXPECT_EQ(text.size(), before.size() + 1) << "k was typed at the second press, nothing replaced";
        size_t k = text.find('k');
        ASSERT_NE(k, std::string::npos);
        EXPECT_EQ(text.substr(0, k) + text.substr(k + 1), before);
        while (tabs.count) close_tab(get_tab(0));
    }
    {
        SCOPED_TRACE("a click on a word dropped behind a waiting Enter, then one click there");
        ASSERT_NO_FATAL_FAILURE(open_three_files());
        v2 word = text_place(0, 0);
        u64 mark = log_mark();
        run_user_frame([&](Window_State* w) {
            key(w, GLFW_KEY_O, GLFW_MOD_CONTROL);
            type(w, "d.c");
            key(w, GLFW_KEY_ENTER);
            move(w, word);
            click(w, 20000);
        });
        settle_input();
        ASSERT_EQ(describe_tabs(), "a.c[A] *d.c[D] b.c[B] c.c[C]");
        EXPECT_NE(log_since(mark).find("1 click given while a lister waited for its list was dropped: the screen it was "
                                       "made on is gone."),
                  std::string::npos)
            << "the user is told why the click did nothing";
        run_user_frame([&](Window_State* w) { click(w, 20100); });
        run_user_frame([&](Window_State* w) { type(w, "k"); });
        settle_input();
        EXPECT_EQ(describe_tabs(), "a.c[A] *d.c[kD] b.c[B] c.c[C]");
        while (tabs.count) close_tab(get_tab(0));
    }
    {
        SCOPED_TRACE("a double click on \"Load the shipped layer\"");
        const std::string shipped = read_test_file(path("custom.8"));
        compile_errors.count = 0;
        spin_lock(&custom_layer.execution_lock);
        unload_custom_layer();
        spin_unlock(&custom_layer.execution_lock);
        write_test_file(path("custom.8"), "oops;\n" + shipped);
        ASSERT_FALSE(load_custom_layer(0));
        run_user_frame(nullptr);
        ASSERT_EQ(describe_tabs(), "*errors");
        const Tab_Bar_Geometry g = make_tab_bar_geometry(v2{0, 0}, window_size, 0, 0);
        const f32 ui = (f32)ui_font_pool.pixel_size, gap = 0.4f * ui;
        const Layer_Notice_Layout l = layout_layer_notice(LAYER_NOTICE_NO_LAYER, g.content_position.y + gap, g.content_size.x);
        v2 button = {g.content_position.x + gap + l.shipped_button_width / 2, l.shipped_button_top + ui / 2};
        // The place on the button over a letter of custom.8, which the load opens there.
        const std::string mended = "oops;\n" + shipped;
        u32 count = 1 + (u32)std::count(mended.begin(), mended.end(), '\n');
        bool found = false;
        for (f32 y = l.shipped_button_top + 1; y < l.shipped_button_top + ui - 1 && !found; y++) {
            u32 line = (u32)((y - g.content_position.y) / code_font_pool.line_height);
            size_t at = 0;
            for (u32 i = 0; i < line; i++) at = mended.find('\n', at) + 1;
            std::string text = mended.substr(at, mended.find('\n', at) - at);
            for (u32 c = 0; c < text.size() && !found; c++) {
                v2 p = text_place_in(count, line, (f32)c);
                if (!isalpha((unsigned char)text[c]) || p.x < g.content_position.x + gap + 4 ||
                    p.x > g.content_position.x + gap + l.shipped_button_width - 4) {
                    continue;
                }
                button = v2{p.x, y};
                found = true;
            }
        }
        ASSERT_TRUE(found) << "a letter of custom.8 under the button";
        run_user_frame([&](Window_State* w) {
            move(w, button);
            click(w, 30000);
            click(w, 30100);
            type(w, "k");
        });
        settle_input();
        ASSERT_NE(custom_layer.image, nullptr) << first_error();
        Editor_File* file = current_text();
        ASSERT_NE(file, nullptr);
        std::string now = text_of(file), before = mended;
        EXPECT_EQ(now.size(), before.size() + 1) << "k was typed at the second press, nothing replaced";
        size_t k = 0;
        while (k < before.size() && now[k] == before[k]) k++;
        EXPECT_EQ(now.substr(0, k) + now.substr(k + 1), before);
        write_test_file(path("custom.8"), shipped);
    }
}

// A press on a list not read yet waits for it and lands on the row it was made on, though
// the window was resized meanwhile: the save prompt saves over the third row's file.
TEST_F(Shipped_Layer_Input, APressThatWaitsForItsListLandsOnItsRowAfterAResize) {
    ASSERT_NO_FATAL_FAILURE(open_three_files());
    run_steps("n|x|^s");
    ASSERT_TRUE(global_flags & SHOW_FILE_LISTER);
    Lister_Panel_Layout rows = get_file_lister_layout(FILE_LISTER_MAX_ITEMS);
    v2 third_row = {rows.list_left + 10, lister_row_top(&rows, 2, 0) + rows.row / 2};
    run_user_frame([&](Window_State* w) {
        type(w, ".c");
        move(w, third_row);
        click(w, 1000);
        key(w, GLFW_KEY_ENTER);
    });
    ASSERT_TRUE(lister_action_waits()) << "the press waits for the list of \".c\"";
    // The window grows by a row's height of the panel's top margin while the list is read.
    window_size = v2{800, 600 + 20 * rows.row};
    run_user_frame([&](Window_State* w) { window_handle_resize(w, (u32)window_size.x, (u32)window_size.y); });
    EXPECT_EQ(renderer_info.height, (u32)window_size.y);
    settle_input();
    EXPECT_EQ(describe_disk(), "a.c=A b.c=B c.c=x d.c=D");

    // The files as they were, the window at 800 by 600, and the save prompt opened anew.
    auto start_over = [&](const char* steps) {
        write_files();
        window_size = v2{800, 600};
        run_user_frame([&](Window_State* w) { window_handle_resize(w, 800, 600); });
        run_steps(steps);
        ASSERT_TRUE(global_flags & SHOW_FILE_LISTER);
        rows = get_file_lister_layout(FILE_LISTER_MAX_ITEMS);
        third_row = {rows.list_left + 10, lister_row_top(&rows, 2, 0) + rows.row / 2};
    };

    // A resize right after a press on a list on screen, in one frame, moves nothing the
    // press aimed at: the third row is picked, and Enter saves over it.
    ASSERT_NO_FATAL_FAILURE(start_over("n|x|^s:.c;|~"));
    u32 grown = (u32)(600 + 20 * rows.row);
    run_user_frame([&](Window_State* w) {
        move(w, third_row);
        click(w, 5000);
        window_handle_resize(w, 800, grown);
        key(w, GLFW_KEY_ENTER);
    });
    window_size = v2{800, (f32)grown};
    settle_input();
    EXPECT_EQ(describe_disk(), "a.c=A b.c=B c.c=x d.c=D");

    // A window that shrinks while the list is read takes the press's row off screen: the
    // press is dropped, and says so; nothing is saved.
    ASSERT_NO_FATAL_FAILURE(start_over("n|x|^s"));
    u64 mark = log_mark();
    run_user_frame([&](Window_State* w) {
        type(w, ".c");
        move(w, third_row);
        click(w, 9000);
    });
    ASSERT_TRUE(lister_action_waits()) << "the press waits for the list of \".c\"";
    u32 shrunk = (u32)third_row.y / 2;
    window_size = v2{800, (f32)shrunk};
    run_user_frame([&](Window_State* w) { window_handle_resize(w, 800, shrunk); });
    settle_input();
    EXPECT_NE(log_since(mark).find("A click on a list that was still being read was dropped: the window changed while it "
                                   "waited, and its row is no longer on screen."),
              std::string::npos);
    EXPECT_TRUE(global_flags & SHOW_FILE_LISTER) << "the prompt stays, nothing chosen";
    EXPECT_EQ(describe_disk(), "a.c=A b.c=B c.c=C d.c=D");

    // A press in the panel's right margin beside the third row, the window made narrower
    // while the list is read: the press stays in the margin, no row, and nothing is chosen.
    ASSERT_NO_FATAL_FAILURE(start_over("K|n|x|^s"));
    v2 beside_third_row = {rows.left + rows.width - 1, lister_row_top(&rows, 2, 0) + rows.row / 2};
    run_user_frame([&](Window_State* w) {
        type(w, ".c");
        move(w, beside_third_row);
        click(w, 13000);
    });
    ASSERT_TRUE(lister_action_waits()) << "the press waits for the list of \".c\"";
    window_size = v2{700, 600};
    run_user_frame([&](Window_State* w) { window_handle_resize(w, 700, 600); });
    settle_input();
    EXPECT_TRUE(global_flags & SHOW_FILE_LISTER) << "the prompt stays, nothing chosen";
    File_Lister_List* list = file_lister_get_published_list();
    u32 picked = global_file_lister.selected;
    ASSERT_LT(picked, list->count);
    EXPECT_EQ(std::string((char*)list->order[picked]->name.data, list->order[picked]->name.count), ".c")
        << "the name typed stays picked, not a row the press fell on";
    EXPECT_EQ(describe_disk(), "a.c=A b.c=B c.c=C d.c=D");
}

// Every thread's temporary memory taken, so a thread started meanwhile (a search) waits at
// its start until they are given back: a search made slow on purpose.
struct All_Temporary_Slots_Taken {
    std::vector<std::thread> holders;
    std::atomic<bool> give_back{false};
    std::atomic<u32> held{0};

    All_Temporary_Slots_Taken() {
        u32 taken = (u32)(__builtin_popcountll(__atomic_load_n(&__tmp_allocator.claimed[0], __ATOMIC_ACQUIRE)) +
                          __builtin_popcountll(__atomic_load_n(&__tmp_allocator.claimed[1], __ATOMIC_ACQUIRE)));
        for (u32 i = taken; i < TMP_SLOT_COUNT; i++) {
            holders.emplace_back([this] {
                tmp_claim_slot();
                held++;
                while (!give_back) sleep_milliseconds(1);
                tmp_release_slot();
            });
        }
        while (held < holders.size()) sleep_milliseconds(1);
    }
    ~All_Temporary_Slots_Taken() { release(); }
    void release() {
        give_back = true;
        for (std::thread& t : holders) {
            if (t.joinable()) t.join();
        }
    }
};

// A choice on a search whose hits are not all in yet waits for them, as on a query whose
// search has not begun: Enter in "Go to line" after the search of "54" started, and the
// keys after it, act on line 54 once the search is done.
TEST_F(Shipped_Layer_Input, AChoiceOnASearchWhoseHitsAreStillComingWaitsForThem) {
    Editor_File* file = open_numbered("long.c", 80);
    ASSERT_NE(file, nullptr);
    run_user_frame([&](Window_State* w) { key(w, GLFW_KEY_G, GLFW_MOD_CONTROL); });
    run_user_frame([&](Window_State* w) { type(w, "54"); });
    ASSERT_TRUE(global_flags & SHOW_SEARCH_LISTER);
    ASSERT_TRUE(wait_until([] { return search_lister_is_finished(); })) << "the search of the empty query let go";
    {
        All_Temporary_Slots_Taken slow;
        run_user_frame(nullptr);  // the search of "54" starts and cannot go on yet
        Search_Lister* s = &global_search_lister;
        ASSERT_EQ(s->query_hash, MeowHash(2, (u8*)"54").low) << "the search of the query has begun";
        ASSERT_FALSE(__atomic_load_n(&s->complete, __ATOMIC_ACQUIRE));
        run_user_frame([&](Window_State* w) { key(w, GLFW_KEY_ENTER); });
        run_user_frame([&](Window_State* w) {
            key(w, GLFW_KEY_END);
            key(w, GLFW_KEY_HOME, GLFW_MOD_SHIFT);
            type(w, "xyz");
            key(w, GLFW_KEY_S, GLFW_MOD_CONTROL);
        });
        EXPECT_TRUE(lister_action_waits()) << "the Enter waits for the line of 54";
    }
    settle_input();
    std::string text = read_test_file(path("long.c"));
    EXPECT_NE(text.find("line 053\nxyz\nline 055\n"), std::string::npos) << text.substr(0, 200);
    EXPECT_FALSE(global_flags & SHOW_SEARCH_LISTER);
}

// A press on the rows of a search whose hits are not all in waits for them and lands on the
// row it was made on, and the keys after it wait too. In "Go to line", a click where line
// 54's row will stand and a line typed, in the frame whose "4" starts the search of "54"
// (the search of "5" was let go before it), or a frame after it while the search still
// finds: the line goes into line 54.
TEST_F(Shipped_Layer_Input, APressOnASearchWhoseHitsAreNotAllInLandsOnItsRow) {
    for (bool in_the_frame_that_starts_it : {true, false}) {
        SCOPED_TRACE(in_the_frame_that_starts_it ? "the press in the frame that starts the search"
                                                 : "the press while the search still finds");
        while (tabs.count) close_tab(get_tab(0));
        Editor_File* file = open_numbered("long.c", 80);
        ASSERT_NE(file, nullptr);
        run_user_frame([&](Window_State* w) { key(w, GLFW_KEY_G, GLFW_MOD_CONTROL); });
        ASSERT_TRUE(global_flags & SHOW_SEARCH_LISTER);
        run_user_frame([&](Window_State* w) { type(w, in_the_frame_that_starts_it ? "5" : "54"); });
        ASSERT_TRUE(wait_until([] { return search_lister_is_finished(); })) << "the search before let go";
        Lister_Panel_Layout rows = get_search_lister_layout(1);
        v2 first_row = {rows.list_left + rows.margin + 10, lister_row_top(&rows, 0, 0) + rows.row / 2};
        {
            All_Temporary_Slots_Taken slow;
            if (!in_the_frame_that_starts_it) run_user_frame(nullptr);
            // A search begun and told to stop, which the editor awaits when a press closes
            // the lister, is let go: the frame would wait for it for good.
            std::atomic<bool> frame_done{false}, let_go{false};
            std::thread watch([&] {
                Search_Lister* s = &global_search_lister;
                while (!frame_done) {
                    if (!__atomic_load_n(&s->finished, __ATOMIC_ACQUIRE) && !__atomic_load_n(&s->running, __ATOMIC_ACQUIRE)) {
                        let_go = true;
                        slow.give_back = true;
                    }
                    sleep_milliseconds(1);
                }
            });
            run_user_frame([&](Window_State* w) {
                if (in_the_frame_that_starts_it) type(w, "4");
                move(w, first_row);
                click(w, in_the_frame_that_starts_it ? 1000 : 2000);
                type(w, "xyz");
            });
            frame_done = true;
            watch.join();
            EXPECT_FALSE(let_go) << "the press closed the lister";
            EXPECT_TRUE(lister_action_waits()) << "the press waits for the line of 54";
            EXPECT_EQ(global_search_lister.query_hash, MeowHash(2, (u8*)"54").low) << "the search of 54 has begun";
        }
        settle_input();
        EXPECT_FALSE(global_flags & SHOW_SEARCH_LISTER);
        std::string text = text_of(file);
        EXPECT_NE(text.find("line 053\nxyzline 054\n"), std::string::npos) << text.substr(0, 200);
        run_user_frame([&](Window_State* w) { move(w, AWAY); });
    }
}

// Closing the window ends the editor after the input given before the close: a click on a
// tab, a key and Ctrl+S, then the close, all in one frame, save the key in that tab's file.
TEST_F(Shipped_Layer_Input, InputBeforeTheCloseRequestActsBeforeTheEditorEnds) {
    ASSERT_NO_FATAL_FAILURE(open_three_files());
    v2 tab_b = tab_title_point(1);
    run_user_frame([&](Window_State* w) {
        move(w, tab_b);
        click(w, 1000);
        type(w, "y");
        key(w, GLFW_KEY_S, GLFW_MOD_CONTROL);
        window_push_window_change(w, WINDOW_CLOSE_REQUESTED);
    });
    // The main loop runs frames while the editor should run, the one that ends it included.
    for (int frames = 0; (global_flags & SHOULD_RUN) && frames < 100; frames++) run_user_frame(nullptr);
    EXPECT_FALSE(global_flags & SHOULD_RUN) << "the close request ended the editor";
    EXPECT_EQ(describe_disk(), "a.c=A b.c=yB c.c=C d.c=D");
    global_flags |= SHOULD_RUN;
}

// Input the queue has no room for (a burst faster than the layer takes it) is dropped with a
// line in the log that says how many events went.
TEST_F(Shipped_Layer_Input, InputDroppedForWantOfRoomIsLogged) {
    ASSERT_NO_FATAL_FAILURE(open_three_files());
    u64 mark = log_mark();
    run_user_frame([&](Window_State* w) {
        for (int i = 0; i < 3000; i++) type(w, "x");
    });
    settle_input();
    const u32 room = WINDOW_EVENT_CAPACITY - WINDOW_EVENTS_KEPT_FOR_CHANGES - WINDOW_EVENTS_KEPT_FOR_ESCAPE;
    const u32 typed = room / 3;  // each x a press, a character and a release
    Editor_File* file = current_text();
    ASSERT_NE(file, nullptr);
    std::string text = text_of(file);
    EXPECT_EQ(text.size(), typed + 1);
    EXPECT_EQ(text.find_first_not_of('x'), typed) << "the x that found room, then the file's A";
    std::string log = log_since(mark);
    std::string expected = "The input queue was full: " + std::to_string(9000 - room) + " input events were dropped.";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
}

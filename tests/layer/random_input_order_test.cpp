// Random input on the layer Quarn ships, as the window system reports it (keys, characters,
// pointer moves, presses and releases of each button, double clicks, wheel notches,
// resizes), piled into passes of the main loop as a slow editor finds it, against the same
// input given one event at a time. The listing and search threads are held back and let go
// between passes on purpose, so a model of the test's own knows which list is on screen
// when, and from that which input waits for a list, which an Escape cancels and which
// presses are dropped.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "compiler/core/compiler_core.h"
#include "editor/editor.h"
#include "foundation/frame_waits.h"
#include "listers/lister_threads.h"
#include "listers/listers.h"
#include "runtime/runtime.h"
#include "shell/shell.h"
#include "terminal/terminal.h"
#include "tests/layer/layer_folder_fixture.h"
#include "tests/layer_code.h"
#include "tests/shell/shell_test_support.h"
#include "tests/test_seed.h"
#include "tests/ui/archive_fonts.h"
#include "tests/ui/drawn_quads.h"
#include "ui/input_queue.h"

namespace {

// The window: wide enough that the tab bar never scrolls; a resize changes the width only,
// so the text views keep their lines and a resize moves only what stands by the width (the
// lister's rows, the scroll bars, the errors tab's buttons).
const u32 ORDER_WIDE = 2400, ORDER_NARROW = 2000, ORDER_HIGH = 1400;
const v2 ORDER_AWAY = {-100, -100};

//~ Input as the window system reports it

enum User_Input_Kind : u8 {
    INPUT_KEY_DOWN,
    INPUT_KEY_UP,
    INPUT_CHARACTER,
    INPUT_MOVE,
    INPUT_PRESS,
    INPUT_RELEASE,
    INPUT_WHEEL,
    INPUT_RESIZE,
};

struct User_Input {
    User_Input_Kind kind;
    u32 code = 0;     // a key (GLFW's code) or a code point
    int mods = 0;     // GLFW's modifier bits
    v2 at = {};       // a move's place
    f64 notches = 0;  // a wheel's turn, positive downwards
    u32 width = 0;    // a resize's width
    u32 time = 0;     // a press's time by the window system, milliseconds
    int button = GLFW_MOUSE_BUTTON_LEFT;
};

// Through the functions the window's callbacks call, so the input reaches the queue as
// GLFW would put it there.
void give_user_input(const User_Input& in) {
    switch (in.kind) {
        case INPUT_KEY_DOWN: window_handle_key(&window, (int)in.code, GLFW_PRESS, in.mods, nullptr); break;
        case INPUT_KEY_UP: window_handle_key(&window, (int)in.code, GLFW_RELEASE, in.mods, nullptr); break;
        case INPUT_CHARACTER: window_handle_character(&window, in.code); break;
        case INPUT_MOVE: window_handle_pointer_motion(&window, in.at.x, in.at.y); break;
        case INPUT_PRESS: window_handle_mouse_button(&window, in.button, GLFW_PRESS, in.mods, in.time); break;
        case INPUT_RELEASE: window_handle_mouse_button(&window, in.button, GLFW_RELEASE, in.mods, 0); break;
        case INPUT_WHEEL: window_handle_scroll(&window, -in.notches); break;
        case INPUT_RESIZE: window_handle_resize(&window, in.width, ORDER_HIGH); break;
    }
}

// One pass of the main loop: what the window system reported since the last one, then the
// frame's share of it and the frame, as run_main_loop_iteration has them. The layer's cost
// per event is forgotten first: a slow machine must not split a frame's keys into more
// runs than the model knows of.
void run_loop_iteration(const std::vector<User_Input>& inputs) {
    delta_time = 16.0f;
    tmp_reset();
    window_start_events(&window);
    for (const User_Input& in : inputs) give_user_input(in);
    ui_begin_frame();
    take_frame_input();
    prepare_frame();
    custom_layer.microseconds_per_event = 0;
    draw_and_update_editor(v2{0, 0}, v2{(f32)renderer_info.width, (f32)renderer_info.height});
    ui_end_frame();
}

//~ Lists held back

// While lists are held, a listing waits before it walks its folder and a search before it
// says its hits are all in, as a tree of many thousand names or a slow disk holds them; the
// test lets them go between passes when the draw says so. One told to stop ends between
// passes too (a read on a slow disk that does not look back in time), unless the editor
// waits for it: a search stopped by a lister that closes or opens is awaited at once.
std::atomic<bool> order_lists_held{false};
std::atomic<bool> between_passes{true};
std::atomic<int> listings_held{0}, searches_held{0};
std::atomic<b8 (*)()> listing_look{nullptr};  // the listing's own look at whether it may go on

bool editor_awaits_stopped_search() {
    if (!(__atomic_load_n(&global_flags, __ATOMIC_ACQUIRE) & SHOW_SEARCH_LISTER)) return true;
    // A changed query stops the search and forgets its hash without waiting for it; the
    // other stops keep the hash while they wait.
    return __atomic_load_n(&global_search_lister.query_hash, __ATOMIC_ACQUIRE) != 0;
}

void hold_back_lists(b8 (*may_go_on)()) {
    bool listing = may_go_on == listing_look.load();
    std::atomic<int>* held = listing ? &listings_held : &searches_held;
    (*held)++;
    wait_for_condition([&] {
        if (!order_lists_held) return true;
        if (may_go_on()) return false;
        return between_passes.load() || (!listing && editor_awaits_stopped_search());
    });
    (*held)--;
}

// Every listing and search either done or held where it waits for the test (released: done).
bool listers_quiet(bool released) {
    Search_Lister* s = &global_search_lister;
    bool listing = !file_lister_is_busy() ||
                   (!released && listings_held == 1 && __atomic_load_n(&global_file_lister.run, __ATOMIC_ACQUIRE));
    bool running = __atomic_load_n(&s->running, __ATOMIC_ACQUIRE);
    bool search = search_lister_is_finished() ||
                  (running && (__atomic_load_n(&s->complete, __ATOMIC_ACQUIRE) || (!released && searches_held == 1)));
    return listing && search;
}

// Between two passes: what was told to stop ends, and with a release every listing and
// search started comes in; then the next pass holds them again.
bool let_lists_on(bool release) {
    between_passes = true;
    if (release) order_lists_held = false;
    bool quiet = wait_until([&] { return listers_quiet(release); });
    order_lists_held = true;
    between_passes = false;
    return quiet;
}

// Lists come as soon as they are read (the one-at-a-time run, and between runs).
void let_lists_come() {
    order_lists_held = false;
    between_passes = true;
}

//~ What the user does

// What a step is to the model: the keys that may act on a lister's list (and so wait for
// it), the one that cancels, the pointer's steps.
enum Step_Kind : u8 {
    STEP_KEY,     // acts where it is typed
    STEP_CHOICE,  // Enter, Down, F2, F4: acts on the list of a lister that has the keyboard
    STEP_ESCAPE,
    STEP_CLICK,    // the pointer moved to a place, pressed and released there
    STEP_PRESS,    // the pointer moved to a place and pressed: a drag begins
    STEP_MOVE,     // the pointer moved (with the button held, in a drag)
    STEP_RELEASE,  // the button let go where the pointer is
    STEP_WHEEL,
    STEP_RESIZE,
    STEP_PAUSE,  // the user waits: passes go by with no input
};

enum Press_Target : u8 {
    TARGET_OTHER,
    TARGET_CLOSE_ICON,  // index: the tab
};

struct Order_Step {
    std::vector<User_Input> inputs;
    std::string text;  // for the trace
    Step_Kind kind = STEP_KEY;
    Press_Target target = TARGET_OTHER;
    u32 index = 0;
    v2 at = {};    // where the pointer goes
    u32 time = 0;  // milliseconds by the window system
    bool opens_search = false;  // Ctrl+Shift+F: the layer opens the search in files anew
};

struct Order_Draw {
    std::vector<Order_Step> steps;
    std::vector<u32> frame_ends;      // the step each pass's input ends before
    std::vector<bool> reload_before;  // per pass: the layer's files changed just before it
    std::vector<bool> lists_come;     // per pass: the lists asked for so far come in before it
    bool long_text = true;            // a.c holds 200 lines
};

// The kinds of input a draw holds; QUARN_INPUT_ORDER_KINDS (names joined by commas) holds
// a run to some of them.
enum Input_Kinds : u32 {
    KINDS_KEYS = 1,    // keys, names typed into the file lister, the listers' choices
    KINDS_CLICKS = 2,  // tab titles, lister rows, text, the new-file icon
    KINDS_DOUBLE = 4,  // two presses close in time and place
    KINDS_MOVES = 8,   // the pointer moved without a press
    KINDS_WHEEL = 16,
    KINDS_DRAGS = 32,  // text selected, a tab moved, a scroll bar's thumb dragged
    KINDS_RESIZE = 64,
    KINDS_LAYER = 128,    // a key that stops the layer, the errors tab's buttons, a reload
    KINDS_BURST = 256,    // a choice, Escape, Ctrl+N and a press on the new tab's close icon
    KINDS_CLOSE = 512,    // the tabs' close icons
    KINDS_SEARCH = 1024,  // the search in files opened and a text typed
    KINDS_SHOWN = 2048,   // a name typed and its list left to show, then a choice and a click
    KINDS_BUTTONS = 4096,  // the right and middle buttons
    KINDS_ALL = 8191,
};

u32 read_input_kinds() {
    const char* given = getenv("QUARN_INPUT_ORDER_KINDS");
    if (!given || !given[0]) return KINDS_ALL;
    static const struct {
        const char* name;
        u32 bit;
    } names[] = {{"keys", KINDS_KEYS},     {"clicks", KINDS_CLICKS}, {"double", KINDS_DOUBLE},
                 {"moves", KINDS_MOVES},   {"wheel", KINDS_WHEEL},   {"drags", KINDS_DRAGS},
                 {"resize", KINDS_RESIZE}, {"layer", KINDS_LAYER},   {"burst", KINDS_BURST},
                 {"close", KINDS_CLOSE},   {"search", KINDS_SEARCH}, {"shown", KINDS_SHOWN},
                 {"buttons", KINDS_BUTTONS}};
    u32 kinds = 0;
    std::string list = given;
    for (auto& n : names) {
        if (("," + list + ",").find("," + std::string(n.name) + ",") != std::string::npos) kinds |= n.bit;
    }
    return kinds ? kinds : KINDS_ALL;
}

//~ What a run ends with

// The lister that has the keyboard (0 none, 1 the file lister, 2 the search).
u8 find_lister_with_keyboard() {
    u64 flags = global_flags;
    if ((flags & SHOW_FILE_LISTER) && (global_editor_context & CONTEXT_FILE_LISTER)) return 1;
    if ((flags & SHOW_SEARCH_LISTER) && (global_editor_context & CONTEXT_SEARCH_LISTER)) return 2;
    return 0;
}

// Whether the list of the lister's input is the one drawn: the one-at-a-time run settles
// each step until it is.
bool is_lister_list_shown() {
    u8 lister = find_lister_with_keyboard();
    if (lister == 1) {
        File_Lister* l = &global_file_lister;
        File_Lister_List* list = file_lister_get_published_list();
        return list->listing >= l->first_listing_shown && file_lister_input_is_listed() &&
               list->listing == l->listings_started && list->generation == l->shown_generation;
    }
    if (lister == 2) {
        Search_Lister* s = &global_search_lister;
        return s->query_hash == MeowHash(s->query_input.text.count, s->query_input.text.data).low &&
               __atomic_load_n(&s->complete, __ATOMIC_ACQUIRE);
    }
    return true;
}

// What identifies the lister's input: a change starts a new list.
std::string describe_lister_input() {
    u64 flags = global_flags;
    if ((flags & SHOW_FILE_LISTER) && (global_editor_context & CONTEXT_FILE_LISTER)) {
        File_Lister* l = &global_file_lister;
        String directory = filepath_to_tmp_string(&l->directory);
        return "file " + std::to_string(l->purpose) + " " + std::to_string(l->view_bits) + " " +
               std::string((char*)directory.data, directory.count) + " " +
               std::string((char*)l->input_line.text.data, l->input_line.text.count);
    }
    if ((flags & SHOW_SEARCH_LISTER) && (global_editor_context & CONTEXT_SEARCH_LISTER)) {
        Search_Lister* s = &global_search_lister;
        return "search " + std::to_string(s->mode) + " " +
               std::string((char*)s->query_input.text.data, s->query_input.text.count);
    }
    return "";
}

std::string get_text(Editor_File* file) { return std::string((char*)file->text.data, file->text.count); }

// A file's text, cursor and selection: whole, or its first line and a hash of the rest.
std::string describe_file(Editor_File* file, bool whole) {
    std::string text = get_text(file);
    std::string out;
    if (whole) {
        for (char c : text) out += c == '\n' ? std::string("/") : std::string(1, c);
    } else {
        out = text.substr(0, text.find('\n')) + "..#" + std::to_string(std::hash<std::string>{}(text));
    }
    out = "[" + out + "] @" + std::to_string(file->cursor);
    // An empty selection shows nothing.
    bool selecting = atomic_load_u16(&file->flags) & FILE_SELECTION_ACTIVE;
    if (selecting && file->selection_anchor != file->cursor) out += "-" + std::to_string(file->selection_anchor);
    return out;
}

// The point where two descriptions part, with what follows it in each.
std::string show_where_they_part(const std::string& a, const std::string& b) {
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) at++;
    size_t from = at > 80 ? at - 80 : 0;
    return "they part at " + std::to_string(at) + ":\n  frames:       ..." + a.substr(from, 240) +
           "\n  one at a time: ..." + b.substr(from, 240);
}

//~ The scene

struct Random_Input_Order : Layer_Folder {
    std::string work;  // the folder the files, the listers and the save prompt use
    std::string layer_text;
    Filepath saved_working_directory;
    v2 saved_screen_resolution;
    bool layer_touched = false;
    // The errors tab's two buttons while no layer is loaded, at each width.
    v2 again_button[2], shipped_button[2];

    void SetUp() override {
        SKIP_UNLESS_LAYER_CODE_RUNS();
        ASSERT_NO_FATAL_FAILURE(make_shipped_layer_folder("random-input-order"));
        // The shipped layer with keys of a user's: F2 chooses in a lister as Enter does, F4
        // chooses and closes the current tab in one call, F6 stops the layer (a division by
        // zero).
        layer_text = read_test_file(path("custom.8"));
        auto insert_before = [&](const std::string& line, const std::string& added) {
            size_t at = layer_text.find(line);
            ASSERT_NE(at, std::string::npos) << line;
            layer_text.insert(at, added);
        };
        ASSERT_NO_FATAL_FAILURE(
            insert_before("KEY_ENTER: select_item_from_lister();\n",
                          "KEY_F2: select_item_from_lister();\n"
                          "        KEY_F4 { select_item_from_lister(); close_current_tab(); }\n        "));
        ASSERT_NO_FATAL_FAILURE(
            insert_before("    if modifiers != MOD_CONTROL: return 0;\n    switch key {\n        KEY_S:",
                          "    if modifiers == 0 && key == KEY_F6 {\n"
                          "        stop_by_dividing(7, 0);\n"
                          "        return 1;\n"
                          "    }\n"));
        layer_text += "\n$stop_by_dividing: (n: s64, d: s64) -> s64 = { return n / d; };\n";
        write_test_file(path("custom.8"), layer_text);
        write_test_file(path("custom_latest.8"), layer_text);

        set_filepath_from(&saved_working_directory, &editor_working_directory);
        work = directory + "/work";
        std::filesystem::create_directories(work);
        ASSERT_TRUE(string_to_filepath(&editor_working_directory, (u8*)work.data(), (s64)work.size()));
        ui_window = &window;
        saved_screen_resolution = ui_screen_resolution;
        ui_screen_resolution = v2{1920, 1080};  // the scroll bars' width follows the monitor
        resize_render_target(ORDER_WIDE, ORDER_HIGH);
        reset_tabs_and_commands();
        global_tabs_horizontal_offset_px = 0;
        tmp_reset();
        ASSERT_NO_FATAL_FAILURE(learn_listing_look());
        let_lists_come();
        listers_slow_down = hold_back_lists;
        ASSERT_TRUE(load_custom_layer(0)) << first_error();
        ASSERT_NO_FATAL_FAILURE(find_errors_tab_buttons());
    }
    void TearDown() override {
        let_lists_come();
        frame_waits.bound = (u64)FRAME_WAIT_MILLISECONDS * 1000;
        if (directory.empty()) return;
        if (global_flags & (SHOW_FILE_LISTER | SHOW_SEARCH_LISTER)) close_lister();
        EXPECT_TRUE(wait_until([] { return listers_quiet(true); }));
        listers_slow_down = nullptr;
        while (tabs.count) close_tab(get_tab(0));
        reset_tabs_and_commands();
        window.event_count = window.kept_event_count = 0;
        set_filepath_from(&editor_working_directory, &saved_working_directory);
        ui_screen_resolution = saved_screen_resolution;
        renderer_info = Renderer_Info{800, 600, nullptr};
        Layer_Folder::TearDown();
    }


    // The hold tells a listing from a search by its look at whether it may go on: a listing
    // started alone shows which that is.
    static void learn_listing_look() {
        if (listing_look.load()) return;
        ASSERT_TRUE(wait_until([] { return listers_quiet(true); }));
        listers_slow_down = [](b8 (*may_go_on)()) {
            if (!listing_look.load()) listing_look = may_go_on;
        };
        ask_to_open_file();
        EXPECT_TRUE(wait_until([] { return listing_look.load() && !file_lister_is_busy(); }));
        close_lister();
        listers_slow_down = nullptr;
        ASSERT_NE(listing_look.load(), nullptr);
    }

    void reset_window() {
        window.event_count = 0;
        window.kept_event_count = 0;
        forget_left_press();
        window.pointer_known = false;
        window.modifiers = 0;
        window.buttons_down = 0;
        window.width = ORDER_WIDE;
        window.height = ORDER_HIGH;
        resize_render_target(ORDER_WIDE, ORDER_HIGH);
    }

    // Passes until the input has acted and the lister shows the list its input asks for;
    // after a press, one pass more at least, for what it asked of the next frame (a load).
    void settle(bool after_a_press = true) {
        bool one_more = after_a_press;
        EXPECT_TRUE(wait_until([&] {
            if (!wait_until([] { return listers_quiet(true); })) return false;
            bool quiet = window.kept_event_count == 0 && is_lister_list_shown() && editor_commands.count == 0;
            if (quiet && !one_more) return true;
            one_more = false;
            run_loop_iteration({});
            return false;
        }));
    }

    // custom.8 saved again, as the file watcher sees it: the next frame loads the layer
    // anew. Its size changes each time, so the watcher sees the change however coarse the
    // file system's clock.
    u32 layer_saves = 0;
    void change_layer_files() {
        write_test_file(path("custom.8"), layer_text + std::string(1 + layer_saves++ % 2, '\n'));
        ASSERT_TRUE(wait_until([] { return watch_layer_sources(); }));
    }

    // The layer as the draws find it: loaded from custom.8, no reports.
    void restore_layer() {
        write_test_file(path("custom.8"), layer_text);
        write_test_file(path("custom_latest.8"), layer_text);
        spin_lock(&custom_layer.execution_lock);
        unload_custom_layer();
        spin_unlock(&custom_layer.execution_lock);
        compile_errors.count = 0;
        ASSERT_TRUE(load_custom_layer(0)) << first_error();
    }

    // The start of each run: no tab, the letter files and n.c (a.c of 200 lines in the
    // scenes that scroll), then a.c, b.c and c.c opened with a.c current, the pointer away.
    void start(bool long_text) {
        let_lists_come();
        frame_waits.bound = (u64)FRAME_WAIT_MILLISECONDS * 1000;
        layer_saves = 0;
        if (global_flags & (SHOW_FILE_LISTER | SHOW_SEARCH_LISTER)) close_lister();
        while (tabs.count) close_tab(get_tab(0));
        reset_window();
        if (layer_touched || !custom_layer.image || compile_errors.count) {
            ASSERT_NO_FATAL_FAILURE(restore_layer());
            layer_touched = false;
        }
        settle();
        while (tabs.count) close_tab(get_tab(0));
        std::filesystem::remove_all(work);
        std::filesystem::create_directories(work);
        std::string long_a;
        for (int i = 1; i <= 200; i++) {
            char line[32];
            snprintf(line, sizeof(line), "line %03d word%s", i, i < 200 ? "\n" : "");
            long_a += line;
        }
        write_test_file(work + "/a.c", long_text ? long_a : "A");
        for (const char* name : {"b.c", "c.c", "d.c"})
            write_test_file(work + "/" + name, std::string(1, name[0] - 'a' + 'A'));
        write_test_file(work + "/n.c", "zqzq");
        for (const char* name : {"a.c", "b.c", "c.c"}) {
            std::string p = work + "/" + name;
            editor_load_or_go_to_file((u8*)p.data(), (s64)p.size(), 1);
            run_loop_iteration({});
        }
        ASSERT_EQ(tabs.count, 3u);
        v2 at = tab_title_point(0);
        run_loop_iteration({User_Input{INPUT_MOVE, 0, 0, at}});
        run_loop_iteration({User_Input{INPUT_PRESS, 0, 0, {}, 0, 0, 1}, User_Input{INPUT_RELEASE, 0, 0, {}, 0, 0, 1}});
        run_loop_iteration({User_Input{INPUT_MOVE, 0, 0, ORDER_AWAY}});
        settle();
        forget_left_press();
        ASSERT_EQ(current_tab_index, 0u);
    }

    //- Where things stand

    Tab_Bar_Geometry bar_at(u32 width) {
        begin_window_less_frame(ORDER_AWAY, {});
        Tab_Bar_Geometry g = make_tab_bar_geometry(v2{0, 0}, v2{(f32)width, (f32)ORDER_HIGH},
                                                   draw_top_bar(v2{0, 0}, v2{(f32)width, (f32)ORDER_HIGH}), 0);
        ui_end_frame();
        return g;
    }
    f32 tab_left(Tab_Bar_Geometry* g, u32 index) {
        return g->bar_position.x + (f32)index * (g->tab_width + TAB_GAP_PX) - global_tabs_horizontal_offset_px;
    }
    v2 tab_title_point(u32 index) {
        Tab_Bar_Geometry g = bar_at(renderer_info.width);
        return v2{tab_left(&g, index) + g.tab_width / 3, g.bar_position.y + g.bar_size.y / 2};
    }
    v2 close_icon_point(Tab_Bar_Geometry* g, u32 index) {
        f32 icon = (f32)icons_font_pool.pixel_size;
        return v2{tab_left(g, index) + g->tab_width - g->margin - icon / 2, g->bar_position.y + g->bar_size.y / 2};
    }
    // A line and column of a text of the given line count, scrolled to its top.
    v2 text_point(Tab_Bar_Geometry* g, u32 lines, u32 line, f32 column) {
        f32 pixels = (f32)code_font_pool.pixel_size;
        std::string digits = std::to_string(lines);
        f32 numbers = get_text_advance((u8*)digits.data(), digits.size(), &code_font_pool, editor_settings.tab_width);
        f32 text_left = ceilf(g->content_position.x + numbers + 0.2f * pixels) + ceilf(0.5f * pixels);
        f32 advance = get_text_advance((u8*)"x", 1, &code_font_pool, editor_settings.tab_width);
        return v2{text_left + (column + 0.2f) * advance,
                  g->content_position.y + (f32)line * code_font_pool.line_height + code_font_pool.line_height / 2};
    }
    // Row index of the file lister's list, near its left or right edge, at a width.
    v2 lister_row_point(u32 width, u32 index, bool right) {
        u32 saved = renderer_info.width;
        renderer_info.width = width;
        Lister_Panel_Layout l = get_file_lister_layout(FILE_LISTER_MAX_ITEMS);
        renderer_info.width = saved;
        return v2{right ? l.list_right - 12 : l.list_left + 10, lister_row_top(&l, index, 0) + l.row / 2};
    }
    v2 new_file_icon_point() {
        f32 ui = (f32)ui_font_pool.pixel_size, icon = (f32)icons_font_pool.pixel_size;
        return v2{icon / 2, 0.25f * ui + icon / 2};
    }
    // On the current text's scroll bar, a little below its top: its thumb while the text is
    // scrolled no further than a few notches.
    v2 thumb_point(Tab_Bar_Geometry* g, u32 width) {
        f32 bar = ui_screen_resolution.x * editor_settings.ui_theme.scroll_bar_size;
        return v2{(f32)width - bar / 2, g->content_position.y + 100};
    }

    // Stops the layer once with F6 and reads where the errors tab puts its buttons.
    void find_errors_tab_buttons() {
        std::string p = work + "/probe.c";
        write_test_file(p, "probe");
        editor_load_or_go_to_file((u8*)p.data(), (s64)p.size(), 1);
        run_loop_iteration({});
        run_loop_iteration({User_Input{INPUT_KEY_DOWN, GLFW_KEY_F6}});
        run_loop_iteration({});
        ASSERT_EQ(custom_layer.image, nullptr) << "F6 stops the layer";
        ASSERT_EQ(get_layer_notice(), LAYER_NOTICE_NO_LAYER);
        f32 ui = (f32)ui_font_pool.pixel_size, gap = 0.4f * ui;
        for (u32 w = 0; w < 2; w++) {
            u32 width = w ? ORDER_NARROW : ORDER_WIDE;
            Tab_Bar_Geometry g = make_tab_bar_geometry(v2{0, 0}, v2{(f32)width, (f32)ORDER_HIGH}, 0, 0);
            Layer_Notice_Layout l =
                layout_layer_notice(LAYER_NOTICE_NO_LAYER, g.content_position.y + gap, g.content_size.x);
            ASSERT_GT(l.shipped_button_width, 0) << "the shipped layer is offered";
            again_button[w] = v2{g.content_position.x + gap + l.button_width / 2, l.button_top + ui / 2};
            shipped_button[w] =
                v2{g.content_position.x + gap + l.shipped_button_width / 2, l.shipped_button_top + ui / 2};
        }
        ASSERT_NO_FATAL_FAILURE(restore_layer());
        run_loop_iteration({});
        while (tabs.count) close_tab(get_tab(0));
        remove(p.c_str());
    }

    //- What a run leaves

    // The tabs in order with their texts (the files of the folder whole), the current one
    // marked '*', the keyboard and the lister, whether a layer runs, the current text's
    // scroll, the width, and every file in the folder.
    std::string describe_everything() {
        std::string out;
        for (u32 i = 0; i < tabs.count; i++) {
            Tab* tab = get_tab(i);
            if (!out.empty()) out += " ";
            if (i == current_tab_index) out += "*";
            if (tab->kind == TAB_FILE) {
                Editor_File* file = tab->file;
                std::string name = file->name.count ? std::string((char*)file->name.data, file->name.count) : "new";
                String dir = filepath_to_tmp_string(&file->directory);
                bool ours = std::string((char*)dir.data, dir.count) == work;
                out += name + describe_file(file, ours || !file->name.count);
            } else if (tab->kind == TAB_TERMINAL) {
                out += "terminal" + describe_file(tab->input_line, true);
            } else {
                out += tab->kind == TAB_COMPILE_ERRORS ? "errors" : "update";
            }
        }
        Tab* current = get_current_tab();
        Editor_File* shown = !current                        ? nullptr
                             : current->kind == TAB_FILE     ? current->file
                             : current->kind == TAB_TERMINAL ? current->input_line
                                                             : nullptr;
        if (current_file != shown && !(global_editor_context & CONTEXT_LISTER)) out += " (the keyboard elsewhere)";
        if (global_flags & SHOW_FILE_LISTER) {
            out += " (file lister: " + describe_lister_input() + " row " + std::to_string(global_file_lister.selected) +
                   ")";
        }
        if (global_flags & SHOW_SEARCH_LISTER) {
            out += " (search lister: " + describe_lister_input() + " row " +
                   std::to_string(global_search_lister.selected) + ")";
        }
        if (!custom_layer.image) out += " (no layer)";
        if (current && current->kind == TAB_FILE) out += " scroll " + std::to_string((int)current->file->scroll_y);
        out += " width " + std::to_string(renderer_info.width) + " |";
        std::vector<std::string> names;
        for (auto& entry : std::filesystem::directory_iterator(work)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) out += " " + name + "=" + read_test_file(work + "/" + name);
        return out;
    }

    //- Draws

    Order_Draw draw_input(std::mt19937_64& random, u32 kinds, uint64_t seed, u32 index);
    Order_Draw draw_keys_and_clicks(std::mt19937_64& random, uint64_t seed, u32 index);
};

//~ Drawing

// Builds a draw step by step, keeping the time and the pointer: the steps of a gesture
// follow each other closely, a press that is not the second of a double click comes long
// enough after the last press that the window never pairs them, and a move to where the
// pointer stands is no move (the window system reports none).
struct Draw_Builder {
    Order_Draw draw;
    u32 time = 1000;
    u32 last_press = 0;
    u32 width = ORDER_WIDE;
    v2 pointer = ORDER_AWAY;
    std::mt19937_64* random;
};

u32 pick_below(Draw_Builder* b, u32 n) { return (u32)((*b->random)() % n); }

Order_Step* add_step(Draw_Builder* b, Step_Kind kind, const std::string& text) {
    b->time += 15 + pick_below(b, 45);
    Order_Step s;
    s.kind = kind;
    s.text = text;
    s.time = b->time;
    b->draw.steps.push_back(s);
    return &b->draw.steps.back();
}
void add_key(Draw_Builder* b, u32 code, int mods, const std::string& text, Step_Kind kind = STEP_KEY) {
    Order_Step* s = add_step(b, kind, text);
    s->inputs.push_back(User_Input{INPUT_KEY_DOWN, code, mods});
    s->inputs.push_back(User_Input{INPUT_KEY_UP, code, mods});
}
void add_letters(Draw_Builder* b, const std::string& typed) {
    for (char c : typed) {
        u32 code = c == '/' ? GLFW_KEY_SLASH : c == '.' ? GLFW_KEY_PERIOD : (u32)(c - 'a' + GLFW_KEY_A);
        Order_Step* s = add_step(b, STEP_KEY, std::string(1, c));
        s->inputs.push_back(User_Input{INPUT_KEY_DOWN, code, 0});
        s->inputs.push_back(User_Input{INPUT_CHARACTER, (u32)c, 0});
        s->inputs.push_back(User_Input{INPUT_KEY_UP, code, 0});
    }
}
void add_pointer_move(Draw_Builder* b, Order_Step* s, v2 at) {
    if (at.x == b->pointer.x && at.y == b->pointer.y) return;
    b->pointer = at;
    s->inputs.push_back(User_Input{INPUT_MOVE, 0, 0, at});
}
void time_press(Draw_Builder* b, Order_Step* s, bool second_of_double, u32 gap) {
    if (second_of_double) {
        s->time = b->last_press + gap;
    } else if (s->time < b->last_press + 300) {
        s->time = b->last_press + 300 + pick_below(b, 100);
    }
    b->time = s->time;
    b->last_press = s->time;
}
void add_click(Draw_Builder* b, v2 at, const std::string& text, Press_Target target = TARGET_OTHER, u32 index = 0,
               bool second_of_double = false, u32 gap = 0, int button = GLFW_MOUSE_BUTTON_LEFT) {
    Order_Step* s = add_step(b, STEP_CLICK, text);
    time_press(b, s, second_of_double, gap);
    s->target = target;
    s->index = index;
    s->at = at;
    add_pointer_move(b, s, at);
    s->inputs.push_back(User_Input{INPUT_PRESS, 0, 0, {}, 0, 0, s->time, button});
    s->inputs.push_back(User_Input{INPUT_RELEASE, 0, 0, {}, 0, 0, 0, button});
}
// Two presses within 200 ms, the second up to 3 pixels from the first.
void add_double_click(Draw_Builder* b, v2 at, const std::string& text) {
    add_click(b, at, text);
    u32 gap = 40 + pick_below(b, 110);
    v2 near = {at.x + (f32)pick_below(b, 4), at.y + (f32)pick_below(b, 4)};
    add_click(b, near, text + " again", TARGET_OTHER, 0, true, gap);
}
void add_press(Draw_Builder* b, v2 at, const std::string& text) {
    Order_Step* s = add_step(b, STEP_PRESS, text);
    time_press(b, s, false, 0);
    s->at = at;
    add_pointer_move(b, s, at);
    s->inputs.push_back(User_Input{INPUT_PRESS, 0, 0, {}, 0, 0, s->time});
}
void add_move(Draw_Builder* b, v2 at, const std::string& text, Press_Target target = TARGET_OTHER, u32 index = 0) {
    Order_Step* s = add_step(b, STEP_MOVE, text);
    s->at = at;
    s->target = target;
    s->index = index;
    add_pointer_move(b, s, at);
}
void add_release(Draw_Builder* b, const std::string& text) {
    Order_Step* s = add_step(b, STEP_RELEASE, text);
    s->at = b->pointer;
    s->inputs.push_back(User_Input{INPUT_RELEASE, 0, 0, {}, 0, 0, 0});
}
void add_wheel(Draw_Builder* b, f64 notches) {
    Order_Step* s = add_step(b, STEP_WHEEL, notches > 0 ? "wheel down" : "wheel up");
    s->inputs.push_back(User_Input{INPUT_WHEEL, 0, 0, {}, notches});
}
void add_resize(Draw_Builder* b, u32 to) {
    Order_Step* s = add_step(b, STEP_RESIZE, "width " + std::to_string(to));
    s->inputs.push_back(User_Input{INPUT_RESIZE, 0, 0, {}, 0, to});
    b->width = to;
}
void add_pause(Draw_Builder* b) {
    add_step(b, STEP_PAUSE, "(pause)");
    b->time += 500;
}
// Passes of one to six steps; a pause ends its pass, and two passes with no input follow.
void split_into_frames(Draw_Builder* b, bool reloads) {
    Order_Draw* d = &b->draw;
    for (u32 s = 0; s < d->steps.size();) {
        u32 end = std::min(s + 1 + pick_below(b, 6), (u32)d->steps.size());
        u32 paused = s;
        while (paused < end && d->steps[paused].kind != STEP_PAUSE) paused++;
        if (paused < end) end = paused + 1;
        d->frame_ends.push_back(end);
        d->reload_before.push_back(reloads && d->frame_ends.size() > 1 && pick_below(b, 8) == 0);
        for (u32 n = paused < end ? 2 : 0; n > 0; n--) {
            d->frame_ends.push_back(end);
            d->reload_before.push_back(false);
        }
        s = end;
    }
}

// When the lists asked for come in: before every pass in a draw of a fast disk; in one of a
// slow disk (a third of the draws), before the passes the user waits through and a quarter
// of the others. Drawn from a stream of their own, so the draws that once failed are drawn
// again as they were.
void draw_when_lists_come(Order_Draw* d, uint64_t seed, u32 index) {
    std::mt19937_64 random(seed * 1000003u + index);
    bool slow = random() % 3 == 0;
    for (u32 f = 0; f < d->frame_ends.size(); f++) {
        bool waited = f > 0 && d->frame_ends[f] == d->frame_ends[f - 1];
        d->lists_come.push_back(!slow || waited || random() % 4 == 0);
    }
}

const char* const DRAWN_NAMES[] = {"d.c", "b.c", ".c", "a.c", "zz"};

Order_Draw Random_Input_Order::draw_input(std::mt19937_64& random, u32 kinds, uint64_t seed, u32 index) {
    Draw_Builder b;
    b.random = &random;
    Tab_Bar_Geometry bars[2] = {bar_at(ORDER_WIDE), bar_at(ORDER_NARROW)};
    auto bar = [&]() { return &bars[b.width == ORDER_WIDE ? 0 : 1]; };
    auto text_at = [&](u32 line, f32 column) { return text_point(bar(), 200, line, column); };
    auto title_at = [&](u32 i) {
        return v2{tab_left(bar(), i) + bar()->tab_width / 3, close_icon_point(bar(), i).y};
    };
    // The gestures of each kind drawn, by weight.
    struct Gesture {
        u32 kind, weight;
    };
    const Gesture gestures[] = {
        {KINDS_KEYS, 40}, {KINDS_CLICKS, 16}, {KINDS_DOUBLE, 6},  {KINDS_MOVES, 6},  {KINDS_WHEEL, 7},
        {KINDS_DRAGS, 10}, {KINDS_RESIZE, 4}, {KINDS_LAYER, 5},   {KINDS_BURST, 4},  {KINDS_CLOSE, 5},
        {KINDS_SEARCH, 4}, {KINDS_SHOWN, 5},  {KINDS_BUTTONS, 3},
    };
    u32 total = 0;
    for (const Gesture& g : gestures) total += (kinds & g.kind) ? g.weight : 0;
    while (b.draw.steps.size() < 24) {
        u32 roll = pick_below(&b, total), kind = 0;
        for (const Gesture& g : gestures) {
            if (!(kinds & g.kind)) continue;
            if (roll < g.weight) {
                kind = g.kind;
                break;
            }
            roll -= g.weight;
        }
        u32 i = pick_below(&b, 4);
        switch (kind) {
            case KINDS_KEYS:
                switch (pick_below(&b, 13)) {
                    case 0:
                    case 1: add_letters(&b, pick_below(&b, 2) ? "x" : "k"); break;
                    case 2: add_key(&b, GLFW_KEY_W, GLFW_MOD_CONTROL, "^w"); break;
                    case 3: add_key(&b, GLFW_KEY_N, GLFW_MOD_CONTROL, "^n"); break;
                    case 4: add_key(&b, GLFW_KEY_TAB, GLFW_MOD_CONTROL, "^tab"); break;
                    case 5:
                    case 6:
                        add_key(&b, GLFW_KEY_O, GLFW_MOD_CONTROL, "^o");
                        add_letters(&b, DRAWN_NAMES[pick_below(&b, 5)]);
                        break;
                    case 7: add_key(&b, GLFW_KEY_S, GLFW_MOD_CONTROL, "^s"); break;
                    case 8:
                    case 9: add_key(&b, GLFW_KEY_ENTER, 0, "Enter", STEP_CHOICE); break;
                    case 10: add_key(&b, GLFW_KEY_ESCAPE, 0, "Escape", STEP_ESCAPE); break;
                    case 11:
                        pick_below(&b, 2) ? add_key(&b, GLFW_KEY_DOWN, 0, "Down", STEP_CHOICE)
                                          : add_key(&b, GLFW_KEY_F2, 0, "F2", STEP_CHOICE);
                        break;
                    default: add_key(&b, GLFW_KEY_F4, 0, "F4", STEP_CHOICE); break;
                }
                break;
            case KINDS_CLICKS:
                switch (pick_below(&b, 5)) {
                    case 0: add_click(&b, title_at(i), "tab " + std::to_string(i)); break;
                    case 1: {
                        bool right = pick_below(&b, 2);
                        add_click(&b, lister_row_point(b.width, i, right),
                                  "row " + std::to_string(i) + (right ? " right" : ""));
                        break;
                    }
                    case 2: add_click(&b, new_file_icon_point(), "new-file icon"); break;
                    default: {
                        u32 line = pick_below(&b, 40), column = pick_below(&b, 14);
                        add_click(&b, text_at(line, (f32)column),
                                  "text " + std::to_string(line) + ":" + std::to_string(column));
                        break;
                    }
                }
                break;
            case KINDS_DOUBLE:
                if (pick_below(&b, 3)) {
                    u32 line = pick_below(&b, 40);
                    add_double_click(&b, text_at(line, 10), "word " + std::to_string(line));
                } else {
                    add_double_click(&b, lister_row_point(b.width, i, false), "row " + std::to_string(i));
                }
                break;
            case KINDS_MOVES:
                switch (pick_below(&b, 3)) {
                    case 0:
                        add_move(&b, close_icon_point(bar(), i), "onto close " + std::to_string(i), TARGET_CLOSE_ICON,
                                 i);
                        break;
                    case 1: add_move(&b, text_at(pick_below(&b, 40), (f32)pick_below(&b, 14)), "over the text"); break;
                    default: add_move(&b, ORDER_AWAY, "away"); break;
                }
                break;
            case KINDS_WHEEL: {
                f64 way = pick_below(&b, 4) ? 1 : -1;
                for (u32 n = 1 + pick_below(&b, 5); n > 0; n--) add_wheel(&b, way);
                break;
            }
            case KINDS_DRAGS:
                switch (pick_below(&b, 3)) {
                    case 0: {
                        u32 line = pick_below(&b, 40);
                        add_press(&b, text_at(line, (f32)pick_below(&b, 6)),
                                  "press in the text " + std::to_string(line));
                        for (u32 n = 1 + pick_below(&b, 2); n > 0; n--)
                            add_move(&b, text_at(line + pick_below(&b, 3), 8 + (f32)pick_below(&b, 20)),
                                     "drag over the text");
                        add_release(&b, "release");
                        break;
                    }
                    case 1: {
                        add_press(&b, title_at(i), "press on tab " + std::to_string(i));
                        u32 to = pick_below(&b, 4);
                        add_move(&b, v2{tab_left(bar(), to) + bar()->tab_width / 2, close_icon_point(bar(), i).y},
                                 "drag the tab to " + std::to_string(to));
                        add_release(&b, "release");
                        break;
                    }
                    default: {
                        v2 at = thumb_point(bar(), b.width);
                        add_press(&b, at, "press on the thumb");
                        add_move(&b, v2{at.x, at.y + 60 + (f32)pick_below(&b, 300)}, "drag the thumb");
                        add_release(&b, "release");
                        break;
                    }
                }
                break;
            case KINDS_SHOWN: {
                // A choice on a list the user has seen, then a press on what it leaves.
                add_key(&b, GLFW_KEY_O, GLFW_MOD_CONTROL, "^o");
                add_letters(&b, DRAWN_NAMES[pick_below(&b, 4)]);
                add_pause(&b);
                const u32 keys[] = {GLFW_KEY_ENTER, GLFW_KEY_F2, GLFW_KEY_DOWN, GLFW_KEY_F4};
                const char* names[] = {"Enter", "F2", "Down", "F4"};
                u32 k = pick_below(&b, 4);
                add_key(&b, keys[k], 0, names[k], STEP_CHOICE);
                if (pick_below(&b, 2)) {
                    add_click(&b, title_at(i), "tab " + std::to_string(i));
                } else {
                    u32 line = pick_below(&b, 40);
                    add_click(&b, text_at(line, (f32)pick_below(&b, 14)), "text " + std::to_string(line));
                }
                break;
            }
            case KINDS_SEARCH:
                add_key(&b, GLFW_KEY_F, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT, "^F");
                b.draw.steps.back().opens_search = true;
                add_letters(&b, pick_below(&b, 3) ? "zq" : "z");
                break;
            case KINDS_CLOSE:
                add_click(&b, close_icon_point(bar(), i), "close " + std::to_string(i), TARGET_CLOSE_ICON, i);
                break;
            case KINDS_RESIZE: add_resize(&b, b.width == ORDER_WIDE ? ORDER_NARROW : ORDER_WIDE); break;
            case KINDS_LAYER: {
                u32 w = b.width == ORDER_WIDE ? 0 : 1;
                switch (pick_below(&b, 4)) {
                    case 0: add_key(&b, GLFW_KEY_F6, 0, "F6 stops the layer"); break;
                    case 1: add_click(&b, again_button[w], "compile and load again"); break;
                    case 2: add_click(&b, shipped_button[w], "load the shipped layer"); break;
                    default: add_double_click(&b, shipped_button[w], "load the shipped layer"); break;
                }
                break;
            }
            case KINDS_BURST:
                // A choice on a name just typed, cancelled, then a new text and its close icon.
                add_key(&b, GLFW_KEY_O, GLFW_MOD_CONTROL, "^o");
                add_letters(&b, "d.c");
                add_key(&b, GLFW_KEY_ENTER, 0, "Enter", STEP_CHOICE);
                add_key(&b, GLFW_KEY_ESCAPE, 0, "Escape", STEP_ESCAPE);
                add_key(&b, GLFW_KEY_N, GLFW_MOD_CONTROL, "^n");
                add_letters(&b, "z");
                add_move(&b, close_icon_point(bar(), 1), "onto close 1", TARGET_CLOSE_ICON, 1);
                add_click(&b, close_icon_point(bar(), 1), "close 1", TARGET_CLOSE_ICON, 1);
                break;
            case KINDS_BUTTONS: {
                // The other buttons act on nothing here: they end a frame's share and part
                // two left presses.
                int button = pick_below(&b, 2) ? GLFW_MOUSE_BUTTON_RIGHT : GLFW_MOUSE_BUTTON_MIDDLE;
                const char* name = button == GLFW_MOUSE_BUTTON_RIGHT ? "right" : "middle";
                if (pick_below(&b, 2)) {
                    add_click(&b, title_at(i), std::string(name) + " on tab " + std::to_string(i), TARGET_OTHER, 0,
                              false, 0, button);
                } else {
                    u32 line = pick_below(&b, 40);
                    add_click(&b, text_at(line, 10), std::string(name) + " on the text", TARGET_OTHER, 0, false, 0,
                              button);
                }
                break;
            }
        }
    }
    split_into_frames(&b, kinds & KINDS_LAYER);
    draw_when_lists_come(&b.draw, seed, index);
    b.draw.long_text = true;
    return b.draw;
}

// The draws of the model's first form: keys, names typed into the lister, Enter, Escape,
// Down, F2, and clicks on tab titles, close icons, lister rows and the text, on short texts.
// Kept as they were drawn, so the draws that once failed are drawn again from their seeds.
Order_Draw Random_Input_Order::draw_keys_and_clicks(std::mt19937_64& random, uint64_t seed, u32 index) {
    Draw_Builder b;
    b.random = &random;
    Tab_Bar_Geometry g = bar_at(ORDER_WIDE);
    f32 icon = (f32)icons_font_pool.pixel_size;
    u32 saved = renderer_info.width;
    renderer_info.width = ORDER_WIDE;
    Lister_Panel_Layout l = get_file_lister_layout(4);
    renderer_info.width = saved;
    auto click = [&](v2 at, const std::string& text, Press_Target target = TARGET_OTHER, u32 index = 0) {
        Order_Step s;
        s.kind = STEP_CLICK;
        s.text = text;
        s.at = at;
        s.target = target;
        s.index = index;
        b.draw.steps.push_back(s);
    };
    auto key = [&](u32 code, int mods, const std::string& text, Step_Kind kind = STEP_KEY) {
        Order_Step s;
        s.kind = kind;
        s.text = text;
        s.inputs.push_back(User_Input{INPUT_KEY_DOWN, code, mods});
        b.draw.steps.push_back(s);
    };
    auto letters = [&](const std::string& typed) {
        for (char c : typed) {
            u32 code = c == '/' ? GLFW_KEY_SLASH : c == '.' ? GLFW_KEY_PERIOD : (u32)(c - 'a' + GLFW_KEY_A);
            Order_Step s;
            s.text = std::string(1, c);
            s.inputs.push_back(User_Input{INPUT_KEY_DOWN, code, 0});
            s.inputs.push_back(User_Input{INPUT_CHARACTER, (u32)c, 0});
            b.draw.steps.push_back(s);
        }
    };
    while (b.draw.steps.size() < 24) {
        u32 pick = (u32)(random() % 16);
        u32 i = (u32)(random() % 4);
        f32 left = tab_left(&g, i), middle = g.bar_position.y + g.bar_size.y / 2;
        switch (pick) {
            case 0: letters("x"); break;
            case 1: key(GLFW_KEY_W, GLFW_MOD_CONTROL, "^w"); break;
            case 2: key(GLFW_KEY_N, GLFW_MOD_CONTROL, "^n"); break;
            case 3: key(GLFW_KEY_TAB, GLFW_MOD_CONTROL, "^tab"); break;
            case 4:
            case 5:
                key(GLFW_KEY_O, GLFW_MOD_CONTROL, "^o");
                letters(DRAWN_NAMES[random() % 5]);
                break;
            case 6:
                key(GLFW_KEY_F, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT, "^F");
                b.draw.steps.back().opens_search = true;
                letters("zq");
                break;
            case 7: key(GLFW_KEY_S, GLFW_MOD_CONTROL, "^s"); break;
            case 8:
            case 9: key(GLFW_KEY_ENTER, 0, "Enter", STEP_CHOICE); break;
            case 10: key(GLFW_KEY_ESCAPE, 0, "Escape", STEP_ESCAPE); break;
            case 11:
                if (random() % 2)
                    key(GLFW_KEY_DOWN, 0, "Down", STEP_CHOICE);
                else
                    key(GLFW_KEY_F2, 0, "F2", STEP_CHOICE);
                break;
            case 12: click(v2{left + g.tab_width / 3, middle}, "tab " + std::to_string(i)); break;
            case 13:
                click(v2{left + g.tab_width - g.margin - icon / 2, middle}, "close " + std::to_string(i),
                      TARGET_CLOSE_ICON, i);
                break;
            case 14:
                click(v2{l.list_left + 10, lister_row_top(&l, i, 0) + l.row / 2}, "row " + std::to_string(i));
                break;
            default: click(text_point(&g, 1, 0, (f32)i), "text " + std::to_string(i)); break;
        }
    }
    // A second press on a close icon where the last press was made was made on its tab.
    v2 last = ORDER_AWAY;
    for (Order_Step& s : b.draw.steps) {
        if (s.kind != STEP_CLICK) continue;
        if (s.target == TARGET_CLOSE_ICON && s.at.x == last.x && s.at.y == last.y) {
            s.at = v2{tab_left(&g, s.index) + g.tab_width / 3, g.bar_position.y + g.bar_size.y / 2};
            s.text = "tab " + std::to_string(s.index);
            s.target = TARGET_OTHER;
        }
        last = s.at;
    }
    // Steps a third of a second apart: no two presses make a double click.
    for (Order_Step& s : b.draw.steps) {
        b.time += 300;
        s.time = b.time;
        if (s.kind != STEP_CLICK) continue;
        add_pointer_move(&b, &s, s.at);
        s.inputs.push_back(User_Input{INPUT_PRESS, 0, 0, {}, 0, 0, s.time});
        s.inputs.push_back(User_Input{INPUT_RELEASE, 0, 0, {}, 0, 0, 0});
    }
    for (u32 s = 0; s < b.draw.steps.size();) {
        s += 1 + (u32)(random() % 6);
        b.draw.frame_ends.push_back(s < b.draw.steps.size() ? s : (u32)b.draw.steps.size());
        b.draw.reload_before.push_back(false);
    }
    draw_when_lists_come(&b.draw, seed, index);
    b.draw.long_text = false;
    return b.draw;
}

}  // namespace

namespace {

//~ The passes run

// The draw's input in its passes, each after the listers did what the draw says (lists
// held, or come in); then passes with nothing new, the lists coming before each, as many as
// the model says input is still due, and two more.
void run_in_passes(Random_Input_Order* t, const Order_Draw& d, u32 passes) {
    // Lists are held through a pass: a routine's wait for one within it can only run out.
    frame_waits.bound = 0;
    u32 first = 0;
    for (u32 f = 0; f < passes; f++) {
        bool in_draw = f < d.frame_ends.size();
        std::vector<User_Input> inputs;
        if (in_draw) {
            for (u32 s = first; s < d.frame_ends[f]; s++) {
                for (const User_Input& in : d.steps[s].inputs) inputs.push_back(in);
            }
            first = d.frame_ends[f];
        }
        ASSERT_TRUE(let_lists_on(!in_draw || d.lists_come[f]));
        if (in_draw && d.reload_before[f]) {
            ASSERT_NO_FATAL_FAILURE(t->change_layer_files());
        }
        run_loop_iteration(inputs);
    }
    let_lists_come();
    frame_waits.bound = (u64)FRAME_WAIT_MILLISECONDS * 1000;
}

//~ The model

// What the model decides for each step.
enum Step_Fate : u8 {
    FATE_OPEN,  // not decided yet
    FATE_ACTS,
    FATE_CANCELLED,  // an Escape came while the choice before it waited for its list
    FATE_DROPPED,    // a press held behind a choice that acted: it aimed at a screen that is gone
    FATE_REFUSED,    // a close icon the pointer did not move onto takes no press, and nothing else does
};

// An event of the window's queue as the model follows it: moves in a row are one, as are
// notches one way and resizes, so one event may carry the input of several steps. It acts
// the steps whose acting input it is (a key's press, a button's press, a move, a release,
// a notch, a resize); the rest of a step's input (a key's release, its character, a click's
// move and release) goes with it.
struct Queued {
    User_Input_Kind kind;
    std::vector<u32> acting;
    u32 code = 0;
    int button = GLFW_MOUSE_BUTTON_LEFT;
    f64 notches = 0;
    bool replayed = false;  // a press that waited for its list, given again on its row
};

// The input of a step that acts it; -1 where it has none (a pause, a move to where the
// pointer stood).
int find_acting_input(const Order_Step& s) {
    for (u32 i = 0; i < s.inputs.size(); i++) {
        User_Input_Kind k = s.inputs[i].kind;
        switch (s.kind) {
            case STEP_KEY:
            case STEP_CHOICE:
            case STEP_ESCAPE: return 0;
            case STEP_CLICK:
            case STEP_PRESS:
                if (k == INPUT_PRESS) return (int)i;
                break;
            case STEP_MOVE:
            case STEP_RELEASE:
            case STEP_WHEEL:
            case STEP_RESIZE: return (int)i;
            case STEP_PAUSE: return -1;
        }
    }
    return -1;
}

// What the test knows of the file lister's listing: the key of the input it was started for
// ("" when none runs for one: never started, or told to stop), whether its thread still
// runs, the key of the list published last, and whether a panel has taken that list.
struct Model_Listing {
    std::string started;
    bool busy = false, stopping = false;
    std::string published, taken;
    u32 published_count = 0, taken_count = 0;
};

// And of the search: the key its thread was started for, whether that thread is alive,
// told to stop, or has all its hits in.
struct Model_Search {
    std::string started;
    bool alive = false, stopping = false, complete = false;
};

struct Model_Counts {
    u32 waits = 0, cancels = 0, dropped = 0, presses_waited = 0, refused = 0, doubles = 0, passes = 0, in_call = 0,
        skipped = 0;
};

// The same input one event at a time, each settled before the next, and what the model
// decides of the passes: which pass each input acts in, which choice or press waits for its
// list (and so holds the input after it), what an Escape cancels, which presses are
// dropped, which presses make a double click. It follows the passes event by event, and
// runs the one-at-a-time run along as the steps act, which says where a key goes and how it
// changes a lister's input.
struct Order_Model {
    Random_Input_Order* t;
    const Order_Draw* d;
    Model_Counts* counts;
    std::vector<Step_Fate> fate;
    std::vector<bool> waited;         // a press that waited for its list: no half of a double click
    std::vector<bool> close_skipped;  // F4 whose choice was not done within its call
    std::string trace;

    //- The one-at-a-time run
    u32 next = 0;          // the first step it has not passed
    u32 clock = 0;         // its window-system time
    long last_press = -1;  // the last left press it gave
    u32 last_press_clock = 0;
    std::string last_press_screen;  // what stood under it
    // The file list the passes' panel showed before and after it took the one come in this
    // pass: a press whose frame took a new list is no half of a double click.
    std::string shown_list_before, shown_list_after;
    v2 pointer = ORDER_AWAY;
    u32 arrival_tab_id = 0;  // the tab whose close icon the pointer moved onto (0: none)
    bool arrival_on_close = false;

    //- The passes
    std::deque<Queued> queue;  // input not acted on yet, in order
    long waiting = -1;         // the choice or press that waits for its list
    bool waiting_is_press = false;
    bool waiting_seen = false;  // a panel has drawn since it began to wait
    u8 waiting_lister = 0;
    bool wait_acted = false;  // in this pass
    u32 acted = 0;            // the action that acted
    Model_Listing listing;
    Model_Search search;
    u32 file_openings = 0, search_openings = 0;
    u32 passes = 0;
};

//- The one-at-a-time run

void model_give(Order_Model* m, const std::vector<User_Input>& inputs) {
    run_loop_iteration(inputs);
    bool press = false;
    for (const User_Input& in : inputs) press |= in.kind == INPUT_PRESS;
    m->t->settle(press);
}

// Whether a tab shows its close icon: the errors tab gives its room to its title while no
// layer is loaded.
bool shows_close_icon(Tab* tab) { return tab && !(tab->kind == TAB_COMPILE_ERRORS && !custom_layer.image); }

// The tab whose close icon lies under a place, as the bar lays the tabs out now: after the
// top bar's icons, of which the save icon shows only while a text is current and the two
// tab buttons only with two tabs or more. Null where none.
Tab* find_close_icon_under(v2 at) {
    f32 ui = (f32)ui_font_pool.pixel_size, icon = (f32)icons_font_pool.pixel_size, gap = 0.4f * ui;
    Tab* current = get_current_tab();
    u32 icons = 3 + (current && current->kind == TAB_FILE ? 1 : 0) + (tabs.count > 1 ? 2 : 0);
    Tab_Bar_Geometry g = make_tab_bar_geometry(v2{0, 0}, v2{(f32)renderer_info.width, (f32)ORDER_HIGH},
                                               (f32)icons * (icon + gap), 0);
    f32 icon_y = g.bar_position.y + g.bar_size.y * 0.5f - icon * 0.5f;
    for (u32 i = 0; i < tabs.count; i++) {
        Tab* tab = get_tab(i);
        f32 x = g.bar_position.x + (f32)i * (g.tab_width + TAB_GAP_PX) - global_tabs_horizontal_offset_px;
        f32 close_x = x + g.tab_width - g.margin - icon;
        bool over = at.x >= close_x && at.x < close_x + icon && at.y >= icon_y && at.y < icon_y + icon;
        if (over && shows_close_icon(tab)) return tab;
    }
    return nullptr;
}

void model_give_move(Order_Model* m, v2 at, const Order_Step& s) {
    if (at.x == m->pointer.x && at.y == m->pointer.y) return;  // the window reports no move
    m->pointer = at;
    model_give(m, {User_Input{INPUT_MOVE, 0, 0, at}});
    // The close icon the pointer now stands on, and whose it is.
    Tab* tab = find_close_icon_under(at);
    m->arrival_on_close = tab != nullptr;
    m->arrival_tab_id = tab ? tab->id + 1 : 0;
}

// What stands under a press at a place, as far as a double click goes: in the bar, the tabs;
// below it, the listers and the current tab's text as scrolled. Two presses are one double
// click only where the first left this as it was.
std::string describe_under_the_press(bool in_the_bar) {
    std::string out = std::to_string(global_editor_context) + " " +
                      std::to_string(global_flags & (SHOW_FILE_LISTER | SHOW_SEARCH_LISTER)) + ":";
    Tab* current = get_current_tab();
    if (in_the_bar) {
        for (u32 i = 0; i < tabs.count; i++) out += " " + std::to_string(get_tab(i)->id);
        return out + " current " + std::to_string(current_tab_index);
    }
    if (!current) return out;
    out += " tab " + std::to_string(current->id);
    if (current->kind == TAB_FILE)
        out += " " + get_text(current->file) + " " + std::to_string((int)current->file->scroll_y);
    return out;
}

void model_give_press(Order_Model* m, u32 step, const Order_Step& s, const User_Input& in) {
    if (in.button != GLFW_MOUSE_BUTTON_LEFT) {
        // Another button parts the left presses around it.
        m->last_press = -1;
        model_give(m, {in});
        return;
    }
    // Two presses are one double click where the user made them within 200 ms and 4
    // pixels of each other, the first having acted on what it was made on and left what
    // stands there as it was; a press that waited for its list was made on another.
    f32 bar_bottom =
        make_tab_bar_geometry(v2{0, 0}, v2{(f32)renderer_info.width, (f32)ORDER_HIGH}, 0, 0).content_position.y;
    std::string screen = describe_under_the_press(s.at.y < bar_bottom) + m->shown_list_before;
    bool paired = false;
    if (m->last_press >= 0 && (long)step == m->last_press + 1 && !m->waited[step] &&
        !m->waited[(u32)m->last_press]) {
        const Order_Step& p = m->d->steps[(u32)m->last_press];
        paired = s.time - p.time < 200 && fabsf(s.at.x - p.at.x) <= 4 && fabsf(s.at.y - p.at.y) <= 4 &&
                 screen == m->last_press_screen;
    }
    m->clock = paired ? m->last_press_clock + (s.time - m->d->steps[(u32)m->last_press].time) : m->clock + 1000;
    m->counts->doubles += paired;
    if (paired) m->trace += "(double) ";
    User_Input press = in;
    press.time = m->clock;
    m->last_press = m->shown_list_before == m->shown_list_after ? (long)step : -1;
    m->last_press_clock = m->clock;
    m->last_press_screen = screen;
    model_give(m, {press});
}

// The step as the user gave it, one event at a time; or, for one the passes cancelled or
// dropped, only where the pointer and the window went; an F4 whose choice was not done
// within its call only chooses.
void model_give_step(Order_Model* m, u32 step) {
    ASSERT_EQ(step, m->next) << "the model decides the steps in order";
    m->next++;
    const Order_Step& s = m->d->steps[step];
    Step_Fate f = m->fate[step];
    if (f == FATE_ACTS && (s.kind == STEP_CLICK || s.kind == STEP_PRESS) && !s.inputs.empty() &&
        s.inputs.back().button == GLFW_MOUSE_BUTTON_LEFT) {
        // A close icon takes a press only after the pointer moved onto it; one that
        // came under a pointer that stood still refuses the press. Which icon lies there
        // follows the bar as it stands, whatever tab the step aimed at. While a lister
        // takes the pointer, the press is the lister's (one outside its panel closes it).
        Tab* tab = find_close_icon_under(s.at);
        bool moves = s.at.x != m->pointer.x || s.at.y != m->pointer.y;
        bool lister = ui_layer_in_focus == LISTER_UI_LAYER;
        if (tab && !moves && !lister && (!m->arrival_on_close || m->arrival_tab_id != tab->id + 1)) {
            m->fate[step] = f = FATE_REFUSED;
            m->counts->refused++;
        }
    }
    m->trace += s.text +
                (f == FATE_ACTS        ? ""
                 : f == FATE_CANCELLED ? " (cancelled)"
                 : f == FATE_DROPPED   ? " (dropped)"
                                       : " (refused)") +
                (m->close_skipped[step] ? " (closes nothing)" : "") + "; ";
    if (s.kind == STEP_KEY || s.kind == STEP_CHOICE || s.kind == STEP_ESCAPE) {
        if (f != FATE_ACTS) return;
        if (!m->close_skipped[step]) {
            model_give(m, s.inputs);
        } else {
            model_give(m, {User_Input{INPUT_KEY_DOWN, GLFW_KEY_F2}, User_Input{INPUT_KEY_UP, GLFW_KEY_F2}});
        }
        return;
    }
    for (const User_Input& in : s.inputs) {
        if (in.kind == INPUT_MOVE) {
            model_give_move(m, in.at, s);
        } else if (in.kind == INPUT_RESIZE) {
            model_give(m, {in});
        } else if (f != FATE_ACTS) {
            continue;
        } else if (in.kind == INPUT_PRESS) {
            model_give_press(m, step, s, in);
        } else {
            model_give(m, {in});
        }
    }
}

// Gives every step up to this one, each decided already.
void model_reach(Order_Model* m, u32 step) {
    while (m->next < step) {
        EXPECT_NE(m->fate[m->next], FATE_OPEN)
            << "step " << m->next << " " << m->d->steps[m->next].text << " is decided before " << step;
        if (m->fate[m->next] == FATE_OPEN) m->fate[m->next] = FATE_ACTS;
        model_give_step(m, m->next);
    }
}

//- The listers, as the test knows them

// The keys of what the listers list, as the one-at-a-time run shows them ("" while not
// shown): the file lister's opening, purpose, view, folder and input; the search's
// opening, mode and query. The openings are the model's own count.
std::string find_file_lister_key(Order_Model* m) {
    if (!(global_flags & SHOW_FILE_LISTER)) return "";
    File_Lister* l = &global_file_lister;
    String directory = filepath_to_tmp_string(&l->directory);
    return "file " + std::to_string(m->file_openings) + " " + std::to_string(l->purpose) + " " +
           std::to_string(l->view_bits) + " " + std::string((char*)directory.data, directory.count) + " " +
           std::string((char*)l->input_line.text.data, l->input_line.text.count);
}
std::string find_search_key(Order_Model* m) {
    if (!(global_flags & SHOW_SEARCH_LISTER)) return "";
    Search_Lister* s = &global_search_lister;
    return "search " + std::to_string(m->search_openings) + " " + std::to_string(s->mode) + " " +
           std::string((char*)s->query_input.text.data, s->query_input.text.count);
}

// A changed input starts its listing, or stops the one running: the next starts once that
// one has ended.
void model_follow_file_input(Order_Model* m) {
    std::string key = find_file_lister_key(m);
    Model_Listing* l = &m->listing;
    if (key.empty() || key == l->started) return;
    if (l->busy) {
        l->stopping = true;
        l->started = "";
        return;
    }
    l->started = key;
    l->busy = true;
    l->stopping = false;
}
// The panel takes the list published last.
void model_take_file_list(Order_Model* m) {
    m->listing.taken_count = m->listing.published_count;
    m->listing.taken = m->listing.published;
}
// The list the file lister's panel shows: one of this opening it has taken, or none.
std::string model_shown_file_list(Order_Model* m) {
    if (!(global_flags & SHOW_FILE_LISTER)) return "";
    std::string opening = "file " + std::to_string(m->file_openings) + " ";
    if (m->listing.taken.compare(0, opening.size(), opening) != 0) return " no list";
    return " list " + std::to_string(m->listing.taken_count);
}
// The list of the input is in: its listing has ended and published it.
bool model_file_list_in(Order_Model* m) {
    std::string key = find_file_lister_key(m);
    Model_Listing* l = &m->listing;
    return !key.empty() && l->started == key && !l->busy && l->published == key;
}

void model_stop_search_now(Order_Model* m) {
    m->search.started = "";
    m->search.alive = m->search.stopping = m->search.complete = false;
}
// A changed query stops the search; the next starts once no search thread is left.
void model_follow_query(Order_Model* m) {
    std::string key = find_search_key(m);
    Model_Search* s = &m->search;
    if (key.empty() || key == s->started) return;
    s->started = "";
    if (s->alive) {
        s->stopping = true;
        return;
    }
    s->started = key;
    s->alive = true;
    s->complete = false;
}
bool model_hits_in(Order_Model* m) {
    std::string key = find_search_key(m);
    return !key.empty() && m->search.started == key && m->search.complete;
}

// Between passes: a thread told to stop ends; where the lists come, every listing and search
// running has its list or all its hits.
void model_lists_between_passes(Order_Model* m, bool come) {
    Model_Listing* l = &m->listing;
    if (l->busy && l->stopping) {
        l->busy = l->stopping = false;
    } else if (l->busy && come) {
        l->busy = false;
        l->published = l->started;
        l->published_count++;
    }
    Model_Search* s = &m->search;
    if (s->alive && s->stopping) {
        s->alive = s->stopping = false;
    } else if (s->alive && come) {
        s->complete = true;
    }
}

struct Lister_Snapshot {
    u64 first_listing_shown;
    bool file_shown, search_shown;
    bool layer;
};
Lister_Snapshot take_lister_snapshot() {
    return Lister_Snapshot{global_file_lister.first_listing_shown, (global_flags & SHOW_FILE_LISTER) != 0,
                           (global_flags & SHOW_SEARCH_LISTER) != 0, custom_layer.image != nullptr};
}

// What a step that acted did to the listers' threads: a file lister opened starts its
// listing at once (and stops the search, awaited); a search opened stops the one before it
// (awaited) and starts its own; a search lister that went stops its search, awaited. A file
// lister that comes up is opened even where its first listing shown stays: the opening
// before it, in the last run's passes, may have been closed before any listing began.
void model_follow_listers(Order_Model* m, const Lister_Snapshot& before, u32 step) {
    Lister_Snapshot after = take_lister_snapshot();
    bool opened = after.file_shown && (!before.file_shown || after.first_listing_shown != before.first_listing_shown);
    if (opened) {
        m->file_openings++;
        model_stop_search_now(m);
        m->listing.started = "";
        model_follow_file_input(m);
        return;
    }
    if (m->d->steps[step].opens_search && before.layer && after.search_shown) {
        model_stop_search_now(m);
        m->search_openings++;
        m->search.started = find_search_key(m);
        m->search.alive = true;
        return;
    }
    if (before.search_shown && !after.search_shown) model_stop_search_now(m);
}

// The step acts: the one-at-a-time run gives it, after every step before it.
void model_act(Order_Model* m, u32 step) {
    if (m->fate[step] == FATE_OPEN) m->fate[step] = FATE_ACTS;
    model_reach(m, step);
    Lister_Snapshot before = take_lister_snapshot();
    model_give_step(m, step);
    model_follow_listers(m, before, step);
}

//- The passes

void model_decide(Order_Model* m, const std::vector<u32>& steps, Step_Fate f) {
    for (u32 s : steps) {
        if (m->fate[s] == FATE_OPEN) m->fate[s] = f;
    }
}

// A step's input joins the queue as the window puts it there.
void model_queue_step(Order_Model* m, u32 step) {
    const Order_Step& s = m->d->steps[step];
    int acting = find_acting_input(s);
    if (acting < 0) m->fate[step] = FATE_ACTS;  // nothing of it to act
    for (u32 i = 0; i < s.inputs.size(); i++) {
        const User_Input& in = s.inputs[i];
        bool acts = (int)i == acting;
        Queued* last = m->queue.empty() ? nullptr : &m->queue.back();
        bool joins = last && last->kind == in.kind &&
                     (in.kind == INPUT_MOVE || in.kind == INPUT_RESIZE ||
                      (in.kind == INPUT_WHEEL && (last->notches < 0) == (in.notches < 0)));
        if (joins) {
            last->notches += in.notches;
            if (acts) last->acting.push_back(step);
            continue;
        }
        Queued q;
        q.kind = in.kind;
        q.code = in.code;
        q.button = in.button;
        q.notches = in.notches;
        if (acts) q.acting.push_back(step);
        m->queue.push_back(q);
    }
}

bool is_key_input(User_Input_Kind k) { return k == INPUT_KEY_DOWN || k == INPUT_KEY_UP || k == INPUT_CHARACTER; }

// The frame's share: the keys up to the first pointer event and that event (moves with a
// press right after them, a press with its release right after it, notches one way), or a
// resize of its own.
size_t model_share_end(Order_Model* m) {
    std::deque<Queued>& q = m->queue;
    auto press_end = [&](size_t p) {
        size_t next = p + 1;
        return next < q.size() && q[next].kind == INPUT_RELEASE && q[next].button == q[p].button ? next + 1 : next;
    };
    for (size_t i = 0; i < q.size(); i++) {
        if (q[i].kind == INPUT_RESIZE) return i == 0 ? 1 : i;
        if (is_key_input(q[i].kind)) continue;
        if (q[i].kind == INPUT_MOVE) {
            size_t j = i + 1;
            while (j < q.size() && q[j].kind == INPUT_MOVE) j++;
            return j < q.size() && q[j].kind == INPUT_PRESS ? press_end(j) : j;
        }
        if (q[i].kind == INPUT_PRESS) return press_end(i);
        if (q[i].kind == INPUT_WHEEL) {
            size_t j = i + 1;
            while (j < q.size() && q[j].kind == INPUT_WHEEL && (q[j].notches < 0) == (q[i].notches < 0)) j++;
            return j;
        }
        return i + 1;
    }
    return q.size();
}

// An Escape among the held input: the waiting action and the input before the Escape go,
// each press with its release; where the pointer went stays (its last move), and so does
// the release of a press that acted before.
void model_cancel_up_to_escape(Order_Model* m, size_t escape) {
    m->counts->cancels++;
    m->fate[(u32)m->waiting] = FATE_CANCELLED;
    m->waiting = -1;
    size_t last_move = escape;
    for (size_t i = 0; i < escape; i++) {
        if (m->queue[i].kind == INPUT_MOVE) last_move = i;
    }
    u32 owed = 0;
    std::deque<Queued> kept;
    for (size_t i = 0; i < m->queue.size(); i++) {
        Queued& e = m->queue[i];
        bool before = i < escape;
        if (e.kind == INPUT_RELEASE && owed) {
            owed--;
            model_decide(m, e.acting, FATE_CANCELLED);
        } else if (!before || i == last_move || e.kind == INPUT_RELEASE) {
            kept.push_back(e);
        } else if (e.kind == INPUT_MOVE) {
            model_decide(m, e.acting, FATE_ACTS);
        } else {
            if (e.kind == INPUT_PRESS) owed++;
            model_decide(m, e.acting, FATE_CANCELLED);
        }
    }
    m->queue = kept;
}

// The action acted: the presses held behind it go, each with its release.
void model_drop_held_presses(Order_Model* m) {
    u32 owed = 0;
    std::deque<Queued> kept;
    for (Queued& e : m->queue) {
        if (e.kind == INPUT_PRESS || (e.kind == INPUT_RELEASE && owed)) {
            if (e.kind == INPUT_PRESS) {
                owed++;
                for (u32 s : e.acting) m->counts->dropped += m->fate[s] == FATE_OPEN;
            } else {
                owed--;
            }
            model_decide(m, e.acting, FATE_DROPPED);
            continue;
        }
        kept.push_back(e);
    }
    m->queue = kept;
}

// Whether a press there lands where the rows of the lister's list stand (all the rows it
// could have), or beside or below them in the panel's margins, the lister taking the pointer.
bool lands_on_the_rows(v2 at, u8 lister) {
    if (!lister || ui_layer_in_focus != LISTER_UI_LAYER) return false;
    Lister_Panel_Layout l =
        lister == 1 ? get_file_lister_layout(FILE_LISTER_MAX_ITEMS) : get_search_lister_layout(SEARCH_MAX_HITS);
    return lister_point_inside(at, l.left, l.list_top, l.left + l.width, l.top + l.height);
}

bool model_list_in(Order_Model* m, u8 lister) { return lister == 1 ? model_file_list_in(m) : model_hits_in(m); }

// A key's run in the layer. A choice on a list that is not on screen waits for it, and
// holds the input after it; F4's own wait within its call takes the list if it is in by
// then, and else closes nothing.
void model_run_key(Order_Model* m, u32 step) {
    model_reach(m, step);
    const Order_Step& s = m->d->steps[step];
    u8 lister = find_lister_with_keyboard();
    if (s.kind == STEP_CHOICE && lister && custom_layer.image) {
        bool shown = lister == 1 ? model_file_list_in(m) && m->listing.taken_count == m->listing.published_count
                                 : model_hits_in(m);
        if (!shown && s.inputs[0].code == GLFW_KEY_F4) {
            if (lister == 1) {
                model_follow_file_input(m);
                model_take_file_list(m);
            } else {
                model_follow_query(m);
            }
            shown = model_list_in(m, lister);
            if (shown) m->counts->in_call++;
            else m->close_skipped[step] = true, m->counts->skipped++;
        }
        if (!shown) {
            m->waiting = step;
            m->waiting_is_press = false;
            m->waiting_seen = false;
            m->waiting_lister = lister;
            m->counts->waits++;
            return;
        }
    }
    model_act(m, step);
}

// The frame's widgets: the shown lister follows what the keys left, the share's pointer
// event lands, and a waiting action acts once the list it waits for is in.
void model_draw_widgets(Order_Model* m, const std::vector<Queued>& pointer_events) {
    u64 flags = global_flags;
    m->shown_list_before = model_shown_file_list(m);
    if (flags & SHOW_FILE_LISTER) {
        model_follow_file_input(m);
        model_take_file_list(m);
    } else if (flags & SHOW_SEARCH_LISTER) {
        model_follow_query(m);
    }
    m->shown_list_after = model_shown_file_list(m);
    for (const Queued& e : pointer_events) {
        if (e.kind != INPUT_PRESS || e.replayed || e.button != GLFW_MOUSE_BUTTON_LEFT || e.acting.empty()) {
            for (u32 s : e.acting) model_act(m, s);
            continue;
        }
        u32 step = e.acting[0];
        model_reach(m, step);
        u8 lister = find_lister_with_keyboard();
        if (m->waiting < 0 && lands_on_the_rows(m->d->steps[step].at, lister) && !model_list_in(m, lister)) {
            // A press on the rows of a list not in yet lands on its row once it is.
            m->waiting = step;
            m->waiting_is_press = true;
            m->waiting_seen = false;
            m->waiting_lister = lister;
            m->waited[step] = true;
            m->counts->presses_waited++;
            continue;
        }
        model_act(m, step);
    }
    if (m->waiting < 0) return;
    if (!m->waiting_seen) {
        m->waiting_seen = true;
        return;
    }
    if (!model_list_in(m, m->waiting_lister)) return;
    m->wait_acted = true;
    u32 w = (u32)m->waiting;
    m->acted = w;
    m->waiting = -1;
    if (!m->waiting_is_press) model_act(m, w);
}

// One pass of the main loop: what the lists did before it, its input, the frame's share,
// the runs, the widgets, and what the frame's end drops or gives again.
void model_run_pass(Order_Model* m, u32 f) {
    const Order_Draw* d = m->d;
    bool in_draw = f < d->frame_ends.size();
    model_lists_between_passes(m, !in_draw || d->lists_come[f]);
    if (in_draw && d->reload_before[f]) {
        // The layer loads anew as the frame begins, after what acted before it.
        u32 open = m->next;
        while (open < m->fate.size() && m->fate[open] != FATE_OPEN) open++;
        model_reach(m, open);
        ASSERT_NO_FATAL_FAILURE(m->t->change_layer_files());
        model_give(m, {});
        m->trace += "(reload) ";
    }
    if (in_draw) {
        for (u32 s = f == 0 ? 0 : d->frame_ends[f - 1]; s < d->frame_ends[f]; s++) model_queue_step(m, s);
    }
    m->trace += "|" + std::to_string(f) + " ";
    m->wait_acted = false;
    bool held = false;
    if (m->waiting >= 0) {
        // Held input: a resize acts at once, unless an Escape before it lets the input
        // between them act first; an Escape cancels; the rest waits.
        std::deque<Queued> kept;
        bool escaped = false;
        for (Queued& e : m->queue) {
            escaped |= e.kind == INPUT_KEY_DOWN && e.code == GLFW_KEY_ESCAPE;
            if (e.kind == INPUT_RESIZE && !escaped) model_decide(m, e.acting, FATE_ACTS);
            else kept.push_back(e);
        }
        m->queue = kept;
        size_t escape = 0;
        while (escape < m->queue.size() &&
               !(m->queue[escape].kind == INPUT_KEY_DOWN && m->queue[escape].code == GLFW_KEY_ESCAPE)) {
            escape++;
        }
        if (escape < m->queue.size()) model_cancel_up_to_escape(m, escape);
        else held = true;
    }
    std::vector<Queued> share;
    if (!held) {
        size_t end = model_share_end(m);
        share.assign(m->queue.begin(), m->queue.begin() + (long)end);
        m->queue.erase(m->queue.begin(), m->queue.begin() + (long)end);
    }
    // The runs, one input each; a choice that waits holds what follows it.
    std::vector<Queued> pointer_events;
    for (size_t k = 0; k < share.size(); k++) {
        Queued& e = share[k];
        if (!is_key_input(e.kind)) {
            pointer_events.push_back(e);
            continue;
        }
        if (e.kind != INPUT_KEY_DOWN || e.acting.empty()) continue;
        model_run_key(m, e.acting[0]);
        if (::testing::Test::HasFatalFailure()) return;
        if (m->waiting >= 0) {
            m->queue.insert(m->queue.begin(), share.begin() + (long)k + 1, share.end());
            break;
        }
    }
    model_draw_widgets(m, pointer_events);
    if (!m->wait_acted) return;
    model_drop_held_presses(m);
    if (m->waiting_is_press) {
        // The press is given again on its row, ahead of what was held.
        Queued press, release;
        press.kind = INPUT_PRESS;
        press.replayed = true;
        press.acting.push_back(m->acted);
        release.kind = INPUT_RELEASE;
        release.replayed = true;
        m->queue.push_front(release);
        m->queue.push_front(press);
    }
}

void model_run(Order_Model* m) {
    m->fate.assign(m->d->steps.size(), FATE_OPEN);
    m->waited.assign(m->d->steps.size(), false);
    m->close_skipped.assign(m->d->steps.size(), false);
    u32 f = 0;
    for (;; f++) {
        bool pending = m->waiting >= 0 || !m->queue.empty();
        if (f >= m->d->frame_ends.size() && !pending) break;
        ASSERT_LT(f, m->d->frame_ends.size() + 200) << "input is held for good: " << m->trace;
        model_run_pass(m, f);
        if (::testing::Test::HasFatalFailure()) return;
    }
    m->passes = f;
    m->counts->passes += f;
    for (u32 s = 0; s < m->fate.size(); s++) {
        EXPECT_NE(m->fate[s], FATE_OPEN) << "step " << s << " " << m->d->steps[s].text << " never acted";
        if (m->fate[s] == FATE_OPEN) m->fate[s] = FATE_ACTS;
    }
    model_reach(m, (u32)m->fate.size());
}

// The draws that once failed, run first: a seed, the draw of it, and the kinds of input
// the draws held (0: the draws of the model's first form).
struct Kept_Draw {
    uint64_t seed;
    u32 draw;
    u32 kinds;
};
const Kept_Draw KEPT_DRAWS[] = {
    // A press cancelled by an Escape still moved the pointer: a close icon pressed at the
    // place of an earlier press is armed by that move.
    {2196256005u, 113, 0},
    // A close icon pressed after ^n while held input ran: the pointer moved onto it while
    // the input was held.
    {139025027u, 5, 0},
    // A press on a lister row in the frame that changed the query lands on its list.
    {1u, 5, 0},
    // An Enter on a search whose hits were still coming.
    {2u, 35, 0},
    // A dropped press stands between the waiting Enter and what it holds.
    {139025027u, 139, 0},
    // A dropped click lies among the input held behind a later Enter.
    {18u, 56, 0},
    // Ctrl+S with the file lister open saves the current file and leaves the lister's list
    // as it was: a choice after it does not wait.
    {470u, 95, KINDS_KEYS | KINDS_RESIZE},
    // A reload between two presses on custom.8's text closes the errors tab: what stands
    // under the pointer is the same text, and the two make a double click.
    {470u, 5, KINDS_KEYS | KINDS_LAYER},
    // A key that brought the cursor back into sight, a cursor move and a press in the text,
    // in one frame: the text scrolled to the cursor's last place, not as after each key, and
    // the press landed a line lower.
    {9102u, 71, KINDS_ALL},
    // A press on a close icon that came under the still pointer while the file lister was
    // open: the lister's, which closes it.
    {9108u, 5, KINDS_ALL},
    // A press where a close icon stood while the errors tab, with no layer, was current:
    // the top bar shows no save icon then, the tabs stand further left, and the press fell
    // on the next tab's title.
    {9114u, 124, KINDS_ALL},
    // A second press on a close icon that slid under the still pointer after the first
    // closed its tab: refused, it made that tab current.
    {7004u, 7, KINDS_CLOSE | KINDS_MOVES | KINDS_KEYS},
    // A click on the text in one frame, then Ctrl+Shift+F, a letter and a press outside the
    // search in the next: the click's drag went on and the press stretched it.
    {9304u, 58, KINDS_ALL},
    // The pointer moved off a close icon and back onto it in one frame, then pressed: the
    // moves, one event, ended where the pointer stood, and the icon took them for none.
    {9413u, 58, KINDS_ALL},
    // Enter waited, then Escape, a press on the scroll bar's thumb and, a frame later, a
    // resize: the resize acted with the held input, before the press it came after, and the
    // press fell outside the narrower window.
    {9301u, 66, KINDS_ALL},
    // Ctrl+O, a name and a press on the lister's input line in one frame, a second press
    // there in the next: the press took the panel for still showing the list of the lister's
    // last opening, and was no half of a double click once the panel showed none.
    {9205u, 129, KINDS_ALL},
    // A tab dragged onto the last slot and let go in the frame in which a load closed the
    // reports tab: the release kept the slot of the bar before the load, past its end, and
    // the tab stayed where it was.
    {9112u, 12, KINDS_ALL},
    // Ctrl+F, a query and a press in the search's left margin beside its rows, in one frame:
    // the panel drawn with no hits yet was short, the press fell below it and closed the
    // search, and the key after went into the text.
    {9502u, 37, KINDS_ALL},
    // F6, then a press on "Load the shipped layer", and custom.8 changed before the next
    // pass: the load waited for the next frame, whose compile of the changed file took it
    // over, and custom.8 was never opened.
    {9512u, 139, KINDS_ALL},
    // custom.8 opened by that load, the wheel in the frame that first showed it, then ^tab,
    // ^w and a press in one frame: the view still followed the opening's cursor move, the
    // text scrolled back to its top and the press landed lines higher.
    {9406u, 115, KINDS_ALL},
    // Two draws in a row: the first's passes ended with a file lister opened while a
    // listing was still stopping, so no listing began before the next run closed it; the
    // second's Ctrl+O left the first listing shown as it was, and was taken for no opening.
    {9702u, 132, KINDS_ALL},
    {9702u, 133, KINDS_ALL},
    // A search in files for "z", then a press on one of its rows: the rows stood in the
    // order the search's workers finished, and the press opened another file, or the same
    // file at another hit, from run to run.
    {9905u, 38, KINDS_ALL},
    // A thumb dragged so the text's top line stood half out of sight, a click on that line,
    // then Enter: the click's cursor move was left for the next draw, which came only after
    // Enter had moved the cursor to a line in sight, and the text was never scrolled to it.
    {9911u, 113, KINDS_ALL},
};

std::string describe_draw(const Order_Draw& d) {
    std::string trace;
    u32 first = 0;
    for (u32 f = 0; f < d.frame_ends.size(); f++) {
        if (d.reload_before[f]) trace += "(reload) ";
        if (!d.lists_come[f]) trace += "~ ";
        for (u32 s = first; s < d.frame_ends[f]; s++) trace += d.steps[s].text + (s + 1 < d.frame_ends[f] ? ", " : "");
        trace += first == d.frame_ends[f] ? "- | " : " | ";
        first = d.frame_ends[f];
    }
    return trace;
}

bool does_draw_touch_the_layer(const Order_Draw& d) {
    for (bool r : d.reload_before) {
        if (r) return true;
    }
    for (const Order_Step& s : d.steps) {
        for (const User_Input& in : s.inputs) {
            if (in.kind == INPUT_KEY_DOWN && in.code == GLFW_KEY_F6) return true;
        }
    }
    return false;
}

}  // namespace

// Random input spread over passes of the main loop, many events to a pass, against the same
// input given one event at a time, each acted on before the next comes. The listing and
// search threads are held back and let go between passes as the draw says (a slow disk or
// a fast one), and the model decides from that what the passes must have done that
// one-at-a-time input does not: a choice (Enter, Down, F2, F4) or a press on a lister's
// rows made while the list of the lister's input was not in waits for it and holds the
// input after it; F4's own wait within its call takes the list only if it is in, and else
// its close does nothing; an Escape among the held input cancels the choice and what came
// before the Escape, but not where the pointer went; when the choice acts, the presses held
// behind it are dropped. Two presses make a double click only within 200 ms and 4 pixels
// by the window system's times, both acting on what one screen showed; a close icon takes a
// press only after the pointer moved onto it, and a press it refuses does nothing else.
// Everything else must match: the tabs, their texts, cursors and selections, the current
// text's scroll, the lister, whether a layer runs, and the files on disk.
// QUARN_INPUT_ORDER_KINDS=wheel,clicks (the names of Input_Kinds) draws only those kinds of
// input and leaves the kept draws out, to follow one kind of fault; QUARN_INPUT_ORDER_DRAW=n
// runs only the seed's draw n.
TEST_F(Random_Input_Order, InputActsAsIfGivenOneEventAtATime) {
    const uint64_t seed = test_seed(470);
    const u32 kinds = read_input_kinds();
    const u32 draws = getenv("QUARN_TEST_SEED") ? 150 : 30;
    bool restricted = kinds != KINDS_ALL;
    Model_Counts counts;
    u32 runs = 0;

    struct Run {
        bool kept;
        uint64_t seed;
        u32 draw;
        u32 kinds;
    };
    std::vector<Run> plan;
    if (!restricted) {
        for (const Kept_Draw& k : KEPT_DRAWS) plan.push_back(Run{true, k.seed, k.draw, k.kinds});
    }
    // QUARN_INPUT_ORDER_DRAW=n runs only that draw of the seed.
    const char* only = getenv("QUARN_INPUT_ORDER_DRAW");
    if (only && only[0]) plan.clear();
    for (u32 draw = 0; draw < draws; draw++) {
        if (!only || !only[0] || (u32)atoi(only) == draw) plan.push_back(Run{false, seed, draw, kinds});
    }

    ASSERT_NO_FATAL_FAILURE(start(false));
    std::mt19937_64 random(seed);
    u32 drawn = 0;  // draws made of the seed so far
    for (const Run& run : plan) {
        Order_Draw d;
        if (run.kept) {
            // The earlier draws of the seed are drawn and left.
            ASSERT_NO_FATAL_FAILURE(start(run.kinds != 0));
            std::mt19937_64 kept_random(run.seed);
            for (u32 n = 0; n <= run.draw; n++) {
                d = run.kinds ? draw_input(kept_random, run.kinds, run.seed, n)
                              : draw_keys_and_clicks(kept_random, run.seed, n);
            }
        } else {
            ASSERT_NO_FATAL_FAILURE(start(true));
            do {
                d = draw_input(random, kinds, seed, drawn);
            } while (drawn++ < run.draw);
        }
        std::string trace = describe_draw(d);
        SCOPED_TRACE(test_seed_text(run.seed) + ", draw " + std::to_string(run.draw) +
                     (run.kept && !run.kinds ? " of the first form" : "") + ": " + trace);

        // The one-at-a-time run, and what the model makes of the passes.
        ASSERT_NO_FATAL_FAILURE(start(d.long_text));
        Order_Model model;
        model.t = this;
        model.d = &d;
        model.counts = &counts;
        model_run(&model);
        ASSERT_FALSE(HasFatalFailure());
        layer_touched |= does_draw_touch_the_layer(d);
        std::string one_at_a_time = describe_everything();

        // The passes.
        ASSERT_NO_FATAL_FAILURE(start(d.long_text));
        ASSERT_NO_FATAL_FAILURE(run_in_passes(this, d, model.passes + 2));
        layer_touched |= does_draw_touch_the_layer(d);
        std::string in_passes = describe_everything();
        runs++;
        EXPECT_TRUE(in_passes == one_at_a_time) << show_where_they_part(in_passes, one_at_a_time)
                                                << "\none at a time: " << model.trace;
        EXPECT_EQ(window.kept_event_count, 0u) << "input is still held after the passes the model gave";
        if (HasFailure()) break;
    }
    printf(
        "%u passes of %u draws: %u choices waited (%u F4 took their list within the call, %u closed nothing), "
        "%u cancelled by Escape, %u presses held behind them dropped, %u presses waited for their list, "
        "%u presses refused, %u double clicks\n",
        counts.passes, runs, counts.waits, counts.in_call, counts.skipped, counts.cancels, counts.dropped,
        counts.presses_waited, counts.refused, counts.doubles);
}

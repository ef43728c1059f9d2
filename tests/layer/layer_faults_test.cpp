// A layer's mistakes that reach into the editor's routines stop the layer, never the
// editor: recursion that uses the stack up through a routine, and addresses no routine can
// read or write. Each runs in #on_load of a layer compiled with the shipped inject.8 and
// api.8 and loaded as the editor loads it, with the real dispatcher. After a stop the
// editor's frames say what still works and load the layer again in one click.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/core/compiler_core.h"
#include "editor/editor.h"
#include "foundation/log.h"
#include "foundation/os_files.h"
#include "runtime/runtime.h"
#include "shell/shell.h"
#include "tests/layer/layer_folder_fixture.h"
#include "tests/scratch.h"
#include "tests/shell/shell_test_support.h"
#include "tests/test_files.h"
#include "tests/ui/archive_fonts.h"
#include "tests/ui/drawn_quads.h"

namespace {


std::string hex(const void* address) {
    char text[32];
    snprintf(text, sizeof(text), "0x%llx", (unsigned long long)(u64)address);
    return text;
}

struct Layer_Faults : Layer_Folder {
    void SetUp() override { make_layer_folder("layer-faults"); }
    // The editor's frames in an 800 by 600 window with the archive's fonts.
    void set_up_editor_window() {
        ASSERT_TRUE(set_up_archive_fonts(20));  // it sets the executable's folder anew
        executable_filepath = String{(u8*)directory.data(), (s64)directory.size()};
        ui_window = &window;
        renderer_info = Renderer_Info{800, 600, nullptr};
    }
};

}  // namespace

TEST_F(Layer_Faults, MistakesInsideRoutinesStopTheLayerNotTheEditor) {
    if (amd64_missing_cpu_features()) GTEST_SKIP() << "this processor cannot run layer code";
    // Three readable octets just before a page that cannot be read.
    u64 page = (u64)sysconf(_SC_PAGESIZE);
    u8* guarded = (u8*)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(guarded, MAP_FAILED);
    ASSERT_EQ(mprotect(guarded + page, page, PROT_NONE), 0);
    memcpy(guarded + page - 3, "abc", 3);
    const std::string stopped = "The custom layer stopped in #on_load: ";
    struct Case {
        std::string name;
        std::string source;  // a sub-program r that #on_load calls with 0
        std::string report;
    };
    const Case cases[] = {
        {"recursion that logs", "$r: (n: s64) -> s64 = { log(\"depth %\", .[int_to_string(n)]); return r(n + 1) + 1; };",
         stopped + "runaway recursion."},
        {"recursion through a small routine", "$r: (n: s64) -> s64 = { return r(n + get_cursor_offset() + 1) + 1; };",
         stopped + "runaway recursion."},
        {"a text outside the address space",
         "$r: (n: s64) -> s64 = { s: String; s.data = cast(9000000000000000000, @u8); s.count = 100; insert_text(s, 1); "
         "return n; };",
         stopped + "insert_text was handed the bad address 0x7ce66c50e2840000."},
        {"a text that runs into a page without access",
         "$r: (n: s64) -> s64 = { s: String; s.data = cast(" + std::to_string((u64)guarded + page - 3) +
             ", @u8); s.count = 100; insert_text_at(s, 0); return n; };",
         stopped + "insert_text_at was handed the bad address " + hex(guarded + page) + "."},
        {"a text that wraps around the address space",
         "$r: (n: s64) -> s64 = { s := \"abc\"; s.count = 9223372036854775807; s.data = cast(9223372036854775810, @u8); "
         "insert_text(s, 1); return n; };",
         stopped + "insert_text was handed the bad address 0x8000000000000002."},
        {"a logged value at page 1",
         "$r: (n: s64) -> s64 = { s: String; s.data = cast(4096, @u8); s.count = 10; log(\"%\", .[s]); return n; };",
         stopped + "log was handed the bad address 0x1000."},
        {"values at a bad address",
         "$r: (n: s64) -> s64 = { v: [] String; v.data = cast(64, @String); v.count = 2; log(\"% %\", v); return n; };",
         stopped + "log was handed the bad address 0x40."},
        {"a token to fill at a bad address", "$r: (n: s64) -> s64 = { return get_next_token(0, cast(16, @Editor_Token)); };",
         stopped + "get_next_token was handed the bad address 0x10."},
        {"results to write at a bad address",
         "$r: (n: s64) -> s64 = { depth: s32; quote: u8; start: u64;\n"
         "    get_syntax_highlighting_info(@start, cast(24, @u64), @depth, @quote); return n; };",
         stopped + "get_syntax_highlighting_info was handed the bad address 0x18."},
        {"a directory at a bad address",
         "$r: (n: s64) -> s64 = { d: [] String; d.data = cast(128, @String); d.count = 3; run_terminal_command(\"ls\", d); "
         "return n; };",
         stopped + "run_terminal_command was handed the bad address 0x80."},
        {"hints at a bad address, behind other settings",
         "$r: (n: s64) -> s64 = { settings: Layer_Settings; settings.tab_width = 9; settings.font_size = 30.0;\n"
         "    settings.hints.data = cast(256, @Layer_Tokenisation_Hint); settings.hints.count = 1; set_settings(settings); "
         "return n; };",
         stopped + "set_settings was handed the bad address 0x100."},
    };
    // A file to act on, so no routine returns before it reads what it was handed.
    Editor_File* file = add_a_file();
    ASSERT_NE(file, nullptr);
    memcpy(dynamic_array_add_fast_multiple(&file->text, 5), "hello", 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        current_file = file;
        u8 tab_width = editor_settings.tab_width;
        u32 text_count = file->text.count;
        write_test_file(directory + "/custom.8", c.source + "\n#on_load { r(0); }\n");
        u64 mark = __global_log.used;
        EXPECT_FALSE(compile_custom_layer(0));
        EXPECT_EQ(custom_layer.image, nullptr);
        EXPECT_EQ(first_error(), c.report);
        EXPECT_NE(log_since(mark).find(c.report + "\n"), std::string::npos);
        // Nothing the routine was in the middle of stays held or half done.
        EXPECT_EQ(editor_settings.tab_width, tab_width);
        EXPECT_EQ(file->text.count, text_count);
        for (u8* lock : {&log_lock, &tabs_read_lock, &custom_layer.execution_lock, &custom_layer.sources_lock}) {
            EXPECT_TRUE(spin_try_lock(lock));
            spin_unlock(lock);
        }
        tmp_reset();
        if (__global_log.used > LOGGING_MEMORY / 2) write_log_file();

        // The editor runs on: the next layer loads and runs.
        compile_errors.count = 0;
        write_test_file(directory + "/custom.8", "#on_load { log(\"%\", .[\"next layer\"]); }\n");
        mark = __global_log.used;
        EXPECT_TRUE(compile_custom_layer(0)) << first_error();
        EXPECT_NE(log_since(mark).find("Info: next layer\n"), std::string::npos);
        compile_errors.count = 0;
    }
    current_file = nullptr;
    close_file(file);
    munmap(guarded, 2 * page);
}

// Long loops in one block: a block that logs many thousand times keeps every line, and one
// that uses its temporary memory up fills neither the log nor the disk with the same error.
TEST_F(Layer_Faults, LongLoopsKeepTheLogWholeAndBounded) {
    if (amd64_missing_cpu_features()) GTEST_SKIP() << "this processor cannot run layer code";
    struct Case {
        std::string name;
        std::string block;
        std::string expected;  // in the log after the block
        u32 memory_errors;     // "Temporary memory full" lines
    };
    const Case cases[] = {
        {"a hundred thousand lines", "for 100000 { log(\"%\", .[\"again\"]); } log(\"%\", .[\"the last line\"]);",
         "Info: again\nInfo: the last line\n", 0},
        // The arena holds about 330,000 of these texts; the rest of the loop asks in vain.
        {"temporary memory used up", "t: s64 = 0; for 600000 { s := int_to_string(7); t += s.count; }",
         "Info: the line above was repeated ", 1},
    };
    const std::string previous_logs((char*)__global_log.directory.data, (size_t)__global_log.directory.count);
    const u32 time_limit = layer_runtime_settings.time_limit_milliseconds;
    // Long enough for a loaded machine under the sanitizers; a block that is stopped fails below.
    layer_runtime_settings.time_limit_milliseconds = 300000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_log_file();
        const std::string logs = directory + "/logs-" + std::to_string(&c - cases);
        set_log_directory(String{(u8*)logs.data(), (s64)logs.size()});
        write_test_file(directory + "/custom.8", "#on_load { " + c.block + " }\n");
        EXPECT_TRUE(compile_custom_layer(0)) << first_error();
        compile_errors.count = 0;
        write_log_file();

        u32 files = 0;
        std::string all;
        for (auto& entry : std::filesystem::directory_iterator(logs)) {
            files++;
            all += read_test_file(entry.path().string());
        }
        EXPECT_LE(files, NUM_LOG_FILES_TO_KEEP + 1u);
        EXPECT_NE(all.find(c.expected), std::string::npos) << all.substr(all.size() > 2000 ? all.size() - 2000 : 0);
        u32 memory_errors = 0;
        for (size_t at = all.find("Temporary memory full"); at != std::string::npos;
             at = all.find("Temporary memory full", at + 1)) {
            memory_errors++;
        }
        EXPECT_EQ(memory_errors, c.memory_errors);
    }
    layer_runtime_settings.time_limit_milliseconds = time_limit;
    set_log_directory(String{(u8*)previous_logs.data(), (s64)previous_logs.size()});
}

namespace {

std::string without_blanks(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != ' ') out.push_back(c);
    }
    return out;
}

// One whole frame of the editor in an 800 by 600 window, with the mouse where given.
void run_editor_frame(v2 mouse, const std::vector<u32>& buttons, u32 key, u8 modifiers = 0) {
    tmp_reset();
    prepare_frame();
    begin_window_less_frame(mouse, buttons);
    if (key) window_push_input_event(&window, WINDOW_EVENT_KEY_DOWN, key, modifiers);
    draw_and_update_editor(v2{0, 0}, v2{800, 600});
    ui_end_frame();
}

}  // namespace

// After a stop keys reach nothing: the compile-errors tab says so and what still works,
// shows no place for the report, the save icon still saves, and the tab's button loads the
// layer again as a change to custom.8 would, after which keys reach it again.
TEST_F(Layer_Faults, AStoppedLayerSaysWhatStillWorksAndOneClickLoadsItAgain) {
    if (amd64_missing_cpu_features()) GTEST_SKIP() << "this processor cannot run layer code";
    ASSERT_NO_FATAL_FAILURE(set_up_editor_window());
    reset_tabs_and_commands();
    // A hands log text at page 1; any other key types a word.
    write_test_file(directory + "/custom.8",
                    "#events {\n"
                    "    for get_events() -> event {\n"
                    "        if event.kind != EVENT_KEY_DOWN: continue;\n"
                    "        if event.code == 65 {\n"
                    "            s: String; s.data = cast(4096, @u8); s.count = 10; log(\"%\", .[s]);\n"
                    "        } else {\n"
                    "            insert_text(\"typed \", 1);\n"
                    "            log(\"%\", .[\"a key reached the layer\"]);\n"
                    "        }\n"
                    "    }\n"
                    "}\n");
    ASSERT_TRUE(load_custom_layer(0)) << first_error();
    const std::string notes = directory + "/notes.txt";
    write_test_file(notes, "text");
    editor_load_or_go_to_file((u8*)notes.data(), (s64)notes.size(), 1);
    const v2 away = {-100, -100};
    run_editor_frame(away, {}, 'B');
    ASSERT_EQ(tabs.count, 1u);
    run_editor_frame(away, {}, 'A');
    ASSERT_EQ(custom_layer.image, nullptr);
    EXPECT_EQ(custom_layer.stopped, 1);
    run_editor_frame(away, {}, 0);
    ASSERT_NE(get_current_tab(), nullptr);
    ASSERT_EQ(get_current_tab()->kind, TAB_COMPILE_ERRORS);
    Tab* errors_tab = get_current_tab();

    // Below the tab bar: the notice, its button, the report without a place, its copy icon.
    const Tab_Bar_Geometry g = make_tab_bar_geometry(v2{0, 0}, v2{800, 600}, 0, 0);
    run_editor_frame(away, {}, 0);
    std::string drawn = read_drawn_text({&ui_font_pool, &code_font_pool}, g.content_position.y, 600);
    EXPECT_EQ(drawn, without_blanks(std::string(NO_LAYER_NOTICE) + LOAD_LAYER_AGAIN_LABEL + LOAD_SHIPPED_LAYER_LABEL +
                                    "The custom layer stopped in #events: log was handed the bad address 0x1000.") +
                         "?");
    EXPECT_EQ(drawn.find(":0"), std::string::npos);

    // The file's tab made current as a press on it does, its text saves with the save icon,
    // the fourth of the top bar.
    set_current_tab(get_tab(0)->position, true);
    f32 ui = (f32)ui_font_pool.pixel_size, icon = (f32)icons_font_pool.pixel_size, gap = 0.4f * ui;
    v2 save_icon = {3 * (icon + gap) + icon / 2, 0.75f * ui - 0.5f * ui + icon / 2};
    run_editor_frame(save_icon, {MOUSE_LEFT_PRESS}, 0);
    EXPECT_EQ(read_test_file(notes), "typed text");

    // Back on the report, a press on the button asks for the recompile the next frame makes.
    set_current_tab(errors_tab->position, true);
    Layer_Notice_Layout l = layout_layer_notice(LAYER_NOTICE_NO_LAYER, g.content_position.y + gap, g.content_size.x);
    v2 button = {g.content_position.x + gap + l.button_width / 2, l.button_top + ui / 2};
    run_editor_frame(button, {MOUSE_LEFT_PRESS}, 0);
    EXPECT_EQ(custom_layer.recompile_request, 1);
    EXPECT_NE(ui_flags & UI_KEEP_RUNNING, 0) << "the next frame comes at once";
    EXPECT_EQ(custom_layer.image, nullptr);
    run_editor_frame(away, {}, 0);
    ASSERT_NE(custom_layer.image, nullptr) << first_error();
    EXPECT_EQ(custom_layer.stopped, 0);
    EXPECT_EQ(compile_errors.count, 0u);
    ASSERT_EQ(tabs.count, 1u) << "the report's tab closes with the report";

    u64 mark = __global_log.used;
    run_editor_frame(away, {}, 'B');
    EXPECT_NE(log_since(mark).find("Info: a key reached the layer\n"), std::string::npos) << log_since(mark);
    if (get_tab(0)->file) close_file(get_tab(0)->file);
    current_file = nullptr;
    reset_tabs_and_commands();
}

namespace {

// The shipped layer of the test below: '/' types itself, Ctrl+S saves.
const char SHIPPED_TEST_LAYER[] = "#events {\n"
                                  "    for get_events() -> event {\n"
                                  "        if event.kind != EVENT_KEY_DOWN: continue;\n"
                                  "        if event.code == KEY_SLASH: insert_text(\"/\", 1);\n"
                                  "        if event.code == KEY_S && event.modifiers == 1: ask_to_save_file();\n"
                                  "    }\n"
                                  "}\n";

// Reads address 0 through a pointer left null.
#define READ_ADDRESS_ZERO "token: @Editor_Token; offset := token.offset; set_cursor_offset(offset);"

Tab* find_tab_of_kind(u8 kind) {
    for (u32 i = 0; i < tabs.count; i++) {
        if (get_tab(i)->kind == kind) return get_tab(i);
    }
    return nullptr;
}

std::string file_text(Editor_File* file) { return std::string((char*)file->text.data, file->text.count); }

}  // namespace

// Each layer that cannot run leaves the errors tab current and drawn, saying that keys do
// nothing and offering both ways back. The second loads the shipped layer in custom.8's
// place, writing no image, and opens custom.8, which is mended there with the shipped
// layer's keys; its save compiles it, and custom.8's own layer takes the shipped one's place.
TEST_F(Layer_Faults, EveryLayerThatCannotRunHasAWayBackInsideTheEditor) {
    if (amd64_missing_cpu_features()) GTEST_SKIP() << "this processor cannot run layer code";
    ASSERT_NO_FATAL_FAILURE(set_up_editor_window());
    install_shell_actions();
    enum How { STOPS_IN_ON_LOAD, STOPS_ON_A_KEY, STOPS_IN_SYNTAX, FAILS_AT_START };
    struct Case {
        const char* name;
        std::string custom;  // one line, which a comment mends
        How how;
        std::string report;  // the report drawn; empty for a compile's
    };
    const Case cases[] = {
        {"a stop in #on_load", "zero: s64; #on_load { x := 10 / zero; log(\"%\", .[int_to_string(x)]); }\n",
         STOPS_IN_ON_LOAD, "The custom layer stopped in #on_load: division by zero."},
        {"a fault on every key", "#events { " READ_ADDRESS_ZERO " }\n", STOPS_ON_A_KEY,
         "The custom layer stopped in #events: bad memory access at 0x0."},
        {"a fault in #syntax", "#syntax { " READ_ADDRESS_ZERO " }\n", STOPS_IN_SYNTAX,
         "The custom layer stopped in #syntax: bad memory access at 0x0."},
        {"a custom.8 that does not compile, at a start with a stale image", "#on_load { log(\"unfinished\" }\n",
         FAILS_AT_START, ""},
    };
    const std::string notes = directory + "/notes.txt", custom = directory + "/custom.8";
    const std::string image = directory + "/custom.8b";
    write_test_file(directory + "/custom_latest.8", SHIPPED_TEST_LAYER);
    const Tab_Bar_Geometry g = make_tab_bar_geometry(v2{0, 0}, v2{800, 600}, 0, 0);
    const f32 ui = (f32)ui_font_pool.pixel_size, gap = 0.4f * ui;
    const v2 away = {-100, -100};
    const Layer_Notice_Layout l = layout_layer_notice(LAYER_NOTICE_NO_LAYER, g.content_position.y + gap, g.content_size.x);
    const v2 shipped_button = {g.content_position.x + gap + l.shipped_button_width / 2, l.shipped_button_top + ui / 2};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_tabs_and_commands();
        compile_errors.count = 0;
        atomic_and_u64(&global_flags, ~(u64)DISPLAY_COMPILE_ERRORS);
        write_test_file(notes, "text");
        if (c.how == FAILS_AT_START) {
            // The image of the custom.8 that compiled before, and a start that finds it stale.
            write_test_file(custom, "#on_load {}\n");
            ASSERT_TRUE(load_custom_layer(1)) << first_error();
            std::string stale = read_test_file(image);
            spin_lock(&custom_layer.execution_lock);
            unload_custom_layer();
            spin_unlock(&custom_layer.execution_lock);
            write_test_file(image, stale);
            write_test_file(custom, c.custom);
            init_custom_layer();
            EXPECT_FALSE(load_custom_layer(1));
            // The file named on the command line, queued before the first frame.
            editor_load_or_go_to_file((u8*)notes.data(), (s64)notes.size(), 1);
        } else {
            write_test_file(custom, c.custom);
            editor_load_or_go_to_file((u8*)notes.data(), (s64)notes.size(), 1);
            EXPECT_EQ(load_custom_layer(0), c.how != STOPS_IN_ON_LOAD) << first_error();
            if (c.how == STOPS_ON_A_KEY) run_editor_frame(away, {}, 'B');
            if (c.how == STOPS_IN_SYNTAX) run_editor_frame(away, {}, 0);  // draws notes.txt
        }
        ASSERT_EQ(custom_layer.image, nullptr);
        if (c.how == STOPS_ON_A_KEY) {
            ASSERT_NE(get_current_tab(), nullptr);
            EXPECT_EQ(get_current_tab()->kind, TAB_COMPILE_ERRORS) << "the frame the key stopped it in shows it";
        }
        run_editor_frame(away, {}, 0);
        ASSERT_NE(find_tab_of_kind(TAB_FILE), nullptr);
        ASSERT_NE(get_current_tab(), nullptr);
        ASSERT_EQ(get_current_tab()->kind, TAB_COMPILE_ERRORS) << "the tab marked current";
        std::string drawn = read_drawn_text({&ui_font_pool, &code_font_pool}, g.content_position.y, 600);
        EXPECT_EQ(drawn.find(without_blanks(std::string(NO_LAYER_NOTICE) + LOAD_LAYER_AGAIN_LABEL + LOAD_SHIPPED_LAYER_LABEL)),
                  0u) << "is the tab drawn: " << drawn;
        if (!c.report.empty()) {
            EXPECT_NE(drawn.find(without_blanks(c.report)), std::string::npos) << drawn;
        }

        // Nor can its tab be closed, which would leave no way back but another program.
        run_editor_frame(away, {MOUSE_LEFT_RELEASE}, 0);
        begin_window_less_frame(away, {});
        Tab_Bar_Geometry bar = make_tab_bar_geometry(v2{0, 0}, v2{800, 600}, draw_top_bar(v2{0, 0}, v2{800, 600}), 0);
        ui_end_frame();
        Tab* reports_tab = get_current_tab();
        f32 tab_x = bar.bar_position.x + (f32)reports_tab->position * (bar.tab_width + TAB_GAP_PX) - global_tabs_horizontal_offset_px;
        const v2 close_icon = {layout_tab_label(reports_tab, tab_x, &bar).close_x + (f32)icons_font_pool.pixel_size / 2,
                               bar.bar_position.y + bar.bar_size.y / 2};
        run_editor_frame(close_icon, {}, 0);
        run_editor_frame(close_icon, {MOUSE_LEFT_PRESS, MOUSE_LEFT_RELEASE}, 0);
        run_editor_frame(away, {}, 0);
        ASSERT_NE(find_tab_of_kind(TAB_COMPILE_ERRORS), nullptr) << "a press where its close icon would be";
        ASSERT_EQ(get_current_tab(), reports_tab);

        const bool had_image = std::filesystem::exists(image);
        const std::string image_before = had_image ? read_test_file(image) : "";
        u32 reports = compile_errors.count;
        run_editor_frame(shipped_button, {MOUSE_LEFT_PRESS}, 0);
        EXPECT_NE(ui_flags & UI_KEEP_RUNNING, 0) << "the next frame comes at once";
        run_editor_frame(away, {}, 0);
        ASSERT_NE(custom_layer.image, nullptr) << first_error();
        EXPECT_EQ(custom_layer.shipped, 1);
        EXPECT_EQ(compile_errors.count, reports) << "what to mend stays shown";
        EXPECT_EQ(std::filesystem::exists(image), had_image);
        if (had_image) {
            EXPECT_EQ(read_test_file(image), image_before) << "the shipped layer writes no image";
        }
        ASSERT_EQ(get_current_tab()->kind, TAB_FILE);
        Editor_File* opened = get_current_tab()->file;
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(file_text(opened), c.custom) << "custom.8, opened";
        run_editor_frame(away, {}, 0);
        EXPECT_EQ(custom_layer.shipped, 1) << "custom.8 is drawn with the shipped layer";

        // A save that does not compile yet keeps the shipped layer, and its report says so.
        run_editor_frame(away, {}, 47);
        run_editor_frame(away, {}, 'S', MODIFIER_CONTROL);
        EXPECT_EQ(read_test_file(custom), "/" + c.custom);
        EXPECT_TRUE(watch_layer_sources()) << "the save asks for custom.8's compile";
        run_editor_frame(away, {}, 0);
        EXPECT_NE(custom_layer.image, nullptr);
        EXPECT_EQ(custom_layer.shipped, 1);
        ASSERT_GT(compile_errors.count, 0u);
        ASSERT_EQ(get_current_tab()->kind, TAB_COMPILE_ERRORS);
        drawn = read_drawn_text({&ui_font_pool, &code_font_pool}, g.content_position.y, 600);
        EXPECT_EQ(drawn.find(without_blanks(SHIPPED_LAYER_NOTICE)), 0u) << drawn;

        // Mended in its tab: two slashes make its one line a comment, and Ctrl+S saves it.
        for (u32 i = 0; i < tabs.count; i++) {
            if (get_tab(i)->file == opened) set_current_tab(i, true);  // as a press on its tab
        }
        ASSERT_EQ(current_file, opened);
        run_editor_frame(away, {}, 47);
        run_editor_frame(away, {}, 'S', MODIFIER_CONTROL);
        EXPECT_EQ(read_test_file(custom), "//" + c.custom);
        EXPECT_TRUE(watch_layer_sources()) << "the save asks for custom.8's compile";
        run_editor_frame(away, {}, 0);
        EXPECT_NE(custom_layer.image, nullptr) << first_error();
        EXPECT_EQ(custom_layer.shipped, 0);
        EXPECT_EQ(compile_errors.count, 0u);
        EXPECT_EQ(find_tab_of_kind(TAB_COMPILE_ERRORS), nullptr);
        EXPECT_TRUE(std::filesystem::exists(image));
    }

    // Without the shipped layer, the report says to mend custom.8 with another program.
    std::filesystem::remove(directory + "/custom_latest.8");
    write_test_file(custom, cases[0].custom);
    EXPECT_FALSE(load_custom_layer(0));
    run_editor_frame(away, {}, 0);
    ASSERT_EQ(get_current_tab()->kind, TAB_COMPILE_ERRORS);
    run_editor_frame(shipped_button, {MOUSE_LEFT_PRESS}, 0);
    run_editor_frame(away, {}, 0);
    EXPECT_EQ(custom_layer.image, nullptr);
    ASSERT_EQ(compile_errors.count, 2u);
    EXPECT_EQ(std::string((char*)((Compile_Error*)compile_errors.data)[1].message),
              "There is no \"custom_latest.8\" beside the editor to load in place of custom.8: mend custom.8 with "
              "another program. Once it is saved, the editor compiles and loads it.");
    EXPECT_EQ(get_current_tab()->kind, TAB_COMPILE_ERRORS);

    for (u32 i = 0; i < tabs.count; i++) {
        if (get_tab(i)->kind == TAB_FILE && get_tab(i)->file == current_file) current_file = nullptr;
    }
    current_file = nullptr;
    reset_tabs_and_commands();
}

// A layer's mistakes that reach into the editor's routines stop the layer, never the
// editor: recursion that uses the stack up through a routine, and addresses no routine can
// read or write. Each runs in #on_load of a layer compiled with the shipped inject.8 and
// api.8 and loaded as the editor loads it, with the real dispatcher. After a stop the
// editor's frames say what still works and load the layer again in one click.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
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

// A division that traps names its cause: a zero divisor, or the lowest value of the type
// divided by -1, which does not fit. The operands come as arguments, so nothing folds.
TEST_F(Layer_Faults, ADivisionThatTrapsSaysWhy) {
    if (amd64_missing_cpu_features()) GTEST_SKIP() << "this processor cannot run layer code";
    const std::string stopped = "The custom layer stopped in #on_load: ";
    struct Case {
        const char* name;
        std::string source;
        std::string reason;
    };
    const Case cases[] = {
        {"a zero divisor", "$r: (n: s64, d: s64) -> s64 = { return n / d; };\n#on_load { r(7, 0); }",
         "division by zero."},
        {"the lowest s64 divided by -1",
         "$r: (n: s64, d: s64) -> s64 = { return n / d; };\n#on_load { r(-9223372036854775807 - 1, -1); }",
         "division overflow: the lowest s64 divided by -1."},
        {"the remainder of the lowest s32 by -1", "$r: (n: s32, d: s32) -> s32 = { return n % d; };\n#on_load { r(-2147483648, -1); }",
         "division overflow: the lowest s32 divided by -1."},
        {"an unsigned zero divisor", "$r: (n: u32, d: u32) -> u32 = { return n / d; };\n#on_load { r(7, 0); }",
         "division by zero."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        compile_errors.count = 0;
        write_test_file(directory + "/custom.8", c.source + "\n");
        EXPECT_FALSE(compile_custom_layer(0));
        EXPECT_EQ(custom_layer.image, nullptr);
        EXPECT_EQ(first_error(), stopped + c.reason);
    }
    compile_errors.count = 0;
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

std::string notice_text(Layer_Notice notice) {
    b8 offers;
    String text = get_layer_notice_text_tmp(notice, &offers);
    return std::string((char*)text.data, (size_t)text.count);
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
    run_editor_frame(away, {key_down_event('B')});
    ASSERT_EQ(tabs.count, 1u);
    run_editor_frame(away, {key_down_event('A')});
    ASSERT_EQ(custom_layer.image, nullptr);
    EXPECT_EQ(custom_layer.stopped, 1);
    run_editor_frame(away, {});
    ASSERT_NE(get_current_tab(), nullptr);
    ASSERT_EQ(get_current_tab()->kind, TAB_COMPILE_ERRORS);
    Tab* errors_tab = get_current_tab();

    // Below the tab bar: the notice, its button, the report without a place, its copy icon.
    const Tab_Bar_Geometry g = make_tab_bar_geometry(v2{0, 0}, v2{800, 600}, 0, 0);
    run_editor_frame(away, {});
    std::string drawn = read_drawn_text({&ui_font_pool, &code_font_pool}, g.content_position.y, 600);
    // No shipped layer lies in this folder: the notice offers only the first button.
    EXPECT_EQ(drawn, without_blanks(notice_text(LAYER_NOTICE_NO_LAYER) + LOAD_LAYER_AGAIN_LABEL +
                                    "The custom layer stopped in #events: log was handed the bad address 0x1000.") +
                         "?");
    EXPECT_NE(notice_text(LAYER_NOTICE_NO_LAYER).find("the layer stopped in #events of custom.8."), std::string::npos);
    EXPECT_NE(notice_text(LAYER_NOTICE_NO_LAYER).find("There is no custom_latest.8 beside the editor"), std::string::npos);
    EXPECT_EQ(drawn.find(":0"), std::string::npos);

    // The file's tab made current as a press on it does, its text saves with the save icon,
    // the fourth of the top bar.
    set_current_tab(get_tab(0)->position, true);
    f32 ui = (f32)ui_font_pool.pixel_size, icon = (f32)icons_font_pool.pixel_size, gap = 0.4f * ui;
    v2 save_icon = {3 * (icon + gap) + icon / 2, 0.75f * ui - 0.5f * ui + icon / 2};
    run_editor_frame(save_icon, {button_event(MOUSE_LEFT_PRESS)});
    EXPECT_EQ(read_test_file(notes), "typed text");

    // Back on the report, a press on the button asks for the recompile the next frame makes.
    set_current_tab(errors_tab->position, true);
    Layer_Notice_Layout l = layout_layer_notice(LAYER_NOTICE_NO_LAYER, g.content_position.y + gap, g.content_size.x);
    v2 button = {g.content_position.x + gap + l.button_width / 2, l.button_top + ui / 2};
    run_editor_frame(button, {button_event(MOUSE_LEFT_PRESS)});
    EXPECT_EQ(custom_layer.recompile_request, 1);
    EXPECT_NE(ui_flags & UI_KEEP_RUNNING, 0) << "the next frame comes at once";
    EXPECT_EQ(custom_layer.image, nullptr);
    run_editor_frame(away, {});
    ASSERT_NE(custom_layer.image, nullptr) << first_error();
    EXPECT_EQ(custom_layer.stopped, 0);
    EXPECT_EQ(compile_errors.count, 0u);
    ASSERT_EQ(tabs.count, 1u) << "the report's tab closes with the report";

    u64 mark = __global_log.used;
    run_editor_frame(away, {key_down_event('B')});
    EXPECT_NE(log_since(mark).find("Info: a key reached the layer\n"), std::string::npos) << log_since(mark);
    if (get_tab(0)->file) close_file(get_tab(0)->file);
    current_file = nullptr;
    reset_tabs_and_commands();
}

// A call through a sub-program value left null, added to the shipped layer's key handling:
// the key stops the layer, never the editor, and the text typed before it stays.
TEST_F(Layer_Faults, ACallThroughANullValueInTheShippedLayerStopsOnlyTheLayer) {
    if (amd64_missing_cpu_features()) GTEST_SKIP() << "this processor cannot run layer code";
    ASSERT_NO_FATAL_FAILURE(set_up_editor_window());
    reset_tabs_and_commands();
    install_shell_actions();
    for (const char* source : {"syntax.8", "themes_latest.8"}) {
        write_test_file(directory + "/" + source, read_test_file(std::string(QUARN_LAYER_SOURCES) + "/" + source));
    }
    std::string custom = read_test_file(std::string(QUARN_LAYER_SOURCES) + "/custom.8");
    const std::string press_key = "$press_key: (key: u32, modifiers: u8, input: u8) = {\n";
    size_t at = custom.find(press_key);
    ASSERT_NE(at, std::string::npos);
    custom.insert(at + press_key.size(), "    if key == KEY_F8 { nothing: (); nothing(); }\n");
    write_test_file(directory + "/custom.8", custom);
    ASSERT_TRUE(load_custom_layer(0)) << first_error();
    const std::string notes = directory + "/notes.txt";
    write_test_file(notes, "text");
    editor_load_or_go_to_file((u8*)notes.data(), (s64)notes.size(), 1);
    const v2 away = {-100, -100};
    run_editor_frame(away, {});
    ASSERT_EQ(tabs.count, 1u);
    Editor_File* file = get_tab(0)->file;
    ASSERT_NE(file, nullptr);

    // Typed as the window queues a key: its press, then its character.
    tmp_reset();
    prepare_frame();
    begin_window_less_frame(away, {});
    window_push_input_event(&window, WINDOW_EVENT_KEY_DOWN, 'A', 0);
    window_push_input_event(&window, WINDOW_EVENT_CHARACTER, 'a', 0);
    draw_and_update_editor(v2{0, 0}, v2{800, 600});
    ui_end_frame();
    ASSERT_EQ(std::string((char*)file->text.data, file->text.count), "atext");

    u64 mark = __global_log.used;
    run_editor_frame(away, {key_down_event(297)});  // F8
    const std::string report = "The custom layer stopped in #events: a call through a sub-program value that is null.";
    EXPECT_EQ(custom_layer.image, nullptr);
    EXPECT_EQ(custom_layer.stopped, 1);
    EXPECT_EQ(first_error(), report);
    EXPECT_NE(log_since(mark).find(report + "\n"), std::string::npos) << log_since(mark);
    run_editor_frame(away, {});
    ASSERT_NE(get_current_tab(), nullptr);
    EXPECT_EQ(get_current_tab()->kind, TAB_COMPILE_ERRORS);
    EXPECT_EQ(std::string((char*)file->text.data, file->text.count), "atext") << "the unsaved text stays";

    current_file = nullptr;
    close_file(file);
    reset_tabs_and_commands();
}

namespace {

// Reads address 0 through a pointer left null.
#define READ_ADDRESS_ZERO "token: @Editor_Token; offset := token.offset; set_cursor_offset(offset);"
// What a custom.8 of the tests below loads, as the shipped one does.
#define LOADS_LIKE_THE_SHIPPED_LAYER "#load_file \"themes_latest.8\";\n#load_file \"syntax.8\";\n"

Tab* find_tab_of_kind(u8 kind) {
    for (u32 i = 0; i < tabs.count; i++) {
        if (get_tab(i)->kind == kind) return get_tab(i);
    }
    return nullptr;
}

std::string file_text(Editor_File* file) { return std::string((char*)file->text.data, file->text.count); }

std::string shipped_file(const char* name) { return read_test_file(std::string(QUARN_LAYER_SOURCES) + "/" + name); }

// Beside custom.8 as the release lays them out: the shipped custom.8 as custom_latest.8, and
// the theme it loads.
void lay_out_shipped_layer(const std::string& directory) {
    write_test_file(directory + "/custom_latest.8", shipped_file("custom.8"));
    write_test_file(directory + "/themes_latest.8", shipped_file("themes_latest.8"));
}

}  // namespace

// Each layer that cannot run, in the shipped layout (custom.8 loads syntax.8, which holds
// #syntax), leaves the errors tab current and drawn, naming the file that stopped or failed,
// saying that keys do nothing and offering both ways back. The second loads the shipped
// layer in custom.8's place, writing no image, without the user's syntax.8 where that
// stopped or does not compile, and opens the file to mend, which is mended there with the
// shipped layer's keys; its save compiles custom.8, whose own layer takes the shipped one's
// place.
TEST_F(Layer_Faults, EveryLayerThatCannotRunHasAWayBackInsideTheEditor) {
    if (amd64_missing_cpu_features()) GTEST_SKIP() << "this processor cannot run layer code";
    ASSERT_NO_FATAL_FAILURE(set_up_editor_window());
    install_shell_actions();
    enum How { STOPS_IN_ON_LOAD, STOPS_ON_A_KEY, STOPS_IN_SYNTAX, FAILS_AT_START };
    struct Case {
        const char* name;
        std::string custom, syntax;  // the file to mend has one line first, which a comment mends
        const char* mended;          // "custom.8" or "syntax.8"
        How how;
        std::string report;          // the report drawn; empty for a compile's
        std::string names;           // what the notice says stopped or failed
    };
    const std::string shipped_custom = shipped_file("custom.8"), shipped_syntax = shipped_file("syntax.8");
    const Case cases[] = {
        {"a stop in #on_load",
         "zero: s64; #on_load { x := 10 / zero; log(\"%\", .[int_to_string(x)]); }\n" LOADS_LIKE_THE_SHIPPED_LAYER,
         shipped_syntax, "custom.8", STOPS_IN_ON_LOAD, "The custom layer stopped in #on_load: division by zero.",
         "the layer stopped in #on_load of custom.8."},
        {"a fault on every key", "#events { " READ_ADDRESS_ZERO " }\n" LOADS_LIKE_THE_SHIPPED_LAYER, shipped_syntax,
         "custom.8", STOPS_ON_A_KEY, "The custom layer stopped in #events: bad memory access at 0x0.",
         "the layer stopped in #events of custom.8."},
        {"a fault in #syntax", shipped_custom, "#syntax { " READ_ADDRESS_ZERO " }\n", "syntax.8", STOPS_IN_SYNTAX,
         "The custom layer stopped in #syntax: bad memory access at 0x0.", "the layer stopped in #syntax of syntax.8."},
        {"a custom.8 that does not compile, at a start with a stale image",
         "#on_load { log(\"unfinished\" }\n" LOADS_LIKE_THE_SHIPPED_LAYER, shipped_syntax, "custom.8", FAILS_AT_START, "",
         "custom.8 does not compile."},
        {"a syntax.8 that does not compile, at a start with a stale image", shipped_custom, "#syntax {\n",
         "syntax.8", FAILS_AT_START, "", "syntax.8 does not compile."},
    };
    lay_out_shipped_layer(directory);
    const std::string notes = directory + "/notes.txt", custom = directory + "/custom.8";
    const std::string syntax = directory + "/syntax.8", image = directory + "/custom.8b";
    const Tab_Bar_Geometry g = make_tab_bar_geometry(v2{0, 0}, v2{800, 600}, 0, 0);
    const f32 ui = (f32)ui_font_pool.pixel_size, gap = 0.4f * ui;
    const v2 away = {-100, -100};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_tabs_and_commands();
        compile_errors.count = 0;
        atomic_and_u64(&global_flags, ~(u64)DISPLAY_COMPILE_ERRORS);
        write_test_file(notes, "int main() { return 0; }\n");
        const bool in_syntax = std::string(c.mended) == "syntax.8";
        const std::string mended = in_syntax ? syntax : custom, text = in_syntax ? c.syntax : c.custom;
        if (c.how == FAILS_AT_START) {
            // The image of the shipped layer compiled before, and a start that finds it stale.
            write_test_file(custom, shipped_custom);
            write_test_file(syntax, shipped_syntax);
            ASSERT_TRUE(load_custom_layer(1)) << first_error();
            std::string stale = read_test_file(image);
            spin_lock(&custom_layer.execution_lock);
            unload_custom_layer();
            spin_unlock(&custom_layer.execution_lock);
            write_test_file(image, stale);
            write_test_file(custom, c.custom);
            write_test_file(syntax, c.syntax);
            reset_custom_layer();
            EXPECT_FALSE(load_custom_layer(1));
            // The file named on the command line, queued before the first frame.
            editor_load_or_go_to_file((u8*)notes.data(), (s64)notes.size(), 1);
        } else {
            write_test_file(custom, c.custom);
            write_test_file(syntax, c.syntax);
            editor_load_or_go_to_file((u8*)notes.data(), (s64)notes.size(), 1);
            EXPECT_EQ(load_custom_layer(0), c.how != STOPS_IN_ON_LOAD) << first_error();
            if (c.how == STOPS_ON_A_KEY) run_editor_frame(away, {key_down_event('B')});
            if (c.how == STOPS_IN_SYNTAX) run_editor_frame(away, {});  // draws notes.txt
        }
        ASSERT_EQ(custom_layer.image, nullptr);
        if (c.how == STOPS_ON_A_KEY) {
            ASSERT_NE(get_current_tab(), nullptr);
            EXPECT_EQ(get_current_tab()->kind, TAB_COMPILE_ERRORS) << "the frame the key stopped it in shows it";
        }
        run_editor_frame(away, {});
        ASSERT_NE(find_tab_of_kind(TAB_FILE), nullptr);
        ASSERT_NE(get_current_tab(), nullptr);
        ASSERT_EQ(get_current_tab()->kind, TAB_COMPILE_ERRORS) << "the tab marked current";
        std::string drawn = read_drawn_text({&ui_font_pool, &code_font_pool}, g.content_position.y, 600);
        const std::string notice = notice_text(LAYER_NOTICE_NO_LAYER);
        EXPECT_EQ(drawn.find(without_blanks(notice + LOAD_LAYER_AGAIN_LABEL + LOAD_SHIPPED_LAYER_LABEL)), 0u)
            << "is the tab drawn: " << drawn;
        EXPECT_NE(notice.find(NO_LAYER_NOTICE_START + c.names), std::string::npos) << notice;
        EXPECT_NE(notice.find(std::string("To mend ") + c.mended + " here, load the shipped layer"), std::string::npos)
            << notice;
        EXPECT_NE(notice.find(NO_LAYER_STILL_WORKS), std::string::npos) << "a text never saved needs a layer";
        if (!c.report.empty()) {
            EXPECT_NE(drawn.find(without_blanks(c.report)), std::string::npos) << drawn;
        }

        // Nor can its tab be closed, which would leave no way back but another program.
        run_editor_frame(away, {button_event(MOUSE_LEFT_RELEASE)});
        begin_window_less_frame(away, {});
        Tab_Bar_Geometry bar = make_tab_bar_geometry(v2{0, 0}, v2{800, 600}, draw_top_bar(v2{0, 0}, v2{800, 600}), 0);
        ui_end_frame();
        Tab* reports_tab = get_current_tab();
        f32 tab_x = bar.bar_position.x + (f32)reports_tab->position * (bar.tab_width + TAB_GAP_PX) - global_tabs_horizontal_offset_px;
        const v2 close_icon = {layout_tab_label(reports_tab, tab_x, &bar).close_x + (f32)icons_font_pool.pixel_size / 2,
                               bar.bar_position.y + bar.bar_size.y / 2};
        run_editor_frame(close_icon, {});
        run_editor_frame(close_icon, {button_event(MOUSE_LEFT_PRESS), button_event(MOUSE_LEFT_RELEASE)});
        run_editor_frame(away, {});
        ASSERT_NE(find_tab_of_kind(TAB_COMPILE_ERRORS), nullptr) << "a press where its close icon would be";
        ASSERT_EQ(get_current_tab(), reports_tab);

        const bool had_image = std::filesystem::exists(image);
        const std::string image_before = had_image ? read_test_file(image) : "";
        u32 reports = compile_errors.count;
        const Layer_Notice_Layout l = layout_layer_notice(LAYER_NOTICE_NO_LAYER, g.content_position.y + gap, g.content_size.x);
        ASSERT_GT(l.shipped_button_width, 0);
        const v2 shipped_button = {g.content_position.x + gap + l.shipped_button_width / 2, l.shipped_button_top + ui / 2};
        run_editor_frame(shipped_button, {button_event(MOUSE_LEFT_PRESS)});
        EXPECT_NE(ui_flags & UI_KEEP_RUNNING, 0) << "the next frame comes at once";
        run_editor_frame(away, {});
        ASSERT_NE(custom_layer.image, nullptr) << first_error();
        EXPECT_EQ(custom_layer.shipped, 1);
        EXPECT_EQ(custom_layer.shipped_without_syntax, in_syntax);
        EXPECT_EQ(std::filesystem::exists(image), had_image);
        if (had_image) {
            EXPECT_EQ(read_test_file(image), image_before) << "the shipped layer writes no image";
        }
        ASSERT_EQ(get_current_tab()->kind, TAB_FILE);
        Editor_File* opened = get_current_tab()->file;
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(file_text(opened), text) << c.mended << ", opened";
        // Drawn, and notes.txt drawn too: the shipped layer runs on, and the report is not made again.
        run_editor_frame(away, {});
        set_current_tab(find_tab_of_kind(TAB_FILE)->position, true);
        run_editor_frame(away, {});
        for (u32 i = 0; i < tabs.count; i++) {
            if (get_tab(i)->file == opened) set_current_tab(i, true);  // as a press on its tab
        }
        run_editor_frame(away, {});
        EXPECT_EQ(custom_layer.shipped, 1) << "the file to mend and notes.txt are drawn with the shipped layer";
        EXPECT_EQ(compile_errors.count, reports) << "what to mend stays shown, once";
        ASSERT_EQ(current_file, opened);

        // A save that does not compile yet keeps the shipped layer, and its report says so.
        // The cursor stands on what the report marks: Home takes it to the line's start.
        run_editor_frame(away, {key_down_event(268)});  // Home
        run_editor_frame(away, {key_down_event(47), character_event('/')});
        run_editor_frame(away, {key_down_event('S', MODIFIER_CONTROL)});
        EXPECT_EQ(read_test_file(mended), "/" + text);
        EXPECT_TRUE(watch_layer_sources()) << "the save asks for custom.8's compile";
        run_editor_frame(away, {});
        EXPECT_NE(custom_layer.image, nullptr);
        EXPECT_EQ(custom_layer.shipped, 1);
        ASSERT_GT(compile_errors.count, 0u);
        ASSERT_EQ(get_current_tab()->kind, TAB_COMPILE_ERRORS);
        drawn = read_drawn_text({&ui_font_pool, &code_font_pool}, g.content_position.y, 600);
        EXPECT_EQ(drawn.find(without_blanks(in_syntax ? SHIPPED_LAYER_WITHOUT_SYNTAX_NOTICE : SHIPPED_LAYER_NOTICE)), 0u)
            << drawn;

        // Mended in its tab: two slashes make its first line a comment, and Ctrl+S saves it.
        for (u32 i = 0; i < tabs.count; i++) {
            if (get_tab(i)->file == opened) set_current_tab(i, true);  // as a press on its tab
        }
        ASSERT_EQ(current_file, opened);
        run_editor_frame(away, {key_down_event(47), character_event('/')});
        run_editor_frame(away, {key_down_event('S', MODIFIER_CONTROL)});
        EXPECT_EQ(read_test_file(mended), "//" + text);
        EXPECT_TRUE(watch_layer_sources()) << "the save asks for custom.8's compile";
        run_editor_frame(away, {});
        EXPECT_NE(custom_layer.image, nullptr) << first_error();
        EXPECT_EQ(custom_layer.shipped, 0);
        EXPECT_EQ(custom_layer.shipped_without_syntax, 0);
        EXPECT_EQ(compile_errors.count, 0u);
        EXPECT_EQ(find_tab_of_kind(TAB_COMPILE_ERRORS), nullptr);
        EXPECT_TRUE(std::filesystem::exists(image));
    }

    // Without a shipped layer it can read, the notice offers no button for it and says to mend
    // the file with another program: where a request still comes, its report is made once.
    struct Without {
        const char* name;
        bool folder;              // a folder at custom_latest.8, which no user can read as a file
        const Case* layer;
        std::string notice, report;
    };
    const Without withouts[] = {
        {"a missing custom_latest.8", false, &cases[0],
         "There is no custom_latest.8 beside the editor to load in its place: mend custom.8 with another program.",
         "There is no \"custom_latest.8\" beside the editor to load in place of custom.8: mend custom.8 with another "
         "program. Once it is saved, the editor compiles and loads the layer."},
        {"a missing custom_latest.8, a stop in syntax.8", false, &cases[2],
         "There is no custom_latest.8 beside the editor to load in its place: mend syntax.8 with another program.",
         "There is no \"custom_latest.8\" beside the editor to load in place of custom.8: mend syntax.8 with another "
         "program. Once it is saved, the editor compiles and loads the layer."},
        {"an unreadable custom_latest.8", true, &cases[0],
         "custom_latest.8 beside the editor cannot be read (not a regular file): mend custom.8 with another program.",
         "\"custom_latest.8\" beside the editor cannot be read (not a regular file): mend custom.8 with another program. "
         "Once it is saved, the editor compiles and loads the layer."},
    };
    for (const Without& w : withouts) {
        SCOPED_TRACE(w.name);
        reset_tabs_and_commands();
        compile_errors.count = 0;
        std::filesystem::remove_all(directory + "/custom_latest.8");
        if (w.folder) std::filesystem::create_directory(directory + "/custom_latest.8");
        write_test_file(custom, w.layer->custom);
        write_test_file(syntax, w.layer->syntax);
        editor_load_or_go_to_file((u8*)notes.data(), (s64)notes.size(), 1);
        load_custom_layer(0);
        for (int i = 0; i < 3; i++) run_editor_frame(away, {});  // draws notes.txt once the tab is added
        ASSERT_EQ(custom_layer.image, nullptr);
        ASSERT_EQ(get_current_tab()->kind, TAB_COMPILE_ERRORS);
        std::string drawn = read_drawn_text({&ui_font_pool, &code_font_pool}, g.content_position.y, 600);
        EXPECT_EQ(drawn.find(without_blanks(notice_text(LAYER_NOTICE_NO_LAYER) + LOAD_LAYER_AGAIN_LABEL)), 0u) << drawn;
        EXPECT_EQ(drawn.find(without_blanks(LOAD_SHIPPED_LAYER_LABEL)), std::string::npos) << drawn;
        EXPECT_NE(notice_text(LAYER_NOTICE_NO_LAYER).find(w.notice), std::string::npos) << notice_text(LAYER_NOTICE_NO_LAYER);
        const Layer_Notice_Layout l = layout_layer_notice(LAYER_NOTICE_NO_LAYER, g.content_position.y + gap, g.content_size.x);
        EXPECT_EQ(l.shipped_button_width, 0);
        u32 reports = compile_errors.count;
        for (int i = 0; i < 11; i++) {
            run_editor_frame(v2{g.content_position.x + 3 * gap, l.shipped_button_top + ui / 2}, {button_event(MOUSE_LEFT_PRESS)});
        }
        run_editor_frame(away, {});
        EXPECT_EQ(compile_errors.count, reports) << "eleven presses where the button would be";
        for (int i = 0; i < 11; i++) {
            ask_to_load_shipped_layer();
            run_editor_frame(away, {});
        }
        EXPECT_EQ(custom_layer.image, nullptr);
        ASSERT_EQ(compile_errors.count, reports + 1) << "eleven requests, one report";
        EXPECT_EQ(std::string((char*)((Compile_Error*)compile_errors.data)[reports].message), w.report);
        EXPECT_EQ(get_current_tab()->kind, TAB_COMPILE_ERRORS);
    }
    std::filesystem::remove_all(directory + "/custom_latest.8");

    for (u32 i = 0; i < tabs.count; i++) {
        if (get_tab(i)->kind == TAB_FILE && get_tab(i)->file == current_file) current_file = nullptr;
    }
    current_file = nullptr;
    reset_tabs_and_commands();
}

// A custom_latest.8 its user may not read is named so, as a missing one is: the notice
// offers no button for it, and a request that still comes is reported once.
TEST_F(Layer_Faults, AShippedLayerTheUserCannotReadIsNamedSo) {
    if (amd64_missing_cpu_features()) GTEST_SKIP() << "this processor cannot run layer code";
    make_layer_folder("unreadable-shipped-layer", true);
    lay_out_shipped_layer(directory);
    chmod(directory.c_str(), 0711);  // the other user passes through to custom_latest.8
    chmod((directory + "/custom_latest.8").c_str(), 0);
    write_test_file(directory + "/custom.8", "zero: s64; #on_load { x := 10 / zero; }\n");
    ASSERT_FALSE(compile_custom_layer(0));
    ASSERT_EQ(custom_layer.image, nullptr);
    int status = run_as_bound_user([&] {
        if (access(directory.c_str(), X_OK) != 0) return 5;
        b8 offers = true;
        String text = get_layer_notice_text_tmp(LAYER_NOTICE_NO_LAYER, &offers);
        std::string notice((char*)text.data, (size_t)text.count);
        if (offers) return 1;
        if (notice.find("custom_latest.8 beside the editor cannot be read (Permission denied): mend custom.8 with another "
                        "program.") == std::string::npos) {
            return 2;
        }
        u32 reports = compile_errors.count;
        if (load_shipped_custom_layer() || load_shipped_custom_layer() || compile_errors.count != reports + 1) return 3;
        std::string report((char*)((Compile_Error*)compile_errors.data)[reports].message);
        return report == "\"custom_latest.8\" beside the editor cannot be read (Permission denied): mend custom.8 with "
                         "another program. Once it is saved, the editor compiles and loads the layer."
                   ? 0
                   : 4;
    });
    if (status == CANNOT_SWITCH_USER) GTEST_SKIP() << "root could not become the unprivileged user";
    EXPECT_EQ(status, 0);
}

// "Load the shipped layer" opens the file to mend with the cursor on what its first report
// marks, as a press on the report's place does: a key mends it there.
TEST_F(Layer_Faults, TheShippedLayerOpensTheFileToMendOnTheMarkedText) {
    if (amd64_missing_cpu_features()) GTEST_SKIP() << "this processor cannot run layer code";
    ASSERT_NO_FATAL_FAILURE(set_up_editor_window());
    install_shell_actions();
    lay_out_shipped_layer(directory);
    struct Case {
        const char* name;
        std::string custom, syntax;
        const char* mended;
        std::string marked;  // where the cursor goes
    };
    const std::string shipped_custom = shipped_file("custom.8"), shipped_syntax = shipped_file("syntax.8");
    const Case cases[] = {
        {"a name custom.8 does not know", LOADS_LIKE_THE_SHIPPED_LAYER "\n#on_load {\n    x := unknown_name + 1;\n}\n",
         shipped_syntax, "custom.8", "unknown_name"},
        {"a name syntax.8 does not know", shipped_custom, "#syntax {\n    y := other_unknown_name;\n}\n", "syntax.8",
         "other_unknown_name"},
    };
    const Tab_Bar_Geometry g = make_tab_bar_geometry(v2{0, 0}, v2{800, 600}, 0, 0);
    const f32 ui = (f32)ui_font_pool.pixel_size, gap = 0.4f * ui;
    const v2 away = {-100, -100};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_tabs_and_commands();
        compile_errors.count = 0;
        spin_lock(&custom_layer.execution_lock);
        unload_custom_layer();
        spin_unlock(&custom_layer.execution_lock);
        reset_custom_layer();
        write_test_file(directory + "/custom.8", c.custom);
        write_test_file(directory + "/syntax.8", c.syntax);
        ASSERT_FALSE(load_custom_layer(0));
        run_editor_frame(away, {});
        ASSERT_EQ(get_current_tab()->kind, TAB_COMPILE_ERRORS);
        const Layer_Notice_Layout l = layout_layer_notice(LAYER_NOTICE_NO_LAYER, g.content_position.y + gap, g.content_size.x);
        ASSERT_GT(l.shipped_button_width, 0);
        run_editor_frame(v2{g.content_position.x + gap + l.shipped_button_width / 2, l.shipped_button_top + ui / 2},
                         {button_event(MOUSE_LEFT_PRESS)});
        run_editor_frame(away, {});
        ASSERT_NE(custom_layer.image, nullptr) << first_error();
        ASSERT_EQ(get_current_tab()->kind, TAB_FILE);
        Editor_File* opened = get_current_tab()->file;
        ASSERT_NE(opened, nullptr);
        const std::string text = std::string(c.mended) == "custom.8" ? c.custom : c.syntax;
        ASSERT_EQ(file_text(opened), text);
        EXPECT_EQ(opened->cursor, (s64)text.find(c.marked))
            << "the cursor before \"" << text.substr((size_t)opened->cursor, 20) << "\"";
        current_file = nullptr;
    }
    reset_tabs_and_commands();
}

namespace {

// A wall-clock time as the notice shows it.
std::string clock_text(time_t t) {
    struct tm local;
    if (!localtime_r(&t, &local)) return "?";
    char text[16];
    snprintf(text, sizeof(text), "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

}  // namespace

// "Compile and load the layer again" that fails again says so, with the time it tried, in
// the notice on the tab: the reports alone would look the same as before the press. A layer
// that loads and stops in its first #syntax or on the first key after the press failed as
// much; one that handled a key first stopped anew, and the notice says nothing of the press.
TEST_F(Layer_Faults, TryingAgainInVainSaysWhenItTried) {
    if (amd64_missing_cpu_features()) GTEST_SKIP() << "this processor cannot run layer code";
    ASSERT_NO_FATAL_FAILURE(set_up_editor_window());
    install_shell_actions();
    enum How { FAILS_TO_LOAD, STOPS_IN_SYNTAX, STOPS_ON_A_KEY, STOPS_ON_A_LATER_KEY };
    struct Case {
        const char* name;
        std::string custom, syntax;
        How how;
        std::string result;  // what the notice says after the time; empty: nothing of the press
    };
    // 'A' reads address 0; any other key is handled.
    const std::string stops_on_a =
        "#events {\n    for get_events() -> event {\n        if event.kind != EVENT_KEY_DOWN: continue;\n"
        "        if event.code == 65 { " READ_ADDRESS_ZERO " }\n    }\n}\n";
    const Case cases[] = {
        {"a custom.8 that does not compile", "#on_load { log(\"unfinished\" }\n", "", FAILS_TO_LOAD,
         "custom.8 still does not compile."},
        {"a stop in #on_load", "zero: s64; #on_load { x := 10 / zero; }\n", "", FAILS_TO_LOAD,
         "the layer stopped again in #on_load of custom.8."},
        {"a stop in the first #syntax", shipped_file("custom.8"), "#syntax { " READ_ADDRESS_ZERO " }\n", STOPS_IN_SYNTAX,
         "the layer stopped again in #syntax of syntax.8."},
        {"a stop on the first key", "#events { " READ_ADDRESS_ZERO " }\n", "", STOPS_ON_A_KEY,
         "the layer stopped again in #events of custom.8."},
        {"a stop on a key after one it handled", stops_on_a, "", STOPS_ON_A_LATER_KEY, ""},
    };
    write_test_file(directory + "/themes_latest.8", shipped_file("themes_latest.8"));
    const std::string notes = directory + "/notes.txt";
    write_test_file(notes, "int main() { return 0; }\n");
    const Tab_Bar_Geometry g = make_tab_bar_geometry(v2{0, 0}, v2{800, 600}, 0, 0);
    const f32 ui = (f32)ui_font_pool.pixel_size, gap = 0.4f * ui;
    const v2 away = {-100, -100};
    // The keys that stop each layer once it runs, in frames of their own.
    auto stop_it = [&](How how) {
        if (how == STOPS_ON_A_KEY) run_editor_frame(away, {key_down_event('B')});
        if (how == STOPS_ON_A_LATER_KEY) {
            run_editor_frame(away, {key_down_event('B')});
            run_editor_frame(away, {key_down_event('A')});
        }
        for (int i = 0; i < 3; i++) run_editor_frame(away, {});  // notes.txt drawn, then the reports
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_tabs_and_commands();
        compile_errors.count = 0;
        write_test_file(directory + "/custom.8", c.custom);
        write_test_file(directory + "/syntax.8", c.syntax);
        if (c.how != FAILS_TO_LOAD) editor_load_or_go_to_file((u8*)notes.data(), (s64)notes.size(), 1);
        EXPECT_EQ(load_custom_layer(0), c.how != FAILS_TO_LOAD) << first_error();
        stop_it(c.how);
        ASSERT_EQ(custom_layer.image, nullptr);
        ASSERT_EQ(get_current_tab()->kind, TAB_COMPILE_ERRORS);
        EXPECT_EQ(notice_text(LAYER_NOTICE_NO_LAYER).find("Tried again"), std::string::npos);

        const Layer_Notice_Layout l = layout_layer_notice(LAYER_NOTICE_NO_LAYER, g.content_position.y + gap, g.content_size.x);
        const time_t before = time(nullptr);
        run_editor_frame(v2{g.content_position.x + gap + l.button_width / 2, l.button_top + ui / 2}, {button_event(MOUSE_LEFT_PRESS)});
        run_editor_frame(away, {});
        stop_it(c.how);
        const time_t after = time(nullptr);
        ASSERT_EQ(custom_layer.image, nullptr);
        ASSERT_EQ(get_current_tab()->kind, TAB_COMPILE_ERRORS);
        const std::string notice = notice_text(LAYER_NOTICE_NO_LAYER);
        if (c.result.empty()) {
            EXPECT_EQ(notice.find("Tried again"), std::string::npos) << notice;
        } else {
            std::string said;
            for (time_t t = before; t <= after; t++) {
                std::string line = "Tried again at " + clock_text(t) + ": " + c.result;
                if (notice.find(line) != std::string::npos) said = line;
            }
            EXPECT_NE(said, "") << notice;
        }
        run_editor_frame(away, {});
        std::string drawn = read_drawn_text({&ui_font_pool, &code_font_pool}, g.content_position.y, 600);
        EXPECT_EQ(drawn.find(without_blanks(notice + LOAD_LAYER_AGAIN_LABEL)), 0u) << drawn;

        // A compile the button did not ask for, as a save asks for it, says nothing of the
        // press, also when its layer stops as the button's did.
        EXPECT_EQ(load_custom_layer(0), c.how != FAILS_TO_LOAD);
        stop_it(c.how);
        ASSERT_EQ(custom_layer.image, nullptr);
        EXPECT_EQ(notice_text(LAYER_NOTICE_NO_LAYER).find("Tried again"), std::string::npos);
        current_file = nullptr;
    }
    reset_tabs_and_commands();
}

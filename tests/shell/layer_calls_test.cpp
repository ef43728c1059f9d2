// The layer's compile through the real pipeline, as the editor starts and as the watcher
// asks for it: a failed compile shows its report and watches the sources it read or tried
// to, a changed source compiles again, and a failed recompile keeps the layer that runs.
#include <gtest/gtest.h>

#include <string>

#include "compiler/core/compiler_core.h"
#include "runtime/runtime.h"
#include "shell/shell.h"
#include "tests/runtime/runtime_test_images.h"
#include "tests/shell/shell_test_support.h"
#include "tests/layer_code.h"
#include "tests/ui/archive_fonts.h"
#include "tests/ui/drawn_quads.h"

namespace {

// A text the tokeniser refuses, whatever the parser can do.
const char UNTOKENISABLE[] = "\"a string that never ends\n";

struct Layer_Calls_Test : ::testing::Test {
    std::string directory;

    void SetUp() override {
        SKIP_UNLESS_LAYER_CODE_RUNS();
        directory = make_scratch_directory();
        ASSERT_FALSE(directory.empty());
        // The layer's files beside the "executable", and the support sources there too.
        executable_filepath = String{(u8*)directory.data(), (s64)directory.size()};
        global_compiler_state.base_directory = executable_filepath;
        reset_tabs_and_commands();
        init_custom_layer();
        compile_errors.count = 0;
        write_test_file(path("custom.8"), "#on_load {}\n");
    }
    void TearDown() override {
        spin_lock(&custom_layer.execution_lock);
        unload_custom_layer();
        spin_unlock(&custom_layer.execution_lock);
        reset_tabs_and_commands();
        compile_errors.count = 0;
        executable_filepath = String{};
        global_compiler_state.base_directory = String{};
        remove_scratch_directory(directory);
    }

    std::string path(const char* name) const { return directory + "/" + name; }

    Compile_Error* first_error() { return compile_errors.count ? (Compile_Error*)compile_errors.data : nullptr; }
    std::string first_error_path() {
        Compile_Error* e = first_error();
        return e ? std::string((char*)e->path, e->path_length) : "";
    }
    std::string first_error_message() {
        Compile_Error* e = first_error();
        return e ? std::string((char*)e->message, e->message_length) : "";
    }

    bool watches(const std::string& source) {
        Layer_Source_View view = custom_layer.watched_sources;
        for (u32 i = 0; i < view.count; i++) {
            Layer_Source_Entry* row = (Layer_Source_Entry*)(view.entries + (u64)i * view.stride);
            if (std::string((char*)row->name, row->name_length) == source) return true;
        }
        return false;
    }
};

}  // namespace

TEST_F(Layer_Calls_Test, AFailedFirstCompileIsShownAndAChangedSourceCompilesAgain) {
    u64 mark = log_mark();
    EXPECT_FALSE(load_custom_layer(1));
    EXPECT_EQ(custom_layer.image, nullptr);
    EXPECT_EQ(first_error_message(), "Failed to find file '" + path("inject.8") + "'.");
    // The log tells of the failure as it tells of a success, with the first report.
    EXPECT_NE(log_since(mark).find(": Failed to compile custom layer from '" + path("custom.8") + "': Failed to find file '" +
                                   path("inject.8") + "'.\n"),
              std::string::npos)
        << log_since(mark);
    EXPECT_NE(global_flags & DISPLAY_COMPILE_ERRORS, 0u);
    keep_compile_errors_tab_in_step();
    ASSERT_NE(get_current_tab(), nullptr);
    EXPECT_EQ(get_current_tab()->kind, TAB_COMPILE_ERRORS);

    for (const char* name : {"inject.8", "api.8", "custom.8"}) EXPECT_TRUE(watches(path(name))) << name;
    EXPECT_FALSE(watch_layer_sources()) << "nothing changed since the compile";

    // The missing support source appears: the watcher asks, the next frame compiles it.
    write_test_file(path("inject.8"), UNTOKENISABLE);
    EXPECT_TRUE(watch_layer_sources());
    mark = log_mark();
    recompile_custom_layer_if_asked();
    EXPECT_EQ(custom_layer.recompile_request, 0);
    EXPECT_EQ(custom_layer.sources_lock, 0);
    EXPECT_EQ(custom_layer.execution_lock, 0);
    EXPECT_EQ(first_error_path(), path("inject.8")) << first_error_message();
    EXPECT_NE(log_since(mark).find(": Failed to compile custom layer from '" + path("custom.8") + "': " + path("inject.8") +
                                   ":" + std::to_string(first_error()->line) + ": " + first_error_message() + "\n"),
              std::string::npos)
        << log_since(mark);

    // The compiler recorded the file it read, as it saw it.
    std::string inject = path("inject.8");
    Layer_Source_Record* record = find_layer_source(String{(u8*)inject.data(), (s64)inject.size()});
    ASSERT_NE(record, nullptr);
    u64 size, time;
    ASSERT_TRUE(stat_layer_source(inject.c_str(), &size, &time));
    EXPECT_EQ(record->size, size);
    EXPECT_EQ(record->modification_time, time);
    EXPECT_FALSE(watch_layer_sources()) << "a failed recompile waits for the next change";
}

TEST_F(Layer_Calls_Test, AFailedRecompileKeepsTheLayerThatRuns) {
    write_test_file(path("inject.8"), UNTOKENISABLE);
    reset_layer_sources();
    ASSERT_TRUE(write_test_image(Test_Program{}));  // current: its sources are as they are now
    u64 mark = log_mark();
    ASSERT_TRUE(load_custom_layer(1));
    EXPECT_NE(log_since(mark).find("Loaded custom layer from '" + path("custom.8b") + "' without compiling."),
              std::string::npos);
    u8* image = custom_layer.image;
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(compile_errors.count, 0u);

    write_test_file(path("custom.8"), "#on_load { changed }\n");
    EXPECT_TRUE(watch_layer_sources());
    recompile_custom_layer_if_asked();
    EXPECT_EQ(custom_layer.image, image);
    EXPECT_EQ(first_error_path(), path("inject.8"));
    EXPECT_NE(global_flags & DISPLAY_COMPILE_ERRORS, 0u);
    EXPECT_FALSE(watch_layer_sources());
}

TEST_F(Layer_Calls_Test, ALayerStoppedByAKeyHasItsReportBroughtForwardInTheNextFrameAtOnce) {
    if (amd64_missing_cpu_features()) GTEST_SKIP() << "this processor cannot run layer code";
    ASSERT_TRUE(set_up_archive_fonts(20));
    executable_filepath = String{(u8*)directory.data(), (s64)directory.size()};
    if (!renderer_info.width) renderer_info = Renderer_Info{800, 600, nullptr};
    // #events reads address 0; an image without sources loads as it is.
    reset_layer_sources();
    ASSERT_TRUE(write_test_image(make_block_program({0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0, 0xC3}, &Test_Program::events)));
    ASSERT_TRUE(load_custom_layer(1));
    compile_errors.count = 0;
    atomic_and_u64(&global_flags, ~(u64)DISPLAY_COMPILE_ERRORS);

    // The key's frame stops the layer after the compile-errors tab had its turn: it asks
    // for the next frame, which brings the report's tab forward.
    window.event_count = 0;
    window_push_input_event(&window, WINDOW_EVENT_KEY_DOWN, 'A', 0);
    prepare_frame();
    ui_begin_frame_with_mouse(v2{-100, -100});
    draw_and_update_editor(v2{0, 0}, v2{800, 600});
    EXPECT_EQ(custom_layer.image, nullptr);
    EXPECT_NE(ui_flags & UI_KEEP_RUNNING, 0);
    window.event_count = 0;
    prepare_frame();
    ui_begin_frame_with_mouse(v2{-100, -100});
    draw_and_update_editor(v2{0, 0}, v2{800, 600});
    ASSERT_NE(get_current_tab(), nullptr);
    EXPECT_EQ(get_current_tab()->kind, TAB_COMPILE_ERRORS);
}


// A press on a report's "path:line" opens the file with the cursor on the marked text, not
// at its line's start, where a Backspace would join two lines: in a file opened by the
// press or already in a tab, and in a line too long for the report to keep whole.
TEST_F(Layer_Calls_Test, APressOnAReportsPlacePutsTheCursorOnTheMarkedText) {
    ASSERT_TRUE(set_up_archive_fonts(20));  // it sets the executable's folder anew
    executable_filepath = String{(u8*)directory.data(), (s64)directory.size()};
    ui_window = &window;
    renderer_info = Renderer_Info{800, 600, nullptr};
    std::string words;
    for (int i = 0; words.size() < 5000; i++) words += "w" + std::to_string(i) + " ";
    struct Case {
        std::string name, inject, marked;  // the marked text starts where the cursor goes
        bool already_open;
    };
    const Case cases[] = {
        {"a report on the third line", "// support\n\nname := \"never ends\n", "\"never ends", false},
        {"the file in a tab already", "// support\n\nname := \"never ends\n", "\"never ends", true},
        {"a line too long to keep whole", "// support\n" + words + "\"never ends\n", "\"never ends", false},
    };
    const std::string inject = path("inject.8");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_tabs_and_commands();
        write_test_file(inject, c.inject);
        const v2 away = {-100, -100};
        if (c.already_open) {
            ASSERT_NE(editor_load_or_go_to_file((u8*)inject.data(), (s64)inject.size(), 1), nullptr);
            run_editor_frame(away, {});
        }
        EXPECT_FALSE(load_custom_layer(1));
        ASSERT_EQ(first_error_path(), inject) << first_error_message();
        run_editor_frame(away, {});
        ASSERT_NE(get_current_tab(), nullptr);
        ASSERT_EQ(get_current_tab()->kind, TAB_COMPILE_ERRORS);

        const Tab_Bar_Geometry g = make_tab_bar_geometry(v2{0, 0}, v2{800, 600}, 0, 0);
        f32 ui = (f32)ui_font_pool.pixel_size, gap = 0.4f * ui;
        Compile_Error_Layout l = layout_compile_error(
            first_error(), get_first_report_top(g.content_position.y + gap, g.content_size.x), g.content_size.x);
        run_editor_frame(v2{g.content_position.x + gap + 4, l.header_top + ui / 2}, {button_event(MOUSE_LEFT_PRESS)});
        run_editor_frame(away, {});
        Tab* tab = get_current_tab();
        ASSERT_NE(tab, nullptr);
        ASSERT_EQ(tab->kind, TAB_FILE);
        ASSERT_NE(tab->file, nullptr);
        std::string text((char*)tab->file->text.data, tab->file->text.count);
        EXPECT_EQ(text, c.inject);
        EXPECT_EQ(tab->file->cursor, (s64)c.inject.find(c.marked))
            << "the cursor before \"" << text.substr((size_t)tab->file->cursor, 20) << "\"";
        EXPECT_EQ(tabs.count, 2u) << "one tab for the file";
    }
    reset_tabs_and_commands();
}

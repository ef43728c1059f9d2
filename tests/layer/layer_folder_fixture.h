// A test's own installation folder: the shipped inject.8 and api.8 beside where the test
// writes custom.8, the editor pointed at it, and the layer unloaded and the folder removed
// at the end. For tests that run the editor's frames, its window too.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "compiler/core/compiler_core.h"
#include "editor/editor.h"
#include "foundation/log.h"
#include "listers/listers.h"
#include "runtime/runtime.h"
#include "terminal/terminal.h"
#include "tests/custom_layer_reset.h"
#include "tests/other_user.h"
#include "tests/scratch.h"
#include "tests/test_files.h"
#include "tests/ui/archive_fonts.h"

struct Layer_Folder : ::testing::Test {
    std::string directory;

    // The folder's name says which test made it.
    // others_reach: a folder the user nobody can reach too, for tests that drop to that user.
    void make_layer_folder(const char* name, bool others_reach = false) {
        directory = others_reach ? make_test_directory_others_reach(name) : make_test_directory(name);
        ASSERT_FALSE(directory.empty());
        for (const char* source : {"inject.8", "api.8"}) {
            write_test_file(directory + "/" + source, read_test_file(std::string(QUARN_LAYER_SOURCES) + "/" + source));
        }
        executable_filepath = String{(u8*)directory.data(), (s64)directory.size()};
        global_compiler_state.base_directory = executable_filepath;
        reset_custom_layer();
        compile_errors.count = 0;
    }
    std::string path(const char* name) const { return directory + "/" + name; }
    // A folder of the layer Quarn ships, for tests that run the editor's frames with it:
    // the listers' and terminals' threads started once a process, the archive's fonts, and
    // custom.8, syntax.8 and themes_latest.8 laid out as the build lays them out.
    void make_shipped_layer_folder(const char* name) {
        ASSERT_TRUE(set_up_archive_fonts(20));  // it sets the executable's folder anew
        static bool ready = false;
        if (!ready) {
            init_terminals();
            init_listers();
        }
        ready = true;
        ASSERT_NO_FATAL_FAILURE(make_layer_folder(name));
        for (const char* source : {"custom.8", "syntax.8", "themes_latest.8"}) {
            write_test_file(path(source), read_test_file(std::string(QUARN_LAYER_SOURCES) + "/" + source));
        }
    }
    // The editor's frames in an 800 by 600 window with the archive's fonts.
    void set_up_editor_window() {
        ASSERT_TRUE(set_up_archive_fonts(20));  // it sets the executable's folder anew
        executable_filepath = String{(u8*)directory.data(), (s64)directory.size()};
        ui_window = &window;
        renderer_info = Renderer_Info{800, 600, nullptr};
    }
    void TearDown() override {
        if (directory.empty()) return;
        spin_lock(&custom_layer.execution_lock);
        unload_custom_layer();
        spin_unlock(&custom_layer.execution_lock);
        reset_custom_layer();
        compile_errors.count = 0;
        executable_filepath = String{};
        global_compiler_state.base_directory = String{};
        std::filesystem::remove_all(directory);
        tmp_reset();
    }

    std::string first_error() const {
        return compile_errors.count ? std::string((char*)((Compile_Error*)compile_errors.data)->message) : "";
    }
    std::string log_since(u64 mark) const {
        if (__global_log.used < mark) return "";
        return std::string((char*)__global_log.memory + mark, __global_log.used - mark);
    }
};

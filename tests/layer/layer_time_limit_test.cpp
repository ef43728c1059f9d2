// Blocks that loop through the editor's routines are stopped at the block's time limit: the
// routine calls count with the block's own code, so such a loop freezes the window no
// longer than a loop of its own code does. Each loop runs in #events of a layer compiled
// with the shipped inject.8 and api.8 and loaded as the editor loads it, with the real
// dispatcher, on a current file. Keys are not loops: however many pile up while each is
// slow, the shipped layer typing them through the editor's frames is never stopped.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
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

namespace {

struct Layer_Time_Limit : Layer_Folder {
    Layer_Runtime_Settings settings;

    void SetUp() override {
        settings = layer_runtime_settings;
        if (amd64_missing_cpu_features()) GTEST_SKIP() << "this processor cannot run layer code";
        make_layer_folder("layer-time-limit");
    }
    void TearDown() override {
        layer_runtime_settings = settings;
        Layer_Folder::TearDown();
    }

    // Enters #events as the frame driver does.
    b8 run_events_block() {
        spin_lock(&custom_layer.sources_lock);
        spin_lock(&custom_layer.execution_lock);
        b8 finished = amd64_execute(get_events_block_entry_point(custom_layer.image), nullptr);
        spin_unlock(&custom_layer.execution_lock);
        spin_unlock(&custom_layer.sources_lock);
        return finished;
    }
};

}  // namespace

// A single call's bound lies far above the block's limit, and each loop stays within the
// temporary memory, so it measures the calls it names: were the calls' time not counted
// toward the block's, the window would stay frozen until the calls together or the loop's
// own code reached a bound (tens of seconds: each loop spends nearly all its time inside
// the routines).
TEST_F(Layer_Time_Limit, LoopsOfRoutineCallsAreStoppedAtTheBlocksLimit) {
    const u32 limit = 1000, call_bound = 30000;
    layer_runtime_settings.time_limit_milliseconds = limit;
    layer_runtime_settings.routine_time_limit_milliseconds = call_bound;
    // Each call reads far enough to take much longer than the loop's own code.
    enum Text { LINES_OF_WORDS, ONE_LINE_OF_WORDS, ONE_WORD };
    struct Case {
        const char* name;
        u64 file_size;
        Text text;
        const char* block;
    };
    const Case cases[] = {
        {"finding the ends of a long first line again and again", 1ull << 20, ONE_LINE_OF_WORDS,
         "x: s64 = 0; while x < 1 { get_line_start(0); get_line_end(0); }"},
        {"inserting into a large file", 16ull << 20, LINES_OF_WORDS, "x: s64 = 0; while x < 1 { insert_text_at(\"x\", 0); }"},
        {"a token loop that forgets to advance past a long word", 1ull << 20, ONE_WORD,
         "o: s64 = 0; t: Editor_Token; while o < 1000 { get_next_token(o, @t); }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Editor_File* file = add_a_file();
        ASSERT_NE(file, nullptr);
        u8* text = (u8*)dynamic_array_add_fast_multiple(&file->text, (u32)c.file_size);
        ASSERT_NE(text, nullptr);
        for (u64 i = 0; i < c.file_size; i++) {
            text[i] = c.text == ONE_WORD ? 'w' : c.text == LINES_OF_WORDS && i % 64 == 63 ? '\n' : "word "[i % 5];
        }
        current_file = file;
        write_test_file(directory + "/custom.8", std::string("#events { ") + c.block + " }\n");
        ASSERT_TRUE(compile_custom_layer(0)) << first_error();
        tmp_reset();

        u64 mark = __global_log.used;
        auto entered = std::chrono::steady_clock::now();
        EXPECT_FALSE(run_events_block());
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - entered).count();
        // As long as the window stayed frozen: the limit's second, not the call's bound. The
        // time is the rule under test; the bound is a third of the call's, far from the second.
        EXPECT_LT(seconds, call_bound / 3000.0) << "stopped after " << seconds << " s";
        const std::string report = "The custom layer stopped in #events: it ran for more than 1 second.";
        EXPECT_EQ(first_error(), report);
        std::string log((char*)__global_log.memory + mark, __global_log.used - mark);
        EXPECT_NE(log.find(report + "\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("Temporary memory full"), std::string::npos) << "the loop measures the calls it names";
        EXPECT_EQ(custom_layer.image, nullptr);
        // Stopped between two calls: nothing a routine takes is left held.
        for (u8* lock : {&log_lock, &tabs_read_lock}) {
            EXPECT_TRUE(spin_try_lock(lock));
            spin_unlock(lock);
        }

        current_file = nullptr;
        close_file(file);
        compile_errors.count = 0;
        tmp_reset();
    }
}

// A loop of calls that each run past their allowance: what they ran past it is left out of
// the block's time only up to its limit, after which the calls count in full. Left out
// without end, the loop would run until its calls' allowances alone made up the block's
// limit: a thousand calls of 30 ms.
TEST_F(Layer_Time_Limit, ALoopOfSlowCallsIsStoppedOnceTheTimeLeftOutReachesItsLimit) {
    const u32 limit = 1000, excess_limit = 1000, call_bound = 30000;
    layer_runtime_settings.time_limit_milliseconds = limit;
    layer_runtime_settings.routine_time_limit_milliseconds = call_bound;
    layer_runtime_settings.routine_allowance_milliseconds = 1;
    layer_runtime_settings.routine_excess_limit_milliseconds = excess_limit;
    layer_runtime_settings.slow_down_routine = [](u64 id) {
        if (id == ROUTINE_GET_LINE_START) sleep_milliseconds(30);
    };
    write_test_file(directory + "/custom.8", "#events { for 1000 { get_line_start(0); } log(\"%\", .[\"loop done\"]); }\n");
    ASSERT_TRUE(compile_custom_layer(0)) << first_error();

    u64 mark = __global_log.used;
    auto entered = std::chrono::steady_clock::now();
    EXPECT_FALSE(run_events_block());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - entered).count();
    // The time is the rule under test: stopped near the limit's second, a third of the way
    // before the loop's own 30 seconds.
    EXPECT_LT(seconds, 10.0) << "stopped after " << seconds << " s, where the loop takes 30";
    EXPECT_EQ(first_error(), "The custom layer stopped in #events: it ran for more than 1 second.");
    EXPECT_EQ(log_since(mark).find("loop done"), std::string::npos);
    EXPECT_EQ(custom_layer.image, nullptr);
}

namespace {

std::atomic<u32> insert_character_milliseconds;

}  // namespace

// A key held down in a very large file, where each character typed takes a slow routine
// call: the keys that pile up meanwhile, all handed to one run, would pass the block's
// limit. Each run is handed what fits in a fifth of the limit at the cost per event the runs
// before showed, at least one event, and the rest follows in order in the next frames:
// every key is typed and the shipped layer is never stopped.
TEST_F(Layer_Time_Limit, AKeyHeldDownInAVeryLargeFileNeverStopsTheShippedLayer) {
    ASSERT_NO_FATAL_FAILURE(set_up_editor_window());
    reset_tabs_and_commands();
    install_shell_actions();
    for (const char* source : {"custom.8", "syntax.8", "themes_latest.8"}) {
        write_test_file(directory + "/" + source, read_test_file(std::string(QUARN_LAYER_SOURCES) + "/" + source));
    }
    ASSERT_TRUE(load_custom_layer(0)) << first_error();
    const u32 limit = 1000;
    layer_runtime_settings.time_limit_milliseconds = limit;
    layer_runtime_settings.slow_down_routine = [](u64 id) {
        if (id == ROUTINE_INSERT_CHARACTER) sleep_milliseconds(insert_character_milliseconds);
    };
    struct Case {
        const char* name;
        u32 milliseconds;  // what each character costs
        u32 keys;
        u32 keys_a_second;  // how fast they come while the editor is busy; 0: all at once
    };
    const Case cases[] = {
        // Twice as fast as they are typed: ever more wait, in one run they would soon pass
        // the limit, and those waiting outgrow a queue of a frame's input.
        {"keys that come faster than they are typed", 20, 200, 100},
        // Its key presses cost nothing: a run of one of them must not let the rest through.
        {"keys that each take longer than a run", 250, 8, 0},
    };
    const std::string notes = directory + "/notes.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_test_file(notes, "");
        editor_load_or_go_to_file((u8*)notes.data(), (s64)notes.size(), 1);
        insert_character_milliseconds = c.milliseconds;
        // GLFW queues a key's press, then its character. The first key comes alone, as a
        // key held down starts.
        std::string typed;
        std::vector<Window_Event> keys;
        for (u32 i = 0; i <= c.keys; i++) {
            char key = "abcdefghijklmnopqrstuvwxyz0123456789"[i % 36];
            keys.push_back(Window_Event{{(u32)(key >= 'a' ? key - 'a' + 'A' : key)}, 0, WINDOW_EVENT_KEY_DOWN});
            keys.push_back(Window_Event{{(u32)key}, 0, WINDOW_EVENT_CHARACTER});
            typed += key;
        }
        ASSERT_TRUE(run_editor_frame(v2{-100, -100}, {keys[0], keys[1]}));
        ASSERT_NE(current_file, nullptr);
        Editor_File* file = current_file;

        u32 frames = 0, most_waiting = 0, sent = 2;
        double frame_seconds = 0;
        while (sent < keys.size() || window.kept_event_count > 0) {
            ASSERT_LT(frames, 2 * keys.size()) << "no run is handed less than one event";
            u32 coming = c.keys_a_second ? 2 * (u32)ceil(frame_seconds * c.keys_a_second) : (u32)keys.size();
            std::vector<Window_Event> input(keys.begin() + sent, keys.begin() + std::min<size_t>(keys.size(), sent + coming));
            sent += (u32)input.size();
            u64 cost = custom_layer.microseconds_per_event;
            u32 queued = window.kept_event_count + (u32)input.size();
            u64 fit = limit * 1000ull / 5 / (cost ? cost : 1);
            u32 expected = !cost ? queued : fit < 1 ? 1 : fit < queued ? (u32)fit : queued;
            auto started = std::chrono::steady_clock::now();
            ASSERT_TRUE(run_editor_frame(v2{-100, -100}, input));
            frame_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            frames++;
            ASSERT_NE(custom_layer.image, nullptr) << first_error();
            EXPECT_EQ(queued - window.kept_event_count, expected) << "in frame " << frames << ", at " << cost << " us an event";
            if (window.kept_event_count) {
                EXPECT_NE(ui_flags & UI_KEEP_RUNNING, 0) << "the next frame comes at once";
            }
            most_waiting = std::max<u32>(most_waiting, window.kept_event_count);
        }
        EXPECT_GT(frames, 1u);
        if (c.keys_a_second) {
            EXPECT_GT(most_waiting, 128u);
        }
        EXPECT_EQ(compile_errors.count, 0u) << first_error();
        EXPECT_EQ(std::string((char*)file->text.data, file->text.count), typed) << "every key, in order";
        current_file = nullptr;
        close_file(file);
        reset_tabs_and_commands();
    }
}

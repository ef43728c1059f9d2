// A layer routine's wait for a list or its hits, as the user meets it: the layer Quarn
// ships with keys of the user's own that choose in a lister and then act, and whole frames
// of the editor. The wait draws on the frame's bound and ends when the editor closes; a
// choice not done by then waits as a key's does (the input after it is held, Escape cancels
// it), and the routines after it in that call that would change a tab, a text, a file or a
// lister do nothing. Listings and searches are held back on purpose, as a tree of many
// thousand names or a slow disk holds them.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <atomic>
#include <string>
#include <vector>

#include "foundation/frame_waits.h"
#include "listers/listers.h"
#include "listers/lister_threads.h"
#include "shell/shell.h"
#include "terminal/terminal.h"
#include "tests/layer/layer_folder_fixture.h"
#include "tests/layer_code.h"
#include "tests/shell/shell_test_support.h"

namespace {

// While set, listings and searches wait before their list or hits are in, until they are
// told to stop, or the test's deadline.
std::atomic<bool> lists_held{false};

void hold_lists(b8 (*may_go_on)()) {
    wait_for_condition([&] { return !lists_held.load() || !may_go_on(); });
}

// F4 chooses and then closes the current tab; F6 searches the files for a text it types and
// chooses, then logs. The text is typed in two halves, so that this file holds no hit.
const char BINDINGS[] =
    "    if key == KEY_F4 { select_item_from_lister(); close_current_tab(); return; }\n"
    "    if key == KEY_F6 {\n"
    "        search_multiple_files(); insert_text(\"zq\", 1); insert_text(\"zq\", 1); select_item_from_lister();\n"
    "        log(\"% after the choice\", String.[\"logged\"]); return;\n"
    "    }\n";

struct Lister_Waits : Layer_Folder {
    const v2 AWAY = {-100, -100};
    Filepath saved_working_directory;

    void SetUp() override {
        SKIP_UNLESS_LAYER_CODE_RUNS();
        static bool ready = false;
        if (!ready) {
            init_terminals();
            init_listers();
        }
        ready = true;
        make_layer_folder("lister-waits");
        ASSERT_NO_FATAL_FAILURE(set_up_editor_window());
        for (const char* name : {"syntax.8", "themes_latest.8"}) {
            write_test_file(path(name), read_test_file(std::string(QUARN_LAYER_SOURCES) + "/" + name));
        }
        std::string layer = read_test_file(std::string(QUARN_LAYER_SOURCES) + "/custom.8");
        const std::string head = "$press_key: (key: u32, modifiers: u8, input: u8) = {\n";
        size_t at = layer.find(head);
        ASSERT_NE(at, std::string::npos);
        layer.insert(at + head.size(), BINDINGS);
        write_test_file(path("custom.8"), layer);
        write_test_file(path("custom_latest.8"), layer);
        for (const char* name : {"a.c", "d.c"}) write_test_file(path(name), std::string(1, name[0] - 'a' + 'A'));
        write_test_file(path("n.c"), "zqzq");
        set_filepath_from(&saved_working_directory, &editor_working_directory);
        ASSERT_TRUE(string_to_filepath(&editor_working_directory, (u8*)directory.data(), (s64)directory.size()));
        reset_tabs_and_commands();
        window.kept_event_count = 0;  // input an earlier test left waiting
        tmp_reset();
        listers_slow_down = hold_lists;
        ASSERT_TRUE(load_custom_layer(0)) << first_error();
    }
    void TearDown() override {
        lists_held = false;
        listers_slow_down = nullptr;
        frame_waits.bound = (u64)FRAME_WAIT_MILLISECONDS * 1000;
        global_flags |= SHOULD_RUN;
        if (directory.empty()) return;
        if (global_flags & (SHOW_FILE_LISTER | SHOW_SEARCH_LISTER)) close_lister();
        EXPECT_TRUE(wait_until([] { return !file_lister_is_busy(); }));
        while (tabs.count) close_tab(get_tab(0));
        reset_tabs_and_commands();
        set_filepath_from(&editor_working_directory, &saved_working_directory);
        Layer_Folder::TearDown();
    }

    std::string path(const char* name) const { return directory + "/" + name; }

    void frame(const std::vector<Window_Event>& input) { run_editor_frame(AWAY, input); }

    static void type(std::vector<Window_Event>* keys, const std::string& text) {
        for (char c : text) {
            keys->push_back(key_down_event(c == '.' ? GLFW_KEY_PERIOD : (u32)(c - 'a' + GLFW_KEY_A)));
            keys->push_back(character_event((u32)c));
        }
    }

    // a.c open and current, with an x typed that is not saved.
    void open_a_with_unsaved_text() {
        std::string p = path("a.c");
        editor_load_or_go_to_file((u8*)p.data(), (s64)p.size(), 1);
        frame({});
        std::vector<Window_Event> keys;
        type(&keys, "x");
        frame(keys);
        ASSERT_EQ(describe_tabs(), "*a.c[xA]");
    }

    // Frames until no action waits and no input waits for one, and no list is being read.
    void settle() {
        EXPECT_TRUE(wait_until([&] {
            frame({});
            return !lister_action_waits() && window.kept_event_count == 0 && !file_lister_is_busy();
        }));
    }

    // The tabs in order, each file's name and first line, the current one marked, and the
    // lister shown.
    std::string describe_tabs() {
        std::string out;
        for (u32 i = 0; i < tabs.count; i++) {
            Tab* tab = get_tab(i);
            if (!out.empty()) out += " ";
            if (i == current_tab_index) out += "*";
            if (tab->kind != TAB_FILE) {
                out += "other";
                continue;
            }
            std::string text((char*)tab->file->text.data, tab->file->text.count);
            out += std::string((char*)tab->file->name.data, tab->file->name.count) + "[" + text.substr(0, text.find('\n')) + "]";
        }
        if (global_flags & SHOW_FILE_LISTER) out += " (file lister)";
        if (global_flags & SHOW_SEARCH_LISTER) out += " (search lister)";
        return out;
    }
};

const char HELD_LINE[] = "A lister's choice waits for its list (";

}  // namespace

// A key that chooses on a name just typed and then closes the tab, while the name's list
// cannot be read within the frame's waits: the frame ends, the choice waits as a key's does
// and the close does nothing (the log says so once); what comes next decides. The list
// comes: the choice opens the file and a key typed behind it goes there. Escape comes
// first: nothing is opened and nothing closed. Then keys act in the frame they come in:
// the wait was not the layer's time, which paces its runs.
TEST_F(Lister_Waits, AChoiceNotDoneWithinTheFramesWaitsWaitsAsAKeysChoiceAndTheCallStops) {
    struct Case {
        const char* name;
        const char* behind;  // typed in the frame of F4, after it
        bool escape;         // in the next frame, before the list comes
        const char* expected;
        const char* then;    // after one more frame of two keys
    };
    const Case cases[] = {
        {"the list comes", "", false, "a.c[xA] *d.c[D]", "a.c[xA] *d.c[zzD]"},
        {"a key typed behind the choice, then the list", "y", false, "a.c[xA] *d.c[yD]", "a.c[xA] *d.c[yzzD]"},
        {"Escape, then the list", "", true, "*a.c[xA]", "*a.c[xzzA]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(open_a_with_unsaved_text());
        lists_held = true;
        u64 mark = log_mark();
        std::vector<Window_Event> keys = {key_down_event(GLFW_KEY_O, MODIFIER_CONTROL)};
        type(&keys, "d.c");
        keys.push_back(key_down_event(GLFW_KEY_F4));
        type(&keys, c.behind);
        frame(keys);
        EXPECT_TRUE(lister_action_waits()) << "the choice no longer waits";
        EXPECT_EQ(describe_tabs(), "*a.c[xA] (file lister)") << "the close acted on the tab behind the lister";
        std::string log = log_since(mark);
        size_t held = log.find(HELD_LINE);
        EXPECT_NE(held, std::string::npos) << log;
        EXPECT_NE(log.find("(it was not in after the frame's waits): close_current_tab and the other routines after it"),
                  std::string::npos) << log;
        EXPECT_EQ(log.find(HELD_LINE, held + 1), std::string::npos) << "said more than once\n" << log;
        if (c.escape) frame({key_down_event(GLFW_KEY_ESCAPE)});
        lists_held = false;
        settle();
        EXPECT_EQ(describe_tabs(), c.expected);
        EXPECT_EQ(read_test_file(path("a.c")), "A");
        std::vector<Window_Event> two;
        type(&two, "zz");
        frame(two);
        EXPECT_EQ(describe_tabs(), c.then);
        while (tabs.count) close_tab(get_tab(0));
    }
}

// The issue's own key: a search in files for a text it types, a choice and a line in the
// log, while the hits cannot all be in within the frame's waits. The frame ends and the log
// routine, which changes nothing the choice acts on, runs; the choice goes to the hit once
// the search is done.
TEST_F(Lister_Waits, ASearchThatOutlastsTheFramesWaitsLeavesItsChoiceWaiting) {
    ASSERT_NO_FATAL_FAILURE(open_a_with_unsaved_text());
    lists_held = true;
    u64 mark = log_mark();
    frame({key_down_event(GLFW_KEY_F6)});
    EXPECT_TRUE(lister_action_waits()) << "the choice no longer waits";
    EXPECT_EQ(describe_tabs(), "*a.c[xA] (search lister)");
    std::string log = log_since(mark);
    EXPECT_NE(log.find("logged after the choice"), std::string::npos) << log;
    EXPECT_EQ(log.find(HELD_LINE), std::string::npos) << "no routine after the choice was held\n" << log;
    lists_held = false;
    settle();
    EXPECT_EQ(describe_tabs(), "a.c[xA] *n.c[zqzq]");
}

// A stop signal (it clears SHOULD_RUN, here as the listing begins) or a close of the window
// ends the wait at once, whatever the frame may still wait: the choice waits, the close
// does nothing, and the log says why.
TEST_F(Lister_Waits, TheEditorClosingEndsTheWait) {
    ASSERT_NO_FATAL_FAILURE(open_a_with_unsaved_text());
    frame_waits.bound = (u64)(10 * TEST_DEADLINE_SECONDS) * 1000000;
    lists_held = true;
    listers_slow_down = [](b8 (*may_go_on)()) {
        atomic_and_u64(&global_flags, ~(u64)SHOULD_RUN);
        hold_lists(may_go_on);
    };
    u64 mark = log_mark();
    std::vector<Window_Event> keys = {key_down_event(GLFW_KEY_O, MODIFIER_CONTROL)};
    type(&keys, "d.c");
    keys.push_back(key_down_event(GLFW_KEY_F4));
    frame(keys);
    EXPECT_TRUE(lister_action_waits()) << "the choice no longer waits";
    EXPECT_EQ(describe_tabs(), "*a.c[xA] (file lister)");
    EXPECT_NE(log_since(mark).find("A lister's choice waits for its list (the editor is closing): close_current_tab"),
              std::string::npos) << log_since(mark);
    listers_slow_down = hold_lists;
    global_flags |= SHOULD_RUN;
    lists_held = false;
}

// The settings routines without a screen: each row applies a base block, then the row's
// block, and checks the record, the tab text and the lists. The font rows that need a
// monitor are in the X test; search threads reading the lists meanwhile in the Threads test.
#include "routine_blocks.h"

#include <math.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include "tests/scratch.h"
#include "tests/waiting.h"

namespace {

// Wraps a NUL-terminated literal without copying; the count comes from strlen, so the terminator
// is not included, and the arrays below point at static literals.
String s(const char* text) { return String{(u8*)text, (s64)strlen(text)}; }

// Lists of the base layer; cases that need other contents point at other arrays and leave these
// unchanged.
String base_skipped[] = {s(".git"), s("build")};
String base_extensions[] = {s("o")};
String base_paths[] = {s("/home/me/src")};
String other_skipped[] = {s("node_modules")};
String c_extensions[] = {s("c"), s("h")};
String py_extensions[] = {s("py")};
// Two hints. The first covers extensions c and h and has 0x180 in the field the quote-kind row
// calls string_delimiters; the second covers py and has 0x80 there.
Layer_Tokenisation_Hint base_hints[] = {
    {c_extensions, 2, s("//"), s("/*"), s("*/"), 0x180, {}},
    {py_extensions, 1, s("#"), s("\"\"\""), s("\"\"\""), 0x80, {}},
};

// The layer every case starts from: tab text of two spaces, font size 20, tab width 4, size limit
// 1<<20 (1048576), two hints, and lists of 2, 1 and 1 entries. It is returned by value, so a case
// may repoint its copy's arrays freely.
Layer_Settings base_settings() {
    Layer_Settings b = {};
    b.ui_theme = default_ui_theme;
    b.text_theme = default_text_theme;
    b.tab_text = s("  ");
    b.font_size = 20.0f;
    b.tab_width = 4;
    b.search_size_limit = 1 << 20;
    b.hints = base_hints;
    b.hint_count = 2;
    b.skipped_names = base_skipped;
    b.skipped_name_count = 2;
    b.blacklisted_extensions = base_extensions;
    b.blacklisted_extension_count = 1;
    b.blacklisted_paths = base_paths;
    b.blacklisted_path_count = 1;
    return b;
}

// Packs the layer into a block and calls set_settings by id; expect_block_tail_untouched then
// checks the block after the call.
void apply(const Layer_Settings& settings) {
    Test_Block block = block_from(settings);
    call_routine_by_id(ROUTINE_SET_SETTINGS, block.bytes);
    expect_block_tail_untouched(block);
}

// Copies a Dynamic_Array of String entries into std::strings of exactly count octets each, so an
// entry with count 0 comes out as "".
std::vector<std::string> list(const Dynamic_Array& a) {
    std::vector<std::string> out;
    for (u32 i = 0; i < a.count; i++) {
        String* e = (String*)a.data + i;
        out.emplace_back((char*)e->data, e->count);
    }
    return out;
}

// The global tab text as it is stored, compared with whatever the case set.
std::string tab_text() { return std::string((char*)global_tab_character.data, global_tab_character.count); }

// Octets marked used in the hint store after the base call: a rebuild resets the store,
// and the mark is gone.
#define HINT_STORE_MARK 5
u32 marked_hint_store_used;
u32 hint_store_used() { return editor_settings.hint_text_store.first->used; }
bool hints_were_rebuilt() { return hint_store_used() != marked_hint_store_used; }

// change edits a copy of base_settings before it is applied; check then reads the editor's record.
struct Settings_Case {
    const char* name;
    void (*change)(Layer_Settings* settings);
    void (*check)();
};

// 300000 octets, which the row below expects to be stored whole in the blacklisted paths.
std::string long_name(300000, 'n');

// Rows with no further comment check clamping. A tab width of 0 keeps the base's 4. An empty tab
// text, or one with count 3 and no octets, keeps the two spaces. A font size of 10 or NaN becomes
// MIN_FONT_SIZE, and INFINITY becomes MAX_FONT_SIZE.
const Settings_Case SETTINGS_CASES[] = {
    {"themes, spare and display flags are copied",
     [](Layer_Settings* b) {
         // Changes one colour in each theme, the scroll bar size, spare and the display flags;
         // colours[0] is left alone to show the rest of the theme is copied too.
         b->ui_theme.colours[3] = Rgba{0.5f, 0.25f, 0.125f, 1};
         b->ui_theme.scroll_bar_size = 0.02f;
         b->text_theme.colours[5] = Rgba{1, 0, 1, 0.5f};
         b->spare = 7;
         b->display_flags = DISPLAY_LINE_NUMBERS;
     },
     [] {
         EXPECT_EQ(editor_settings.ui_theme.colours[3].g, 0.25f);
         EXPECT_EQ(editor_settings.ui_theme.scroll_bar_size, 0.02f);
         EXPECT_EQ(editor_settings.text_theme.colours[5].b, 1.0f);
         EXPECT_EQ(editor_settings.ui_theme.colours[0].b, default_ui_theme.colours[0].b);
         EXPECT_EQ(editor_settings.spare_setting, 7);
         EXPECT_EQ(editor_settings.display_flags, DISPLAY_LINE_NUMBERS);
     }},
    {"a tab width is stored", [](Layer_Settings* b) { b->tab_width = 8; }, [] { EXPECT_EQ(editor_settings.tab_width, 8); }},
    {"a tab width of 0 keeps the drawing width", [](Layer_Settings* b) { b->tab_width = 0; },
     [] { EXPECT_EQ(editor_settings.tab_width, 4); }},
    {"a tab text replaces the old", [](Layer_Settings* b) { b->tab_text = s("\t"); }, [] { EXPECT_EQ(tab_text(), "\t"); }},
    {"a longer tab text", [](Layer_Settings* b) { b->tab_text = s("        "); }, [] { EXPECT_EQ(tab_text(), "        "); }},
    {"an empty tab text keeps the old", [](Layer_Settings* b) { b->tab_text = String{}; },
     [] { EXPECT_EQ(tab_text(), "  "); }},
    {"a tab text without octets keeps the old", [](Layer_Settings* b) { b->tab_text = String{nullptr, 3}; },
     [] { EXPECT_EQ(tab_text(), "  "); }},
    {"a small font size is raised", [](Layer_Settings* b) { b->font_size = 10.0f; },
     [] { EXPECT_EQ(editor_settings.font_size, MIN_FONT_SIZE); }},
    {"a NaN font size is the smallest", [](Layer_Settings* b) { b->font_size = NAN; },
     [] { EXPECT_EQ(editor_settings.font_size, MIN_FONT_SIZE); }},
    {"a huge font size fills the screen at most", [](Layer_Settings* b) { b->font_size = INFINITY; },
     [] { EXPECT_EQ(editor_settings.font_size, MAX_FONT_SIZE); }},
    {"the size limit", [](Layer_Settings* b) { b->search_size_limit = 12345; },
     [] { EXPECT_EQ(editor_settings.search_size_limit, 12345u); }},
    {"lists are replaced, not merged",
     [](Layer_Settings* b) {
         // Each list gets a different kind of replacement: a new array, a count of 0 over the old
         // pointer, and a null pointer with a count of 0. None of them may merge with the lists
         // the base call stored.
         b->skipped_names = other_skipped;
         b->skipped_name_count = 1;
         b->blacklisted_extension_count = 0;
         b->blacklisted_paths = nullptr;
         b->blacklisted_path_count = 0;
     },
     [] {
         EXPECT_EQ(list(editor_settings.skipped_names), std::vector<std::string>{"node_modules"});
         EXPECT_TRUE(list(editor_settings.blacklisted_extensions).empty());
         EXPECT_TRUE(list(editor_settings.blacklisted_paths).empty());
     }},
    {"a null list or a negative count is empty",
     [](Layer_Settings* b) {
         // A null pointer with count 3 and a count of -1 must each give an empty list. The paths
         // are untouched in this row, so they keep the base entry.
         b->skipped_names = nullptr;
         b->skipped_name_count = 3;
         b->blacklisted_extension_count = -1;
     },
     [] {
         EXPECT_TRUE(list(editor_settings.skipped_names).empty());
         EXPECT_TRUE(list(editor_settings.blacklisted_extensions).empty());
         EXPECT_EQ(list(editor_settings.blacklisted_paths), std::vector<std::string>{"/home/me/src"});
     }},
    {"an entry without octets is empty",
     [](Layer_Settings* b) {
         // Static, so the entries still exist when apply reads them after the lambda returns; the
         // entry with no octets is stored as "", but the list keeps both entries.
         static String entries[] = {String{nullptr, 4}, s("x")};
         b->skipped_names = entries;
         b->skipped_name_count = 2;
     },
     [] { EXPECT_EQ(list(editor_settings.skipped_names), (std::vector<std::string>{"", "x"})); }},
    {"a name longer than the store's block is kept whole",
     [](Layer_Settings* b) {
         // Assigned on each call, so the entry always points at the current long_name; the path
         // count stays at the base's 1.
         static String entries[1];
         entries[0] = String{(u8*)long_name.data(), (s64)long_name.size()};
         b->blacklisted_paths = entries;
     },
     [] { EXPECT_EQ(list(editor_settings.blacklisted_paths), std::vector<std::string>{long_name}); }},
    {"the same hints are not rebuilt", [](Layer_Settings* b) {},
     [] {
         // The change is empty, so the hints equal those already stored and the mark in the store
         // has to survive.
         EXPECT_FALSE(hints_were_rebuilt());
         EXPECT_EQ(editor_settings.tokenisation_hints.count, 2u);
     }},
    {"a hint with an empty delimiter is rebuilt every time",
     [](Layer_Settings* b) {
         // Copies of both base hints, with the second one's block_start emptied; the stored hint
         // must keep a block_start count of 0.
         static Layer_Tokenisation_Hint hints[2];
         hints[0] = base_hints[0];
         hints[1] = base_hints[1];
         hints[1].block_start = String{};
         b->hints = hints;
     },
     [] {
         EXPECT_TRUE(hints_were_rebuilt());
         Tokenisation_Hint* h = (Tokenisation_Hint*)editor_settings.tokenisation_hints.data;
         EXPECT_EQ(h[1].block_start.count, 0);
     }},
    {"a changed quote kind rebuilds",
     [](Layer_Settings* b) {
         // Only the first hint's string_delimiters changes, from 0x180 to 0x80, and the hints must
         // be rebuilt.
         static Layer_Tokenisation_Hint hints[2];
         hints[0] = base_hints[0];
         hints[1] = base_hints[1];
         hints[0].string_delimiters = 0x80;
         b->hints = hints;
     },
     [] {
         Tokenisation_Hint* h = (Tokenisation_Hint*)editor_settings.tokenisation_hints.data;
         EXPECT_EQ(h[0].string_delimiters, 0x80);
         EXPECT_TRUE(hints_were_rebuilt());
     }},
    {"a changed extension rebuilds",
     [](Layer_Settings* b) {
         // Swaps "h" for "hpp" in the first hint's extensions; the count of 2 comes from the
         // copied base hint.
         static String extensions[] = {s("c"), s("hpp")};
         static Layer_Tokenisation_Hint hints[2];
         hints[0] = base_hints[0];
         hints[1] = base_hints[1];
         hints[0].extensions = extensions;
         b->hints = hints;
     },
     [] {
         Tokenisation_Hint* h = (Tokenisation_Hint*)editor_settings.tokenisation_hints.data;
         EXPECT_EQ(list(h[0].extensions), (std::vector<std::string>{"c", "hpp"}));
     }},
    {"no hints empty the record's", [](Layer_Settings* b) { b->hint_count = 0; },
     [] { EXPECT_EQ(editor_settings.tokenisation_hints.count, 0u); }},
    {"a hint with a null extension list", [](Layer_Settings* b) {
         // One hint, with a null extension list; it must be stored as a hint whose extension list
         // is empty.
         static Layer_Tokenisation_Hint hints[1];
         hints[0] = base_hints[0];
         hints[0].extensions = nullptr;
         b->hints = hints;
         b->hint_count = 1;
     },
     [] {
         ASSERT_EQ(editor_settings.tokenisation_hints.count, 1u);
         EXPECT_EQ(((Tokenisation_Hint*)editor_settings.tokenisation_hints.data)->extensions.count, 0u);
     }},
};

}  // namespace

// Each case starts from a reset layer with the base applied, checked by the two ASSERTs, then
// marks the hint store and applies the base changed by the case.
TEST(Settings_Routines, EachBlockLeavesTheRecordAsItSays) {
    for (const Settings_Case& c : SETTINGS_CASES) {
        SCOPED_TRACE(c.name);
        reset_custom_layer();
        apply(base_settings());
        ASSERT_EQ(tab_text(), "  ");
        ASSERT_EQ(editor_settings.tokenisation_hints.count, 2u);
        editor_settings.hint_text_store.first->used += HINT_STORE_MARK;
        marked_hint_store_used = hint_store_used();

        Layer_Settings settings = base_settings();
        c.change(&settings);
        apply(settings);
        c.check();
    }
    // Ends the same way as every test here: reset layer, tab text of four spaces.
    reset_custom_layer();
    set_tab_text("    ");
}

// get_font_size writes the size as an f32 at offset 0 of its block. set_font_size with 2.0 is
// raised to MIN_FONT_SIZE.
TEST(Settings_Routines, SizeAndSwitchesReadBackAndToggleBack) {
    reset_custom_layer();
    editor_settings.font_size = 21.5f;
    Test_Block block = block_from(Font_Size_Parameters{0});
    call_routine_by_id(ROUTINE_GET_FONT_SIZE, block.bytes);
    EXPECT_EQ(read_at<f32>(block, 0), 21.5f);
    expect_block_tail_untouched(block);

    block = block_from(Font_Size_Parameters{2.0f});
    call_routine_by_id(ROUTINE_SET_FONT_SIZE, block.bytes);
    EXPECT_EQ(editor_settings.font_size, MIN_FONT_SIZE);

    // Starting from DISPLAY_ADOPT_SYNTAX alone shows that the toggle adds a single bit without
    // touching the others. Toggling both switches twice must restore display_flags and
    // global_flags exactly.
    u8 display = editor_settings.display_flags = DISPLAY_ADOPT_SYNTAX;
    u64 flags = global_flags;
    block = empty_block();
    call_routine_by_id(ROUTINE_TOGGLE_LINE_NUMBERS, block.bytes);
    EXPECT_EQ(editor_settings.display_flags, display | DISPLAY_LINE_NUMBERS);
    call_routine_by_id(ROUTINE_TOGGLE_FOCUS_MODE, block.bytes);
    EXPECT_EQ(global_flags, flags ^ FOCUS_MODE);
    call_routine_by_id(ROUTINE_TOGGLE_LINE_NUMBERS, block.bytes);
    call_routine_by_id(ROUTINE_TOGGLE_FOCUS_MODE, block.bytes);
    EXPECT_EQ(editor_settings.display_flags, display);
    EXPECT_EQ(global_flags, flags);
    expect_block_tail_untouched(block);
}

// executable_filepath is pointed at a scratch directory; the log lines show that syntax.8,
// syntax_latest.8, syntax_previous.8 and syntax_adopted.txt are then looked for there. The String
// points into directory_text, which lives until the path is restored at the end.
TEST(Settings_Routines, DisplayBitFourAdoptsTheShippedSyntaxFile) {
    namespace fs = std::filesystem;
    fs::path directory = make_test_directory("routines");
    ASSERT_FALSE(directory.empty());
    auto write = [&](const char* name, const char* text) { std::ofstream(directory / name) << text; };
    auto read = [&](const char* name) {
        std::stringstream out;
        out << std::ifstream(directory / name).rdbuf();
        return out.str();
    };
    String saved = executable_filepath;
    std::string directory_text = directory.string();
    executable_filepath = String{(u8*)directory_text.data(), (s64)directory_text.size()};

    reset_custom_layer();
    Layer_Settings settings = base_settings();
    // Without DISPLAY_ADOPT_SYNTAX, neither call touches syntax.8, and the shipped file stays
    // where it is.
    write(SYNTAX_FILE, "old");
    apply(settings);  // without bit 4 nothing moves
    write(SHIPPED_SYNTAX_FILE, "new");
    apply(settings);
    EXPECT_EQ(read(SYNTAX_FILE), "old");
    EXPECT_TRUE(fs::exists(directory / SHIPPED_SYNTAX_FILE));

    settings.display_flags = DISPLAY_ADOPT_SYNTAX;
    // Gives syntax.8 owner read and write plus group read; the replaced copy must come out with
    // the same permissions.
    fs::permissions(directory / SYNTAX_FILE, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Only log text written after this mark is searched, so earlier messages cannot satisfy the
    // check.
    u64 mark = __global_log.used;
    apply(settings);
    EXPECT_EQ(read(SYNTAX_FILE), "new");
    EXPECT_FALSE(fs::exists(directory / SHIPPED_SYNTAX_FILE));
    EXPECT_EQ(read(PREVIOUS_SYNTAX_FILE), "old") << "the file it replaced is kept";
    EXPECT_EQ(fs::status(directory / PREVIOUS_SYNTAX_FILE).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string d = directory.string();
    EXPECT_NE(std::string((char*)__global_log.memory + mark, __global_log.used - mark)
                  .find("Info: Adopted '" + d + "/syntax_latest.8' as '" + d + "/syntax.8'; the replaced 'syntax.8' is "
                        "kept as '" + d + "/syntax_previous.8'.\n"),
              std::string::npos);
    apply(settings);  // nothing left to adopt
    EXPECT_EQ(read(SYNTAX_FILE), "new");
    EXPECT_EQ(read(PREVIOUS_SYNTAX_FILE), "old");

    // The release laid out again unchanged is not adopted again: it stays, and so does the
    // edit; a newer file replaces the older copy.
    write(SHIPPED_SYNTAX_FILE, "new");
    write(SYNTAX_FILE, "edited");
    mark = __global_log.used;
    apply(settings);
    EXPECT_EQ(read(SHIPPED_SYNTAX_FILE), "new");
    EXPECT_EQ(read(SYNTAX_FILE), "edited");
    EXPECT_EQ(read(PREVIOUS_SYNTAX_FILE), "old");
    EXPECT_EQ(std::string((char*)__global_log.memory + mark, __global_log.used - mark), "") << "nothing to say";
    write(SHIPPED_SYNTAX_FILE, "newer");
    apply(settings);
    EXPECT_EQ(read(SYNTAX_FILE), "newer");
    EXPECT_EQ(read(PREVIOUS_SYNTAX_FILE), "edited");

    // Where no copy of an edit can be made, nothing is adopted.
    fs::remove(directory / PREVIOUS_SYNTAX_FILE);
    fs::create_directory(directory / PREVIOUS_SYNTAX_FILE);
    write(SYNTAX_FILE, "edited again");
    write(SHIPPED_SYNTAX_FILE, "newest");
    mark = __global_log.used;
    apply(settings);
    EXPECT_EQ(read(SYNTAX_FILE), "edited again");
    EXPECT_EQ(read(SHIPPED_SYNTAX_FILE), "newest");
    EXPECT_NE(std::string((char*)__global_log.memory + mark, __global_log.used - mark)
                  .find("ERROR #0x"),
              std::string::npos);
    EXPECT_NE(std::string((char*)__global_log.memory + mark, __global_log.used - mark)
                  .find(": '" + d + "/syntax_latest.8' is not adopted: keeping '" + d + "/syntax.8' as '" + d +
                        "/syntax_previous.8' failed while renaming the copy: Is a directory.\n"),
              std::string::npos);
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(directory)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{SYNTAX_FILE, ADOPTED_SYNTAX_RECORD, SHIPPED_SYNTAX_FILE, PREVIOUS_SYNTAX_FILE}))
        << "no temporary copy is left";
    fs::remove(directory / PREVIOUS_SYNTAX_FILE);

    // Nor where what it adopts cannot be recorded: the next adoption could not tell it from an edit.
    fs::remove(directory / ADOPTED_SYNTAX_RECORD);
    fs::create_directory(directory / ADOPTED_SYNTAX_RECORD);
    mark = __global_log.used;
    apply(settings);
    EXPECT_EQ(read(SYNTAX_FILE), "edited again");
    EXPECT_EQ(read(SHIPPED_SYNTAX_FILE), "newest");
    EXPECT_EQ(read(PREVIOUS_SYNTAX_FILE), "edited again");
    EXPECT_NE(std::string((char*)__global_log.memory + mark, __global_log.used - mark)
                  .find(": '" + d + "/syntax_latest.8' is not adopted: recording it in '" + d +
                        "/syntax_adopted.txt' failed while renaming it: Is a directory.\n"),
              std::string::npos);
    fs::remove(directory / ADOPTED_SYNTAX_RECORD);
    fs::remove(directory / PREVIOUS_SYNTAX_FILE);

    // With no syntax.8 there is nothing to keep, so the shipped file becomes it and no
    // syntax_previous.8 appears.
    fs::remove(directory / SYNTAX_FILE);  // with no syntax.8 yet, the shipped one becomes it
    write(SHIPPED_SYNTAX_FILE, "first");
    apply(settings);
    EXPECT_EQ(read(SYNTAX_FILE), "first");
    EXPECT_FALSE(fs::exists(directory / PREVIOUS_SYNTAX_FILE));

    executable_filepath = saved;
    remove_test_files(directory);
    reset_custom_layer();
    set_tab_text("    ");
}

// However many adoptions follow one another, each edit of the user's stays in a file until a
// later edit of theirs takes its place: what an adoption put in place and nobody changed is
// not kept again, and a release is adopted once, so an edit made after it stays in use
// however often the same release is laid out again. Steps: "edit:X" writes X as syntax.8,
// "ship:X" lays X out as syntax_latest.8 and calls set_settings with bit 4, which adopts it;
// "again:X" does the same with the release last adopted, which changes nothing and stays;
// "delete" removes syntax.8, "lose-record" the record, "mangle-record" writes nonsense over it.
TEST(Settings_Routines, AdoptionsKeepEveryEditOfTheUser) {
    namespace fs = std::filesystem;
    // Each step text is whatever follows ':'. For "delete" find gives npos, npos + 1 wraps to 0,
    // and text is the whole step, which that step does not use.
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::string syntax, previous;  // afterwards; "" for no file
    };
    // Example: "an edit, then two releases". edit:mine writes syntax.8, and ship:one adopts "one"
    // and keeps "mine". ship:two then adopts "two"; "one" was put there by an adoption and nobody
    // changed it, so it is not kept, and syntax_previous.8 still holds "mine".
    const Case cases[] = {
        {"an edit, then two releases", {"edit:mine", "ship:one", "ship:two"}, "two", "mine"},
        {"an edit, then three releases", {"edit:mine", "ship:one", "ship:two", "ship:three"}, "three", "mine"},
        {"an edit, then one release twice", {"edit:mine", "ship:one", "again:one", "ship:two"}, "two", "mine"},
        {"edits of the release, laid out again between them", {"ship:one", "edit:A", "again:one", "edit:B", "again:one"},
         "B", ""},
        {"an edit kept, then edits of the release laid out again",
         {"edit:mine", "ship:one", "edit:A", "again:one", "edit:B", "again:one", "ship:two"}, "two", "B"},
        {"a changed release, then it laid out again", {"ship:one", "edit:A", "ship:two", "edit:B", "again:two"}, "B", "A"},
        {"an earlier release shipped again", {"ship:one", "edit:A", "ship:two", "ship:one"}, "one", "A"},
        {"a removed syntax.8 comes back from the release", {"ship:one", "edit:A", "again:one", "delete", "ship:one"},
         "one", ""},
        {"an edit between two releases", {"edit:mine", "ship:one", "edit:later", "ship:two", "ship:three"}, "three", "later"},
        {"an edit after the first release", {"ship:one", "edit:mine", "ship:two", "ship:three"}, "three", "mine"},
        {"an edit that gives back the release", {"edit:mine", "ship:one", "edit:one", "ship:two"}, "two", "mine"},
        {"the first syntax.8 is the release", {"edit:one", "ship:one", "ship:two"}, "two", ""},
        {"no syntax.8 before the first release", {"ship:one", "ship:two"}, "two", ""},
        // Without a record nothing tells an adopted file from an edit: it is kept.
        {"a lost record", {"edit:mine", "ship:one", "lose-record", "ship:two"}, "two", "one"},
        {"a mangled record", {"edit:mine", "ship:one", "mangle-record", "ship:two"}, "two", "one"},
        {"a lost record, then the release again", {"ship:one", "edit:A", "lose-record", "ship:one"}, "one", "A"},
        {"a mangled record, then the release again", {"ship:one", "edit:A", "mangle-record", "ship:one"}, "one", "A"},
    };
    fs::path directory = make_test_directory("adoptions");
    ASSERT_FALSE(directory.empty());
    String saved = executable_filepath;
    std::string directory_text = directory.string();
    executable_filepath = String{(u8*)directory_text.data(), (s64)directory_text.size()};
    reset_custom_layer();
    Layer_Settings settings = base_settings();
    settings.display_flags = DISPLAY_ADOPT_SYNTAX;
    auto write = [&](const char* name, const std::string& text) { std::ofstream(directory / name) << text; };
    auto read = [&](const char* name) {
        std::stringstream out;
        out << std::ifstream(directory / name).rdbuf();
        return out.str();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes every entry in the directory, so each case begins with no syntax.8, no record
        // and no kept copy.
        for (auto& e : fs::directory_iterator(directory)) fs::remove(e.path());
        for (const std::string& step : c.steps) {
            std::string text = step.substr(step.find(':') + 1);
            if (step.starts_with("edit:")) write(SYNTAX_FILE, text);
            if (step == "delete") fs::remove(directory / SYNTAX_FILE);
            if (step == "lose-record") fs::remove(directory / ADOPTED_SYNTAX_RECORD);
            if (step == "mangle-record") write(ADOPTED_SYNTAX_RECORD, "12 not a hash\n");
            if (!step.starts_with("ship:") && !step.starts_with("again:")) continue;
            // Snapshots taken before the call; a missing file reads as "", so an "again" step also
            // checks that no file appears.
            const std::string syntax = read(SYNTAX_FILE), previous = read(PREVIOUS_SYNTAX_FILE);
            const std::string record = read(ADOPTED_SYNTAX_RECORD);
            write(SHIPPED_SYNTAX_FILE, text);
            apply(settings);
            // A new release must replace syntax.8 and use up the shipped file; a release laid out
            // again must leave all three files and the shipped file as they were.
            if (step.starts_with("ship:")) {
                EXPECT_EQ(read(SYNTAX_FILE), text) << step;
                EXPECT_FALSE(fs::exists(directory / SHIPPED_SYNTAX_FILE)) << step;
            } else {
                EXPECT_EQ(read(SYNTAX_FILE), syntax) << step;
                EXPECT_EQ(read(PREVIOUS_SYNTAX_FILE), previous) << step;
                EXPECT_EQ(read(ADOPTED_SYNTAX_RECORD), record) << step;
                EXPECT_EQ(read(SHIPPED_SYNTAX_FILE), text) << step << " stays for the next build to find";
            }
        }
        EXPECT_EQ(read(SYNTAX_FILE), c.syntax);
        // syntax_previous.8 must exist exactly when the case expects a non-empty kept copy.
        EXPECT_EQ(fs::exists(directory / PREVIOUS_SYNTAX_FILE), !c.previous.empty());
        if (!c.previous.empty()) {
            EXPECT_EQ(read(PREVIOUS_SYNTAX_FILE), c.previous);
        }
    }
    executable_filepath = saved;
    remove_test_files(directory);
    reset_custom_layer();
    set_tab_text("    ");
}

// Search threads copy the lists while set_settings replaces them over and over: every copy
// is one whole list, never a mixture or freed text.
TEST(Settings_Routines_Threads, ListsReadWhileSettingsLoop) {
    // Layer one has a single skipped name, "node_modules" (12 octets), and a limit of 1. Layer two
    // has ".git" and "build" (4 and 5 octets) and a limit of 2. Each copy must match one of them
    // entirely.
    reset_custom_layer();
    Layer_Settings one = base_settings(), two = base_settings();
    one.skipped_names = other_skipped;
    one.skipped_name_count = 1;
    one.search_size_limit = 1;
    two.search_size_limit = 2;
    apply(two);
    std::atomic<bool> stop{false};
    std::atomic<u32> copies{0};
    std::thread reader([&] {
        // The reader claims its own temporary slot before any tmp use, and releases it before the
        // thread ends.
        tmp_claim_slot();
        while (!stop.load()) {
            // Rewinding to the mark after each pass frees the copy, so temporary memory does not
            // grow with the number of loops.
            u64 mark = tmp_get_used();
            Editor_Settings_Lists lists;
            if (editor_settings_copy_lists_tmp(&lists)) {
                u32 n = lists.skipped_name_count;
                EXPECT_TRUE(n == 1 || n == 2) << n;
                for (u32 i = 0; i < n; i++) EXPECT_EQ(lists.skipped_names[i].count, n == 1 ? 12 : (i ? 5 : 4));
                EXPECT_TRUE(lists.search_size_limit == 1 || lists.search_size_limit == 2);
                copies++;
            }
            tmp_set_used(mark);
            // Also reads the lists while they are replaced; its result is ignored, and 16 is the
            // length of the path.
            filepath_is_blacklisted((u8*)"/home/me/src/a.o", 16, true, true);
        }
        tmp_release_slot();
    });
    double end = test_clock_seconds() + TEST_DEADLINE_SECONDS;
    // At least 2000 alternating calls, and more until the reader has made 50 copies or the
    // deadline passes.
    for (int i = 0; i < 2000 || (copies.load() < 50 && test_clock_seconds() < end); i++) apply(i % 2 ? one : two);
    stop = true;
    reader.join();
    reset_custom_layer();
    set_tab_text("    ");
}

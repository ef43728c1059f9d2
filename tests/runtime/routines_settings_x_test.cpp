// The font rows of the settings routines, on an X server whose monitor is 1920 by 1080: the
// size stored, the pixel size the pools get, when the fonts are rescaled (the glyph packer
// starts over) and the file tabs marked, and which fonts the text pools are given.
#include "routine_blocks.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "tests/fifo_reader_watch.h"
#include "tests/scratch.h"
#include "tests/ui/archive_fonts.h"

// Starts the X server that GLFW connects to; the screen string is width, height and depth, so the
// monitor the sizes are clamped to is 1080 pixels tall.
bool start_routines_x_server(const char* screen);
void stop_routines_x_server();

namespace {

// One row of the size table: the stored size before the call, which routine is called, the size it
// is given, and what the record, the three pools, the glyph packer and the file tab show
// afterwards.
struct Font_Size_Case {
    const char* name;
    f32 size_before;  // the record's
    u32 id;           // set_settings or set_font_size
    f32 size;
    f32 size_after;
    u32 pixels_after;  // of all three pools; 0: unchanged
    bool rescaled;     // the packer started over and the file tab was marked
};

// The pixel size is the stored size times 1.08, truncated: 13.5 gives 14.58 and so 14, 30 gives
// 32.4 and so 32, and the 1000 cap gives exactly 1080. Sizes below 13.5 are raised to it. The
// settings routine skips a change of under 0.1 (20 to 20.08 stores 20.08 but leaves the pools at
// 20), while set_font_size rescales even for the same size.
const Font_Size_Case FONT_SIZE_CASES[] = {
    {"settings: 10 is stored as 13.5", 20.0f, ROUTINE_SET_SETTINGS, 10.0f, 13.5f, 14, true},  // 14.58 pixels
    {"settings: 20 gives 21.6 pixels", 13.5f, ROUTINE_SET_SETTINGS, 20.0f, 20.0f, 21, true},
    {"settings: within 0.1 is no change", 20.0f, ROUTINE_SET_SETTINGS, 20.08f, 20.08f, 0, false},
    {"settings: the first size applies", 0.0f, ROUTINE_SET_SETTINGS, 30.0f, 30.0f, 32, true},  // 32.4 pixels
    {"font size: the same size rescales", 20.0f, ROUTINE_SET_FONT_SIZE, 20.0f, 20.0f, 21, true},
    {"font size: 10 is stored as 13.5", 20.0f, ROUTINE_SET_FONT_SIZE, 10.0f, 13.5f, 14, true},
    {"font size: huge fills the monitor", 20.0f, ROUTINE_SET_FONT_SIZE, 1e30f, 1000.0f, 1080, true},
};

// The server, GLFW and the archive fonts live for the whole suite. The server comes first because
// glfwInit opens the display, and GLFW is terminated before the server stops.
struct Settings_X : ::testing::Test {
    static void SetUpTestSuite() {
        ASSERT_TRUE(start_routines_x_server("1920x1080x24"));
        ASSERT_TRUE(glfwInit());
        ASSERT_TRUE(set_up_archive_fonts(20));
    }
    static void TearDownTestSuite() {
        glfwTerminate();
        stop_routines_x_server();
    }
    void TearDown() override {
        // The size test adds a file tab to the global list; freeing it and starting the list again
        // leaves the next test with no tabs.
        dynamic_array_free(&tabs);
        init_tabs();
    }
};

// Only the size differs from a zeroed record with the default themes. The font names stay empty,
// which the font test shows leaves the pools' fonts alone.
Layer_Settings settings_with_size(f32 size) {
    Layer_Settings s = {};
    s.ui_theme = default_ui_theme;
    s.text_theme = default_text_theme;
    s.font_size = size;
    return s;
}

void call_with_size(u32 id, f32 size) {
    // Every id other than set_settings gets the one-field font size block.
    Test_Block block = id == ROUTINE_SET_SETTINGS ? block_from(settings_with_size(size)) : block_from(Font_Size_Parameters{size});
    call_routine_by_id(id, block.bytes);
    // Fails if the routine wrote past its parameters into the rest of the block.
    expect_block_tail_untouched(block);
}

// True only when the pool holds exactly the text ranges, each with the table's first and last code
// point, and every range's font shares the given font's data pointer. Comparing that pointer
// identifies the loaded font even though each range keeps its own copy of the Font.
b8 pool_uses(Font_Pool* pool, Font* font) {
    if (pool->range_count != TEXT_FONT_RANGE_COUNT) return false;
    for (u32 i = 0; i < TEXT_FONT_RANGE_COUNT; i++) {
        Font_Range* range = &pool->ranges[i];
        if (range->first != TEXT_FONT_RANGES[i][0] || range->last != TEXT_FONT_RANGES[i][1]) return false;
        if (range->font.info.data != font->info.data) return false;
    }
    return true;
}

}  // namespace

TEST_F(Settings_X, FontSizesAreStoredAppliedAndMarked) {
    // The 1.08 factor every pixel value in the size table is worked out from.
    EXPECT_NEAR(get_layer_font_pixel_size(20.0f), 21.6f, 1e-4f);
    Test_File file("ab");
    // A file tab gives the routine a file whose centre-cursor flag it can set. The new slot is not
    // zeroed, so the memset comes first.
    Tab* tab = (Tab*)dynamic_array_add_fast(&tabs);
    memset(tab, 0, sizeof(*tab));
    tab->kind = TAB_FILE;
    tab->file = file;

    for (const Font_Size_Case& c : FONT_SIZE_CASES) {
        SCOPED_TRACE(c.name);
        // Each row starts from pools at 20 pixels, which is why a row with pixels_after 0 expects
        // 20.
        ui_init_font_pools(20);
        editor_settings.font_size = c.size_before;
        // Clearing the flag first means a set flag afterwards was set by this row's call.
        atomic_and_u16(&file->flags, (u16)~FILE_CENTRE_CURSOR);
        // The generation changes when the packer starts over, so comparing it after the call shows
        // whether the fonts were rescaled.
        u32 generation = glyph_packer.generation;

        call_with_size(c.id, c.size);
        EXPECT_EQ(editor_settings.font_size, c.size_after);
        u32 pixels = c.pixels_after ? c.pixels_after : 20;
        EXPECT_EQ(code_font_pool.pixel_size, pixels);
        EXPECT_EQ(ui_font_pool.pixel_size, pixels);
        EXPECT_EQ(icons_font_pool.pixel_size, pixels);
        EXPECT_EQ(glyph_packer.generation != generation, c.rescaled);
        EXPECT_EQ((file->flags & FILE_CENTRE_CURSOR) != 0, c.rescaled);
    }
}

// A font named in the settings that is a FIFO is refused, never waited on: the editor
// would wait in open() for a writer that never comes.
TEST_F(Settings_X, TextPoolsTakeTheNamedFontsAndKeepThemOnFailure) {
    const std::string directory = make_test_directory("settings-fonts");
    ASSERT_FALSE(directory.empty());
    const std::string fifo = directory + "/font.ttf", folder = directory + "/folder.ttf";
    // The folder has a font's extension, so only the kind of file can refuse it.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    struct Font_Case {
        const char* name;
        const char* ui_font;
        const char* code_font;
        Font* ui_after;
        Font* code_after;
        bool glyphs_kept;       // the pools were not set up again
        const char* refused;    // the reason logged for the interface font, or null
    };
    // "$ui_default" and "$code_default" name the built-in fonts. Putting the interface in the code
    // font sets the pools up again. Empty names and files that cannot be read leave both pools as
    // they were. The FIFO and the folder are refused with the logged reason "not a regular file".
    const Font_Case cases[] = {
        {"the built-in fonts as they are", "$ui_default", "$code_default", &ui_latin_font, &code_latin_font, true, nullptr},
        {"the interface in the code font", "$code_default", "$code_default", &code_latin_font, &code_latin_font, false,
         nullptr},
        {"no names keep the pools", "", "", &ui_latin_font, &code_latin_font, true, nullptr},
        {"a font that cannot be read", "no_such_font.ttf", "/no/such/font.ttf", &ui_latin_font, &code_latin_font, true,
         nullptr},
        {"a FIFO named as the interface font", fifo.c_str(), "$code_default", &ui_latin_font, &code_latin_font, true,
         "not a regular file"},
        {"a folder named as the interface font", folder.c_str(), "$code_default", &ui_latin_font, &code_latin_font, true,
         "not a regular file"},
    };
    for (const Font_Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui_init_font_pools(20);
        editor_settings.font_size = 20.0f;  // no rescale: only the fonts change
        Font_Range* range;
        // One glyph in the interface pool: if the first range still counts exactly one afterwards,
        // the pools were not set up again.
        ASSERT_NE(get_or_add_glyph(&ui_font_pool, 'a', nullptr, &range), nullptr);
        Fifo_Reader_Watch watch;
        // The FIFO row is found by pointer, since the table stores fifo.c_str() itself. Only that
        // row starts a watch; a watch that was never started has to report false on stop.
        if (c.ui_font == fifo.c_str()) {
            ASSERT_TRUE(watch.start(fifo));
        }

        Layer_Settings s = settings_with_size(20.0f);
        // The length comes from strlen and no terminator is counted, so an empty name has a length
        // of 0.
        s.ui_font = String{(u8*)c.ui_font, (s64)strlen(c.ui_font)};
        s.code_font = String{(u8*)c.code_font, (s64)strlen(c.code_font)};
        Test_Block block = block_from(s);
        // Only log text written after this mark, that is by this call, is searched below.
        u64 mark = __global_log.used;
        call_routine_by_id(ROUTINE_SET_SETTINGS, block.bytes);
        EXPECT_FALSE(watch.stop()) << "waited for a writer";

        EXPECT_TRUE(pool_uses(&ui_font_pool, c.ui_after));
        EXPECT_TRUE(pool_uses(&code_font_pool, c.code_after));
        EXPECT_EQ(ui_font_pool.ranges[0].glyphs.count == 1, c.glyphs_kept);
        if (c.refused) {
            std::string log((char*)__global_log.memory + mark, __global_log.used - mark);
            // The expected line is "Failed to load '<name>': <reason>.\n".
            EXPECT_NE(log.find("Failed to load '" + std::string(c.ui_font) + "': " + c.refused + ".\n"), std::string::npos)
                << log;
        }
    }
    // Removes the FIFO, the folder and the directory created for this test.
    remove_test_files(directory);
}

// Fonts and the glyph cache without a window: the font map is not there, so nothing is
// uploaded, but every glyph is still rasterised, measured and placed.
#include <gtest/gtest.h>

#include "ui_test_support.h"
#include "foundation/os_files.h"
#include "tests/scratch.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

namespace {

// A glyph's rectangle in the font map in texels: x and y are its top-left corner as pack_glyph
// writes them, and width and height are its extent.
struct Placed {
    u32 x, y, width, height;
};

// The ranges are half-open, so two rectangles that only share an edge do not overlap: a glyph
// ending at x 100 and one starting at x 100 pass. Packed neighbours can therefore sit as close as
// the packer allows without failing the check.
bool overlap(const Placed& a, const Placed& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Passes a local as the range out-parameter when the caller wants none, so get_or_add_glyph is
// never handed a null range pointer from here.
Glyph* glyph_of(Font_Pool* pool, u32 code_point, Font_Range** range = nullptr) {
    Font_Range* ignored;
    return get_or_add_glyph(pool, code_point, nullptr, range ? range : &ignored);
}

}  // namespace

// Each case names the code point asked for, the glyph expected back and the index of the range it
// must come from. The glyph is named by its own code_point, which differs from the one asked for
// where a fallback is given, as for 7 and 0, which both give '?'. Run on the UI pool of
// set_up_test_fonts(20).
TEST(GlyphCache, RangesControlCharactersAndUncoveredCodePoints) {
    set_up_test_fonts(20);
    struct Case {
        const char* name;
        u32 code_point;
        s32 expected_code_point;  // -1: no glyph
        u32 expected_range;
    };
    static const Case cases[] = {
        {"letter", 'A', 'A', 0},
        {"bell is drawn as ?", 7, '?', 0},
        {"code point 0 is the fallback ?", 0, '?', 0},
        {"tab stays a tab", '\t', '\t', 0},
        {"last of the first range the font has", 0x525, 0x525, 0},
        {"one the font lacks: none, the text draws ?", 0x52F, -1, 0},
        {"replacement character from its own range", 0xFFFD, 0xFFFD, 1},
        {"just past the first range", 0x530, -1, 0},
        {"the hyphen manual pages break lines with", 0x2010, 0x2010, 2},
        {"curly quotes", 0x2018, 0x2018, 2},
        {"right single quote", 0x2019, 0x2019, 2},
        {"left double quote", 0x201C, 0x201C, 2},
        {"right double quote", 0x201D, 0x201D, 2},
        {"box drawing", 0x2502, 0x2502, 2},
        {"outside every range", 0x1F600, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Font_Range* range = nullptr;
        Glyph* glyph = glyph_of(&ui_font_pool, c.code_point, &range);
        // A negative expectation means no glyph at all; the range written back is not checked
        // then.
        if (c.expected_code_point < 0) {
            EXPECT_EQ(glyph, nullptr);
            continue;
        }
        ASSERT_NE(glyph, nullptr);
        EXPECT_EQ(glyph->code_point, (u32)c.expected_code_point);
        // Compared by address: the range handed back must be the pool's own entry, not a copy of
        // it.
        EXPECT_EQ(range, &ui_font_pool.ranges[c.expected_range]);
    }
}

// A dash, hyphen or curly quote the font of its range lacks is drawn in its ASCII form, as
// any font a layer names may lack them; a character without one gets no glyph (the text
// draws '?').
TEST(GlyphCache, AFontWithoutCurlyQuotesDrawsTheirAsciiForms) {
    // A private pool with only ASCII and an icon font over the punctuation block, so every case
    // here must find its glyph elsewhere or get none.
    set_up_test_fonts(20);
    Font_Pool pool;
    init_font_pool(&pool, 20);
    add_range_to_pool(&pool, &code_latin_font, 0, 0x7F);
    add_range_to_pool(&pool, &icons_font, 0x2000, 0x206F);  // the icons have no punctuation
    struct Case {
        u32 code_point;
        u32 drawn_as;  // 0: no glyph
    };
    static const Case cases[] = {
        {0x2010, '-'}, {0x2011, '-'}, {0x2013, '-'}, {0x2014, '-'}, {0x2018, '\''}, {0x2019, '\''},
        {0x201C, '"'}, {0x201D, '"'},  {0x2026, 0},   {0x2212, '-'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code_point);
        Glyph* glyph = glyph_of(&pool, c.code_point);
        if (!c.drawn_as) {
            EXPECT_EQ(glyph, nullptr);
            continue;
        }
        ASSERT_NE(glyph, nullptr);
        // Pointer equality: the punctuation gets the very record cached for its ASCII form, not a
        // second rasterised copy.
        EXPECT_EQ(glyph, glyph_of(&pool, c.drawn_as));
    }
    // The pool is local to this test and not one of the pools the setup manages, so each of its
    // ranges' glyph lists is emptied here before it leaves scope.
    for (u32 i = 0; i < pool.range_count; i++) bucket_array_reset(&pool.ranges[i].glyphs);
}

TEST(GlyphCache, AGlyphIsRasterisedOnceAndMeasuredFromTheFont) {
    set_up_test_fonts(20);
    Font_Range* range = &code_font_pool.ranges[0];
    Glyph* h = glyph_of(&code_font_pool, 'H');
    // The number of glyphs cached in the first range once 'H' is in. A second lookup must return
    // the same record and leave this count unchanged, so 'H' was rasterised only once.
    u32 cached = range->glyphs.count;
    EXPECT_EQ(glyph_of(&code_font_pool, 'H'), h);
    EXPECT_EQ(range->glyphs.count, cached);

    // DejaVu Sans Mono: advance 1233 and H from 137 to 1096 and up to 1493 units, of 2384
    // units from ascent to descent.
    f32 scale = 20.0f / 2384.0f;
    EXPECT_NEAR(h->advance, 1233 * scale, 1e-3);
    EXPECT_NEAR(h->left_bearing, 137 * scale, 1e-3);
    // The top of H lies above the baseline and is rounded down to whole pixels. The scale is 20 /
    // 2384, about 0.00839, so -1493 × scale is about -12.53, which gives -13. The height is
    // ceil(0) minus -13, which is 13.
    EXPECT_EQ(h->y_offset, floorf(-1493 * scale));
    EXPECT_EQ(h->height, ceilf(0 * scale) - floorf(-1493 * scale));
    // Ascent 1901 and descent 483 add to 2384 units, so at this scale they give about 15.95 + 4.05
    // = 20 pixels, the whole line height.
    EXPECT_NEAR(code_font_pool.ascent, 1901 * scale, 1e-3);
    EXPECT_NEAR(code_font_pool.descent, 483 * scale, 1e-3);
    EXPECT_NEAR(code_font_pool.line_height, 20.0f, 1e-3);

    // A blank draws nothing, so its rectangle is 0 by 0, yet it still moves the pen by its
    // advance.
    Glyph* space = glyph_of(&code_font_pool, ' ');
    EXPECT_EQ(space->width, 0);
    EXPECT_EQ(space->height, 0);
    EXPECT_GT(space->advance, 10);
}

TEST(GlyphCache, PackerRowsAndGaps) {
    struct Case {
        const char* name;
        u32 x;
        u32 width;
        u32 expected_x;
        u32 expected_next_x;
        bool new_row;
    };
    // The packer starts with the row's top at 40 and a row height of 30. Each glyph is followed by
    // a gap of one texel, and the far edge of the map keeps one texel free. From x 8090, a glyph
    // 100 wide plus its gap ends at 8191 and fits. From 8091 it would reach 8192, so it goes to a
    // new row at x 1.
    static const Case cases[] = {
        {"101 texels left for 100 starts a new row", 8091, 100, 1, 102, true},
        {"102 texels left for 100 fits", 8090, 100, 8090, 8191, false},
        {"a blank takes only its gap", 500, 0, 500, 501, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        glyph_packer = Glyph_Packer{c.x, 40, 30, 0, FONT_MAP_MAX_SIDE};
        u32 x = 0, y = 0;
        ASSERT_TRUE(pack_glyph(c.width, 20, nullptr, &x, &y));
        EXPECT_EQ(x, c.expected_x);
        // A new row starts below the old row's height plus a one-texel gap: 40 + 30 + 1 = 71.
        EXPECT_EQ(y, c.new_row ? 40u + 30 + 1 : 40u);
        EXPECT_EQ(glyph_packer.x, c.expected_next_x);
    }
}

// Glyphs 2000 wide, so that only a few fit on a row, are packed three times over with heights
// mixed around the starting row height of 10. The row after the 64-high glyph must not start
// inside it.
TEST(GlyphCache, TallGlyphsNeverOverlapTheNextRow) {
    glyph_packer = Glyph_Packer{1, 1, 10, 0, FONT_MAP_MAX_SIDE};
    const u32 heights[] = {5, 10, 64, 8, 3};
    std::vector<Placed> placed;
    for (u32 row = 0; row < 3; row++) {
        for (u32 h : heights) {
            Placed p = {0, 0, 2000, h};
            ASSERT_TRUE(pack_glyph(p.width, p.height, nullptr, &p.x, &p.y));
            placed.push_back(p);
        }
    }
    // Every pair is checked once. The overlap test is strict, so glyphs that only touch each other
    // pass.
    for (u32 i = 0; i < placed.size(); i++) {
        for (u32 j = i + 1; j < placed.size(); j++) {
            EXPECT_FALSE(overlap(placed[i], placed[j])) << i << " and " << j;
        }
    }
}

TEST(GlyphCache, AFullFontMapIsFlushedAndPackingStartsAgain) {
    set_up_test_fonts(30);
    Glyph* a = glyph_of(&ui_font_pool, 'a');
    glyph_of(&code_font_pool, 'b');
    ASSERT_NE(a, nullptr);
    // generation counts flushes of the map; the test expects exactly one more.
    u32 generation = glyph_packer.generation;

    // Put the packer on the last row of the largest map that still has room for a short
    // glyph. Without a window there is no texture to keep, so the side is set directly.
    glyph_packer.side = FONT_MAP_MAX_SIDE;
    // Only 5 texels are left on the row, too few for 'W'. A new row would start 25 texels from the
    // bottom of a map that is already at its largest side, so the packer can only flush.
    glyph_packer.x = FONT_MAP_MAX_SIDE - 5;
    glyph_packer.row_y = FONT_MAP_MAX_SIDE - 25;
    // Cleared so that the UI_KEEP_RUNNING seen below can only come from the flush itself.
    ui_flags = 0;
    Glyph* w = glyph_of(&ui_font_pool, 'W');
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(glyph_packer.generation, generation + 1);
    // What the frame drew before the flush is stale: another frame must follow at once.
    EXPECT_TRUE(ui_flags & UI_KEEP_RUNNING);
    // After a flush, packing restarts inside the one-texel border, so the first new glyph sits at
    // 1,1.
    EXPECT_EQ(w->x, 1u);
    EXPECT_EQ(w->y, 1u);
    EXPECT_LE(w->texture_coords.w, 1.0f);
    // Every list was emptied: only the new glyph is cached, the others come back anew.
    EXPECT_EQ(ui_font_pool.ranges[0].glyphs.count, 1u);
    EXPECT_EQ(code_font_pool.ranges[0].glyphs.count, 0u);
    // Asked for again, 'b' is rasterised anew and packed on the same first row, to the right of
    // 'W'.
    Glyph* b = glyph_of(&code_font_pool, 'b');
    EXPECT_EQ(b->y, 1u);
    EXPECT_GT(b->x, w->x);
}

TEST(GlyphCache, EveryGlyphStaysInsideTheMapAtAHugeSize) {
    set_up_test_fonts(2500);
    // The generation before the loop. At 2500 px the glyphs cannot all be held at once, so at
    // least one flush must happen during it.
    u32 flushes = glyph_packer.generation;
    for (const char* c = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"; *c; c++) {
        SCOPED_TRACE(*c);
        Glyph* g = glyph_of(&ui_font_pool, (u8)*c);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->code_point, (u32)(u8)*c);
        // The bound side - 1 keeps the one-texel border at the far edge. Texture coordinates of at
        // most 1 mean that the glyph lies within the map.
        EXPECT_LE(g->y + (u32)g->height, glyph_packer.side - 1);
        EXPECT_LE(g->x + (u32)g->width, glyph_packer.side - 1);
        EXPECT_LE(g->texture_coords.z, 1.0f);
        EXPECT_LE(g->texture_coords.w, 1.0f);
    }
    EXPECT_GT(glyph_packer.generation, flushes);  // 36 glyphs of about 1000 by 1500 texels do not fit at once
    EXPECT_EQ(glyph_packer.side, (u32)FONT_MAP_MAX_SIDE) << "the map grew to its largest before it was flushed";
}

TEST(GlyphCache, AFullMapGrowsAndItsGlyphsKeepTheirPlaces) {
    set_up_test_fonts(30);
    glyph_packer.side = FONT_MAP_FIRST_SIDE;  // no texture without a window: the side is the packer's
    Glyph* a = glyph_of(&ui_font_pool, 'a');
    Glyph* b = glyph_of(&code_font_pool, 'b');
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // These are copies of the records, because the test expects the pointers to stay the same
    // while the contents change.
    Glyph before_a = *a, before_b = *b;
    u32 generation = glyph_packer.generation;

    // The same nearly full position as in the flush test, but on the smallest map, so the packer
    // can grow the map instead of flushing it.
    glyph_packer.x = FONT_MAP_FIRST_SIDE - 5;
    glyph_packer.row_y = FONT_MAP_FIRST_SIDE - 25;
    // A quad laid out before the growth in the same frame follows it.
    renderer_quad_instances.count = 0;
    renderer_scissors.count = 0;
    // One quad with a's texture coordinates is appended before the map grows. Afterwards the quad
    // in the instance buffer must hold a's new coordinates, so draws already queued in the frame
    // follow the growth.
    draw_glyph_scissored(a, v2{0, 0}, Rgba{1, 1, 1, 1}, v2{0, 0}, v2{100, 100});
    Glyph* w = glyph_of(&ui_font_pool, 'W');
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(glyph_packer.side, 2u * FONT_MAP_FIRST_SIDE);
    EXPECT_EQ(glyph_packer.generation, generation) << "nothing was flushed";
    Quad_Instance* quad = (Quad_Instance*)renderer_quad_instances.data;
    EXPECT_EQ(memcmp(&quad->texture_coords, &a->texture_coords, sizeof(v4)), 0);
    // 'W' lands below the old last row, in space that only the doubled map has.
    EXPECT_GT(w->y, FONT_MAP_FIRST_SIDE - 25u);
    EXPECT_LE(w->y + (u32)w->height, glyph_packer.side - 1);
    // The glyphs cached before are the same records at the same texels, with coordinates of
    // the larger map.
    EXPECT_EQ(glyph_of(&ui_font_pool, 'a'), a);
    for (auto [now, was] : {std::pair{a, before_a}, std::pair{b, before_b}}) {
        EXPECT_EQ(now->x, was.x);
        EXPECT_EQ(now->y, was.y);
        // The texel positions stay put, while the normalised coordinates halve because the side
        // doubled: for example, 0.5 becomes 0.25.
        EXPECT_FLOAT_EQ(now->texture_coords.x, was.texture_coords.x / 2);
        EXPECT_FLOAT_EQ(now->texture_coords.y, was.texture_coords.y / 2);
        EXPECT_FLOAT_EQ(now->texture_coords.z, was.texture_coords.z / 2);
        EXPECT_FLOAT_EQ(now->texture_coords.w, was.texture_coords.w / 2);
    }
}

TEST(GlyphCache, ResizeRasterisesEveryGlyphAgain) {
    set_up_test_fonts(20);
    f32 small_width = glyph_of(&code_font_pool, 'M')->width;
    u32 generation = glyph_packer.generation;
    // Here every pool is set to 40 px.
    resize_fonts(40, 40, 40);
    EXPECT_EQ(code_font_pool.pixel_size, 40u);
    EXPECT_EQ(code_font_pool.ranges[0].glyphs.count, 0u);
    // Resizing flushes the map once. Packing restarts at x 1, with a row height equal to the
    // taller of the code and UI line heights, rounded up.
    EXPECT_EQ(glyph_packer.generation, generation + 1);
    EXPECT_EQ(glyph_packer.x, 1u);
    EXPECT_EQ(glyph_packer.row_height, (u32)ceilf(code_font_pool.line_height > ui_font_pool.line_height
                                                      ? code_font_pool.line_height
                                                      : ui_font_pool.line_height));
    // Doubling the pixel size roughly doubles the glyph width; the 2 px tolerance allows for
    // rounding.
    EXPECT_NEAR(glyph_of(&code_font_pool, 'M')->width, 2 * small_width, 2);
}

TEST(Fonts, ScreenResolutionChangeScalesWithTheMonitorHeight) {
    struct Case {
        const char* name;
        f32 font_size;
        s32 height;
        f32 clamped;
        u32 pixel_size;
    };
    // The pixel size is the clamped font size times the monitor height in thousandths, rounded
    // down. 20 × 1080 / 1000 = 21.6 gives 21, and 20 × 2160 / 1000 = 43.2 gives 43. A height of 0
    // gives 0, which is raised to 1. All three pools get the same size.
    static const Case cases[] = {
        {"thousandths of the height", 20.0f, 1080, 20.0f, 21},
        {"small sizes clamp to the minimum", 5.0f, 1000, MIN_FONT_SIZE, 13},
        {"taller monitor, larger text", 20.0f, 2160, 20.0f, 43},
        {"no video mode gives the smallest pool", 20.0f, 0, 20.0f, 1},
    };
    set_up_test_fonts(20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(handle_screen_resolution_change(c.font_size, c.height), c.clamped);
        EXPECT_EQ(ui_font_pool.pixel_size, c.pixel_size);
        EXPECT_EQ(code_font_pool.pixel_size, c.pixel_size);
        EXPECT_EQ(icons_font_pool.pixel_size, c.pixel_size);
    }
}

TEST(Fonts, BuiltInFontsComeFromTheArchive) {
    struct Case {
        const char* name;
        bool expected;
    };
    static const Case cases[] = {
        {"UI_FONT", true}, {"CODE_FONT", true}, {"ICONS", true},
        {"UI", false},  // a prefix of an entry's name is not the entry
        {"LOGO", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Font font;
        EXPECT_EQ(init_font_from_executable(&font, (u8*)c.name, strlen(c.name)), c.expected);
        // A built-in font found by its exact name carries that name. Its metrics come from the
        // font itself, with the ascent above the baseline positive and the descent below it
        // negative.
        if (c.expected) {
            EXPECT_STREQ(font.name, c.name);
            EXPECT_GT(font.ascent, 0);
            EXPECT_LT(font.descent, 0);
        }
    }
}

TEST(Fonts, DamagedFontFilesAreTurnedAway) {
    const std::vector<u8>& good = read_test_file(DEJAVU_SANS_MONO_PATH);
    struct Case {
        const char* name;
        u64 size;             // of the good file's octets kept
        u32 patch_offset;     // 0: no patch
        std::vector<u8> patch;
        bool expected;
    };
    const Case cases[] = {
        {"whole file", good.size(), 0, {}, true},
        {"empty", 0, 0, {}, false},
        {"only the header", 12, 0, {}, false},
        {"cut inside the table data", good.size() / 2, 0, {}, false},
        {"table directory longer than the file", good.size(), 4, {0xFF, 0xFF}, false},
        {"a collection, not one font", good.size(), 0, {'t', 't', 'c', 'f'}, false},
        {"a collection's header and nothing after it", 12, 0, {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1}, false},
        {"not a font at all", good.size(), 0, {'%', 'P', 'D', 'F'}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> bytes(good.begin(), good.begin() + c.size);
        // The patches overwrite octets in place after the copy is cut to size. The 12-octet
        // collection case therefore keeps only the header and replaces all of it.
        for (u32 i = 0; i < c.patch.size(); i++) bytes[c.patch_offset + i] = c.patch[i];
        Font font;
        EXPECT_EQ(init_font(&font, bytes.data(), bytes.size(), (u8*)"test", 4), c.expected);
        // The given name is copied into the font even when the data is refused, so a refused font
        // still reports it.
        EXPECT_STREQ(font.name, "test");
    }
}

TEST(Fonts, FileFontsAreSharedAndFreedSafely) {
    set_up_test_fonts(20);
    s64 mono = get_or_add_file_font((u8*)DEJAVU_SANS_MONO_PATH, strlen(DEJAVU_SANS_MONO_PATH));
    ASSERT_GE(mono, 0);
    // Asking again for the same path returns the same index instead of loading a second copy. A
    // path that does not exist and a file that is no font both give -1.
    EXPECT_EQ(get_or_add_file_font((u8*)DEJAVU_SANS_MONO_PATH, strlen(DEJAVU_SANS_MONO_PATH)), mono);
    EXPECT_EQ(get_or_add_file_font((u8*)"/nonexistent/font.ttf", 21), -1);
    EXPECT_EQ(get_or_add_file_font((u8*)"/etc/hostname", 13), -1);
    // file_fonts is a plain array of records, indexed by the value get_or_add_file_font returns.
    File_Font* file_font = &((File_Font*)file_fonts.data)[mono];
    EXPECT_EQ(std::string((char*)file_font->path.data, file_font->path.count), DEJAVU_SANS_MONO_PATH);

    // There are three kinds of request. ASCII comes from a path relative to executable_filepath.
    // The next block comes from the built-in UI font named by $ui_default. The replacement
    // character comes from an absolute path.
    Font_Range_Request requests[] = {
        {0, 0x7F, STR("dejavu/DejaVuSansMono.ttf")},  // beside the "executable"
        {0x80, 0x52F, STR("$ui_default")},
        {0xFFFD, 0xFFFD, STR("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")},
    };
    // executable_filepath is swapped so that the relative request resolves under the system font
    // folder; it is put back further down.
    String kept_directory = executable_filepath;
    executable_filepath = STR("/usr/share/fonts/truetype");
    ASSERT_TRUE(maybe_set_new_font_pool(&code_font_pool, requests, 3));
    ASSERT_EQ(code_font_pool.range_count, 3);
    // The $ui_default range uses the same font data as the built-in UI font, compared here by
    // pointer.
    EXPECT_EQ(code_font_pool.ranges[1].font.info.data, ui_latin_font.info.data);
    EXPECT_NE(code_font_pool.ranges[2].font.info.data, ui_latin_font.info.data);  // a file of its own
    glyph_of(&code_font_pool, 'x');
    EXPECT_EQ(code_font_pool.ranges[0].glyphs.count, 1u);

    // Asking again for the same ranges keeps the glyphs.
    ASSERT_TRUE(maybe_set_new_font_pool(&code_font_pool, requests, 3));
    EXPECT_EQ(code_font_pool.ranges[0].glyphs.count, 1u);

    // A request that cannot be met changes nothing.
    Font_Range_Request broken[] = {{0, 0x7F, STR("$code_default")}, {0x80, 0xFF, STR("missing.ttf")}};
    // The pool is refused as a whole. The first request could be met, but the missing file in the
    // second leaves the pool with its three earlier ranges.
    EXPECT_FALSE(maybe_set_new_font_pool(&code_font_pool, broken, 2));
    EXPECT_EQ(code_font_pool.range_count, 3);
    executable_filepath = kept_directory;

    // Freeing the file font takes its ranges out first: nothing points into freed octets.
    s64 relative = get_or_add_file_font((u8*)"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", strlen(DEJAVU_SANS_MONO_PATH));
    ASSERT_EQ(relative, mono);
    const void* freed = code_font_pool.ranges[0].font.info.data;
    // Freeing the file takes out the only range that used it. The pool goes from three ranges to
    // two, and the former second range, which starts at 0x80, moves to the front. 'x' then has no
    // glyph, while 0x416, from the UI font, still has one.
    free_file_font(&((File_Font*)file_fonts.data)[mono]);
    ASSERT_EQ(code_font_pool.range_count, 2);
    for (u32 i = 0; i < code_font_pool.range_count; i++) EXPECT_NE(code_font_pool.ranges[i].font.info.data, freed);
    EXPECT_EQ(code_font_pool.ranges[0].first, 0x80u);
    EXPECT_NE(glyph_of(&code_font_pool, 0x416), nullptr);
    EXPECT_EQ(glyph_of(&code_font_pool, 'x'), nullptr);
    EXPECT_FALSE(((File_Font*)file_fonts.data)[mono].in_use);
}

namespace {

// Octets this thread has taken in through read calls so far.
u64 octets_read_by_this_thread() {
    // The rchar line of /proc/thread-self/io counts the octets this thread took in through
    // read-like calls. The function returns 0 when the file cannot be read or has no such line.
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    u64 value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

}  // namespace

// A font the settings name is refused unread when it is larger than FONT_FILE_MAX_SIZE: a
// sparse file of 6 GiB was read whole (58 s, 6.4 GB). The files are sparse, so they take
// no room on disk.
TEST(Fonts, AFontFileOverTheBoundIsRefusedUnread) {
    const std::string folder = make_test_directory("fonts");
    ASSERT_FALSE(folder.empty());
    struct Case {
        const char* name;
        u64 size;
    };
    // FONT_FILE_MAX_SIZE + 1 is the smallest size that is refused. 6ull << 30 octets is 6 GiB.
    const Case cases[] = {{"one octet over it", FONT_FILE_MAX_SIZE + 1}, {"6 GiB", 6ull << 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/huge.ttf";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate extends the empty file to the given size without writing any data, which is
        // what makes it sparse.
        ASSERT_EQ(ftruncate(fd, (off_t)c.size), 0);
        close(fd);
        u64 before = octets_read_by_this_thread();
        testing::internal::CaptureStderr();
        s64 index = get_or_add_file_font((u8*)path.data(), path.size());
        std::string logged = testing::internal::GetCapturedStderr();
        // The growth of rchar across the call is what the loader read. Under 1 MiB shows that the
        // size was checked before reading.
        u64 read = octets_read_by_this_thread() - before;
        EXPECT_EQ(index, -1);
        EXPECT_NE(logged.find("Failed to load '" + path + "': larger than 256 MiB, more than any font."), std::string::npos)
            << logged;
        EXPECT_LT(read, 1u << 20) << "octets read";
    }
    // Named by the settings, it changes no font.
    set_up_test_fonts(20);
    u32 ranges = code_font_pool.range_count;
    const void* first = code_font_pool.ranges[0].font.info.data;
    std::string path = folder + "/huge.ttf";
    // A request naming the oversized file by its absolute path. The String points into the
    // std::string, so path must outlive the call.
    Font_Range_Request requests[] = {{0, 0x7F, String{(u8*)path.data(), (s64)path.size()}}};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(maybe_set_new_font_pool(&code_font_pool, requests, 1));
    // Captured only to keep the refusal's log out of the test output.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(code_font_pool.range_count, ranges);
    EXPECT_EQ(code_font_pool.ranges[0].font.info.data, first);
}

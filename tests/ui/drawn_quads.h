// For tests that run views without a window: a frame started with the mouse where wanted
// and only the given button events queued, and the quads it appended read back in window
// pixels with y downwards, as the views place them.
#pragma once

#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "ui/ui.h"

struct Drawn_Quad {
    f32 left, top, width, height;
    Rgba colour;
    bool glyph;
    f32 clip_left;  // the scissor rectangle's left edge
    v4 texture_coords;  // a glyph's place in the font map
    f32 centre_y() const { return top + height / 2; }
};

inline bool same_colour(Rgba a, Rgba b) {
    return fabsf(a.r - b.r) < 1e-4f && fabsf(a.g - b.g) < 1e-4f && fabsf(a.b - b.b) < 1e-4f && fabsf(a.a - b.a) < 1e-4f;
}

inline void begin_window_less_frame(v2 mouse, const std::vector<u32>& buttons) {
    window.event_count = 0;
    for (u32 b : buttons) window_push_input_event(&window, WINDOW_EVENT_MOUSE_BUTTON, b, 0);
    renderer_quad_instances.count = 0;
    renderer_scissors.count = 0;
    ui_begin_frame_with_mouse(mouse);
}

inline std::vector<Drawn_Quad> read_drawn_quads() {
    std::vector<Drawn_Quad> quads;
    Quad_Instance* q = (Quad_Instance*)renderer_quad_instances.data;
    for (u32 i = 0; i < renderer_quad_instances.count; i++) {
        Drawn_Quad d;
        d.left = q[i].position.x - q[i].scale.x;
        d.top = (f32)renderer_info.height - (q[i].position.y + q[i].scale.y);
        d.width = 2 * q[i].scale.x;
        d.height = 2 * q[i].scale.y;
        d.colour = q[i].colour;
        d.glyph = q[i].flags & QUAD_INSTANCE_GLYPH;
        d.clip_left = q[i].scissors.x;
        d.texture_coords = q[i].texture_coords;
        quads.push_back(d);
    }
    return quads;
}

// What the glyphs drawn so far in the frame spell, in the order drawn, for those whose
// centre lies between top and bottom: printable ASCII of the fonts given, each found by its
// glyph's place in the font map, '?' for a glyph of none of them. Blanks draw nothing.
inline std::string read_drawn_text(const std::vector<Font_Pool*>& fonts, f32 top, f32 bottom) {
    // Every candidate first: making a glyph may grow the map, which moves the drawn places.
    for (Font_Pool* font : fonts) {
        for (u32 c = 33; c < 127; c++) get_or_add_glyph(font, c, nullptr, nullptr);
    }
    std::string text;
    for (const Drawn_Quad& q : read_drawn_quads()) {
        if (!q.glyph || q.centre_y() < top || q.centre_y() >= bottom) continue;
        char found = '?';
        for (Font_Pool* font : fonts) {
            for (u32 c = 33; c < 127 && found == '?'; c++) {
                Glyph* g = get_or_add_glyph(font, c, nullptr, nullptr);
                v4 t = g ? g->texture_coords : v4{};
                if (g && t.x == q.texture_coords.x && t.y == q.texture_coords.y && t.z == q.texture_coords.z &&
                    t.w == q.texture_coords.w) {
                    found = (char)c;
                }
            }
        }
        text.push_back(found);
    }
    return text;
}

// Characters a text once showed as "?" (curly quotes, a hyphen `man` breaks lines with), as
// one view drew them: each glyph drawn is the code font's own for its character, not '?'.
const u32 PUNCTUATION_SHOWN[] = {0x2018, 'q', 0x2019, 'a', 0x2010, 'b', 0x201C, 'z', 0x201D};
const char PUNCTUATION_TEXT[] = "\xe2\x80\x98q\xe2\x80\x99 a\xe2\x80\x90" "b \xe2\x80\x9cz\xe2\x80\x9d";

inline void make_punctuation_glyphs() {
    for (u32 c : PUNCTUATION_SHOWN) get_or_add_glyph(&code_font_pool, c, nullptr, nullptr);
}

inline void expect_punctuation_drawn_with_the_fonts_glyphs(const std::vector<const Drawn_Quad*>& glyphs) {
    Glyph* question = get_or_add_glyph(&code_font_pool, '?', nullptr, nullptr);
    ASSERT_EQ(glyphs.size(), sizeof(PUNCTUATION_SHOWN) / sizeof(PUNCTUATION_SHOWN[0]));
    for (size_t i = 0; i < glyphs.size(); i++) {
        SCOPED_TRACE(PUNCTUATION_SHOWN[i]);
        Glyph* glyph = get_or_add_glyph(&code_font_pool, PUNCTUATION_SHOWN[i], nullptr, nullptr);
        ASSERT_NE(glyph, nullptr);
        EXPECT_NE(glyph, question);
        EXPECT_EQ(glyphs[i]->texture_coords.x, glyph->texture_coords.x);
        EXPECT_EQ(glyphs[i]->texture_coords.y, glyph->texture_coords.y);
    }
}

// The history of a terminal tab: every block's command under a green or red header, its
// output coloured and wrapped at the view's width, a copy icon, selection with the mouse
// and the scroll bar. A block's output is measured when it changed (from the line where the
// change begins) and its height kept, so a frame costs what changed and what it shows, not
// the history behind it. Main thread only.

#include "terminal/terminal.h"
#include "editor/clipboard.h"
#include "editor/editor_settings.h"
#include "ui/ui.h"

#include <math.h>
#include <string.h>

static const Rgba HEADER_GREEN = {0.2f, 1.0f, 0.3f, 1.0f};
static const Rgba HEADER_RED = {1.0f, 0.1f, 0.1f, 1.0f};
static const Rgba HEADER_TEXT = {0, 0, 0, 1};

b8 try_to_lock_terminal_result(Terminal_Result* block) {
    u64 started = 0;
    for (;;) {
        u8 expected = 0;
        if (__atomic_compare_exchange_n(&block->lock, &expected, (u8)1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
            return true;
        }
        u64 now = os_get_monotonic_microseconds();
        if (!started) started = now;
        if (now - started > TERMINAL_RESULT_LOCK_WAIT_MICROSECONDS) return false;
        __builtin_ia32_pause();
    }
}

//~ One frame's layout

struct Terminal_View {
    Terminal* terminal;
    v2 top_left;
    v2 bottom_right;
    f32 text_right;  // where output wraps: the view's right edge less the scroll bar
    f32 line_height;
    f32 box_height;
    f32 padding;
    s32 tab_width;    // of the header's command line; output has tab stops
    f32 tab_stop;     // TERMINAL_TAB_STOP_COLUMNS code-font spaces
    Font_Pool* font;
    Text_Iterator it;
    v2 mouse;
    b8 mouse_inside;
    b8 press_queued;  // a left press waits in the queue for whoever lies under it
    b8 button_held;
    Rgba text_colour;
    Rgba selection_colour;
    f32 x;
    f32 y;
    f32 ascii_advances[128];  // this frame's, so that lines outside the view are measured fast
};

static b8 line_is_visible(Terminal_View* v, f32 y) {
    return y + v->line_height > v->top_left.y && y < v->bottom_right.y;
}

static b8 below_the_view(Terminal_View* v, f32 y) { return y >= v->bottom_right.y; }

static b8 mouse_on_line(Terminal_View* v, f32 y) {
    return v->mouse_inside && v->mouse.y >= y && v->mouse.y < y + v->line_height;
}

static b8 left_press_is_queued() {
    if (!ui_window || ui_current_layer != ui_layer_in_focus) return false;
    for (u32 i = 0; i < ui_window->event_count; i++) {
        Window_Event* e = &ui_window->events[i];
        if (e->kind == WINDOW_EVENT_MOUSE_BUTTON && (e->buttons & MOUSE_LEFT_PRESS)) return true;
    }
    return false;
}

// The glyph the iterator stands on, with its top-left at the pen (x at the line's top y).
static void draw_current_glyph(Terminal_View* v, f32 x, f32 y, Rgba colour) {
    Glyph* glyph = v->it.current_glyph;
    if (!glyph || glyph->width <= 0) return;
    f32 baseline = floorf(y) + floorf(v->font->ascent);
    f32 left = floorf(floorf(x) + v->it.kerning + glyph->left_bearing);
    f32 top = floorf(baseline + glyph->y_offset);
    draw_glyph_scissored(glyph, v2{left, top}, colour, v->top_left, v->bottom_right);
}

// A character that would pass the wrap edge goes to the next line, unless it is the first
// of its line (a view narrower than one character still advances).
static b8 wraps(Terminal_View* v, f32 x, f32 advance) {
    return x + advance > v->text_right && x > v->top_left.x;
}

// A tab at x goes on to the next tab stop of its line. One that would pass the wrap edge
// ends there, as a terminal's stops at the last column; what follows it wraps.
static f32 tab_advance(Terminal_View* v, f32 x) {
    if (v->tab_stop <= 0) return 0;
    f32 from_left = x - v->top_left.x;
    // The stop x stands on counts as passed: sums of advances land a hair short of it.
    f32 next = (floorf(from_left / v->tab_stop + 0.001f) + 1) * v->tab_stop;
    f32 advance = next - from_left;
    f32 room = v->text_right - x;
    if (advance > room) advance = room > 0 ? room : 0;
    return advance;
}

// The advance of the output character the iterator stands on, at x.
static f32 output_advance(Terminal_View* v, Text_Iterator* it, f32 x) {
    return *it->start == '\t' ? tab_advance(v, x) : it->advance;
}

// The width of the part of a run that fits on the line from x on.
static f32 measure_line_part(Terminal_View* v, u8* text, u64 count, f32 x) {
    Text_Iterator it;
    init_text_iterator(&it, text, count, v->font, v->tab_width);
    f32 start = x;
    while (text_iterator_get_next(&it)) {
        f32 advance = output_advance(v, &it, x);
        if (wraps(v, x, advance)) break;
        x += advance;
    }
    return x - start;
}

//~ Selection

static b8 selection_end_before(Terminal_Selection_End a, Terminal_Selection_End b) {
    return a.token < b.token || (a.token == b.token && a.offset < b.offset);
}

// Ends left behind by text that went (a cleared block, a reset at 1 MiB) point at nothing.
static Terminal_Selection_End clamp_selection_end(Terminal_Result* block, Terminal_Selection_End at) {
    u32 count = block->tokens.count;
    if (count == 0) return Terminal_Selection_End{};
    Terminal_Token* tokens = (Terminal_Token*)block->tokens.data;
    if (at.token >= count) return Terminal_Selection_End{count - 1, tokens[count - 1].length};
    if (at.offset > tokens[at.token].length) at.offset = tokens[at.token].length;
    return at;
}

struct Block_Selection {
    Terminal_Selection_End anchor;  // where the press was; stays while the mouse drags
    Terminal_Selection_End moving;
    Terminal_Selection_End low;     // the two in order, for drawing
    Terminal_Selection_End high;
    b8 shown;
};

// The mouse over a place of the block's output: a press there starts a selection, a drag
// in the selected block moves its end there.
// The selection is drawn as the walk found it, before the mouse moved its end: a frame
// follows at once to show the end where it now is, or it would wait for the next event.
static void mouse_at(Terminal_View* v, Terminal_Result* block, Block_Selection* s, Terminal_Selection_End at) {
    if (v->press_queued && ui_consume_left_click()) {
        v->press_queued = false;
        s->anchor = s->moving = at;
        v->terminal->selected_result = block;
    } else if (v->button_held && v->terminal->selected_result == block) {
        // The selection is drawn from the ends the frame began with: a moved end shows in the
        // next frame, which must come though no input may follow.
        if (s->moving.token != at.token || s->moving.offset != at.offset) ui_do_not_stop_after_current_frame();
        s->moving = at;
    }
}

static b8 inside_selection(Block_Selection* s, u32 token, u32 offset) {
    Terminal_Selection_End at = {token, offset};
    return s->shown && !selection_end_before(at, s->low) && selection_end_before(at, s->high);
}

//~ Output

// The advance of the character at text, placed at x, without drawing it: from the frame's
// table for ASCII, else from the iterator, which knows what every other sequence reads as.
static f32 measure_character(Terminal_View* v, u8* text, u8* end, f32 x, u32* size) {
    if (*text < 0x80) {
        *size = 1;
        return *text == '\t' ? tab_advance(v, x) : v->ascii_advances[*text];
    }
    *size = get_utf8_char_size_in(text, end);
    Text_Iterator it;
    init_text_iterator(&it, text, *size, v->font, v->tab_width);
    text_iterator_get_next(&it);
    return it.advance;
}

// Draws the run from the octet given, which starts a line; false once the lines it reaches
// lie below the view, where nothing more is drawn.
static b8 draw_text_run(Terminal_View* v, Terminal_Result* block, Block_Selection* s, u32 index, u32 from) {
    Terminal_Token* token = (Terminal_Token*)block->tokens.data + index;
    u8* text = terminal_token_text(block, token);
    u8* end = text + token->length;
    Rgba colour = token->default_colour ? v->text_colour : token->foreground;
    Rgba b = token->background;
    b8 has_background = !(b.r == 0 && b.g == 0 && b.b == 0 && b.a == 1);
    b8 new_line_part = true;  // the background box is drawn at the start of every line the run reaches
    f32 previous_half = 0;

    u8* at = text + from;
    while (at < end) {
        if (below_the_view(v, v->y)) return false;
        // A line above the view is only measured: nothing there is drawn or under the mouse.
        if (!line_is_visible(v, v->y)) {
            u32 size;
            f32 advance = measure_character(v, at, end, v->x, &size);
            if (wraps(v, v->x, advance)) {
                v->y += v->line_height;
                v->x = v->top_left.x;
                new_line_part = true;
                previous_half = 0;
                continue;  // the line it goes to may be in view
            }
            v->x += advance;
            at += size;
            continue;
        }

        text_iterator_update_text(&v->it, at, (u64)(end - at));
        for (; text_iterator_get_next(&v->it); at = v->it.next) {
            f32 advance = output_advance(v, &v->it, v->x);
            if (wraps(v, v->x, advance)) {
                v->y += v->line_height;
                v->x = v->top_left.x;
                new_line_part = true;
                previous_half = 0;
                if (!line_is_visible(v, v->y)) break;
                advance = output_advance(v, &v->it, v->x);
            }
            if (new_line_part && has_background) {
                f32 width = measure_line_part(v, at, (u64)(end - at), v->x);
                draw_quad_scissored(v2{v->x, v->y}, v2{width, v->box_height}, b, v->top_left, v->bottom_right);
            }
            new_line_part = false;

            u32 offset = (u32)(at - text);
            if (mouse_on_line(v, v->y) && (v->press_queued || v->button_held)) {
                b8 line_start = v->x == v->top_left.x;
                if ((line_start || v->mouse.x >= v->x - previous_half) && v->mouse.x < v->x + advance * 0.5f) {
                    mouse_at(v, block, s, Terminal_Selection_End{index, offset});
                }
            }
            if (inside_selection(s, index, offset)) {
                draw_quad_scissored(v2{v->x, v->y}, v2{advance, v->box_height}, v->selection_colour, v->top_left,
                                    v->bottom_right);
            }
            draw_current_glyph(v, v->x, v->y, colour);
            v->x += advance;
            previous_half = advance * 0.5f;
        }
    }
    return true;
}

// Draws the output of a block whose lock the caller holds and whose layout is measured,
// from the kept line start at or above the view's top to the view's bottom.
static void draw_output(Terminal_View* v, Terminal_Result* block, f32 output_top) {
    Block_Selection s = {};
    s.anchor = clamp_selection_end(block, block->selection_start);
    s.moving = clamp_selection_end(block, block->selection_end);
    b8 anchor_first = !selection_end_before(s.moving, s.anchor);
    s.low = anchor_first ? s.anchor : s.moving;
    s.high = anchor_first ? s.moving : s.anchor;
    s.shown = v->terminal->selected_result == block;

    Terminal_Block_Layout* layout = &block->layout;
    u32 first_line = 0;
    if (output_top < v->top_left.y) first_line = (u32)((v->top_left.y - output_top) / v->line_height);
    u32 mark = first_line / TERMINAL_LINES_PER_MARK;
    if (mark >= layout->line_starts.count) mark = layout->line_starts.count - 1;
    Terminal_Output_Place start = ((Terminal_Output_Place*)layout->line_starts.data)[mark];

    u32 count = block->tokens.count;
    Terminal_Token* tokens = (Terminal_Token*)block->tokens.data;
    v->x = v->top_left.x;
    v->y = output_top + (f32)(mark * TERMINAL_LINES_PER_MARK) * v->line_height;
    b8 reached_the_end = true;
    for (u32 i = start.token; i < count && reached_the_end; i++) {
        if (tokens[i].kind == TERMINAL_TOKEN_NEW_LINE) {
            if (mouse_on_line(v, v->y) && v->mouse.x >= v->x) mouse_at(v, block, &s, Terminal_Selection_End{i, 0});
            v->y += v->line_height;
            v->x = v->top_left.x;
            reached_the_end = !below_the_view(v, v->y);
        } else {
            reached_the_end = draw_text_run(v, block, &s, i, i == start.token ? start.offset : 0);
        }
    }
    if (reached_the_end && count && mouse_on_line(v, v->y) && v->mouse.x >= v->x) {
        mouse_at(v, block, &s, Terminal_Selection_End{count - 1, tokens[count - 1].length});
    }
    // Kept as anchor and moving end, so that a drag back past the anchor still selects.
    // This frame drew the ends the last one left: ends that moved show in the next frame,
    // which comes at once.
    b8 moved = block->selection_start.token != s.anchor.token || block->selection_start.offset != s.anchor.offset ||
               block->selection_end.token != s.moving.token || block->selection_end.offset != s.moving.offset;
    if (moved) ui_do_not_stop_after_current_frame();
    block->selection_start = s.anchor;
    block->selection_end = s.moving;
}

//~ Measuring

static f32 wrap_width(Terminal_View* v) { return v->text_right - v->top_left.x; }

static b8 layout_is_current(Terminal_View* v, Terminal_Block_Layout* layout) {
    return layout->measured && layout->width == wrap_width(v) && layout->tab_stop == v->tab_stop &&
           layout->font_version == font_metrics_version;
}

static b8 at_or_before(Terminal_Output_Place a, Terminal_Output_Place b) {
    return a.token < b.token || (a.token == b.token && a.offset <= b.offset);
}

static void keep_line_start(Terminal_Block_Layout* layout, u32 token, u32 offset) {
    Terminal_Output_Place* mark = (Terminal_Output_Place*)dynamic_array_add_fast(&layout->line_starts);
    if (mark) *mark = Terminal_Output_Place{token, offset};
}

// Measures the block's output again from the kept line start at or before what changed
// since the last measuring, wrapping as drawing does. The caller holds the block's lock.
static void measure_output(Terminal_View* v, Terminal_Result* block) {
    Terminal_Block_Layout* layout = &block->layout;
    Terminal_Output_Place changed = block->changed_from;
    u32 mark = 0;
    if (layout_is_current(v, layout)) {
        if (changed.token == UINT32_MAX) return;
        Terminal_Output_Place* marks = (Terminal_Output_Place*)layout->line_starts.data;
        mark = layout->line_starts.count;
        while (mark > 1 && !at_or_before(marks[mark - 1], changed)) mark--;
        mark = mark ? mark - 1 : 0;
    }
    Terminal_Output_Place start = {0, 0};
    if (mark < layout->line_starts.count) start = ((Terminal_Output_Place*)layout->line_starts.data)[mark];
    else mark = 0;
    layout->line_starts.count = mark;
    keep_line_start(layout, start.token, start.offset);

    u32 line = mark * TERMINAL_LINES_PER_MARK;
    f32 x = v->top_left.x;
    u32 count = block->tokens.count;
    Terminal_Token* tokens = (Terminal_Token*)block->tokens.data;
    for (u32 i = start.token; i < count; i++) {
        Terminal_Token* t = &tokens[i];
        if (t->kind == TERMINAL_TOKEN_NEW_LINE) {
            x = v->top_left.x;
            if (++line % TERMINAL_LINES_PER_MARK == 0) keep_line_start(layout, i + 1, 0);
            continue;
        }
        u8* text = terminal_token_text(block, t);
        u32 at = i == start.token ? start.offset : 0;
        while (at < t->length) {
            u32 size;
            f32 advance = measure_character(v, text + at, text + t->length, x, &size);
            if (wraps(v, x, advance)) {
                x = v->top_left.x;
                if (++line % TERMINAL_LINES_PER_MARK == 0) keep_line_start(layout, i, at);
                continue;  // measured again at the line's start, where a tab is wider
            }
            x += advance;
            at += size;
        }
    }
    layout->lines = count ? line + 1 : 0;
    layout->dropped_octets = block->dropped_octets;
    layout->output_dropped = (atomic_load_u8(&block->flags) & TERMINAL_RESULT_OUTPUT_DROPPED) != 0;
    layout->width = wrap_width(v);
    layout->tab_stop = v->tab_stop;
    layout->font_version = font_metrics_version;
    layout->measured = true;
    block->changed_from = Terminal_Output_Place{UINT32_MAX, 0};
}

// A line before a block's output says where output went: all of it, to keep the terminal's
// memory bounded, or the part before what shows, which a full block let go. As measured
// last: the worker changes the block's own count under its lock.
static b8 has_drop_notice(Terminal_Result* block) {
    return block->layout.dropped_octets || block->layout.output_dropped;
}

// Header, drop notice, output, icon and the gap after it.
static u32 count_block_lines(Terminal_Result* block) {
    return 3 + (has_drop_notice(block) ? 1 : 0) + block->layout.lines;
}

static void draw_drop_notice(Terminal_View* v, Terminal_Result* block, Rgba contrast) {
    if (!line_is_visible(v, v->y)) return;
    String text;
    if (block->layout.output_dropped) {
        text = tstring("[Output dropped: a terminal keeps %llu MB of its commands' output, the oldest goes first.]",
                       (unsigned long long)(TERMINAL_KEPT_OUTPUT_MEMORY / 1048576));
    } else {
        text = tstring("[%.1f MB of earlier output dropped: a command keeps only its latest output, up to %u MB.]",
                       (f64)block->layout.dropped_octets / 1048576.0, MAX_TERMINAL_BUFFER_SIZE / 1048576);
    }
    if (!text.data) return;
    draw_text_scissored(text.data, (u64)text.count, v->font, 0, v->top_left.x, v->y, contrast, v->top_left,
                        v->bottom_right);
}

//~ Header and copy icon

static void draw_header(Terminal_View* v, Terminal_Result* block) {
    u8* text = block->command.data;
    u64 count = (u64)block->command.count;
    if (line_is_visible(v, v->y)) {
        f32 width = get_text_advance(text, count, v->font, (u8)v->tab_width) + 2 * v->padding;
        Rgba colour = (atomic_load_u8(&block->flags) & TERMINAL_RESULT_FAILED) ? HEADER_RED : HEADER_GREEN;
        draw_quad_scissored(v2{v->top_left.x, v->y}, v2{width, v->box_height}, colour, v->top_left, v->bottom_right);
        text_iterator_update_text(&v->it, text, count);
        f32 x = v->top_left.x + v->padding;
        while (text_iterator_get_next(&v->it)) {
            draw_current_glyph(v, x, v->y, HEADER_TEXT);
            x += v->it.advance;
        }
    }
    if (mouse_on_line(v, v->y)) ui_set_cursor(UI_CURSOR_ARROW, false);
    v->y += v->line_height;
}

static void append_octets(Dynamic_Array* out, u8* data, u64 count) {
    if (count == 0) return;
    u8* at = (u8*)dynamic_array_add_fast_multiple(out, (u32)count);
    if (at) memcpy(at, data, count);
}

// The command, then its output with every line break as one line feed: the editor's copy
// without padding, and the clipboard, as any copy of the editor.
static void copy_block(Terminal_Result* block) {
    Dynamic_Array* text = &text_copied_as_if_there_was_no_padding;
    text->count = 0;
    append_octets(text, block->command.data, (u64)block->command.count);
    u32 count = block->tokens.count;
    if (count) append_octets(text, (u8*)"\n\n", 2);
    Terminal_Token* tokens = (Terminal_Token*)block->tokens.data;
    for (u32 i = 0; i < count; i++) {
        if (tokens[i].kind == TERMINAL_TOKEN_NEW_LINE) append_octets(text, (u8*)"\n", 1);
        else append_octets(text, terminal_token_text(block, &tokens[i]), tokens[i].length);
    }
    editor_set_clipboard_text(text->data, text->count);
    block->copy_time = os_get_monotonic_microseconds();
}

static void draw_copy_icon(Terminal_View* v, Terminal_Result* block, Rgba contrast, b8 locked) {
    f32 x = v->top_left.x + v->padding;
    f32 size = (f32)icons_font_pool.pixel_size;
    v2 m = v->mouse;
    b8 hovered = v->mouse_inside && m.x >= x && m.x < x + size && m.y >= v->y && m.y < v->y + size;
    if (hovered) {
        ui_set_cursor(UI_CURSOR_ARROW, false);
        if (locked && ui_consume_left_click()) copy_block(block);
    }
    if (!line_is_visible(v, v->y)) return;
    draw_text_scissored((u8*)(hovered ? "T" : "t"), 1, &icons_font_pool, 0, x, v->y, contrast, v->top_left,
                        v->bottom_right);
    u64 now = os_get_monotonic_microseconds();
    if (block->copy_time && now - block->copy_time < TERMINAL_COPIED_NOTICE_MICROSECONDS) {
        draw_text_scissored((u8*)"Copied.", 7, &ui_font_pool, 0, x + size + v->padding, v->y, contrast, v->top_left,
                            v->bottom_right);
        ui_do_not_stop_after_current_frame();  // the notice goes away without input
    }
}

//~ The view

struct Layout_Totals {
    u32 lines;                 // of the whole history
    u32 target_line;           // the line below the icon of the block with new output
    Terminal_Result* following;  // that block; null when no block has new output
};

// Every block's height in lines, measuring the blocks whose output changed. A block with new
// output gives up its flag and becomes the one the view follows; one whose lock a worker
// keeps keeps its flag and its last measure for the next frame.
static Layout_Totals lay_out_blocks(Terminal_View* v, Terminal_Result* following) {
    Layout_Totals totals = {};
    totals.following = following;
    for (Terminal_Result* block = (Terminal_Result*)v->terminal->results.first_element; block; block = block->next) {
        if (try_to_lock_terminal_result(block)) {
            measure_output(v, block);
            u8 flags = atomic_and_u8(&block->flags, (u8)~TERMINAL_RESULT_UPDATED);
            spin_unlock(&block->lock);
            if (flags & TERMINAL_RESULT_UPDATED) totals.following = block;
        }
        u32 lines = count_block_lines(block);
        if (block == totals.following) totals.target_line = totals.lines + lines - 1;
        totals.lines += lines;
    }
    return totals;
}

static b8 has_new_output(Terminal* terminal) {
    for (Terminal_Result* block = (Terminal_Result*)terminal->results.first_element; block; block = block->next) {
        if (atomic_load_u8(&block->flags) & TERMINAL_RESULT_UPDATED) return true;
    }
    return false;
}

// The scroll that brings the line below target to the view's bottom, or target to its top
// when it lies above.
static f32 scroll_to(Terminal_View* v, f32 scroll, f32 target) {
    if (target >= v->top_left.y) return scroll + target + v->line_height - v->bottom_right.y;
    return scroll - (v->top_left.y - target);
}

// Draws a block that reaches into the view, from its top; returns its lines, measured again
// when its output changed since the frame's layout.
static u32 draw_block(Terminal_View* v, Terminal_Result* block, f32 top, Rgba contrast) {
    v->y = top;
    draw_header(v, block);
    b8 locked = try_to_lock_terminal_result(block);
    if (locked) measure_output(v, block);
    if (has_drop_notice(block)) {
        draw_drop_notice(v, block, contrast);
        v->y += v->line_height;
    }
    f32 output_top = v->y;
    if (locked && block->layout.lines) draw_output(v, block, output_top);
    v->y = output_top + (f32)block->layout.lines * v->line_height;
    draw_copy_icon(v, block, contrast, locked);
    if (locked) spin_unlock(&block->lock);
    return count_block_lines(block);
}

// The address's eight octets are the key: no text key of another view holds the zero
// octets at the top of an address, so no other element can share it.
static Ui_Element_Id get_scroll_bar_id(Terminal** terminal) {
    return make_ui_element_id(0, (const char*)terminal, sizeof(*terminal));
}

void draw_and_update_terminal_history(Terminal* terminal, v2 top_left, v2 bottom_right) {
    Rgba background = editor_settings.text_theme.colours[0];
    Rgba contrast = rgba_brightness(background) > 0.5f ? Rgba{0, 0, 0, 1} : Rgba{1, 1, 1, 1};
    f32 view_height = bottom_right.y - top_left.y;
    if (top_left.y < (f32)renderer_info.height && bottom_right.y > 0 && view_height > 0) {
        draw_quad(top_left, v2{bottom_right.x - top_left.x, view_height}, background);
    }

    Ui_Element_Id id = get_scroll_bar_id(&terminal);
    Ui_Element* bar = get_or_add_ui_element(id, UI_ELEMENT_SCROLL_BAR);

    Terminal_View v = {};
    v.terminal = terminal;
    v.top_left = top_left;
    v.bottom_right = bottom_right;
    v.text_right = bottom_right.x - bar->shown_width;
    v.font = &code_font_pool;
    v.line_height = code_font_pool.line_height;
    v.box_height = (f32)code_font_pool.pixel_size;
    v.padding = 0.2f * (f32)code_font_pool.pixel_size;
    v.tab_width = editor_settings.tab_width;
    v.text_colour = editor_settings.text_theme.colours[1];
    v.selection_colour = editor_settings.text_theme.colours[2];
    init_text_iterator(&v.it, nullptr, 0, v.font, v.tab_width);
    for (u32 c = 0; c < 128; c++) {
        u8 character = (u8)c;
        Text_Iterator it;
        init_text_iterator(&it, &character, 1, v.font, v.tab_width);
        text_iterator_get_next(&it);
        v.ascii_advances[c] = it.advance;
    }
    v.tab_stop = TERMINAL_TAB_STOP_COLUMNS * v.ascii_advances[(u8)' '];

    // New output is laid out before anything is drawn, so the frame that shows it shows the
    // view at its end: at the width the scroll bar leaves, and within the content as the bar
    // keeps the scroll.
    f32 bar_width = ui_screen_resolution.x * editor_settings.ui_theme.scroll_bar_size;
    b8 follows_output = view_height >= v.line_height && has_new_output(terminal);
    Layout_Totals totals = lay_out_blocks(&v, nullptr);
    b8 bar_shown = v.text_right < bottom_right.x;
    if (follows_output && ((f32)totals.lines * v.line_height > view_height) != bar_shown) {
        v.text_right = bar_shown ? bottom_right.x : bottom_right.x - bar_width;
        totals = lay_out_blocks(&v, totals.following);
    }
    if (totals.following && view_height >= v.line_height) {
        f32 content_height = (f32)totals.lines * v.line_height;
        f32 target = top_left.y - terminal->scroll + (f32)totals.target_line * v.line_height;
        f32 scroll = scroll_to(&v, terminal->scroll, target);
        if (!(content_height > view_height) || !(scroll >= 0)) scroll = 0;
        else if (scroll > content_height - view_height) scroll = content_height - view_height;
        terminal->scroll = scroll;
    }
    bar->scroll = terminal->scroll;  // the terminal's offset wins over an element a former user left
    f32 drawn_scroll = terminal->scroll;
    f32 drawn_wrap = v.text_right;

    v.mouse = ui_mouse_position;
    v.mouse_inside = v.mouse.x >= top_left.x && v.mouse.x <= v.text_right && v.mouse.y >= top_left.y &&
                     v.mouse.y <= bottom_right.y;
    v.press_queued = v.mouse_inside && left_press_is_queued();
    v.button_held = ui_flags & UI_LEFT_BUTTON_HELD;

    // Blocks outside the view count by their kept heights; only those reaching into it are
    // drawn.
    f32 content_top = top_left.y - terminal->scroll;
    u32 line = 0;
    for (Terminal_Result* block = (Terminal_Result*)terminal->results.first_element; block; block = block->next) {
        f32 top = content_top + (f32)line * v.line_height;
        u32 lines = count_block_lines(block);
        if (top < bottom_right.y && top + (f32)lines * v.line_height > top_left.y) lines = draw_block(&v, block, top, contrast);
        line += lines;
    }
    if (v.mouse_inside) ui_set_cursor(UI_CURSOR_IBEAM, false);

    f32* scroll = ui_scroll_bar(id, true, top_left, bottom_right, (f32)line * v.line_height, bar_width, contrast);
    terminal->scroll = scroll[0];
    // The view was drawn at another scroll, or wraps at another width now that the bar came
    // or went: the next frame shows it as it is, at once, and keeps following new output.
    // (Sums of line heights from another top differ in their last bits: no frame for that.)
    b8 wrap_changed = bottom_right.x - bar->shown_width != drawn_wrap;
    if (fabsf(terminal->scroll - drawn_scroll) > 0.01f || wrap_changed) ui_do_not_stop_after_current_frame();
    if (wrap_changed && totals.following) atomic_or_u8(&totals.following->flags, TERMINAL_RESULT_UPDATED);
}

//~ Copying the selection

// The octets of one token from one offset to another, both cut to the token and the text.
static void append_token_part(Dynamic_Array* out, Terminal_Result* result, Terminal_Token* token, u64 from, u64 to) {
    if (token->kind == TERMINAL_TOKEN_NEW_LINE && token->length == 0) {
        append_octets(out, (u8*)"\n", 1);
        return;
    }
    if (to > token->length) to = token->length;
    if (from < to) append_octets(out, terminal_token_text(result, token) + from, to - from);
}

// Gathers the selection of a block whose lock the caller holds; false when it is empty.
static b8 copy_result_selection(Terminal_Result* result) {
    Terminal_Selection_End first = result->selection_start, last = result->selection_end;
    if (selection_end_before(last, first)) {
        Terminal_Selection_End swap = first;
        first = last;
        last = swap;
    }
    text_copied_as_if_there_was_no_padding.count = 0;
    if (first.token == last.token && first.offset == last.offset) return false;
    Terminal_Token* tokens = (Terminal_Token*)result->tokens.data;
    u32 count = result->tokens.count;
    if (first.token >= count) return false;
    if (last.token >= count) last = Terminal_Selection_End{count - 1, tokens[count - 1].length};

    // The gathered text may be as big as the block: general-purpose memory, not temporary.
    Dynamic_Array gathered;
    init_dynamic_array(&gathered, 1);
    if (first.token == last.token) {
        append_token_part(&gathered, result, &tokens[first.token], first.offset, last.offset);
    } else {
        append_token_part(&gathered, result, &tokens[first.token], first.offset, UINT32_MAX);
        for (u32 i = first.token + 1; i < last.token; i++) append_token_part(&gathered, result, &tokens[i], 0, UINT32_MAX);
        append_token_part(&gathered, result, &tokens[last.token], 0, last.offset);
    }
    editor_set_clipboard_text(gathered.data, gathered.count);
    dynamic_array_free(&gathered);
    return true;
}

b8 copy_terminal_selection_to_clipboard(Terminal* terminal) {
    if (!terminal || !terminal->selected_result || terminal->results.count == 0) return false;
    // Only a block of this terminal's list is read.
    Terminal_Result* result = (Terminal_Result*)terminal->results.first_element;
    for (u32 i = 0; i < terminal->results.count && result; i++, result = result->next) {
        if (result != terminal->selected_result) continue;
        if (!try_to_lock_terminal_result(result)) return false;
        b8 copied = copy_result_selection(result);
        if (copied) terminal->selected_result = nullptr;
        spin_unlock(&result->lock);
        return copied;
    }
    return false;
}

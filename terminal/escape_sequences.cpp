// A block's output cut into coloured text runs and line breaks, the few escape sequences
// that colour it or move to a new row, and backspaces, which write over the line.
// Everything is bounded: output is whatever a program writes, so no sequence may cost more
// memory or time than its own bytes. A sequence cut by the end of a read waits for the
// rest, so the tokens never depend on where the reads happened to end.

#include "terminal/terminal.h"

#include <math.h>
#include <string.h>

static const Rgba WHITE = {1, 1, 1, 1};
static const Rgba BLACK = {0, 0, 0, 1};
static const u8 ESC = 0x1B;
static const u8 BACKSPACE = 0x08;

const Rgba terminal_small_colour_table[16] = {
    {0, 0, 0, 1},       {0.5f, 0, 0, 1},    {0, 0.5f, 0, 1},    {0.5f, 0.5f, 0, 1},
    {0, 0, 0.5f, 1},    {0.5f, 0, 0.5f, 1}, {0, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1},
    {0.3f, 0.3f, 0.3f, 1}, {1, 0, 0, 1},    {0, 1, 0, 1},       {1, 1, 0, 1},
    {0, 0, 1, 1},       {1, 0, 1, 1},       {0, 1, 1, 1},       {1, 1, 1, 1},
};

Rgba terminal_big_colour_table[256];

// A part of a colour a program gives by value: sRGB, as every terminal draws it. The
// renderer takes linear colours and writes sRGB, so the pixels come out as the value.
static f32 srgb_part_to_linear(u32 value) {
    f32 s = (f32)(value > 255 ? 255 : value) / 255.0f;
    return s <= 0.04045f ? s / 12.92f : powf((s + 0.055f) / 1.055f, 2.4f);
}

static Rgba srgb_colour(u32 r, u32 g, u32 b) {
    return Rgba{srgb_part_to_linear(r), srgb_part_to_linear(g), srgb_part_to_linear(b), 1};
}

void fill_terminal_big_colour_table() {
    for (u32 i = 0; i < 16; i++) terminal_big_colour_table[i] = terminal_small_colour_table[i];
    // The cube and the greys in the sRGB values terminals draw them with, made linear as a
    // colour given by value is.
    static const u32 steps[6] = {0, 95, 135, 175, 215, 255};
    for (u32 r = 0; r < 6; r++) {
        for (u32 g = 0; g < 6; g++) {
            for (u32 b = 0; b < 6; b++) {
                terminal_big_colour_table[16 + 36 * r + 6 * g + b] = srgb_colour(steps[r], steps[g], steps[b]);
            }
        }
    }
    for (u32 k = 0; k < 24; k++) terminal_big_colour_table[232 + k] = srgb_colour(8 + 10 * k, 8 + 10 * k, 8 + 10 * k);
}

// Lowers the place from which the view measures the block again: the output before
// offset_in_token of that token is as it was.
static void note_change(Terminal_Result* block, u32 token, u64 offset_in_token) {
    Terminal_Output_Place* changed = &block->changed_from;
    u32 offset = (u32)offset_in_token;
    if (token < changed->token || (token == changed->token && offset < changed->offset)) {
        *changed = Terminal_Output_Place{token, offset};
    }
}

void reset_terminal_result_text(Terminal_Result* block) {
    block->text.count = 0;
    block->tokens.count = 0;
    // A block set up by hand has its store made here.
    if (!block->written_over.element_size) init_dynamic_array(&block->written_over, 1);
    block->written_over.count = 0;
    block->parse_position = 0;
    block->default_colour = 1;
    block->foreground = WHITE;
    block->background = BLACK;
    block->line_count = 1;
    block->place = Terminal_Line_Place{};
    memset(block->column_marks, 0, sizeof(block->column_marks));
    note_change(block, 0, 0);
    // Token indexes of the old text mean nothing in the new one.
    block->selection_start = Terminal_Selection_End{};
    block->selection_end = Terminal_Selection_End{};
}

static Terminal_Token* add_token(Terminal_Result* block, u8 kind, u64 offset, u32 length) {
    Terminal_Token* token = (Terminal_Token*)dynamic_array_add_fast(&block->tokens);
    if (!token) return 0;
    note_change(block, block->tokens.count - 1, 0);
    memset(token, 0, sizeof(*token));
    token->kind = kind;
    token->offset = offset;
    token->length = length;
    token->default_colour = block->default_colour;
    if (kind == TERMINAL_TOKEN_TEXT) {
        token->foreground = block->foreground;
        token->background = block->background;
    }
    return token;
}

//~ Control sequences

struct Sequence_Parameters {
    u32 values[TERMINAL_MAX_SEQUENCE_PARAMETERS];
    u32 count;  // all that were given; only the first TERMINAL_MAX_SEQUENCE_PARAMETERS are kept
};

static u32 next_parameter(Sequence_Parameters* p, u32* i) {
    u32 kept = p->count < TERMINAL_MAX_SEQUENCE_PARAMETERS ? p->count : TERMINAL_MAX_SEQUENCE_PARAMETERS;
    return *i < kept ? p->values[(*i)++] : 0;  // a missing parameter counts as 0
}

// 38 and 48 with their sub-parameters: 5;n picks a row of the 256 colours, 2;r;g;b a true
// colour. False when the colour is to be ignored.
static b8 extended_colour(Sequence_Parameters* p, u32* i, Rgba* colour) {
    u32 kind = next_parameter(p, i);
    if (kind == 5) {
        u32 row = next_parameter(p, i);
        if (row > 255) return false;
        *colour = terminal_big_colour_table[row];
    } else if (kind == 2) {
        u32 r = next_parameter(p, i);
        u32 g = next_parameter(p, i);
        u32 b = next_parameter(p, i);
        *colour = srgb_colour(r, g, b);
    } else {
        *colour = WHITE;
    }
    return true;
}

// Every parameter applies in order, so "1;31" is red and "0;1;32" resets then turns green.
static void select_graphic_rendition(Terminal_Result* block, Sequence_Parameters* p) {
    u32 kept = p->count < TERMINAL_MAX_SEQUENCE_PARAMETERS ? p->count : TERMINAL_MAX_SEQUENCE_PARAMETERS;
    u32 i = 0;
    while (i < kept) {
        u32 v = p->values[i++];
        Rgba colour;
        if (v == 0) {
            block->foreground = WHITE;
            block->background = BLACK;
            block->default_colour = 1;
        } else if (v >= 30 && v <= 37) {
            block->foreground = terminal_small_colour_table[v - 30];
            block->default_colour = 0;
        } else if (v >= 90 && v <= 97) {
            block->foreground = terminal_small_colour_table[v - 82];
            block->default_colour = 0;
        } else if (v >= 40 && v <= 47) {
            block->background = terminal_small_colour_table[v - 40];
        } else if (v >= 100 && v <= 107) {
            block->background = terminal_small_colour_table[v - 92];
        } else if (v == 39) {
            block->foreground = WHITE;
            block->default_colour = 1;
        } else if (v == 49) {
            block->background = BLACK;
        } else if (v == 38) {
            if (extended_colour(p, &i, &colour)) {
                block->foreground = colour;
                block->default_colour = 0;
            }
        } else if (v == 48) {
            if (extended_colour(p, &i, &colour)) block->background = colour;
        }
    }
}

// Row;column: new empty rows down to the row; the column is not kept.
static void cursor_position(Terminal_Result* block, Sequence_Parameters* p, u64 after_sequence) {
    if (p->count != 2 || p->values[0] <= block->line_count) return;
    u32 breaks = p->values[0] - block->line_count;
    if (breaks > TERMINAL_MAX_BREAKS_PER_POSITION) breaks = TERMINAL_MAX_BREAKS_PER_POSITION;
    for (u32 i = 0; i < breaks; i++) {
        if (!add_token(block, TERMINAL_TOKEN_NEW_LINE, after_sequence, 0)) return;
        block->line_count++;
        block->place.columns_back = 0;
    }
}

// ESC [ parameters (0x30-0x3F), intermediates (0x20-0x2F), one final byte (0x40-0x7E). Any
// other byte aborts the sequence and is read again as output.
static u64 parse_control_sequence(Terminal_Result* block, u64 escape, u64 end) {
    u8* text = block->text.data;
    u64 limit = escape + TERMINAL_MAX_CONTROL_SEQUENCE;
    u64 stop = end < limit ? end : limit;

    Sequence_Parameters p = {};
    u32 value = 0;
    b8 unreadable = false;
    b8 intermediates = false;
    for (u64 q = escape + 2; q < stop; q++) {
        u8 b = text[q];
        if (b >= 0x30 && b <= 0x3F) {
            if (intermediates) return q;
            if (b >= '0' && b <= '9') {
                value = value * 10 + (b - '0');
                if (value > TERMINAL_MAX_PARAMETER_VALUE) value = TERMINAL_MAX_PARAMETER_VALUE;
            } else if (b == ';') {
                if (p.count < TERMINAL_MAX_SEQUENCE_PARAMETERS) p.values[p.count] = unreadable ? 0 : value;
                if (p.count < 0xFFFFFFFFu) p.count++;
                value = 0;
                unreadable = false;
            } else {
                unreadable = true;  // private markers such as "?25" read as 0
            }
        } else if (b >= 0x20 && b <= 0x2F) {
            intermediates = true;
        } else if (b >= 0x40 && b <= 0x7E) {
            if (p.count < TERMINAL_MAX_SEQUENCE_PARAMETERS) p.values[p.count] = unreadable ? 0 : value;
            if (p.count < 0xFFFFFFFFu) p.count++;
            if (!intermediates) {
                if (b == 'm') select_graphic_rendition(block, &p);
                else if (b == 'H') cursor_position(block, &p, q + 1);
            }
            return q + 1;
        } else {
            return q;
        }
    }
    return stop == limit ? limit : escape;  // too long: dropped; cut by the end: wait
}

// ESC ] ... ended by BEL or by ESC \.
static u64 parse_os_command(Terminal_Result* block, u64 escape, u64 end) {
    u8* text = block->text.data;
    u64 limit = escape + TERMINAL_MAX_OS_COMMAND;
    u64 stop = end < limit ? end : limit;
    for (u64 q = escape + 2; q < stop; q++) {
        if (text[q] == 0x07) return q + 1;
        if (text[q] == ESC && q + 1 < stop && text[q + 1] == '\\') return q + 2;
    }
    return stop == limit ? limit : escape;
}

u64 parse_virtual_terminal_sequence(Terminal_Result* block, u64 position, u64 end) {
    u64 escape = position - 1;
    if (position >= end) return escape;
    switch (block->text.data[position]) {
    case '(':  // character set: one more byte
        return position + 1 < end ? position + 2 : escape;
    case '7': case '8': case '=': case '>': case 'M':
        return position + 1;
    case ']':
        return parse_os_command(block, escape, end);
    case '[':
        return parse_control_sequence(block, escape, end);
    default:
        return position;  // only the ESC goes; the byte is output
    }
}

//~ Backspaces

// A backspace moves the place where output is written back one column in the line being
// written, and the next character takes that column: overstrikes (a character, a backspace
// and the same character or an underscore and a character, as manual pages are written)
// read as their plain text. A tab fills the columns up to its stop, and a character
// written into them keeps the blanks before and after it. The place is kept as the
// character it stands on, so a backspace or a character written there costs the same
// however long the line is; only a tab's first column needs a count back to the tab before
// it, which the column marks keep short. The place goes at most
// TERMINAL_MAX_BACKSPACE_REACH columns back from the line's end.

#define STOP TERMINAL_TAB_STOP_COLUMNS

static u8* octets_of(Terminal_Result* block, Terminal_Token* token) {
    return token->written_over ? block->written_over.data : block->text.data;
}

u8* terminal_token_text(Terminal_Result* block, Terminal_Token* token) { return octets_of(block, token) + token->offset; }

// The first octet of the character that ends at end, within a run from start: a
// well-formed sequence whole and any other octet alone, as the view reads the run.
static u64 character_before(u8* text, u64 start, u64 end) {
    for (u64 k = 2; k <= 4 && k <= end - start; k++) {
        u8* lead = text + end - k;
        if ((*lead & 0xC0) == 0x80) continue;  // a continuation octet: the lead lies further back
        return get_utf8_char_size_in(lead, text + end) == k ? end - k : end - 1;
    }
    return end - 1;
}

struct Line_Character {
    u32 token;
    u64 offset;  // of its first octet, where its token's octets are
    u32 size;
};

static b8 is_text(Terminal_Result* block, u32 token) {
    return token < block->tokens.count && ((Terminal_Token*)block->tokens.data)[token].kind == TERMINAL_TOKEN_TEXT;
}

static b8 is_tab(Terminal_Result* block, Line_Character c) {
    return octets_of(block, (Terminal_Token*)block->tokens.data + c.token)[c.offset] == '\t';
}

// The character that ends at end in the token (a text run is never empty).
static Line_Character find_character_ending_at(Terminal_Result* block, u32 token, u64 end) {
    Terminal_Token* t = (Terminal_Token*)block->tokens.data + token;
    u64 first = character_before(octets_of(block, t), t->offset, end);
    return Line_Character{token, first, (u32)(end - first)};
}

// The character before c on its line; false at the line's start.
static b8 find_character_before_in_line(Terminal_Result* block, Line_Character c, Line_Character* before) {
    Terminal_Token* t = (Terminal_Token*)block->tokens.data + c.token;
    if (c.offset > t->offset) {
        *before = find_character_ending_at(block, c.token, c.offset);
        return true;
    }
    if (c.token == 0 || !is_text(block, c.token - 1)) return false;
    *before = find_character_ending_at(block, c.token - 1, (t - 1)->offset + (t - 1)->length);
    return true;
}

// The character after c on its line; false at the line's end.
static b8 find_character_after_in_line(Terminal_Result* block, Line_Character c, Line_Character* after) {
    Terminal_Token* tokens = (Terminal_Token*)block->tokens.data;
    u32 token = c.token;
    u64 next = c.offset + c.size;
    if (next >= tokens[token].offset + tokens[token].length) {
        if (!is_text(block, token + 1)) return false;
        token++;
        next = tokens[token].offset;
    }
    Terminal_Token* t = &tokens[token];
    u8* octets = octets_of(block, t);
    *after = Line_Character{token, next, get_utf8_char_size_in(octets + next, octets + t->offset + t->length)};
    return true;
}

static void set_column_mark(Terminal_Result* block, u32 slot, Line_Character c, u32 column_in_stop) {
    Terminal_Token* t = (Terminal_Token*)block->tokens.data + c.token;
    block->column_marks[slot] = Terminal_Column_Mark{c.offset, t->written_over, (u8)(column_in_stop % STOP), 1};
}

static b8 is_marked(Terminal_Column_Mark* mark, Terminal_Token* t, Line_Character c) {
    return mark->set && mark->offset == c.offset && mark->written_over == t->written_over;
}

// The column of the character c, modulo the tab stop: the characters back to a tab (which
// ends on a stop), the line's start or a marked character, one column each. The character
// before c is marked (it outlives c, which the next character may cut), and so is one past
// the reach when the count went that far: every later count in the line stops within the
// reach, or within what came after.
static u32 count_column_in_stop(Terminal_Result* block, Line_Character c) {
    Terminal_Token* tokens = (Terminal_Token*)block->tokens.data;
    Line_Character at = c;
    u32 back = 0;  // characters from at up to c
    Line_Character far = {};
    b8 went_far = false;
    u32 column;
    for (;;) {
        Terminal_Token* t = &tokens[at.token];
        if (is_marked(&block->column_marks[0], t, at)) {
            column = block->column_marks[0].column_in_stop + back;
            break;
        }
        if (is_marked(&block->column_marks[1], t, at)) {
            column = block->column_marks[1].column_in_stop + back;
            break;
        }
        Line_Character before;
        if (!find_character_before_in_line(block, at, &before) || is_tab(block, before)) {
            column = back;
            break;
        }
        at = before;
        back++;
        if (back == TERMINAL_MAX_BACKSPACE_REACH + 1) {
            far = at;
            went_far = true;
        }
    }
    column %= STOP;
    Line_Character before;
    if (find_character_before_in_line(block, c, &before) && !is_tab(block, before)) {
        set_column_mark(block, 0, before, column + STOP - 1);
    }
    if (went_far) set_column_mark(block, 1, far, column + STOP - (TERMINAL_MAX_BACKSPACE_REACH + 1) % STOP);
    return column;
}

static Line_Character get_place_character(Terminal_Result* block) {
    return Line_Character{block->place.token, block->place.offset, block->place.size};
}

// A column not counted yet: most overstrikes never need it, so it is counted only when a
// tab has to know where it stands.
#define COLUMN_UNKNOWN 0xFFu

static u32 next_column(u32 column_in_stop, s32 step) {
    return column_in_stop == COLUMN_UNKNOWN ? COLUMN_UNKNOWN : (column_in_stop + STOP + step) % STOP;
}

// The place on c, on its last column or its first; first_column_in_stop may be unknown
// unless c is a tab, whose columns it gives.
static void put_place(Terminal_Result* block, Line_Character c, u32 first_column_in_stop, b8 last_column) {
    Terminal_Line_Place* place = &block->place;
    u32 columns = 1;
    if (is_tab(block, c)) {
        if (first_column_in_stop == COLUMN_UNKNOWN) first_column_in_stop = count_column_in_stop(block, c);
        columns = STOP - first_column_in_stop;
    }
    place->token = c.token;
    place->offset = c.offset;
    place->size = c.size;
    place->columns = (u8)columns;
    place->column = (u8)(last_column ? columns - 1 : 0);
    place->column_in_stop = (u8)next_column(first_column_in_stop, place->column);
}

static u32 get_place_column(Terminal_Result* block) {
    Terminal_Line_Place* place = &block->place;
    if (place->column_in_stop == COLUMN_UNKNOWN) {
        place->column_in_stop = (u8)((count_column_in_stop(block, get_place_character(block)) + place->column) % STOP);
    }
    return place->column_in_stop;
}

static void step_back(Terminal_Result* block) {
    Terminal_Line_Place* place = &block->place;
    if (place->columns_back >= TERMINAL_MAX_BACKSPACE_REACH) return;
    if (place->columns_back && place->column > 0) {  // within a tab's columns
        place->column--;
        place->column_in_stop = (u8)next_column(place->column_in_stop, -1);
        place->columns_back++;
        return;
    }
    Line_Character c;
    u32 first_column = COLUMN_UNKNOWN;
    if (place->columns_back == 0) {
        u32 count = block->tokens.count;
        if (count == 0 || !is_text(block, count - 1)) return;  // the line is empty
        Terminal_Token* last = (Terminal_Token*)block->tokens.data + count - 1;
        c = find_character_ending_at(block, count - 1, last->offset + last->length);
    } else {
        if (!find_character_before_in_line(block, get_place_character(block), &c)) return;  // the line's start
        if (!is_tab(block, c)) first_column = next_column(place->column_in_stop, -1);
    }
    put_place(block, c, first_column, true);
    place->columns_back++;
}

static void step_forward(Terminal_Result* block) {
    Terminal_Line_Place* place = &block->place;
    place->columns_back--;
    u32 column = next_column(place->column_in_stop, 1);
    if (place->column + 1 < place->columns) {
        place->column++;
        place->column_in_stop = (u8)column;
        return;
    }
    Line_Character next;
    if (!place->columns_back || !find_character_after_in_line(block, get_place_character(block), &next)) {
        place->columns_back = 0;
        return;
    }
    put_place(block, next, column, false);
}

// The line loses the character and everything after it.
static void cut_line_at(Terminal_Result* block, Line_Character at) {
    Terminal_Token* token = (Terminal_Token*)block->tokens.data + at.token;
    note_change(block, at.token, at.offset - token->offset);
    token->length = (u32)(at.offset - token->offset);
    block->tokens.count = token->length ? at.token + 1 : at.token;
}

static b8 joins(Terminal_Token* a, Terminal_Token* b) {
    return a->default_colour == b->default_colour && memcmp(&a->foreground, &b->foreground, sizeof(Rgba)) == 0 &&
           memcmp(&a->background, &b->background, sizeof(Rgba)) == 0 && a->written_over == b->written_over &&
           a->offset + a->length == b->offset;
}

// The octets at offset (in the store or the text) take the place of the character at, in
// the block's colours; its run is cut around them where colours or octets do not join. The
// caller made room for two more tokens. Returns the index of the token holding them.
static u32 reget_place_character(Terminal_Result* block, Line_Character at, b8 written_over, u64 offset, u32 length) {
    Terminal_Token* tokens = (Terminal_Token*)block->tokens.data;
    Terminal_Token old = tokens[at.token];
    note_change(block, at.token, at.offset - old.offset);
    Terminal_Token written = old;
    written.offset = offset;
    written.length = length;
    written.written_over = written_over;
    written.default_colour = block->default_colour;
    written.foreground = block->foreground;
    written.background = block->background;
    u64 after = at.offset + at.size;
    u64 old_end = old.offset + old.length;

    // At a run's start the octets may go on the run before, as a word written over again
    // character by character does.
    Terminal_Token* previous = at.offset == old.offset && at.token > 0 ? &tokens[at.token - 1] : 0;
    if (previous && previous->kind == TERMINAL_TOKEN_TEXT && joins(previous, &written)) {
        note_change(block, at.token - 1, previous->length);
        previous->length += length;
        if (after < old_end) {
            tokens[at.token].offset = after;
            tokens[at.token].length = (u32)(old_end - after);
        } else {
            memmove(&tokens[at.token], &tokens[at.token + 1], (block->tokens.count - at.token - 1) * sizeof(Terminal_Token));
            block->tokens.count--;
        }
        return at.token - 1;
    }

    Terminal_Token parts[3];
    u32 count = 0;
    if (at.offset > old.offset) {
        parts[count] = old;
        parts[count++].length = (u32)(at.offset - old.offset);
    }
    u32 holder;
    if (count && joins(&parts[count - 1], &written)) {
        parts[count - 1].length += length;
        holder = count - 1;
    } else {
        holder = count;
        parts[count++] = written;
    }
    if (after < old_end) {
        Terminal_Token rest = old;
        rest.offset = after;
        rest.length = (u32)(old_end - after);
        if (joins(&parts[count - 1], &rest)) parts[count - 1].length += rest.length;
        else parts[count++] = rest;
    }
    u32 moved = block->tokens.count - at.token - 1;
    block->tokens.count += count - 1;
    memmove(&tokens[at.token + count], &tokens[at.token + 1], moved * sizeof(Terminal_Token));
    memcpy(&tokens[at.token], parts, count * sizeof(Terminal_Token));
    return at.token + holder;
}

static const u64 WAIT_FOR_MORE = ~0ull;

// The character of size octets at p takes the place's column. On the line's last column
// the line is cut there and the character goes on at the end as plain output; elsewhere it
// replaces the character there, in that one's octets when it fits, else in the store, with
// the blanks of a tab it lands in around it. Returns p when it goes on as plain output, the
// position after it when it took the place, WAIT_FOR_MORE when memory is short.
static u64 write_at_place(Terminal_Result* block, u64 p, u32 size) {
    Terminal_Line_Place* place = &block->place;
    Line_Character at = get_place_character(block);
    u32 before = place->column, after = place->columns - 1u - place->column;
    if (place->columns_back == 1 && before == 0) {
        cut_line_at(block, at);
        place->columns_back = 0;
        return p;
    }
    if (!dynamic_array_add_fast_multiple(&block->tokens, 2)) return WAIT_FOR_MORE;
    block->tokens.count -= 2;
    Terminal_Token* t = (Terminal_Token*)block->tokens.data + at.token;
    b8 in_store = true;
    u64 offset;
    u32 length = before + size + after;
    if (length <= at.size) {
        in_store = t->written_over;
        offset = at.offset;
        memmove(octets_of(block, t) + at.offset, block->text.data + p, size);
    } else {
        u8* into = (u8*)dynamic_array_add_fast_multiple(&block->written_over, length);
        if (!into) return WAIT_FOR_MORE;
        memset(into, ' ', before);
        memcpy(into + before, block->text.data + p, size);
        memset(into + before + size, ' ', after);
        offset = block->written_over.count - length;
    }
    u32 holder = reget_place_character(block, at, in_store, offset, length);

    // The place goes on to the column after the character, a blank of the tab or the next one.
    u32 column = place->column_in_stop;
    place->token = holder;
    place->offset = offset + before;
    place->size = size;
    place->columns = 1;
    place->column = 0;
    place->column_in_stop = (u8)column;
    step_forward(block);
    return p + size;
}

// A tab moves the place on to the next stop; past the line's end it goes on there as output.
static u64 move_to_next_stop(Terminal_Result* block, u64 p) {
    Terminal_Line_Place* place = &block->place;
    u32 forward = STOP - get_place_column(block);
    if (forward > place->columns_back) {
        place->columns_back = 0;
        return p;
    }
    for (u32 i = 0; i < forward; i++) step_forward(block);
    return p + 1;
}

// The character at p, which is output while the place stands before the end of its line.
// Returns the position after what it took: p itself when the character goes on as plain
// output at the end of the line, WAIT_FOR_MORE when the rest of the character is still to
// come (or memory is short).
static u64 take_place_back(Terminal_Result* block, u64 p, u64 end) {
    u8* text = block->text.data;
    if (block->place.token >= block->tokens.count) {  // the line went; nothing to go back into
        block->place.columns_back = 0;
        return p;
    }
    if (text[p] == '\t') return move_to_next_stop(block, p);
    u32 announced = get_utf8_char_size(text + p);
    if (announced > end - p) {
        u64 q = p + 1;
        while (q < end && (text[q] & 0xC0) == 0x80) q++;
        if (q == end) return WAIT_FOR_MORE;
    }
    return write_at_place(block, p, get_utf8_char_size_in(text + p, text + end));
}

//~ Tokens

// A line feed right behind a run of carriage returns ends the one break they make: the
// pseudo-terminal writes CR LF for every LF, so a program's own CR LF arrives as CR CR LF.
// Each CR alone was a break of its own (also in an earlier read); they become one token
// reaching over the line feed at lf. False when no CR lies right before it.
static b8 join_carriage_returns(Terminal_Result* block, u64 lf) {
    Terminal_Token* tokens = (Terminal_Token*)block->tokens.data;
    u8* text = block->text.data;
    u32 count = block->tokens.count;
    u32 first = count;
    u64 end = lf;
    while (first > 0) {
        Terminal_Token* t = &tokens[first - 1];
        b8 lone_carriage_return = t->kind == TERMINAL_TOKEN_NEW_LINE && t->length == 1 && text[t->offset] == '\r';
        if (!lone_carriage_return || t->offset + 1 != end) break;
        end = t->offset;
        first--;
    }
    if (first == count) return false;
    note_change(block, first, 0);
    tokens[first].length = (u32)(lf + 1 - tokens[first].offset);
    u32 dropped = count - first - 1;
    block->tokens.count -= dropped;
    block->line_count -= dropped;
    return true;
}

// The octets a text run stops at, each taken on its own.
static b8 ends_a_run(u8 c) { return c == 0 || c == '\n' || c == '\r' || c == ESC || c == BACKSPACE; }

void tokenise_terminal_result(Terminal_Result* block) {
    u8* text = block->text.data;
    u64 end = block->text.count;
    u64 p = block->parse_position;

    // The last token goes on growing when it reaches the parse position.
    s64 run = -1;
    if (block->tokens.count == 0) {
        block->line_count = 1;
    } else {
        Terminal_Token* last = (Terminal_Token*)block->tokens.data + block->tokens.count - 1;
        if (last->offset + last->length == p && !last->written_over) run = (s64)block->tokens.count - 1;
    }

    while (p < end) {
        u8 c = text[p];
        if (c == 0) {
            run = -1;
            p++;
        } else if (c == '\n' || c == '\r') {
            if (c == '\n' && join_carriage_returns(block, p)) {
                run = (s64)block->tokens.count - 1;
                p++;
                continue;
            }
            if (!add_token(block, TERMINAL_TOKEN_NEW_LINE, p, 1)) break;
            block->line_count++;
            block->place.columns_back = 0;
            run = (s64)block->tokens.count - 1;
            p++;
        } else if (c == BACKSPACE) {
            step_back(block);
            run = -1;
            p++;
        } else if (c == ESC) {
            u64 after = parse_virtual_terminal_sequence(block, p + 1, end);
            if (after == p) break;  // the rest of the sequence comes with the next read
            run = -1;
            p = after;
        } else if (block->place.columns_back) {
            u64 after = take_place_back(block, p, end);
            if (after == WAIT_FOR_MORE) break;
            run = -1;
            p = after;
        } else {
            u64 start = p;
            while (p < end && !ends_a_run(text[p])) p++;
            Terminal_Token* tokens = (Terminal_Token*)block->tokens.data;
            if (run >= 0 && tokens[run].kind == TERMINAL_TOKEN_TEXT) {
                note_change(block, (u32)run, tokens[run].length);
                tokens[run].length += (u32)(p - start);
            } else {
                Terminal_Token* token = add_token(block, TERMINAL_TOKEN_TEXT, start, (u32)(p - start));
                if (!token) {
                    p = start;
                    break;
                }
                run = (s64)block->tokens.count - 1;
            }
        }
    }
    block->parse_position = p;
}

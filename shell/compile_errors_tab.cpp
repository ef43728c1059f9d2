// The compile-errors tab: every report of the last failed layer compile, each as its
// "path:line" header (a press opens the file at that line), the captured source with the
// marked characters lit, the message wrapped to the tab, and a copy icon. While no layer is
// loaded, a notice above them names the file that stopped or failed, says what still works
// and offers to compile and load it again or, where it can be read, to load the shipped
// layer; while the shipped layer runs, a notice says until when.

#include "shell/tab_bar.h"
#include "editor/clipboard.h"
#include "editor/editor.h"
#include "shell/file_tabs.h"
#include "shell/layer_calls.h"
#include "shell/tabs.h"
#include "compiler/core/compiler_core.h"
#include "runtime/custom_layer.h"
#include "runtime/layer_loader.h"
#include "ui/ui.h"

#include <string.h>
#include <time.h>

static const char COPIED_NOTICE[] = "Copied.";

// The lines of a text at CR, LF or CR LF; false at the end.
static b8 next_text_line(u8* text, u32 count, u32* at, u32* line_start, u32* line_end) {
    if (*at > count) return false;
    *line_start = *at;
    u32 p = *at;
    while (p < count && text[p] != '\n' && text[p] != '\r') p++;
    *line_end = p;
    if (p < count && text[p] == '\r' && p + 1 < count && text[p + 1] == '\n') p++;
    *at = p + 1;
    return true;
}

static u32 count_text_lines(u8* text, u32 count) {
    u32 at = 0, start, end, lines = 0;
    while (next_text_line(text, count, &at, &start, &end)) lines++;
    return lines;
}

static b8 is_blank(u8 c) { return c == ' ' || c == '\t'; }

// Where the row of a message line that starts at start ends, to fit width pixels of the
// font, and where the next row starts. A row breaks at the blanks after its last word that
// fits, or inside a word longer than a row; it holds one character at least.
static void split_message_row(u8* text, u32 start, u32 line_end, Font_Pool* font, f32 width, u32* row_end,
                              u32* next_start) {
    Text_Iterator it;
    init_text_iterator(&it, text + start, line_end - start, font, DRAW_TEXT_TAB_WIDTH);
    f32 pen = 0;
    u32 blanks = 0;  // where the last blanks after a word of the row start; 0 while none
    b8 word_before = false, blank_before = false;
    while (text_iterator_get_next(&it)) {
        u32 at = (u32)(it.start - text);
        b8 blank = is_blank(text[at]);
        pen += it.kerning + it.advance;
        if (pen > width && at > start) {
            u32 cut = blank ? at : blanks ? blanks : at;
            *row_end = cut;
            if (cut < at || blank) {
                while (cut < line_end && is_blank(text[cut])) cut++;
            }
            *next_start = cut;
            return;
        }
        if (blank && word_before && !blank_before) blanks = at;
        word_before |= !blank;
        blank_before = blank;
    }
    *row_end = line_end;
    *next_start = line_end;
}

// The rows of a message: a new row at each new line, and a line wider than the room wrapped.
struct Message_Rows {
    u8* text;
    u32 count;
    Font_Pool* font;
    f32 width;
    u32 at;        // where the next line starts
    u32 line_end;  // of the line being wrapped
    u32 next_row;  // in that line
    b8 in_line;
};

static Message_Rows start_text_rows(u8* text, u32 count, Font_Pool* font, f32 width) {
    Message_Rows rows = {};
    rows.text = text;
    rows.count = count;
    rows.font = font;
    rows.width = width;
    return rows;
}

static Message_Rows start_message_rows(Compile_Error* error, f32 width) {
    return start_text_rows(error->message, error->message_length, &code_font_pool, width);
}

// False after the last row.
static b8 next_message_row(Message_Rows* rows, u32* start, u32* end) {
    if (!rows->in_line) {
        u32 line_start;
        if (!next_text_line(rows->text, rows->count, &rows->at, &line_start, &rows->line_end)) return false;
        rows->next_row = line_start;
        rows->in_line = true;
    }
    *start = rows->next_row;
    split_message_row(rows->text, *start, rows->line_end, rows->font, rows->width, end, &rows->next_row);
    if (rows->next_row >= rows->line_end) rows->in_line = false;
    return true;
}

// The room of a message's rows: the tab less a gap each side and the scroll bar, whether
// it shows or not, since the bar shows only once the rows are counted.
static f32 get_message_width(f32 contents_width) {
    f32 gap = 0.4f * (f32)ui_font_pool.pixel_size;
    f32 bar_width = editor_settings.ui_theme.scroll_bar_size * ui_screen_resolution.x;
    return contents_width - 2 * gap - bar_width;
}

// A report the compiler could place in a file; the others show no "path:line" and no source.
static b8 compile_error_has_place(Compile_Error* error) { return error->path_length > 0; }

Compile_Error_Layout layout_compile_error(Compile_Error* error, f32 top, f32 contents_width) {
    f32 ui = (f32)ui_font_pool.pixel_size, code = code_font_pool.line_height, gap = 0.4f * ui;
    Message_Rows rows = start_message_rows(error, get_message_width(contents_width));
    u32 message_rows = 0, start, end;
    while (next_message_row(&rows, &start, &end)) message_rows++;
    Compile_Error_Layout l;
    l.header_top = top;
    if (compile_error_has_place(error)) {
        l.source_top = l.header_top + ui + gap;
        l.message_top = l.source_top + code * (f32)count_text_lines(error->captured, error->captured_length) + gap;
    } else {
        l.source_top = top;
        l.message_top = top;
    }
    l.icon_top = l.message_top + code * (f32)message_rows + gap;
    l.bottom = l.icon_top + (f32)icons_font_pool.pixel_size + 2 * gap;
    return l;
}

// The captured lines, each character of the marked range under a rectangle of its own.
static void draw_captured_source(Compile_Error* error, f32 x, f32 y, v2 clip_top_left, v2 clip_bottom_right) {
    Rgba text = editor_settings.text_theme.colours[1];
    Rgba mark = editor_settings.ui_theme.colours[6];
    mark.a = 0.45f;
    u32 mark_start = error->column, mark_end = error->column + error->marked_length;
    u32 at = 0, start, end;
    while (next_text_line(error->captured, error->captured_length, &at, &start, &end)) {
        for (u32 c = start; c < end; c++) {
            if (c < mark_start || c >= mark_end || (error->captured[c] & 0xC0) == 0x80) continue;
            f32 before = get_text_advance(error->captured + start, c - start, &code_font_pool, editor_settings.tab_width);
            u32 next = c + 1;
            while (next < end && (error->captured[next] & 0xC0) == 0x80) next++;
            f32 width = get_text_advance(error->captured + c, next - c, &code_font_pool, editor_settings.tab_width);
            draw_quad_scissored(v2{x + before, y}, v2{width, code_font_pool.line_height}, mark, clip_top_left,
                                clip_bottom_right);
        }
        draw_text_scissored(error->captured + start, end - start, &code_font_pool, 0, x, y, text, clip_top_left,
                            clip_bottom_right);
        y += code_font_pool.line_height;
    }
}

static void copy_compile_error(Tab* tab, Compile_Error* error) {
    String text = compile_error_has_place(error) ? compile_error_to_text(error, false)
                                                 : String{error->message, (s64)error->message_length};
    // As every copy of the editor, so a paste tells it from an earlier copy.
    editor_set_clipboard_text(text.data, text.count);
    tab->last_copy_time = os_get_monotonic_microseconds();
}

// Where the report marks in the file's text: the column from the line's start, when the
// captured text before the mark stands there. It starts later in a line too long to keep
// whole, so it is then looked for along the line. A text changed since the compile gets
// the column on the line, at most its end.
static s64 get_marked_offset(Editor_File* file, Compile_Error* error) {
    u8* text = file->text.data;
    s64 count = file->text.count;
    s64 line_start = get_offset_at_line(text, count, error->line);
    if (line_start < 0 || line_start >= count) return count;
    s64 line_end = line_start;
    while (line_end < count && text[line_end] != '\n' && text[line_end] != '\r') line_end++;
    s64 column = error->column < error->captured_length ? error->column : error->captured_length;
    if (column <= count - line_start && memcmp(text + line_start, error->captured, (u64)column) == 0) {
        return line_start + column;
    }
    s64 search_end = count - line_end > column ? line_end + column : count;
    u8* found = (u8*)memmem(text + line_start, (u64)(search_end - line_start), error->captured, (u64)column);
    if (found) return found - text + column;
    return line_start + column < line_end ? line_start + column : line_end;
}

void open_compile_error(Compile_Error* error) {
    Editor_File* file = editor_load_or_go_to_file(error->path, error->path_length, error->line);
    if (!file || !error->line) return;
    editor_set_cursor(file, get_marked_offset(file, error));
    atomic_or_u16(&file->flags, FILE_CURSOR_MOVED | FILE_CENTRE_CURSOR);
}

//~ The notice of the layer's state

Layer_Notice get_layer_notice() {
    if (!custom_layer.image) return LAYER_NOTICE_NO_LAYER;
    return custom_layer.shipped ? LAYER_NOTICE_SHIPPED : LAYER_NOTICE_NONE;
}

static const char* stopped_block_name(u8 block) {
    if (block == LAYER_HAS_SYNTAX) return "#syntax";
    if (block == LAYER_HAS_ON_LOAD) return "#on_load";
    if (block == LAYER_HAS_EVENTS) return "#events";
    return "a block";
}

String get_layer_notice_text_tmp(Layer_Notice notice, b8* offers_shipped_layer) {
    *offers_shipped_layer = false;
    if (notice == LAYER_NOTICE_SHIPPED) {
        return custom_layer.shipped_without_syntax ? STR(SHIPPED_LAYER_WITHOUT_SYNTAX_NOTICE) : STR(SHIPPED_LAYER_NOTICE);
    }
    if (notice != LAYER_NOTICE_NO_LAYER) return String{};
    u32 line;
    Layer_Fault fault;
    String file = get_shown_layer_file_name(get_layer_file_to_mend_tmp(&line, &fault));
    int n = (int)file.count;
    char* f = (char*)file.data;

    // What stopped or failed, by the file to mend.
    const char* block = stopped_block_name(custom_layer.stopped_block);
    String what = fault == LAYER_FAULT_REPORTED ? tstring_big("%.*s does not compile. ", n, f)
                  : fault == LAYER_FAULT_STOPPED ? tstring_big("the layer stopped in %s of %.*s. ", block, n, f)
                  : custom_layer.stopped         ? tstring_big("the layer stopped in %s. ", block)
                                                 : STR("the layer could not be loaded. ");

    // The button's load failed again: said, so that the press shows it ran.
    String again = {};
    time_t failed_at = (time_t)get_failed_load_again_time();
    struct tm local;
    if (failed_at && localtime_r(&failed_at, &local)) {
        String result = fault == LAYER_FAULT_REPORTED ? tstring("%.*s still does not compile", n, f)
                        : fault == LAYER_FAULT_STOPPED ? tstring("the layer stopped again in %s of %.*s", block, n, f)
                                                       : STR("no layer could be loaded");
        again = tstring("Tried again at %02d:%02d:%02d: %.*s. ", local.tm_hour, local.tm_min, local.tm_sec,
                        (int)result.count, (char*)result.data);
    }

    // The way back: inside the editor where the shipped layer can be read, else another program.
    const char* reason;
    Shipped_Layer_State shipped = check_shipped_layer(&reason);
    String way;
    if (shipped == SHIPPED_LAYER_READY) {
        *offers_shipped_layer = true;
        way = shipped_layer_leaves_out_syntax()
                  ? tstring_big(" To mend %.*s here, load the shipped layer: it runs without your syntax.8, so no file is "
                                "coloured, until custom.8 or syntax.8 is saved again.", n, f)
                  : tstring_big(" To mend %.*s here, load the shipped layer: it runs until custom.8 is saved again.", n, f);
    } else if (shipped == SHIPPED_LAYER_MISSING) {
        way = tstring_big(" There is no " SHIPPED_LAYER_FILENAME " beside the editor to load in its place: mend %.*s with "
                          "another program. Once it is saved, the editor compiles and loads the layer.", n, f);
    } else {
        way = tstring_big(" " SHIPPED_LAYER_FILENAME " beside the editor cannot be read (%s): mend %.*s with another "
                          "program. Once it is saved, the editor compiles and loads the layer.", reason, n, f);
    }
    return string_concat2("%%%%%", STR(NO_LAYER_NOTICE_START), what, again, STR(NO_LAYER_STILL_WORKS), way);
}

static f32 get_button_width(const char* label, f32 gap) {
    return get_text_advance((u8*)label, strlen(label), &ui_font_pool, editor_settings.tab_width) + 2 * gap;
}

Layer_Notice_Layout layout_layer_notice(Layer_Notice notice, f32 top, f32 contents_width) {
    f32 ui = (f32)ui_font_pool.pixel_size, gap = 0.4f * ui;
    u64 mark = tmp_get_used();
    b8 offers_shipped_layer;
    String text = get_layer_notice_text_tmp(notice, &offers_shipped_layer);
    Message_Rows rows = start_text_rows(text.data, (u32)text.count, &ui_font_pool, get_message_width(contents_width));
    u32 text_rows = 0, start, end;
    while (next_message_row(&rows, &start, &end)) text_rows++;
    tmp_set_used(mark);
    Layer_Notice_Layout l = {};
    l.text_top = top;
    f32 below_text = l.text_top + ui_font_pool.line_height * (f32)text_rows + gap;
    if (notice != LAYER_NOTICE_NO_LAYER) {
        l.button_top = l.shipped_button_top = l.bottom = below_text + 2 * gap;
        return l;
    }
    l.button_top = below_text;
    l.button_width = get_button_width(LOAD_LAYER_AGAIN_LABEL, gap);
    l.shipped_button_top = l.button_top + ui + gap;
    l.bottom = l.shipped_button_top;
    if (offers_shipped_layer) {
        l.shipped_button_width = get_button_width(LOAD_SHIPPED_LAYER_LABEL, gap);
        l.bottom = l.shipped_button_top + ui + gap;
    }
    l.bottom += 2 * gap;
    return l;
}

f32 get_first_report_top(f32 top, f32 contents_width) {
    Layer_Notice notice = get_layer_notice();
    return notice == LAYER_NOTICE_NONE ? top : layout_layer_notice(notice, top, contents_width).bottom;
}

// Drawn as ui_button draws, which cannot be clipped: white under the mouse, a label that
// stands out from the colour drawn. True when a press on it was taken.
static b8 draw_notice_button(const char* label, f32 x, f32 top, f32 width, b8 mouse_in_list, v2 clip_top_left,
                             v2 clip_bottom_right) {
    f32 ui = (f32)ui_font_pool.pixel_size;
    v2 mouse = ui_mouse_position;
    b8 over = mouse_in_list && mouse.x >= x && mouse.x < x + width && mouse.y >= top && mouse.y < top + ui;
    b8 pressed = over && ui_consume_left_click();
    Rgba background = over ? Rgba{1, 1, 1, 1} : editor_settings.ui_theme.colours[2];
    Rgba colour = rgba_brightness(background) > 0.5f ? Rgba{0, 0, 0, 1} : Rgba{1, 1, 1, 1};
    draw_quad_scissored(v2{x, top}, v2{width, ui}, background, clip_top_left, clip_bottom_right);
    draw_text_scissored((u8*)label, strlen(label), &ui_font_pool, DRAW_TEXT_CENTRE_X, x + width * 0.5f, top, colour,
                        clip_top_left, clip_bottom_right);
    return pressed;
}

// Clipped to the list like the reports, so it never covers the tab bar when scrolled.
static void draw_layer_notice(Layer_Notice notice, Layer_Notice_Layout* l, f32 x, f32 width, b8 mouse_in_list,
                              v2 clip_top_left, v2 clip_bottom_right) {
    b8 offers_shipped_layer;
    String text = get_layer_notice_text_tmp(notice, &offers_shipped_layer);
    Message_Rows rows = start_text_rows(text.data, (u32)text.count, &ui_font_pool, get_message_width(width));
    u32 start, end;
    f32 y = l->text_top;
    while (next_message_row(&rows, &start, &end)) {
        draw_text_scissored(text.data + start, end - start, &ui_font_pool, 0, x, y, editor_settings.ui_theme.colours[2],
                            clip_top_left, clip_bottom_right);
        y += ui_font_pool.line_height;
    }
    if (notice != LAYER_NOTICE_NO_LAYER) return;
    if (draw_notice_button(LOAD_LAYER_AGAIN_LABEL, x, l->button_top, l->button_width, mouse_in_list, clip_top_left,
                           clip_bottom_right)) {
        ask_to_load_custom_layer_again();
    }
    if (l->shipped_button_width > 0 &&
        draw_notice_button(LOAD_SHIPPED_LAYER_LABEL, x, l->shipped_button_top, l->shipped_button_width, mouse_in_list,
                           clip_top_left, clip_bottom_right)) {
        ask_to_load_shipped_layer();
    }
}

//~ The tab

void draw_compile_errors_tab(Tab* tab, v2 position, v2 size) {
    f32 ui = (f32)ui_font_pool.pixel_size, icon = (f32)icons_font_pool.pixel_size, gap = 0.4f * ui;
    Rgba* colours = editor_settings.ui_theme.colours;
    v2 top_left = position, bottom_right = {position.x + size.x, position.y + size.y};
    Compile_Error* errors = (Compile_Error*)compile_errors.data;
    Layer_Notice notice = get_layer_notice();

    f32 content_height = get_first_report_top(gap, size.x);
    for (u32 i = 0; i < compile_errors.count; i++) {
        content_height = layout_compile_error(&errors[i], content_height, size.x).bottom;
    }
    Ui_Element_Id id = make_ui_element_id(0, "compile errors tab", 18);
    f32 bar_width = editor_settings.ui_theme.scroll_bar_size * ui_screen_resolution.x;
    f32* scroll = ui_scroll_bar(id, true, top_left, bottom_right, content_height, bar_width, colours[2]);
    tab->list_scroll = scroll[0];
    v2 clip_bottom_right = {bottom_right.x - scroll[1], bottom_right.y};

    v2 mouse = ui_mouse_position;
    b8 mouse_in_list = mouse.x >= top_left.x && mouse.x < clip_bottom_right.x && mouse.y >= top_left.y &&
                       mouse.y < clip_bottom_right.y;
    f32 x = position.x + gap;
    f32 top = position.y + gap - tab->list_scroll;
    if (notice != LAYER_NOTICE_NONE) {
        Layer_Notice_Layout l = layout_layer_notice(notice, top, size.x);
        top = l.bottom;
        draw_layer_notice(notice, &l, x, size.x, mouse_in_list, top_left, clip_bottom_right);
    }
    Compile_Error* open = nullptr;
    for (u32 i = 0; i < compile_errors.count; i++) {
        Compile_Error* error = &errors[i];
        Compile_Error_Layout l = layout_compile_error(error, top, size.x);
        top = l.bottom;
        if (l.bottom < top_left.y || l.header_top > bottom_right.y) continue;

        if (compile_error_has_place(error)) {
            //- Header: a press opens the file at the line once the list is drawn; a line
            //  that is not known is not shown
            String header = error->line ? tstring("%.*s:%u", (int)error->path_length, (char*)error->path, error->line)
                                        : String{error->path, (s64)error->path_length};
            f32 header_width = get_text_advance(header.data, (u64)header.count, &ui_font_pool, editor_settings.tab_width);
            b8 over_header = mouse_in_list && mouse.x >= x && mouse.x < x + header_width && mouse.y >= l.header_top &&
                             mouse.y < l.header_top + ui;
            if (over_header && ui_consume_left_click()) open = error;
            Rgba header_colour = colours[2];
            if (over_header) header_colour = colours[7];
            draw_text_scissored(header.data, (u64)header.count, &ui_font_pool, 0, x, l.header_top, header_colour, top_left,
                                clip_bottom_right);

            //- The captured source, cut at the edge as the file view cuts code
            draw_captured_source(error, x, l.source_top, top_left, clip_bottom_right);
        }

        //- The message wrapped, so all of it can be read
        Message_Rows rows = start_message_rows(error, get_message_width(size.x));
        u32 start, end;
        f32 y = l.message_top;
        while (next_message_row(&rows, &start, &end)) {
            draw_text_scissored(error->message + start, end - start, &code_font_pool, 0, x, y, colours[2], top_left,
                                clip_bottom_right);
            y += code_font_pool.line_height;
        }

        //- The copy icon, and for two seconds after a copy its notice
        b8 over_icon = mouse_in_list && mouse.x >= x && mouse.x < x + icon && mouse.y >= l.icon_top &&
                       mouse.y < l.icon_top + icon;
        if (over_icon && ui_consume_left_click()) copy_compile_error(tab, error);
        draw_text_scissored((u8*)(over_icon ? "T" : "t"), 1, &icons_font_pool, 0, x, l.icon_top, colours[2], top_left,
                            clip_bottom_right);
    }

    // One notice for the tab: the copy time is the tab's.
    u64 now = os_get_monotonic_microseconds();
    if (tab->last_copy_time && now - tab->last_copy_time < COPIED_NOTICE_MICROSECONDS) {
        f32 notice_x = bottom_right.x - scroll[1] - gap - get_text_advance((u8*)COPIED_NOTICE, sizeof(COPIED_NOTICE) - 1,
                                                                           &ui_font_pool, editor_settings.tab_width);
        draw_text_scissored((u8*)COPIED_NOTICE, sizeof(COPIED_NOTICE) - 1, &ui_font_pool, 0, notice_x, position.y + gap,
                            colours[2], top_left, bottom_right);
        ui_do_not_stop_after_current_frame();  // so the notice goes when its time is up
    }
    if (open) open_compile_error(open);
}

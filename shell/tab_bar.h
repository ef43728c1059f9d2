// The tab bar across the top of the window and the current tab's contents below it: where
// each tab stands, hover and switch slides, pressing, closing and dragging tabs, and what
// each kind of tab shows.
#pragma once

#include "foundation/foundation.h"
#include "ui/vectors.h"

struct Tab;
struct Terminal;
struct Compile_Error;

#define TAB_GAP_PX 3.0f          // between two tabs
#define SLIDE_SPEED 0.007f       // clock per millisecond: a slide takes about 143 ms
#define SLIDE_FRAME_CAP_MS 16.0f // a long frame does not jump a slide to its end
#define COPIED_NOTICE_MICROSECONDS 2000000ull

// What the frame driver works out for the bar each frame.
struct Tab_Bar_Geometry {
    v2 bar_position;      // top-left corner of the bar
    v2 bar_size;
    f32 tab_width;
    f32 margin;           // inside a tab, around its label and close icon
    v2 content_position;  // the current tab's contents
    v2 content_size;
};

extern Tab* tab_being_dragged;               // null when no tab is dragged
extern f32 global_tabs_horizontal_offset_px; // the bar's horizontal scroll
extern b8 tab_bar_holds_tab_records;         // while the bar walks the records, no tab may come or go

//~ tab_bar.cpp

Tab_Bar_Geometry make_tab_bar_geometry(v2 area_position, v2 area_size, f32 bar_left, f32 bar_top);
// The bar from bar_left to the area's right edge, 1.5 UI-font sizes high, tabs 10 UI-font
// sizes wide (at least room for the margins and two icons), the contents below it.

// After the name while the last save was refused (FILE_SAVE_REFUSED): the file or link at
// the name is not what was read or saved here, and a save that finds it still so replaces
// it. Short enough to stand whole in a tab of the default width behind "!*", a cut name
// and a two-digit number.
#define FILE_SAVE_REFUSED_MARK " (conflict)"

void refresh_file_tab_title(Tab* tab);
// A file tab's title is its file's name, with "*" in front while it has unsaved changes
// and "!" in front of that while its last save failed; FILE_SAVE_REFUSED_MARK follows it
// while its last save was refused.

// Where the parts of one tab's label stand, left to right.
struct Tab_Label_Layout {
    const char* kind_icon;    // icon-font letters, or null
    const char* status_icon;
    f32 label_x;      // the kind icon, or else the number
    f32 title_x;
    f32 title_right;  // the title's room ends here, clear of the close icon where it shows
    f32 close_x;
    b8 close_shows;   // only where the number fits before the close icon
};

Tab_Label_Layout layout_tab_label(Tab* tab, f32 x, Tab_Bar_Geometry* geometry);
// The label of a tab whose left edge is at x. Cut at the bar's left edge, a tab keeps its
// label in the bar, so its title's room shrinks.

// Three full stops: the UI font's ranges end at U+052F, so U+2026 would be drawn as "?".
#define TAB_TITLE_ELLIPSIS "..."

String fit_tab_title_tmp(Tab* tab, f32 room);
// The title as drawn in room pixels of the UI font: the title itself when it fits; else
// as much of its name as fits with TAB_TITLE_ELLIPSIS in its middle (cut between
// characters), so that its end, the extension, stays; a file tab's marks, "!" and "*"
// before the name and FILE_SAVE_REFUSED_MARK after it, whole. Where even the marks and
// the ellipsis do not fit, those alone, for the drawing to clip. A shortened title is in
// temporary memory.

void assign_drag_slots(Tab* dragged, f32 mouse_x, Tab_Bar_Geometry* geometry);
// The dragged tab's slot under the mouse (clamped to the bar's tabs) and every other tab's
// slot around it.

void draw_and_update_tab_bar(Tab_Bar_Geometry* geometry);
// One frame of the bar: drag slots, titles, the bar's scroll (the current tab in sight, no
// room right of the last tab), every tab (only the current tab's contents in focus mode),
// the tab whose close icon was pressed closed, the dragged tab on top and dropped at its
// slot once the button is released. A tab a press in the contents opens (an error's file)
// waits in the queue until the bar is done; the caller carries it out.

void draw_tab(Tab* tab, Tab** to_close, b8 normal_pass, Tab_Bar_Geometry* geometry);
// Draws one tab and, when it is current, its contents. A tab cut at the bar's left edge
// keeps its label in sight and shows its close icon only where its number fits before it.
// A press on its close icon stores it in *to_close, when that icon was under the pointer
// as it last moved; the caller closes it after the bar is drawn. The normal pass draws
// every tab in order; the second draws the dragged tab on top.

void draw_and_update_tab_contents(Tab* tab, v2 position, v2 size);
// A file view, a terminal (its running command with "Kill Process" or its directory, its
// input line and its history), the list of compile errors or the state of an update
// download.

const char* get_terminal_status_icon(Terminal* terminal);
// The icon-font letter of a terminal tab's label for its last command: "e" failed, "o"
// done; null while it runs or when there is none.

//~ compile_errors_tab.cpp

// Where the parts of one report stand in the compile-errors tab, from its top down. A
// report with no place in a file (a stopped layer's, a missing file's) has neither header
// nor source lines: both start where the message does.
struct Compile_Error_Layout {
    f32 header_top;   // "path:line" in the UI font, or the path alone for line 0
    f32 source_top;   // the captured lines in the code font
    f32 message_top;  // the message's lines in the code font
    f32 icon_top;     // the copy icon, at the left like the rest
    f32 bottom;       // where the next report starts
};

Compile_Error_Layout layout_compile_error(Compile_Error* error, f32 top, f32 contents_width);
// The report's parts from top down in a tab contents_width wide. The message has a row for
// each of its lines and wraps a line wider than the room left of the scroll bar.

// What the tab says above the reports while no layer is loaded (none could be, or the last
// one was stopped): the file that stopped or failed, when the first button last tried again
// and failed (local time), that keys do nothing, what still works, and either the way back
// inside the editor or, without a shipped layer to load, that the file is mended with
// another program. Under it the buttons it offers.
#define NO_LAYER_NOTICE_START "No layer is loaded: "
#define NO_LAYER_STILL_WORKS                                                                   \
    "Keys do nothing until a layer is loaded. Files still save: click a file's tab, then the " \
    "save icon left of the tabs; a text never saved needs a layer before it can be saved."
#define LOAD_LAYER_AGAIN_LABEL "Compile and load the layer again"
#define LOAD_SHIPPED_LAYER_LABEL "Load the shipped layer"
// What it says while the shipped layer runs in custom.8's place.
#define SHIPPED_LAYER_NOTICE "The shipped layer runs until custom.8 is saved again."
#define SHIPPED_LAYER_WITHOUT_SYNTAX_NOTICE \
    "The shipped layer runs without your syntax.8, so no file is coloured, until custom.8 or syntax.8 is saved again."

enum Layer_Notice : u8 {
    LAYER_NOTICE_NONE,
    LAYER_NOTICE_NO_LAYER,  // the notice of no layer and its buttons
    LAYER_NOTICE_SHIPPED,   // SHIPPED_LAYER_NOTICE, or the one without syntax.8, alone
};

Layer_Notice get_layer_notice();
// The notice for the state of the layer now.

String get_layer_notice_text_tmp(Layer_Notice notice, b8* offers_shipped_layer);
// Its words now, in temporary memory, and whether it offers LOAD_SHIPPED_LAYER_LABEL: only
// where "custom_latest.8" beside the editor can be read.

struct Layer_Notice_Layout {
    f32 text_top;              // the notice's rows in the UI font
    f32 button_top;            // LOAD_LAYER_AGAIN_LABEL, as tall as the UI font, at the left
    f32 button_width;
    f32 shipped_button_top;    // LOAD_SHIPPED_LAYER_LABEL below it, where offered
    f32 shipped_button_width;  // 0 where not offered
    f32 bottom;                // where the first report starts
};

Layer_Notice_Layout layout_layer_notice(Layer_Notice notice, f32 top, f32 contents_width);
// The notice wraps like a report's message; the shipped layer's has no buttons (their
// widths 0, their tops at the bottom), nor has the other where it does not offer the
// shipped layer (that width 0).

f32 get_first_report_top(f32 top, f32 contents_width);
// Where the first report starts in a list that starts at top: below the layer's notice now,
// when there is one.

void open_compile_error(Compile_Error* error);
// Opens the report's file at its line (editor_load_or_go_to_file) with the cursor on the
// marked text, so a key mends it there.

void draw_compile_errors_tab(Tab* tab, v2 position, v2 size);
// The reports of compile_errors in a scrolled list, under the layer's notice when there is
// one. A press on a header opens its file at its line (editor_load_or_go_to_file); a press
// on a copy icon puts the report's text (an unplaced report's message alone) on the
// clipboard and shows "Copied." for two seconds; a press on the first button asks for the
// layer's recompile, as a change to its sources does, and on the second for the shipped
// layer (ask_to_load_shipped_layer).

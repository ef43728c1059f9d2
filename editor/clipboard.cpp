// Copying a selection, or the token at the cursor, to the system clipboard and the two
// local copies, and reading the clipboard for a paste without waiting long for its owner.

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "editor/clipboard.h"
#include "editor/editing.h"
#include "editor/editor_state.h"
#include "editor/lexer.h"
#include "editor/lines.h"
#include "foundation/frame_waits.h"
#include "foundation/log.h"
#include "ui/window.h"

#include <stdio.h>
#include <string.h>

Dynamic_Array text_copied_locally = {nullptr, 1, 0, 0, {}};
Dynamic_Array text_copied_as_if_there_was_no_padding = {nullptr, 1, 0, 0, {}};
Dynamic_Array text_copied_whole = {nullptr, 1, 0, 0, {}};
s64 text_copied_whole_given;

// The last text read from another program, until the next read.
static Dynamic_Array clipboard_read = {nullptr, 1, 0, 0, {}};

static inline b8 is_blank(u8 c) { return c == ' ' || c == '\t'; }

static void append_octets(Dynamic_Array* array, u8* data, s64 count) {
    if (count <= 0 || (u64)array->count + (u64)count > 0xFFFFFFFFull) return;
    u8* at = (u8*)dynamic_array_add_fast_multiple(array, (u32)count);
    if (at) memcpy(at, data, (u64)count);
}

void set_local_copy(Dynamic_Array* copy, u8* data, s64 count) {
    copy->count = 0;
    append_octets(copy, data, count);
}

// How much of a copy the system clipboard can hold: up to its first NUL, and no more than
// largest octets (when known), cut before a character rather than inside one.
static s64 clipboard_part(u8* text, s64 count, s64 largest) {
    u8* nul = count > 0 ? (u8*)memchr(text, 0, (u64)count) : nullptr;
    s64 part = nul ? nul - text : count;
    if (largest > 0 && part > largest) {
        part = largest;
        for (s64 back = 0; back < 3 && part > 0 && (text[part] & 0xC0) == 0x80; back++) part--;
    }
    return part;
}

void editor_set_clipboard_text(u8* text, s64 count) {
    if (count < 0) return;
    // The system clipboard stops at the first NUL, and other programs get no more than one
    // X request carries: the copy is also kept whole for this editor's paste, and for a
    // paste while another program that owns the clipboard does not answer.
    s64 part = clipboard_part(text, count, largest_clipboard_text());
    set_local_copy(&text_copied_whole, text, count);
    text_copied_whole_given = part;
    if (part < count && (s64)text_copied_whole.count != count) {
        add_log(nullptr, LOG_ERROR, "A copy of %lld octets could not be kept whole: a paste gives its first %lld.",
                (long long)count, (long long)part);
    } else if (part < count) {
        const char* why = text[part] == 0 ? "the clipboard's text ends at a NUL" : "one X request carries no more";
        add_log(nullptr, LOG_INFO, "Other programs get the first %lld octets of this copy of %lld (%s); a paste here gives "
                "it whole.", (long long)part, (long long)count, why);
    }
    Gp_Allocation big = {};
    char* copy;
    if (part < CLIPBOARD_TEMPORARY_LIMIT) {
        copy = (char*)tmp_allocate((u64)part + 1);
    } else {
        copy = gp_allocate(&big, (u64)part + 1) ? (char*)big.memory : nullptr;
    }
    if (!copy) return;
    if (part) memcpy(copy, text, (u64)part);
    copy[part] = 0;
    glfwSetClipboardString(nullptr, copy);
    gp_free(&big);
}

static b8 editor_keeps_running() { return (atomic_load_u64(&global_flags) & SHOULD_RUN) != 0; }

// Instead of the owner's text, which did not come: the editor's own last copy, or nothing;
// the log says why. Null data when the clipboard simply holds no text. given: the wait the
// owner had, shorter than a paste's where the frame's earlier waits left less.
static String paste_own_copy_instead(u8 read, s64 received, u32 given) {
    const char* owner = "The program that owns the clipboard";
    u32 wait = CLIPBOARD_WAIT_MILLISECONDS / 1000;
    char within[128];
    if (given >= CLIPBOARD_WAIT_MILLISECONDS) {
        snprintf(within, sizeof(within), "%u seconds", wait);
    } else {
        snprintf(within, sizeof(within), "the %.2f seconds left of this frame's %u seconds of waits for other programs",
                 given / 1000.0, FRAME_WAIT_MILLISECONDS / 1000);
    }
    char why[320];
    switch (read) {
        case CLIPBOARD_NO_ANSWER: snprintf(why, sizeof(why), "%s did not answer within %s", owner, within); break;
        case CLIPBOARD_TOO_SLOW:
            snprintf(why, sizeof(why), "%s was still sending it after %s (%lld octets)", owner, within, (long long)received);
            break;
        case CLIPBOARD_TOO_LARGE: snprintf(why, sizeof(why), "The clipboard holds more than 1 GiB"); break;
        case CLIPBOARD_GIVEN_UP:
            snprintf(why, sizeof(why), "The paste stopped waiting for the program that owns the clipboard: the editor "
                     "is closing");
            break;
        case CLIPBOARD_FAILED: snprintf(why, sizeof(why), "The clipboard could not be read"); break;
        case CLIPBOARD_OWNER_SILENT:
            snprintf(why, sizeof(why), "%s did not answer a paste less than %u seconds ago and has copied nothing "
                     "since: it was not asked again", owner, CLIPBOARD_SILENT_OWNER_SECONDS);
            break;
        case CLIPBOARD_NO_TIME_LEFT:
            snprintf(why, sizeof(why), "The paste did not ask the program that owns the clipboard: this frame has "
                     "waited %u seconds for other programs already", FRAME_WAIT_MILLISECONDS / 1000);
            break;
        default: return String{};
    }
    Dynamic_Array* own = &text_copied_whole;
    if (own->count) {
        add_log(nullptr, LOG_ERROR, "%s; the paste gives the editor's own last copy (%u octets) instead.", why,
                own->count);
        return String{own->data, (s64)own->count};
    }
    add_log(nullptr, LOG_ERROR, "%s; nothing was pasted, as the editor has copied nothing.", why);
    return String{};
}

String editor_get_clipboard_text() {
    u32 given = 0;
    u8 read = read_clipboard_text(&clipboard_read, CLIPBOARD_WAIT_MILLISECONDS, editor_keeps_running, &given);
    String clipboard = {};
    if (read == CLIPBOARD_OWN) {
        const char* own = glfwGetClipboardString(nullptr);
        if (own) clipboard = String{(u8*)own, (s64)strlen(own)};
    } else if (read == CLIPBOARD_TEXT) {
        clipboard = String{clipboard_read.data, (s64)clipboard_read.count};
    } else {
        String instead = paste_own_copy_instead(read, clipboard_read.count, given);
        clipboard_read.count = 0;
        return instead;
    }
    if (!clipboard.data) return String{};
    u64 count = (u64)clipboard.count;
    Dynamic_Array* whole = &text_copied_whole;
    b8 part_of_whole = whole->count > count && (s64)count == text_copied_whole_given;
    if (part_of_whole && memcmp(whole->data, clipboard.data, count) == 0) {
        return String{whole->data, (s64)whole->count};
    }
    return clipboard;
}

// Every line after the first loses up to as many leading blanks as the first line had
// before the selection began, never more than the part of the line that is selected.
static void copy_without_padding(Editor_File* file, s64 start, s64 end) {
    u8* text = file->text.data;
    s64 count = file->text.count;
    Dynamic_Array* out = &text_copied_as_if_there_was_no_padding;
    out->count = 0;
    s64 first_line_start = get_line_start(text, start);
    s64 padding = 0;
    while (first_line_start + padding < start && is_blank(text[first_line_start + padding])) padding++;

    s64 position = start;
    for (b8 first = true;; first = false) {
        s64 from = position;
        for (s64 skipped = 0; !first && skipped < padding && from < end && is_blank(text[from]); skipped++) from++;
        s64 line_end = get_line_end(text, count, position);
        s64 to = line_end < end ? line_end : end;
        if (to > from) append_octets(out, text + from, to - from);
        if (line_end >= end) break;  // the selection ends on this line
        Editor_Token line_break;
        if (editor_get_next_token(file, line_end, &line_break) < 0) break;
        append_octets(out, text + line_break.offset, line_break.length);
        position = line_break.offset + line_break.length;
    }
}

void copy_file_selection_to_clipboard(Editor_File* file, u8 stop_selection, u8 token_when_empty) {
    if (!file) return;
    u8* text = file->text.data;
    s64 count = file->text.count;
    s64 start = *file->selection_start, end = *file->selection_end;
    if (start < 0) start = 0;
    if (end > count) end = count;

    if (end > start) {
        copy_without_padding(file, start, end);
        set_local_copy(&text_copied_locally, text + start, end - start);
        editor_set_clipboard_text(text + start, end - start);
        if (stop_selection) atomic_and_u16(&file->flags, (u16)~FILE_SELECTION_ACTIVE);
        return;
    }
    if (!token_when_empty || count == 0) return;

    // The token that starts at the cursor, unless the one before runs over it; else the
    // one before when it reaches the cursor.
    s64 cursor = file->cursor < 0 ? 0 : file->cursor > count ? count : file->cursor;
    Editor_Token next, previous;
    s64 next_end = editor_get_next_token(file, cursor, &next);
    s64 previous_end = editor_get_previous_token(file, cursor, &previous);
    Editor_Token* token = nullptr;
    if (next_end >= 0 && next.offset == cursor) token = previous_end > cursor ? &previous : &next;
    else if (previous_end >= 0 && previous_end >= cursor) token = &previous;
    if (!token) return;
    set_local_copy(&text_copied_locally, text + token->offset, token->length);
    set_local_copy(&text_copied_as_if_there_was_no_padding, text + token->offset, token->length);
    editor_set_clipboard_text(text + token->offset, token->length);
}

// Copying to the system clipboard. Besides the clipboard the editor keeps two copies of
// the last text it copied itself: as it was, and with the indentation that the first
// line's position gave the later lines taken out, so that a paste can indent it anew.
#pragma once

#include "foundation/types.h"
#include "foundation/memory.h"
#include "editor/editor_file.h"

extern Dynamic_Array text_copied_locally;                     // octets, as selected
extern Dynamic_Array text_copied_as_if_there_was_no_padding;  // octets, blanks of the first line's depth taken out
// The last text handed to the clipboard, whole (empty when memory ran out), and how many
// of its octets the clipboard took (up to a NUL, and what one X request carries).
extern Dynamic_Array text_copied_whole;
extern s64 text_copied_whole_given;

// How long a paste waits for the program that owns the clipboard, in all: for its answer
// and every part of a transfer in parts, and no longer than the frame's other waits left.
// The frame stands still meanwhile.
#define CLIPBOARD_WAIT_MILLISECONDS 2000u

// Above this a copy for the clipboard goes to the general-purpose allocator rather than
// temporary memory, which a big selection would overrun.
#define CLIPBOARD_TEMPORARY_LIMIT 65536

//~ clipboard.cpp

void editor_set_clipboard_text(u8* text, s64 count);
// Every copy to the system clipboard goes through here: the file's, the terminal's and the
// compile error's. Hands GLFW (which copies it) a NUL-terminated copy of the part the
// clipboard can hold: up to the text's first NUL, and no more than one X request carries
// (largest_clipboard_text), which is what another program reading the clipboard gets. The
// text is also kept whole in text_copied_whole; the log says when the clipboard took less.

String editor_get_clipboard_text();
// The system clipboard's text, or, when it is exactly the part of the editor's last copy
// that the clipboard took, that copy whole (whoever put the part there). Empty (null data)
// when there is no clipboard. Another program's text is read with read_clipboard_text,
// within CLIPBOARD_WAIT_MILLISECONDS in all and what the frame's waits have left, without
// waiting once SHOULD_RUN is cleared or the window closed, and without asking an owner that
// did not answer lately and still owns the same selection: when it does not come whole,
// the editor's own last copy, or nothing, and the log says why. The text lives until the
// clipboard is read or set again.

void set_local_copy(Dynamic_Array* copy, u8* data, s64 count);
// Makes one of the two local copies hold these octets; empty when memory runs out.

void copy_file_selection_to_clipboard(Editor_File* file, u8 stop_selection, u8 token_when_empty);
// Copies the file's selection to the clipboard and the two local copies, or, with an
// empty selection and token_when_empty, the token at the cursor. With stop_selection the
// selection ends afterwards. The layer's copy routine goes through
// editor_copy_selection_to_clipboard (terminal/terminal.h), which looks at the current tab first.

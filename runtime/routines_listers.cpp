// The lister and prompt routines. A block is read through a copy: compiled code gives it no
// alignment the C++ side may count on.

#include "runtime/routines_listers.h"
#include "runtime/layer_loader.h"
#include "listers/listers.h"
#include "editor/editor_commands.h"
#include "editor/editor_state.h"
#include "editor/tabs.h"
#include "foundation/frame_waits.h"
#include "foundation/notifications.h"
#include "terminal/terminal.h"
#include "ui/ui_state.h"

#include <string.h>

static b8 lister_action_left_waiting;
// The choice was not done within the frame's waits: the rest of the call must not act on the
// tab behind the lister. Said in the log once a call.
static b8 call_held_by_choice;
static b8 held_call_logged;

static void note_lister_action_left_waiting() {
    if (lister_action_waits()) lister_action_left_waiting = true;
}

b8 finish_lister_action_left_waiting() {
    if (call_held_by_choice) return false;
    if (!lister_action_left_waiting) return true;
    lister_action_left_waiting = false;
    if (lister_finish_waiting_action()) return true;
    call_held_by_choice = true;
    return false;
}

void note_routine_held_by_choice(const char* routine) {
    if (held_call_logged) return;
    held_call_logged = true;
    const char* why = editor_is_closing() ? "the editor is closing" : "it was not in after the frame's waits";
    add_log(nullptr, LOG_INFO,
            "A lister's choice waits for its list (%s): %s and the other routines after it in this call of the layer "
            "that change a tab, a text, a file or a lister did nothing. The choice acts once the list is in; Escape "
            "cancels it.",
            why, routine);
}

void forget_lister_action_left_waiting() {
    lister_action_left_waiting = false;
    call_held_by_choice = false;
    held_call_logged = false;
}

void foreign_go_to_parent_directory(u8* parameters) { lister_go_to_parent_directory(); }

// A lister's selection when one has the keyboard, else the history of a terminal tab.
static void step_item(b8 forward) {
    ui_do_not_stop_after_current_frame();
    if (lister_has_keyboard()) {
        if (forward) lister_go_to_next_item();
        else lister_go_to_previous_item();
        note_lister_action_left_waiting();
        return;
    }
    Tab* tab = get_current_tab();
    if (!tab || tab->kind != TAB_TERMINAL || !tab->terminal || !tab->input_line) return;
    if (forward) terminal_go_to_next_history_item(tab->terminal, tab->input_line);
    else terminal_go_to_previous_history_item(tab->terminal, tab->input_line);
}

void foreign_go_to_previous_item(u8* parameters) { step_item(false); }
void foreign_go_to_next_item(u8* parameters) { step_item(true); }

void foreign_go_to_next_prompt(u8* parameters) { lister_go_to_next_prompt(); }
void foreign_select_item_from_lister(u8* parameters) {
    lister_select_item();
    note_lister_action_left_waiting();
}
void foreign_close_lister(u8* parameters) { close_lister(); }

void foreign_open_directory_in_explorer(u8* parameters) {
    Open_Directory_In_Explorer_Parameters p;
    memcpy(&p, parameters, sizeof(p));
    if (!p.components || p.count <= 0) return;
    check_layer_strings(p.components, p.count);
    u64 saved = tmp_get_used();
    u64 length = 0;
    // A component without text counts as empty, as everywhere the layer hands texts over.
    for (s64 i = 0; i < p.count; i++) {
        if (p.components[i].count > 0 && p.components[i].data) length += (u64)p.components[i].count + 1;
    }
    u8* text = tmp_allocate(length + 1);
    if (text && length > 0) {
        u64 at = 0;
        for (s64 i = 0; i < p.count; i++) {
            String c = p.components[i];
            if (c.count <= 0 || !c.data) continue;
            memcpy(text + at, c.data, (u64)c.count);
            at += (u64)c.count;
            if (!(c.count == 1 && c.data[0] == '/')) text[at++] = '/';
        }
        // The trailing "/" goes, but the root stays "/".
        if (at > 1 && text[at - 1] == '/') at--;
        os_open_file_in_other_app(String{text, (s64)at});
    }
    tmp_set_used(saved);
}

void foreign_make_a_new_file(u8* parameters) {
    if (shell_actions.open_new_file_tab) shell_actions.open_new_file_tab();
}

void foreign_ask_to_delete_items(u8* parameters) { editor_ask_to_delete_items(); }
void foreign_ask_to_open_file(u8* parameters) { ask_to_open_file(); }
void foreign_ask_to_save_file(u8* parameters) {
    if (shell_actions.ask_to_save_file) shell_actions.ask_to_save_file();
}

// The prompts are told apart by their titles' lengths as well as their texts.
static void open_prompt(const char* title, const char* second_title, u8 mode) {
    open_search_lister((u8*)title, strlen(title), (u8*)second_title, strlen(second_title), mode);
}

void foreign_search_file(u8* parameters) {
    Tab* tab = get_current_tab();
    if (tab && tab->kind == TAB_FILE) open_prompt("Search", "", SEARCH_IN_FILE);
}

void foreign_search_multiple_files(u8* parameters) { open_prompt("Search Files", "", SEARCH_IN_FILES); }
void foreign_replace_in_file(u8* parameters) { open_prompt("Replace", "With", SEARCH_REPLACE); }
void foreign_goto_line(u8* parameters) { open_prompt("Go to line", "", SEARCH_GO_TO_LINE); }

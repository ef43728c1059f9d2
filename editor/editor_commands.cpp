// The queue of editor commands.

#include "editor/editor_commands.h"
#include "editor/tabs.h"

#include <string.h>

// The queue of Editor_Command, set up by init_editor_commands and emptied by whoever carries it
// out.
Dynamic_Array editor_commands;
// All null until the shell fills it, so carry_out_editor_commands does nothing before then.
Shell_Actions shell_actions;

void init_editor_commands() { init_dynamic_array(&editor_commands, sizeof(Editor_Command)); }

// Only the fields a kind uses are set; the text and directory stay as the slot held them.
static Editor_Command* queue_command(u8 kind) {
    Editor_Command* command = (Editor_Command*)dynamic_array_add_fast(&editor_commands);
    if (!command) {
        add_log(nullptr, LOG_ERROR, "No memory left to queue an editor command.");
        return nullptr;
    }
    command->command_kind = kind;
    // Target, kind, payload and the directory's count are reset for every kind; command_text keeps
    // the slot's old octets, and payload holds its length for a run.
    command->tab_target = 0;
    command->tab_kind = 0;
    command->payload = 0;
    command->command_directory.count = 0;
    return command;
}

b8 queue_add_tab_command(u8 tab_kind, void* record) {
    Editor_Command* command = queue_command(COMMAND_ADD_TAB);
    if (!command) return false;
    // The new tab goes right after the tab current at the time of queuing.
    command->tab_target = tmp_current_tab_index + 1;
    command->tab_kind = tab_kind;
    command->payload = (u64)record;
    return true;
}

b8 queue_go_to_tab_command(u32 tab_id) {
    Editor_Command* command = queue_command(COMMAND_GO_TO_TAB);
    if (!command) return false;
    command->tab_target = tab_id;
    return true;
}

b8 queue_run_in_terminal_command(String command_line, Filepath* directory) {
    // Checked before the cast to u64, so a negative length is logged as negative rather than as
    // too long.
    if (command_line.count < 0) {
        add_log(nullptr, LOG_ERROR, "A command line was given a negative length (%s octets) and does not run.",
                tcstring_s64(command_line.count, false));
        return false;
    }
    // A line of exactly EDITOR_COMMAND_TEXT_CAPACITY octets fits; no NUL is written, as payload
    // carries the length.
    if ((u64)command_line.count > EDITOR_COMMAND_TEXT_CAPACITY) {
        add_log(nullptr, LOG_ERROR, "A command line of %s octets is too long to run in a terminal.",
                tcstring_s64(command_line.count, false));
        return false;
    }
    Editor_Command* command = queue_command(COMMAND_RUN_IN_TERMINAL);
    if (!command) return false;
    memcpy(command->command_text, command_line.data, (u64)command_line.count);
    command->payload = (u64)command_line.count;
    // A null directory leaves the count at 0 from queue_command, meaning none given.
    if (directory) set_filepath_from(&command->command_directory, directory);
    return true;
}

void carry_out_editor_commands() {
    // Without a performer the queue stays as it is for a later call.
    if (shell_actions.perform_editor_commands) shell_actions.perform_editor_commands();
}

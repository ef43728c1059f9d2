// The editor commands: what start-up, the layer's routines, the listers and the frame's own
// clicks ask of the tabs, queued and carried out in queue order. A tab the user opens or
// goes to is current for whatever comes next, the next key of the same frame too: its door
// carries the queue out at once (carry_out_editor_commands), and the shell does it then
// unless it is walking the tab records, in which case it does it as soon as the walk ends.
// What start-up queues waits for the first frame.
#pragma once

#include "foundation/foundation.h"
#include "editor/filepath.h"

enum Editor_Command_Kind : u8 {
    COMMAND_ADD_TAB         = 0,  // a tab of tab_kind showing the payload's record, made current
    COMMAND_GO_TO_TAB       = 1,  // the tab whose id is tab_target made current
    COMMAND_RUN_IN_TERMINAL = 2,  // command_text run in a terminal tab in command_directory
};

#define EDITOR_COMMAND_TEXT_CAPACITY 4096

struct Editor_Command {
    u8 command_kind;   // Editor_Command_Kind
    u32 tab_target;    // add: the position asked for; go to: the tab's id
    u8 tab_kind;       // add: the Tab_Kind
    u64 payload;       // add: the Editor_File (a terminal's input line); run: the text's length
    u8 command_text[EDITOR_COMMAND_TEXT_CAPACITY];
    Filepath command_directory;  // count 0: none given
};

extern Dynamic_Array editor_commands;  // of Editor_Command

//~ editor_commands.cpp

void init_editor_commands();  // an empty queue

b8 queue_add_tab_command(u8 tab_kind, void* record);
// Asks for a tab right after the current one (tmp_current_tab_index + 1) showing the record.
// False (logged) when the queue cannot grow.

b8 queue_go_to_tab_command(u32 tab_id);

b8 queue_run_in_terminal_command(String command_line, Filepath* directory);
// Asks for the command line to run in a terminal tab in the directory (null or empty: any).
// False (logged) when the line does not fit EDITOR_COMMAND_TEXT_CAPACITY, which would run
// another command cut short, or the queue cannot grow.

// What the subsystems below the shell ask of it: the layer's routines make, switch and
// close tabs, and the listers and routines have a tab they open made current at once. The
// shell fills the record when it starts (install_shell_actions); until then these requests
// do nothing and the queue waits for the frame driver.
struct Tab;
struct Shell_Actions {
    void (*set_current_tab)(u32 index, b8 close_listers);
    void (*close_tab)(Tab* tab);
    void (*open_new_file_tab)();
    void (*open_new_terminal_tab)();
    void (*ask_to_save_file)();
    void (*perform_editor_commands)();  // at once, or once the tab bar lets go of the records
};

extern Shell_Actions shell_actions;

void carry_out_editor_commands();
// Hands the queue to the shell's performer, when there is one.

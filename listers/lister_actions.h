// What happens to a chosen file lister entry: its full path, deleting it (a directory with
// everything under it) and saving a file under its name.
#pragma once

#include "foundation/foundation.h"
#include "editor/editor.h"
#include "ui/vectors.h"
#include "listers/file_lister.h"

//~ lister_actions.cpp

String get_file_lister_item_path_tmp(String directory, File_Lister_Item* item);
// The lister's directory text ("/" for the root), the item's relative directory and its
// name joined with "/", NUL-terminated in temporary memory. Empty when temporary memory is
// full.

b8 os_delete_directory(u8* path, u64 length);
// Removes the directory at path and everything under it, working from directory
// descriptors: a link is removed, never followed (also one swapped in for a directory
// while the walk runs), and nothing reached through another file system or another mount
// (a bind mount of the same one) is entered. True when everything went; what stayed is
// logged. A path that is a link, no directory or a mount point is refused (false, logged).

b8 delete_file_lister_entry(String directory, File_Lister_Item* item, String* kept_directories, u32 kept_count);
// Deletes the item of a listing of directory. Its folder is reached from the listed
// directory one component at a time without following links, and the entry goes only
// while it and that folder are still the ones the listing saw (device and inode): a
// directory on the way swapped for a link, or the entry replaced, refuses the delete. A
// link (whatever it points at) or a file is unlinked; a directory is removed as by
// os_delete_directory. Refused as well (false, logged): an entry whose kind changed since
// it was listed (a link counts as what it points at, so it is always unlinked), and a
// directory that is "/" or is or holds $HOME, the process's working directory or one of
// kept_directories (the editor's working directory and the lister's own, for instance).

b8 save_file_as(Editor_File* file, String directory, String name, u8* path_lock);
// Writes the file's text to directory/name the way every save does (a temporary file
// renamed over the target, whose permissions stay; a new file gets 0666 less the umask).
// On success the record takes the new directory and name, under path_lock when it is not
// null (threads that read file paths hold it), and is no longer modified. False when the name is not
// one valid name (is_valid_new_file_name), the directory does not fit a Filepath, or the
// write failed (logged); the record and the file on disk are then as they were.

void close_lister();
// The listers' close sequence: neither is shown or has the mouse, a search is stopped and
// awaited, the file lister's directory is emptied, and when a lister had the keyboard it
// goes back to what the current tab shows (its file, a terminal's input line, or nothing).

// An action given on a list not read yet (the list or the hits of the query just typed):
// it acts once that list is in, and the input after it waits until it has.
enum Lister_Pending_Action : u8 {
    LISTER_NOTHING_PENDING,
    LISTER_PENDING_SELECT,    // lister_select_item
    LISTER_PENDING_NEXT,      // lister_go_to_next_item
    LISTER_PENDING_PREVIOUS,  // lister_go_to_previous_item
    LISTER_PENDING_PRESS,     // a press on a row: given again where it was made
};

b8 lister_defer_until_listed(u8 action);
// True when the shown lister's list is older than its input (the query or the folder
// changed since the panel drew it, or a search of the query has not started): the action
// is kept and acts on the new list, drawn in a frame after this one
// (lister_act_on_list_in). False where it may act now.

b8 lister_action_waits();
// A lister action waits for its list (see lister_defer_until_listed): the input after it
// must wait too, so that it reaches what the action opens or picks. It ends once the
// action has acted, when no such list can come (dropped, as an action on nothing), or when
// the lister closes.

void lister_drop_waiting_action();
// The waiting action acts on nothing.

void lister_act_on_list_in(u8* pending_action, u8* pending_seen, b8 list_is_in);
// A panel's step once it has taken what was published: the waiting action of that lister
// acts when its list is in, but never in the frame that made it wait, so an Escape typed
// behind it in that frame still finds it waiting.

b8 lister_defer_press_on_list(v2 place);
// A left press of this frame on a row of a list older than the query is taken and waits
// like an action (true): once the new list is in, lister_take_press_to_give_again has it
// given again at its place, so it lands on the row there. False, the press left untaken,
// where the list is the query's, another action waits, or there is no press.

b8 lister_take_press_to_give_again(v2* place);
// The place of a waiting press whose list is now in, once; the frame driver queues the press
// again ahead of the input held behind it.

b8 lister_finish_waiting_action();
// The waiting action acts now, for what comes after it in the same call of the layer: the
// list or the hits of the query are awaited within what the frame's waits have left
// (foundation/frame_waits.h) and while the editor is not closing, taken as the panel takes
// them, and acted on. False when the action still waits: it goes on waiting as a key's
// does. Main thread.

void file_lister_select_shown_item();
// A click's choice: the selected item of the file list on screen, at once.

void lister_select_item();
// Performs the selected item of the shown lister, when a lister has the keyboard. File
// lister: only on the list the panel drew (shown_generation) and an item it shows
// selected; when the list of the query typed is not on screen yet, the panel performs it
// once it is (an Enter typed on the heels of a name acts on that name's list). Delete: the entry goes (see delete_file_lister_entry), the lister lists again
// with nothing selected. A directory: entered, the query emptied. A file: saved there from
// the current file tab (save) or opened in its tab or a new one, current at once (open); the
// lister closes. The new-file item of a save writes only while nothing has its name:
// otherwise it is refused (logged) and the lister lists again with nothing selected.
// Search lister: the cursor goes to the hit, in the current tab's file when it is still
// the searched one, or in the hit's file's tab; the lister closes. An Enter typed on the
// heels of the query acts on the first hit once the search of that query is complete.

// A lister action given on a list not read yet, and a press on the rows of such a list: each
// waits for the list of the query typed (the input after it is held by the shell's input
// rule, shell/input_order.h) and acts on it once a frame has drawn it.
#pragma once

#include "foundation/foundation.h"
#include "ui/vectors.h"
#include "listers/lister_panels.h"

// An action given on a list not read yet (the list or the hits of the query just typed):
// it acts once that list is in, and the input after it waits until it has.
enum Lister_Pending_Action : u8 {
    LISTER_NOTHING_PENDING,
    LISTER_PENDING_SELECT,    // lister_select_item
    LISTER_PENDING_NEXT,      // lister_go_to_next_item
    LISTER_PENDING_PREVIOUS,  // lister_go_to_previous_item
    LISTER_PENDING_PRESS,     // a press on a row: given again on that row
};


//~ lister_wait.cpp

b8 lister_defer_until_listed(u8 action);
// True when the shown lister's list is older than its input (the query or the folder
// changed since the panel drew it, or the search of the query has not ended): the action
// is kept and acts on the new list, drawn in a frame after this one
// (lister_act_on_list_in). False where it may act now.

b8 lister_action_waits();
// A lister action waits for its list (see lister_defer_until_listed): the input after it
// must wait too, so that it reaches what the action opens or picks. It ends once the
// action has acted, when no such list can come (dropped, as an action on nothing), or when
// the lister closes.

void lister_drop_waiting_action();
// The waiting action acts on nothing; a waiting press is not given again.

void lister_act_on_list_in(u8* pending_action, u8* pending_seen, b8 list_is_in);
// A panel's step once it has taken what was published: the waiting action of that lister
// acts when its list is in, but never in the frame that made it wait, so an Escape typed
// behind it in that frame still finds it waiting.

b8 lister_defer_press_on_list(v2 place, Lister_Panel_Layout* rows);
// A left press of this frame at place, on the rows of a list older than the query or in
// the panel's margins beside and below them, is taken and waits like an action (true). It
// keeps the row it was made on, as rows down from the top of the band the rows show in
// (rows: the panel's layout with all the rows that band holds) and pixels across from its
// left, or its place from the panel's right or bottom edge in those margins, not the
// window's coordinates: the window may be laid out anew before the list is in. False, the
// press left untaken, where the list is the query's, another action waits, or there is no
// press.

b8 lister_take_press_to_give_again(v2* place);
// Once, after a waiting press's list is in: where that row (or margin) stands in the panel
// as the window lays it out now, for the shell to give the press again there, ahead of the
// input held behind it. False when no press is to be given again, or when its row no longer
// lies in the band the rows show in (the window shrank meanwhile): the press is dropped and
// the log says so.

b8 lister_finish_waiting_action();
// The waiting action acts now, for what comes after it in the same call of the layer: the
// list or the hits of the query are awaited within what the frame's waits have left
// (foundation/frame_waits.h) and while the editor is not closing, taken as the panel takes
// them, and acted on. False when the action still waits: it goes on waiting as a key's
// does. Main thread.

// The file lister's record and its listing thread: one directory (or, in the flat view,
// the tree under it) filtered by the layer's lists and the typed query, sorted best match
// first. The thread builds a whole list aside and publishes it, so readers never see an
// item half made.
#pragma once

#include "foundation/foundation.h"
#include "editor/editor.h"

#include <string.h>

//~ Records

#define FILE_LISTER_NAME_CAPACITY 256
#define FILE_LISTER_TITLE_CAPACITY 128

enum File_Lister_Item_Kind : u8 {
    FILE_LISTER_DIRECTORY = 0,
    FILE_LISTER_FILE = 1,
};

struct File_Lister_Item {
    File_Lister_Item* next;      // the item after this one in display order; null for the last
    String relative_directory;   // "a/b" between the lister's directory and the entry, in the
                                 // list's text store; empty for the directory itself
    String name;                 // points at name_text
    u8 name_text[FILE_LISTER_NAME_CAPACITY];
    u8 kind;                     // File_Lister_Item_Kind; a link counts as what it points at
    u8 new_file;                 // 1: the query as a name to create (purpose 2 only), listed only
                                 // where no entry of the directory has that name
    // The entry itself (a link, not what it points at) and the directory it was read from,
    // as the walk saw them: an action touches the entry only while both are still these.
    // A number freed by a deleted entry may be reused at once, so the type counts too.
    u8 entry_type;               // the entry's own S_IFMT bits, shifted down by 12
    u64 device;
    u64 inode;
    u64 parent_device;
    u64 parent_inode;
};

#define NUM_FILE_LISTER_ITEMS_PER_BUCKET      256
#define NUM_FILE_LISTER_ITEM_BUCKETS_PER_PAGE 8
#define FILE_LISTER_ITEMS_PAGE_MEMORY                                                        \
    (NUM_FILE_LISTER_ITEM_BUCKETS_PER_PAGE *                                                 \
         (NUM_FILE_LISTER_ITEMS_PER_BUCKET * sizeof(File_Lister_Item) + sizeof(Memory_Pool_Bucket)) + \
     sizeof(Memory_Pool_Page))

// A flat view of a huge tree keeps no more: every item costs its record and text. The walk
// still reads the whole tree, so that these are the first of the list's order and any left
// out would come after the last. The log and the panel, under the list, say so in these
// words (the cap, then the directory).
#define FILE_LISTER_MAX_ITEMS 65536u
#define FILE_LISTER_CAP_MESSAGE \
    "The file lister shows only the first %u entries in the order listed; the others under \"%.*s\" come after them."

// The panel's one row while the first list of an opening is being read.
#define FILE_LISTER_READING_MESSAGE "Reading the folder..."

// Relative directories are texts of this many octets a block.
#define FILE_LISTER_TEXT_BLOCK_SIZE 262144u

// One finished listing. Readers index `order`; `items` only holds the records.
struct File_Lister_List {
    Bucket_Array items;              // records in the order the walk found them
    File_Lister_Item** order;        // display order, `count` of them
    Gp_Allocation order_storage;
    u32 count;
    u64 generation;                  // a new number for every published list
    u64 listing;                     // the File_Lister's listings_started when it was begun
    String directory;                // the directory listed, in the text store
    String_Store relative_directories;
    u8 capped;                       // the walk found more than FILE_LISTER_MAX_ITEMS
};

enum File_Lister_Purpose : u8 {
    FILE_LISTER_OPEN = 1,
    FILE_LISTER_SAVE = 2,
    FILE_LISTER_DELETE = 3,
};

enum File_Lister_View_Bits : u8 {
    FILE_LISTER_FLAT_VIEW = 1,
    FILE_LISTER_LIST_FILES = 2,
};

// Nothing selected: a prompt that writes or deletes starts so, and is so after a delete,
// until the user chooses; Enter then does nothing.
#define FILE_LISTER_NO_SELECTION 0xFFFFFFFFu
// shown_generation while the panel shows no list: no action acts.
#define FILE_LISTER_NOTHING_SHOWN 0xFFFFFFFFFFFFFFFFull

struct File_Lister {
    String title;  // points at title_text

    // The published list is lists[published]. A listing thread writes only the other one,
    // and only the main thread starts a thread (in maybe_update_file_lister), so a list
    // the main thread reads stays as it is until its next call there: read the published
    // list afresh after each call.
    File_Lister_List lists[2];
    u8 published;

    Filepath directory;  // count 0: none set (the thread then lists "/")
    u64 key_hash;        // low 64 bits of the MeowHash of the last listing's key
    u64 shown_generation;  // the list the panel drew last: the only one an action acts on
    u64 listings_started;  // counts the listing threads started
    u64 first_listing_shown;  // the panel shows no list begun before this listing (one of an
                              // earlier opening that ended after it)
    u32 selected;        // index into the published list, or FILE_LISTER_NO_SELECTION
    u8 purpose;          // File_Lister_Purpose
    u8 pick_new_file;    // a save's query changed: the list of it selects its new-file item
    u8 pending_action;   // Lister_Pending_Action: given before the list of the query typed showed
    u8 pending_seen;     // a frame has drawn the panel since: the action may act
    u8 view_bits;        // File_Lister_View_Bits
    u8 scroll_request;   // the panel brings the selection into view and clears it
    u8 run;              // atomic: 1 while the listing thread may go on
    u8 busy;             // atomic: 1 from the start of a thread until it has finished
    u8 inside_path;      // the directory is not blacklisted: the flat view is allowed
    u8 force;            // list again at the next check although the key is unchanged

    // What the running thread lists, written by the main thread before it starts one.
    String query;                  // a copy of the input line's text, for the walk and the sort
    Gp_Allocation query_storage;
    String directory_text;         // the directory joined, "/" when none is set
    Gp_Allocation directory_storage;
    u16 directory_count;           // components of the directory
    u8 recursive;
    u8 listed_purpose;
    u8 list_files;                 // view bit FILE_LISTER_LIST_FILES (the panel changes the bits)

    Editor_File input_line;  // the query the user types
    u8 title_text[FILE_LISTER_TITLE_CAPACITY];
};

extern File_Lister global_file_lister;
extern Memory_Pool file_lister_items_pool;

//~ file_lister.cpp

void init_file_lister();
// Start-up: the item pool (its pages mapped on demand), both lists, the input line. Tests
// call it again to start over once no listing thread runs.

void reset_file_lister_selection();
// What a new key selects: the first item to open; nothing to save or delete, except that a
// save with a query selects its new-file item once the list of it shows.

void maybe_update_file_lister();
// Main thread, once per frame while the lister shows and when it opens. When the key
// (view bits, directory, input text) changed or the force flag is set, starts a listing
// thread; while an earlier thread is still stopping, it only tells that thread to stop and
// starts the new listing at a later call (the ending thread wakes the main loop), so the
// main thread never waits and two listing threads never run at once. A thread that cannot
// be started is logged and not tried again until the key changes.

void* file_lister_search(void* unused);
// The listing thread (detached). Lists into the unpublished list and publishes it when it
// was not stopped.

File_Lister_List* file_lister_get_published_list();
// Main thread: the list to show and act on; see the record for how long it stays valid.

File_Lister_Item* file_lister_get_item(File_Lister_List* list, u32 index);  // null past the end

b8 file_lister_input_is_listed();  // the last listing started is of the input line's text
b8 file_lister_is_busy();  // a listing thread runs or is ending

b8 is_valid_new_file_name(String name);
// One name that can be created in a directory: 1 to 255 octets, no "/" or NUL, not "."
// or "..".

//~ listing_order.cpp

b8 file_lister_item_less(File_Lister_Item* a, File_Lister_Item* b, String query);
// Whether a goes before b for the query: the longer prefix shared with the query first,
// then the natural order of the relative names "directory/name" (a run of digits that
// starts with 1 to 9 is a number and sorts by value; other octets as signed values; a text
// before the longer texts it starts). Strict: false for equal items.

b8 sort_file_lister_search_results(File_Lister_Item* a, File_Lister_Item* b);
// file_lister_item_less for the running listing's query.

// The same order as octets that memcmp compares, the shorter first where one starts the
// other, so that a big list sorts without walking names octet by octet: first 255 minus the
// prefix shared with the query, then the relative name with each octet's top bit flipped
// (signed order becomes unsigned) and each number written as a mark, its length and its
// digits.

u64 get_order_key_capacity(String relative, String name);
// The most octets the key of relative/name can take.

u32 write_order_key(u8* out, String query, String relative, String name, u32* name_key_count);
// Writes the key into out (get_order_key_capacity octets) and returns its length. Its last
// *name_key_count octets (when not null) are the name's part, which read_name_from_key reads
// back.

u32 read_name_from_key(const u8* name_key, u32 count, u8* name);
// The name whose part of a key the count octets at name_key are, written to name (room for
// FILE_LISTER_NAME_CAPACITY octets); returns its length.

inline b8 order_key_less(const u8* a, u32 a_count, const u8* b, u32 b_count) {
    int order = memcmp(a, b, a_count < b_count ? a_count : b_count);
    return order != 0 ? order < 0 : a_count < b_count;
}

// A key in a text of keys, at the start of every record the sorts below order.
struct Order_Key {
    u32 at;
    u32 count;
};

b8 order_records_less(void* a, void* b, void* keys);
// Sort_Compare_With_Context over records that start with an Order_Key into keys.

void sort_order_records(void* records, u32 count, u32 record_size, u8* keys);
// Sorts the records by their keys (foundation's quicksort; equal keys in no given order).

void select_first_order_records(void* records, u32 count, u32 record_size, u32 first, u8* keys);
// Moves the `first` records of the order to the front, the last of them at first - 1
// (general_select_first); 0 < first < count.

void make_kept_item_heap(File_Lister_Item** heap, u32 count, String query);
void sift_kept_item_down(File_Lister_Item** heap, u32 count, u32 at, String query);
// The items a full list keeps, as a heap whose top sorts last (by file_lister_item_less): an
// entry that sorts before the top takes its record, and the record sifts down.

// The listing: when to start it, the walk of the listing thread and the new-file item; the
// order the walk keeps is listing_order.cpp's. The walk works from directory descriptors,
// so an entry is examined where it was found and a link is never followed into a
// directory.

#include "listers/file_lister.h"
#include "listers/lister_threads.h"
#include "ui/window.h"
#include "editor/editor_settings.h"

#include <assert.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

File_Lister global_file_lister;
Memory_Pool file_lister_items_pool;

// Set by a listing thread for its run; a second one means two threads overlap.
static u8 listing_thread_inside;

static void* map_file_lister_page(u64 size) { return os_allocate_read_write(size); }

void init_file_lister() {
    File_Lister* lister = &global_file_lister;
    if (!file_lister_items_pool.element_size) {
        _init_memory_pool(&file_lister_items_pool, sizeof(File_Lister_Item), NUM_FILE_LISTER_ITEMS_PER_BUCKET,
                          NUM_FILE_LISTER_ITEM_BUCKETS_PER_PAGE, nullptr, map_file_lister_page);
    }
    for (u32 i = 0; i < 2; i++) {
        File_Lister_List* list = &lister->lists[i];
        if (list->items.pool) {
            bucket_array_reset(&list->items);
            string_store_reset(&list->relative_directories);
        } else {
            init_bucket_array(&list->items, &file_lister_items_pool);
            list->relative_directories.block_size = FILE_LISTER_TEXT_BLOCK_SIZE;
        }
        list->count = 0;
        list->order = nullptr;
        list->generation = 0;
        list->listing = 0;
    }
    lister->published = 0;
    lister->shown_generation = 0;
    lister->listings_started = 0;
    lister->first_listing_shown = 0;
    lister->directory.count = 0;
    lister->key_hash = 0;
    lister->selected = 0;
    lister->purpose = FILE_LISTER_OPEN;
    lister->view_bits = FILE_LISTER_FLAT_VIEW | FILE_LISTER_LIST_FILES;
    lister->scroll_request = 0;
    lister->run = 0;
    lister->busy = 0;
    lister->inside_path = 0;
    lister->force = 0;
    if (lister->input_line.flags & FILE_IN_USE) {
        lister->input_line.text.count = 0;
    } else {
        init_file(&lister->input_line, FILE_SINGLE_LINE | FILE_NO_SYNTAX);
    }
    lister->title = String{lister->title_text, 0};
}

File_Lister_List* file_lister_get_published_list() {
    return &global_file_lister.lists[__atomic_load_n(&global_file_lister.published, __ATOMIC_ACQUIRE)];
}

File_Lister_Item* file_lister_get_item(File_Lister_List* list, u32 index) {
    return index < list->count ? list->order[index] : nullptr;
}

b8 file_lister_is_busy() { return __atomic_load_n(&global_file_lister.busy, __ATOMIC_ACQUIRE) != 0; }

b8 is_valid_new_file_name(String name) {
    if (name.count < 1 || name.count > 255) return false;
    if (strings_equal(name, STR(".")) || strings_equal(name, STR(".."))) return false;
    for (s64 i = 0; i < name.count; i++) {
        if (name.data[i] == '/' || name.data[i] == 0) return false;
    }
    return true;
}

static b8 listing_may_go_on() { return __atomic_load_n(&global_file_lister.run, __ATOMIC_RELAXED) != 0; }

//~ The walk

struct Walk_Level {
    DIR* stream;
    String relative;   // this directory's relative path, in the list's text store
    u64 path_length;   // of the full path up to this directory
    u64 device;        // of this directory, as opened
    u64 inode;
    u64 first_pending;       // its entries kept back are the pending ones from here (octets)
    u64 first_pending_text;
};

// An entry the walk will not enter, kept back until its directory ends. Its name is read
// back from its key, which ends in the name's part.
struct Pending_Entry {
    Order_Key key;       // in the pending text
    u16 name_key_count;  // the key's last octets, the name's part
    u8 type;             // the entry's d_type
};
static_assert(sizeof(Pending_Entry) == 12);

// The items in the order of their keys, for the final sort.
struct Item_Order {
    Order_Key key;
    File_Lister_Item* item;
};

struct Listing {
    File_Lister* lister;
    File_Lister_List* list;
    Editor_Settings_Lists settings;
    String query;
    char* path;        // the full path of the directory being read, then room for a name
    u64 path_capacity;
    b8 file_named_like_query;
    b8 stopped_at_cap;  // memory ended the walk: the list still goes out
    b8 depth_logged;
    // Once the cap is reached, the items as a heap whose top sorts last: an entry that
    // sorts before it takes its record, so the list keeps the first entries of its order.
    // Made when an entry must be weighed against the last.
    File_Lister_Item** kept;
    File_Lister_Item candidate;
    b8 sorts_after_all;  // the entry being added is known to sort after every item
    // The entries kept back, of the directories open on the walk's stack in their order,
    // and their keys; then the final sort's records and keys. Mappings of their own, given
    // back whole when the walk ends.
    Mapped_Array pending;       // Pending_Entry, then Item_Order
    Mapped_Array pending_text;  // the keys
};

static b8 name_is_skipped(Listing* l, String name) {
    for (u32 i = 0; i < l->settings.skipped_name_count; i++) {
        if (strings_equal(l->settings.skipped_names[i], name)) return true;
    }
    return false;
}

static b8 extension_is_blacklisted(Listing* l, String name) {
    String extension = get_extension(name);
    if (extension.count == 0 || l->settings.blacklisted_extension_count == 0) return false;
    u64 saved = tmp_get_used();
    String lower = string_to_lower_case(extension);
    b8 found = false;
    for (u32 i = 0; !found && i < l->settings.blacklisted_extension_count; i++) {
        found = strings_equal(l->settings.blacklisted_extensions[i], lower);
    }
    tmp_set_used(saved);
    return found;
}

static b8 name_matches_query(String name, String query) {
    if (query.count == 0) return true;
    if (name.count < query.count) return false;
    return memmem(name.data, (u64)name.count, query.data, (u64)query.count) != nullptr;
}

static void fill_item(File_Lister_Item* item, Walk_Level* level, String name, u8 kind, struct stat* entry) {
    item->relative_directory = level->relative;
    memcpy(item->name_text, name.data, (u64)name.count);
    item->name = String{item->name_text, name.count};
    item->kind = kind;
    item->entry_type = (u8)((entry->st_mode & S_IFMT) >> 12);
    item->device = (u64)entry->st_dev;
    item->inode = (u64)entry->st_ino;
    item->parent_device = level->device;
    item->parent_inode = level->inode;
}

// The items as a heap, made when the cap is first reached. In temporary memory taken after
// every mark the walk goes back to, so it lasts the walk. False when memory is short.
static b8 make_kept_heap(Listing* l) {
    u32 count = l->list->items.count;
    l->kept = (File_Lister_Item**)tmp_allocate_aligned((u64)count * sizeof(File_Lister_Item*), 8);
    if (!l->kept) return false;
    u32 at = 0;
    for (File_Lister_Item* item = (File_Lister_Item*)l->list->items.first_element; item && at < count; item = item->next) {
        l->kept[at++] = item;
    }
    make_kept_item_heap(l->kept, count, l->query);
    return true;
}

// False when the walk must end: memory ran out.
static b8 add_item(Listing* l, Walk_Level* level, String name, u8 kind, struct stat* entry) {
    File_Lister_List* list = l->list;
    if (list->items.count >= FILE_LISTER_MAX_ITEMS) {
        if (!list->capped) {
            String directory = l->lister->directory_text;
            add_log(nullptr, LOG_ERROR, FILE_LISTER_CAP_MESSAGE, FILE_LISTER_MAX_ITEMS, (int)directory.count,
                    (char*)directory.data);
            list->capped = 1;
        }
        if (l->sorts_after_all) return true;
        if (!l->kept && !make_kept_heap(l)) {
            l->stopped_at_cap = true;
            return false;
        }
        File_Lister_Item* candidate = &l->candidate;
        *candidate = File_Lister_Item{};
        fill_item(candidate, level, name, kind, entry);
        File_Lister_Item* last = l->kept[0];
        if (!file_lister_item_less(candidate, last, l->query)) return true;
        File_Lister_Item* next = last->next;
        *last = *candidate;
        last->next = next;
        last->name = String{last->name_text, name.count};
        sift_kept_item_down(l->kept, list->items.count, 0, l->query);
        return true;
    }
    File_Lister_Item* item = (File_Lister_Item*)bucket_array_append(&list->items);
    if (!item) {
        l->stopped_at_cap = true;  // the pool logged it
        return false;
    }
    fill_item(item, level, name, kind, entry);
    return true;
}

// The kind an entry is listed as: a link counts as what it points at; anything else that
// is neither a directory nor a regular file is left out (-1). `itself` gets the entry's own
// status (a link's, not its target's).
static int get_entry_kind(int directory_fd, const char* name, u8 type, b8* is_link, u64* size, struct stat* itself) {
    *is_link = false;
    *size = 0;
    if (type != DT_DIR && type != DT_REG && type != DT_LNK && type != DT_UNKNOWN) return -1;
    if (fstatat(directory_fd, name, itself, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    struct stat st = *itself;
    if (S_ISLNK(st.st_mode)) {
        *is_link = true;
        // A link to nothing or to itself fails here and is left out.
        if (fstatat(directory_fd, name, &st, 0) != 0) return -1;
    }
    if (S_ISDIR(st.st_mode)) return FILE_LISTER_DIRECTORY;
    if (!S_ISREG(st.st_mode)) return -1;
    *size = (u64)st.st_size;
    return FILE_LISTER_FILE;
}

// Lists an entry the walk does not enter, by its status, through the filters. False when
// the walk must end.
static b8 add_entry_from_status(Listing* l, Walk_Level* level, String name, int kind, u64 size, struct stat* itself) {
    if (kind == FILE_LISTER_DIRECTORY) {
        if (name_is_skipped(l, name)) return true;
        return !name_matches_query(name, l->query) || add_item(l, level, name, FILE_LISTER_DIRECTORY, itself);
    }
    if (!l->lister->list_files) return true;
    if (extension_is_blacklisted(l, name)) return true;
    if (size > l->settings.search_size_limit) return true;
    if (!name_matches_query(name, l->query)) return true;
    if (strings_equal(name, l->query)) l->file_named_like_query = true;
    return add_item(l, level, name, FILE_LISTER_FILE, itself);
}

// The name must end in a NUL.
static b8 add_leaf_entry(Listing* l, Walk_Level* level, String name, u8 type) {
    b8 is_link;
    u64 size;
    struct stat itself;
    int kind = get_entry_kind(dirfd(level->stream), (char*)name.data, type, &is_link, &size, &itself);
    return kind < 0 || add_entry_from_status(l, level, name, kind, size, &itself);
}

//- Entries kept back
// Reading the status of an entry cost most of a listing, and in a big folder most entries
// end in no item: once the list is full, only those that sort before its last come in. So
// the entries the walk will not enter wait until their directory ends, and are then taken
// in the list's order as far as it matters: the first ones while the list has room, then,
// once it is full, only those before its last, smallest first. No status is read for an
// entry that cannot come in, nor for one a later entry of its own directory would push out
// again.

// An entry waits in 12 octets and its key, a little more than its name, so a folder's
// entries wait in parts of at most this many; a part after the first is weighed against a full
// list, which reads more statuses than one part would.
#define FILE_LISTER_MAX_PENDING (8 * FILE_LISTER_MAX_ITEMS)

static inline u32 count_pending(Listing* l, u64 from) {
    return (u32)((l->pending.count - from) / sizeof(Pending_Entry));
}

// False when memory is short: the caller lists the entry at once instead.
static b8 keep_pending_entry(Listing* l, Walk_Level* level, String name, u8 type) {
    u64 capacity = get_order_key_capacity(level->relative, name);
    u64 offset = l->pending_text.count;
    if (offset + capacity > 0xFFFFFFFFull) return false;
    u8* key = (u8*)mapped_array_add(&l->pending_text, capacity);
    if (!key) return false;
    Pending_Entry* entry = (Pending_Entry*)mapped_array_add(&l->pending, sizeof(Pending_Entry));
    if (!entry) {
        l->pending_text.count = offset;
        return false;
    }
    u32 name_key_count;
    u32 key_count = write_order_key(key, l->query, level->relative, name, &name_key_count);
    l->pending_text.count = offset + key_count;
    *entry = Pending_Entry{Order_Key{(u32)offset, key_count}, (u16)name_key_count, type};
    return true;
}

static inline u8* get_pending_key(Listing* l, Pending_Entry* e) { return l->pending_text.data + e->key.at; }

static b8 add_pending_entry(Listing* l, Walk_Level* level, Pending_Entry* e) {
    u8 name[FILE_LISTER_NAME_CAPACITY];
    u8* name_key = get_pending_key(l, e) + e->key.count - e->name_key_count;
    u32 count = read_name_from_key(name_key, e->name_key_count, name);
    name[count] = 0;  // a name holds at most 255 octets
    return add_leaf_entry(l, level, String{name, count}, e->type);
}

// The key of the last kept item, in temporary memory taken after the heap.
static u32 write_last_kept_key(Listing* l, u8** key) {
    File_Lister_Item* last = l->kept[0];
    *key = tmp_allocate(get_order_key_capacity(last->relative_directory, last->name));
    return *key ? write_order_key(*key, l->query, last->relative_directory, last->name, nullptr) : 0;
}

// Whether none of the first `count` items sorts after the entry. Not yet cut, the list
// holds them in the order they came in.
static b8 no_item_sorts_after(Listing* l, u32 count, Pending_Entry* e) {
    u8* key = get_pending_key(l, e);
    File_Lister_Item* item = (File_Lister_Item*)l->list->items.first_element;
    b8 none = true;
    for (u32 i = 0; none && item && i < count; i++, item = item->next) {
        u64 saved = tmp_get_used();
        u8* item_key = tmp_allocate(get_order_key_capacity(item->relative_directory, item->name));
        if (item_key) {
            u32 item_key_count = write_order_key(item_key, l->query, item->relative_directory, item->name, nullptr);
            none = !order_key_less(key, e->key.count, item_key, item_key_count);
        } else {
            none = false;
        }
        tmp_set_used(saved);
    }
    return none;
}

// Lists the entries kept back of the directory that ends, while it is still open, and
// drops them. False when the walk must end (memory ran out).
static b8 add_pending_entries(Listing* l, Walk_Level* level) {
    File_Lister_List* list = l->list;
    Pending_Entry* p = (Pending_Entry*)(l->pending.data + level->first_pending);
    u32 count = count_pending(l, level->first_pending);
    Pending_Entry* floor = nullptr;  // sorts before none of p[0, count)
    u32 items_before = list->items.count;  // the first items, none of this directory
    int beyond_all = -1;                   // no item sorts after the floor: unknown yet
    b8 go_on = true;
    while (go_on && count > 0 && listing_may_go_on()) {
        u32 room = list->items.count < FILE_LISTER_MAX_ITEMS ? FILE_LISTER_MAX_ITEMS - list->items.count : 0;
        if (count <= room) {
            for (u32 i = 0; go_on && i < count && listing_may_go_on(); i++) go_on = add_pending_entry(l, level, &p[i]);
            break;
        }
        if (room > 0) {
            // All that fit go in, whatever their order; an entry left out leaves room again.
            select_first_order_records(p, count, sizeof(Pending_Entry), room, l->pending_text.data);
            for (u32 i = 0; go_on && i < room && listing_may_go_on(); i++) go_on = add_pending_entry(l, level, &p[i]);
            floor = &p[room - 1];
            p += room;
            count -= room;
            continue;
        }
        if (!list->capped) {
            // The list is full but cut only when one more entry comes in, which only its
            // status can tell. When no item sorts after the floor, none left can come in,
            // and the heap is not needed to tell.
            if (beyond_all < 0) beyond_all = floor && no_item_sorts_after(l, items_before, floor);
            l->sorts_after_all = beyond_all > 0;
            go_on = add_pending_entry(l, level, p);
            l->sorts_after_all = false;
            p++;
            count--;
            if (list->capped && beyond_all > 0) break;
            continue;
        }
        // Cut: entries that do not sort before the last kept never come in, as the last
        // only moves up the order.
        if (!l->kept && !make_kept_heap(l)) {
            l->stopped_at_cap = true;
            go_on = false;
            break;
        }
        u64 saved = tmp_get_used();
        u8* last;
        u32 last_count = write_last_kept_key(l, &last);
        if (!last) {
            // No room for the key: every entry left goes through the heap as it is.
            tmp_set_used(saved);
            for (u32 i = 0; go_on && i < count && listing_may_go_on(); i++) go_on = add_pending_entry(l, level, &p[i]);
            break;
        }
        if (floor && !order_key_less(get_pending_key(l, floor), floor->key.count, last, last_count)) {
            tmp_set_used(saved);
            break;
        }
        u32 before = 0;
        for (u32 i = 0; i < count; i++) {
            if (order_key_less(get_pending_key(l, &p[i]), p[i].key.count, last, last_count)) {
                general_swap((u8*)&p[i], (u8*)&p[before++], sizeof(Pending_Entry));
            }
        }
        // Smallest first: none is read that a later one would push out again.
        sort_order_records(p, before, sizeof(Pending_Entry), l->pending_text.data);
        for (u32 i = 0; go_on && i < before && listing_may_go_on(); i++) {
            if (last && !order_key_less(get_pending_key(l, &p[i]), p[i].key.count, last, last_count)) continue;
            go_on = add_pending_entry(l, level, &p[i]);
            tmp_set_used(saved);
            last_count = write_last_kept_key(l, &last);
        }
        tmp_set_used(saved);
        break;
    }
    l->pending.count = level->first_pending;
    l->pending_text.count = level->first_pending_text;
    return go_on;
}

// Reads the tree depth first with a stack of open directories. Returns false when the run
// flag dropped.
static b8 walk_directory(Listing* l) {
    File_Lister* lister = l->lister;
    u32 most_levels = FILEPATH_MAX_COMPONENTS;
    Walk_Level* levels = (Walk_Level*)tmp_allocate_aligned(most_levels * sizeof(Walk_Level), 8);
    if (!levels) return true;

    int root_fd = open((char*)lister->directory_text.data, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat root_status;
    DIR* root = root_fd >= 0 && fstat(root_fd, &root_status) == 0 ? fdopendir(root_fd) : nullptr;
    if (!root) {
        // An unreachable directory lists as empty.
        if (root_fd >= 0) close(root_fd);
        return true;
    }
    u64 root_length = (u64)lister->directory_text.count;
    memcpy(l->path, lister->directory_text.data, root_length);
    levels[0] = Walk_Level{root, String{}, root_length, (u64)root_status.st_dev, (u64)root_status.st_ino, 0, 0};
    u32 depth = 1;

    // Items of a directory at level d carry d relative components; with the lister's
    // directory and the name they must fit one Filepath for the actions.
    s64 deepest_level = (s64)FILEPATH_MAX_COMPONENTS - 1 - lister->directory_count;

    while (depth > 0) {
        if (!listing_may_go_on()) break;
        Walk_Level* level = &levels[depth - 1];
        struct dirent* entry = readdir(level->stream);
        if (!entry) {
            b8 go_on = add_pending_entries(l, level);
            closedir(level->stream);
            depth--;
            if (!go_on) break;
            continue;
        }
        String name = string_from_c(entry->d_name);
        // A save offers the query as a new file only where nothing in the directory has that
        // name, also an entry the listing leaves out: saving there would write over it.
        if (depth == 1 && strings_equal(name, l->query)) l->file_named_like_query = true;
        if (name.count == 0 || name.data[0] == '$') continue;
        if (strings_equal(name, STR(".")) || strings_equal(name, STR(".."))) continue;

        // Only a directory (or an entry of unknown type) may be entered, and only in the
        // flat view; any other entry gives an item or nothing.
        u8 type = entry->d_type;
        if (!lister->recursive || (type != DT_DIR && type != DT_UNKNOWN)) {
            if (!name_matches_query(name, l->query)) continue;
            // A huge folder's entries are listed in parts, to bound what waits.
            if (count_pending(l, level->first_pending) >= FILE_LISTER_MAX_PENDING && !add_pending_entries(l, level)) break;
            // A file named like the query counts for the save prompt, kept or not.
            if (!strings_equal(name, l->query) && keep_pending_entry(l, level, name, type)) continue;
            if (!add_leaf_entry(l, level, name, type)) break;
            continue;
        }

        b8 is_link;
        u64 size;
        struct stat itself;
        int kind = get_entry_kind(dirfd(level->stream), entry->d_name, type, &is_link, &size, &itself);
        if (kind < 0) continue;

        if (kind == FILE_LISTER_DIRECTORY) {
            if (name_is_skipped(l, name)) continue;
            if (name_matches_query(name, l->query) && !add_item(l, level, name, FILE_LISTER_DIRECTORY, &itself)) break;
            if (!lister->recursive || is_link) continue;
            if ((s64)depth > deepest_level) {
                if (!l->depth_logged) {
                    add_log(nullptr, LOG_INFO, "The flat view does not go below %lld levels under \"%.*s\".",
                            (long long)deepest_level, (int)lister->directory_text.count, (char*)lister->directory_text.data);
                    l->depth_logged = true;
                }
                continue;
            }
            u64 length = level->path_length;
            b8 root_slash = length > 0 && l->path[length - 1] == '/';
            u64 child_length = length + (root_slash ? 0 : 1) + (u64)name.count;
            if (child_length + 1 > l->path_capacity) continue;
            if (!root_slash) l->path[length] = '/';
            memcpy(l->path + child_length - name.count, name.data, (u64)name.count);
            l->path[child_length] = 0;
            // A blacklisted directory is listed, never entered.
            if (filepath_is_blacklisted((u8*)l->path, (s64)child_length, false, true)) continue;

            u64 saved = tmp_get_used();
            String relative = level->relative.count ? string_concat2("%/%", level->relative, name) : name;
            relative = string_store_append(&l->list->relative_directories, relative);
            tmp_set_used(saved);
            if (relative.count == 0) continue;

            int child_fd = openat(dirfd(level->stream), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat child_status;
            DIR* child = child_fd >= 0 && fstat(child_fd, &child_status) == 0 ? fdopendir(child_fd) : nullptr;
            if (!child) {
                if (child_fd >= 0) close(child_fd);
                continue;
            }
            levels[depth++] = Walk_Level{child, relative, child_length, (u64)child_status.st_dev,
                                         (u64)child_status.st_ino, l->pending.count, l->pending_text.count};
            continue;
        }

        // A file of unknown type.
        if (!add_entry_from_status(l, level, name, kind, size, &itself)) break;
    }
    b8 stopped = depth > 0 && !l->stopped_at_cap;
    while (depth > 0) closedir(levels[--depth].stream);
    return !stopped;
}

// Sorts the item pointers by their keys, made where the pending entries were (none waits
// any more). False when memory is short.
static b8 sort_items(Listing* l, File_Lister_Item** items, u32 count) {
    if (count < 2) return true;
    l->pending.count = 0;
    l->pending_text.count = 0;
    Item_Order* records = (Item_Order*)mapped_array_add(&l->pending, (u64)count * sizeof(Item_Order));
    if (!records) return false;
    for (u32 i = 0; i < count; i++) {
        File_Lister_Item* item = items[i];
        u64 offset = l->pending_text.count;
        u64 capacity = get_order_key_capacity(item->relative_directory, item->name);
        if (offset + capacity > 0xFFFFFFFFull) return false;
        u8* key = (u8*)mapped_array_add(&l->pending_text, capacity);
        if (!key) return false;
        u32 key_count = write_order_key(key, l->query, item->relative_directory, item->name, nullptr);
        l->pending_text.count = offset + key_count;
        records[i] = Item_Order{Order_Key{(u32)offset, key_count}, item};
    }
    sort_order_records(records, count, sizeof(Item_Order), l->pending_text.data);
    for (u32 i = 0; i < count; i++) items[i] = records[i].item;
    return true;
}

// Display order: the item pointers sorted, then the new-file item, then the chain of next
// pointers in that order.
static b8 finish_list(Listing* l) {
    File_Lister_List* list = l->list;
    u64 wanted = ((u64)list->items.count + 1) * sizeof(File_Lister_Item*);
    if (list->order_storage.size < wanted) {
        gp_free(&list->order_storage);
        u64 size = wanted < 4096 ? 4096 : wanted * 2;
        if (!gp_allocate(&list->order_storage, size)) return false;
    }
    list->order = (File_Lister_Item**)list->order_storage.memory;
    u32 count = 0;
    for (File_Lister_Item* item = (File_Lister_Item*)list->items.first_element; item; item = item->next) {
        list->order[count++] = item;
    }
    if (!listing_may_go_on() || !sort_items(l, list->order, count)) return false;
    if (!listing_may_go_on()) return false;

    File_Lister* lister = l->lister;
    if (lister->listed_purpose == FILE_LISTER_SAVE && lister->directory_count > 0 && !l->file_named_like_query &&
        is_valid_new_file_name(l->query)) {
        File_Lister_Item* item = (File_Lister_Item*)bucket_array_append(&list->items);
        if (item) {
            memcpy(item->name_text, l->query.data, (u64)l->query.count);
            item->name = String{item->name_text, l->query.count};
            item->kind = FILE_LISTER_FILE;
            item->new_file = 1;
            list->order[count++] = item;
        }
    }
    for (u32 i = 0; i < count; i++) list->order[i]->next = i + 1 < count ? list->order[i + 1] : nullptr;
    list->count = count;
    return true;
}

void* file_lister_search(void* unused) {
    tmp_claim_slot();
    tmp_reset();
    File_Lister* lister = &global_file_lister;
    u8 inside = __atomic_exchange_n(&listing_thread_inside, (u8)1, __ATOMIC_ACQ_REL);
    assert(inside == 0 && "two listing threads overlap");
    (void)inside;

    u8 back = (u8)(1 - lister->published);
    File_Lister_List* list = &lister->lists[back];
    bucket_array_reset(&list->items);
    string_store_reset(&list->relative_directories);
    list->count = 0;
    list->capped = 0;
    list->listing = lister->listings_started;

    Listing l = {};
    l.lister = lister;
    l.list = list;
    l.query = lister->query;
    editor_settings_copy_lists_tmp(&l.settings);  // on failure the lists are empty and the limit 0
    l.path_capacity = (u64)FILEPATH_MAX_COMPONENTS * (FILEPATH_MAX_COMPONENT_LENGTH + 1) + 2;
    l.path = (char*)tmp_allocate(l.path_capacity);
    list->directory = string_store_append(&list->relative_directories, lister->directory_text);
    if (l.path && list->directory.count && lister->directory_text.count + 1 < (s64)l.path_capacity) {
        if (listers_slow_down) listers_slow_down(listing_may_go_on);
        if (walk_directory(&l) && finish_list(&l)) {
            list->generation = lister->lists[lister->published].generation + 1;
            __atomic_store_n(&lister->published, back, __ATOMIC_RELEASE);
        }
    }
    // What the walk kept back goes back to the system at once: the list is all that stays.
    mapped_array_free(&l.pending);
    mapped_array_free(&l.pending_text);

    __atomic_store_n(&listing_thread_inside, (u8)0, __ATOMIC_RELEASE);
    __atomic_store_n(&lister->busy, (u8)0, __ATOMIC_RELEASE);
    wake_main_loop();
    tmp_release_slot();
    return nullptr;
}

//~ Starting a listing

b8 file_lister_input_is_listed() {
    File_Lister* lister = &global_file_lister;
    Dynamic_Array* text = &lister->input_line.text;
    return lister->key_hash != 0 && lister->query.count == (s64)text->count &&
           (text->count == 0 || memcmp(lister->query.data, text->data, text->count) == 0);
}

void reset_file_lister_selection() {
    File_Lister* lister = &global_file_lister;
    // Writing over or deleting a file must take an explicit choice of it.
    lister->selected = lister->purpose == FILE_LISTER_OPEN ? 0 : FILE_LISTER_NO_SELECTION;
    lister->pick_new_file = lister->purpose == FILE_LISTER_SAVE && lister->input_line.text.count > 0;
}

void maybe_update_file_lister() {
    File_Lister* lister = &global_file_lister;
    u64 saved = tmp_get_used();
    String directory = lister->directory.count ? filepath_to_tmp_string(&lister->directory) : STR("/");
    String input = {lister->input_line.text.data, (s64)lister->input_line.text.count};
    u8* key = tmp_allocate(1 + (u64)directory.count + (u64)input.count);
    if (!directory.data || !key) {
        tmp_set_used(saved);
        return;
    }
    key[0] = lister->view_bits;
    memcpy(key + 1, directory.data, (u64)directory.count);
    if (input.count) memcpy(key + 1 + directory.count, input.data, (u64)input.count);
    u64 hash = MeowHash(1 + (u64)directory.count + (u64)input.count, key).low;
    b8 key_changed = hash != lister->key_hash;
    if (!key_changed && !lister->force) {
        tmp_set_used(saved);
        return;
    }

    if (file_lister_is_busy()) {
        // The running thread ends at its next entry and wakes the main loop; the new
        // listing starts at the call after that. Its key is forgotten, since its list is
        // never published: typing back to it must list again.
        __atomic_store_n(&lister->run, (u8)0, __ATOMIC_RELEASE);
        lister->key_hash = 0;
        tmp_set_used(saved);
        return;
    }

    lister->force = 0;
    // A listing forced by a delete keeps "nothing selected".
    if (key_changed) reset_file_lister_selection();
    lister->inside_path =
        lister->directory.count > 0 && !filepath_is_blacklisted(directory.data, directory.count, false, true);
    lister->recursive =
        lister->directory.count >= 2 && (lister->view_bits & FILE_LISTER_FLAT_VIEW) && lister->inside_path;
    lister->directory_count = lister->directory.count;
    lister->listed_purpose = lister->purpose;
    lister->list_files = (lister->view_bits & FILE_LISTER_LIST_FILES) != 0;
    b8 copied = copy_string_to_allocation(&lister->directory_storage, directory, &lister->directory_text) &&
                copy_string_to_allocation(&lister->query_storage, input, &lister->query);
    tmp_set_used(saved);
    lister->key_hash = hash;
    lister->scroll_request = 1;
    if (!copied) return;

    __atomic_store_n(&lister->run, (u8)1, __ATOMIC_RELEASE);
    __atomic_store_n(&lister->busy, (u8)1, __ATOMIC_RELEASE);
    lister->listings_started++;
    if (!start_detached_thread(file_lister_search, nullptr, "file listing")) {
        __atomic_store_n(&lister->run, (u8)0, __ATOMIC_RELEASE);
        __atomic_store_n(&lister->busy, (u8)0, __ATOMIC_RELEASE);
    }
}

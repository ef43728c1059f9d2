// The order of a listing: names as a user reads them (numbers by value), those that share
// more of the query first. Item against item for the few comparisons of the kept heap; as
// keys that memcmp compares for the big sorts of the walk, which use foundation's sort and
// selection. A file of its own, so the walk in file_lister.cpp reads as a walk.

#include "listers/file_lister.h"

#include <string.h>

//~ Items compared

// The relative name "directory/name" read through its two parts without joining them.
struct Relative_Name {
    String parts[2];
    u32 part;
    s64 at;
};

static Relative_Name make_relative_name(File_Lister_Item* item) {
    Relative_Name r = {};
    if (item->relative_directory.count > 0) {
        r.parts[0] = item->relative_directory;
        r.parts[1] = item->name;
    } else {
        r.parts[0] = item->name;
    }
    return r;
}

// The "/" between the parts is read as a byte of its own at the end of part 0.
static b8 relative_name_at_end(Relative_Name* r) {
    if (r->part == 0) return r->parts[1].count == 0 && r->at >= r->parts[0].count;
    return r->at >= r->parts[1].count;
}

static u8 relative_name_byte(Relative_Name* r) {
    if (r->part == 0 && r->at == r->parts[0].count) return '/';
    return r->parts[r->part].data[r->at];
}

static void relative_name_advance(Relative_Name* r) {
    if (r->part == 0 && r->at == r->parts[0].count) {
        r->part = 1;
        r->at = 0;
        return;
    }
    r->at++;
}

static inline b8 is_digit(u8 c) { return c >= '0' && c <= '9'; }

// A run of digits lies inside one part: "/" is no digit.
static String take_digit_run(Relative_Name* r) {
    String* part = &r->parts[r->part];
    s64 start = r->at;
    while (r->at < part->count && is_digit(part->data[r->at])) r->at++;
    return String{part->data + start, r->at - start};
}

static u32 shared_prefix_length(String name, String query) {
    s64 n = name.count < query.count ? name.count : query.count;
    s64 i = 0;
    while (i < n && name.data[i] == query.data[i]) i++;
    return (u32)i;
}

// Natural order: a run of digits that starts with 1 to 9 is a number (a 0 is an ordinary
// character, so "a01" goes before "a1"); the runs compare by length, then digit by digit,
// which is their numeric order at any length. Other octets compare as signed values, so
// octets from 0x80 go before ASCII. A text goes before the longer texts it starts.
static b8 relative_name_less(File_Lister_Item* a, File_Lister_Item* b) {
    Relative_Name x = make_relative_name(a);
    Relative_Name y = make_relative_name(b);
    for (;;) {
        b8 x_end = relative_name_at_end(&x);
        b8 y_end = relative_name_at_end(&y);
        if (x_end || y_end) return x_end && !y_end;
        u8 cx = relative_name_byte(&x);
        u8 cy = relative_name_byte(&y);
        if (cx >= '1' && cx <= '9' && cy >= '1' && cy <= '9') {
            String run_x = take_digit_run(&x);
            String run_y = take_digit_run(&y);
            if (run_x.count != run_y.count) return run_x.count < run_y.count;
            int order = memcmp(run_x.data, run_y.data, (u64)run_x.count);
            if (order != 0) return order < 0;
            continue;
        }
        if (cx != cy) return (s8)cx < (s8)cy;
        relative_name_advance(&x);
        relative_name_advance(&y);
    }
}

b8 file_lister_item_less(File_Lister_Item* a, File_Lister_Item* b, String query) {
    u32 prefix_a = shared_prefix_length(a->name, query);
    u32 prefix_b = shared_prefix_length(b->name, query);
    if (prefix_a != prefix_b) return prefix_a > prefix_b;
    return relative_name_less(a, b);
}

b8 sort_file_lister_search_results(File_Lister_Item* a, File_Lister_Item* b) {
    return file_lister_item_less(a, b, global_file_lister.query);
}

//~ Keys

// ORDER_KEY_NUMBER sits where the digits 1 to 9 do among the flipped octets, which no other
// octet takes: a number sorts against any other octet as its first digit would, and against
// another number by length, then digits. A number lies inside one component, so its length
// fits an octet.
#define ORDER_KEY_NUMBER ('1' ^ 0x80)

u64 get_order_key_capacity(String relative, String name) {
    return 1 + 3 * ((u64)relative.count + 1 + (u64)name.count);  // a lone digit takes 3 octets
}

static u8* write_natural_key(u8* at, String text) {
    s64 i = 0;
    while (i < text.count) {
        u8 c = text.data[i];
        if (c < '1' || c > '9') {
            *at++ = c ^ 0x80;
            i++;
            continue;
        }
        s64 start = i;
        while (i < text.count && is_digit(text.data[i])) i++;
        *at++ = ORDER_KEY_NUMBER;
        *at++ = (u8)(i - start);
        memcpy(at, text.data + start, (u64)(i - start));
        at += i - start;
    }
    return at;
}

u32 write_order_key(u8* out, String query, String relative, String name, u32* name_key_count) {
    u8* at = out;
    *at++ = (u8)(255 - shared_prefix_length(name, query));  // a name holds at most 255 octets
    if (relative.count > 0) {
        at = write_natural_key(at, relative);
        *at++ = '/' ^ 0x80;
    }
    u8* name_key = at;
    at = write_natural_key(at, name);
    if (name_key_count) *name_key_count = (u32)(at - name_key);
    return (u32)(at - out);
}

u32 read_name_from_key(const u8* name_key, u32 count, u8* name) {
    u32 length = 0;
    for (u32 i = 0; i < count;) {
        if (name_key[i] != ORDER_KEY_NUMBER) {
            name[length++] = name_key[i++] ^ 0x80;
            continue;
        }
        u32 digits = name_key[i + 1];
        memcpy(name + length, name_key + i + 2, digits);
        length += digits;
        i += 2 + digits;
    }
    return length;
}

//~ Sorts of keyed records

b8 order_records_less(void* a, void* b, void* keys) {
    Order_Key* x = (Order_Key*)a;
    Order_Key* y = (Order_Key*)b;
    return order_key_less((u8*)keys + x->at, x->count, (u8*)keys + y->at, y->count);
}

void sort_order_records(void* records, u32 count, u32 record_size, u8* keys) {
    general_quick_sort_with_context(records, count, record_size, order_records_less, keys);
}

void select_first_order_records(void* records, u32 count, u32 record_size, u32 first, u8* keys) {
    general_select_first(records, count, record_size, first, order_records_less, keys);
}

//~ The kept heap

void sift_kept_item_down(File_Lister_Item** heap, u32 count, u32 at, String query) {
    for (;;) {
        u32 last = at, left = 2 * at + 1, right = left + 1;
        if (left < count && file_lister_item_less(heap[last], heap[left], query)) last = left;
        if (right < count && file_lister_item_less(heap[last], heap[right], query)) last = right;
        if (last == at) return;
        File_Lister_Item* swap = heap[at];
        heap[at] = heap[last];
        heap[last] = swap;
        at = last;
    }
}

void make_kept_item_heap(File_Lister_Item** heap, u32 count, String query) {
    for (u32 i = count / 2; i-- > 0;) sift_kept_item_down(heap, count, i, query);
}

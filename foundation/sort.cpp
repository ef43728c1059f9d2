// Quicksort and quickselect with a middle pivot whose index is tracked as elements move, and
// a binary search that hands its last few elements to the caller's linear search.

#include "foundation/sort.h"

#include <string.h>

void general_swap(u8* a, u8* b, u32 size) {
    // A word at a time: records are mostly a few words, where a call of memcpy of a size
    // not known here would cost more than the swap.
    for (; size >= 8; a += 8, b += 8, size -= 8) {
        u64 x, y;
        memcpy(&x, a, 8);
        memcpy(&y, b, 8);
        memcpy(a, &y, 8);
        memcpy(b, &x, 8);
    }
    for (; size > 0; a++, b++, size--) {
        u8 x = *a;
        *a = *b;
        *b = x;
    }
}

// Moves the middle element to where it sorts among data[0, count): everything before it
// sorts at or before it, everything after it at or after. Returns its place.
static u32 partition_around_middle(u8* data, u32 count, u32 element_size, Sort_Compare_With_Context less,
                                   void* context) {
    u32 p = count / 2;
    u32 i = 0;
    u32 j = count - 1;
    for (;;) {
        while (i < p && less(data + (u64)i * element_size, data + (u64)p * element_size, context)) i++;
        while (j > p && less(data + (u64)p * element_size, data + (u64)j * element_size, context)) j--;
        if (i >= j) break;
        general_swap(data + (u64)i * element_size, data + (u64)j * element_size, element_size);
        if (i == p) p = j;
        else if (j == p) p = i;
        if (i < p) i++;
        if (j > p) j--;
    }
    return p;
}

void general_quick_sort_with_context(void* base, u32 count, u32 element_size, Sort_Compare_With_Context less,
                                     void* context) {
    u8* data = (u8*)base;
    while (count >= 2) {
        u32 p = partition_around_middle(data, count, element_size, less, context);
        // The smaller part recurses, the larger one is the next pass of the loop.
        u32 left = p;
        u32 right = count - p - 1;
        u8* right_base = data + (u64)(p + 1) * element_size;
        if (left < right) {
            general_quick_sort_with_context(data, left, element_size, less, context);
            data = right_base;
            count = right;
        } else {
            general_quick_sort_with_context(right_base, right, element_size, less, context);
            count = left;
        }
    }
}

void general_select_first(void* base, u32 count, u32 element_size, u32 first, Sort_Compare_With_Context less,
                          void* context) {
    if (first == 0 || first >= count) return;
    u8* data = (u8*)base;
    u32 low = 0, high = count;
    while (high - low > 1) {
        u32 place = low + partition_around_middle(data + (u64)low * element_size, high - low, element_size, less, context);
        if (place == first - 1) return;
        if (place < first - 1) low = place + 1;
        else high = place;
    }
}

// The plain sort's comparison, reached through the context.
static b8 compare_without_context(void* a, void* b, void* less) { return (*(Sort_Compare*)less)(a, b); }

void general_quick_sort(void* base, u32 count, u32 element_size, Sort_Compare less) {
    general_quick_sort_with_context(base, count, element_size, compare_without_context, &less);
}

void* array_binary_search(void* data, u32 element_size, u32 count, Binary_Search_Test key_at_or_after,
                          Linear_Search linear_search, void* key) {
    if (count == 0) return 0;
    u8* window = (u8*)data;
    while (count > 8) {
        u32 mid = count / 2;
        u8* middle = window + (u64)mid * element_size;
        if (key_at_or_after(middle, key)) {
            window = middle;
            count -= mid;
        } else {
            count = mid + 1;
        }
    }
    return linear_search(window, element_size, count, key);
}

// Dynamic arrays: one block from the general-purpose allocator that doubles when full and
// moves its elements; pointers into it live only until the next growth. Mapped arrays: a
// mapping of their own that grows by moving pages and is unmapped when freed.
#include <errno.h>
#include <string.h>
#include <sys/mman.h>

#include "foundation/log.h"
#include "foundation/memory.h"

void init_dynamic_array(Dynamic_Array* a, u32 element_size) {
    memset(a, 0, sizeof(*a));
    a->element_size = element_size;
}

static b8 grow_to(Dynamic_Array* a, u64 capacity) {
    if (capacity > 0xFFFFFFFFull) {
        add_log(0, LOG_ERROR, "A dynamic array of %u-octet elements cannot hold %llu elements", a->element_size,
                (unsigned long long)capacity);
        return false;
    }
    Gp_Allocation storage;
    if (!gp_allocate(&storage, capacity * a->element_size)) return false;
    if (a->count) memcpy(storage.memory, a->data, (u64)a->count * a->element_size);
    gp_free(&a->storage);
    a->storage = storage;
    a->data = storage.memory;
    a->capacity = (u32)capacity;
    return true;
}

void* dynamic_array_add_fast(Dynamic_Array* a) {
    if (a->count == a->capacity && !grow_to(a, a->capacity ? 2ull * a->capacity : 1)) return 0;
    return a->data + (u64)a->count++ * a->element_size;
}

void* dynamic_array_add_fast_multiple(Dynamic_Array* a, u32 n) {
    u64 needed = (u64)a->count + n;
    if (needed > a->capacity) {
        u64 doubled = 2ull * a->capacity;
        if (!grow_to(a, needed > doubled ? needed : doubled)) return 0;
    }
    if (!a->data) return 0;  // n = 0 on an array with no storage
    u8* first = a->data + (u64)a->count * a->element_size;
    a->count += n;
    return first;
}

void* dynamic_array_insert(Dynamic_Array* a, u64 index) {
    if (index > a->count) {
        add_log(0, LOG_ERROR, "Insert at %llu into a dynamic array of %u elements", (unsigned long long)index, a->count);
        return 0;
    }
    if (a->count == a->capacity && !grow_to(a, a->capacity ? 2ull * a->capacity : 1)) return 0;
    u8* slot = a->data + index * a->element_size;
    memmove(slot + a->element_size, slot, (a->count - index) * a->element_size);
    memset(slot, 0, a->element_size);
    a->count++;
    return slot;
}

void dynamic_array_remove(Dynamic_Array* a, u64 index) {
    if (index >= a->count) return;
    u8* slot = a->data + index * a->element_size;
    memmove(slot, slot + a->element_size, (a->count - index - 1) * a->element_size);
    a->count--;
}

void dynamic_array_free(Dynamic_Array* a) {
    gp_free(&a->storage);
    a->data = 0;
    a->count = 0;
    a->capacity = 0;
}

// Huge pages (where the system grants them) spare a fault every 4 KiB as a large array
// fills, which costs more than the rest of its filling: every mapped array lies in whole
// huge pages, aligned to them, so the pages moved when it grows stay huge.
#define MAPPED_ARRAY_HUGE_PAGE (2ull << 20)

// size octets (whole huge pages) of new mapping, aligned to a huge page. Null (logged) on
// failure.
static u8* map_array_pages(u64 size) {
    u64 mapped = size + MAPPED_ARRAY_HUGE_PAGE;
    void* memory = mmap(0, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        add_log(0, LOG_ERROR, "Could not map %llu octets: %s", (unsigned long long)mapped, strerror(errno));
        return 0;
    }
    u8* start = (u8*)(((u64)memory + MAPPED_ARRAY_HUGE_PAGE - 1) & ~(MAPPED_ARRAY_HUGE_PAGE - 1));
    if (start > (u8*)memory) munmap(memory, (u64)(start - (u8*)memory));
    u8* end = (u8*)memory + mapped;
    if (start + size < end) munmap(start + size, (u64)(end - (start + size)));
    madvise(start, size, MADV_HUGEPAGE);
    return start;
}

void* mapped_array_add(Mapped_Array* a, u64 n) {
    u64 needed = a->count + n;
    if (needed > a->capacity) {
        u64 size = needed > 2 * a->capacity ? needed : 2 * a->capacity;
        size = (size + MAPPED_ARRAY_HUGE_PAGE - 1) / MAPPED_ARRAY_HUGE_PAGE * MAPPED_ARRAY_HUGE_PAGE;
        u8* memory = map_array_pages(size);
        if (!memory) return 0;
        // The pages written so far move to the start of the new mapping, in place of what
        // stood there; only where they cannot are they copied.
        if (a->data && mremap(a->data, a->capacity, a->capacity, MREMAP_MAYMOVE | MREMAP_FIXED, memory) == MAP_FAILED) {
            memcpy(memory, a->data, a->count);
            munmap(a->data, a->capacity);
        }
        a->data = memory;
        a->capacity = size;
    }
    u8* first = a->data + a->count;
    a->count = needed;
    return first;
}

void mapped_array_free(Mapped_Array* a) {
    if (a->data) munmap(a->data, a->capacity);
    a->data = 0;
    a->count = 0;
    a->capacity = 0;
}

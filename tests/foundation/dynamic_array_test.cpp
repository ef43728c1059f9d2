/*
 * Tests a growable array of fixed-size elements kept in the foundation's memory, and a byte array
 * mapped in huge pages. Each Dynamic_Array test starts memory with init_memory, numbers u32
 * elements from 1 with fill, and compares capacity, the place of returned slots and contents
 * against tables. The Mapped_Array test needs no init_memory: it starts from a zeroed struct and
 * checks alignment, contents after each growth and that every mapping is gone after free.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>

#include <vector>

#include "foundation/memory.h"

static void fill(Dynamic_Array* a, u32 count) {
    // Values start at 1, so a 0 in the contents can only be the slot that insert zeroes.
    for (u32 i = 0; i < count; i++) *(u32*)dynamic_array_add_fast(a) = i + 1;
}

static std::vector<u32> contents(const Dynamic_Array& a) {
    // Reads `count` elements as u32, so it suits only arrays made with sizeof(u32).
    return std::vector<u32>((u32*)a.data, (u32*)a.data + a.count);
}

TEST(DynamicArray, DoublesFromOneElement) {
    ASSERT_TRUE(init_memory(PROGRAM_EDITOR));
    Dynamic_Array a;
    init_dynamic_array(&a, sizeof(u32));
    // Doubling from 1: the 1st add gives 1, the 2nd 2, the 3rd 4, the 5th 8 and the 9th 16.
    static const u32 capacities[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
    for (u32 i = 0; i < ARRAY_COUNT(capacities); i++) {
        u32* slot = (u32*)dynamic_array_add_fast(&a);
        ASSERT_TRUE(slot);
        *slot = i + 1;
        EXPECT_EQ(a.capacity, capacities[i]) << i;
        EXPECT_EQ(a.storage.size, (u64)a.capacity * sizeof(u32));
    }
    EXPECT_EQ(contents(a), (std::vector<u32>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    dynamic_array_free(&a);
    // The element size survives the free, while data and storage are cleared.
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.storage.size, 0u);
    EXPECT_EQ(a.element_size, sizeof(u32));
}

TEST(DynamicArray, AddMultipleGrowsToWhatIsNeeded) {
    ASSERT_TRUE(init_memory(PROGRAM_EDITOR));
    struct Case { const char* name; u32 count; u32 n; u32 capacity; };
    // With capacity 4 and the count forced down, 3+10=13 exceeds double (8), so capacity becomes
    // exactly 13. 3+2=5 fits in 8, 1+3=4 fits as is, and adding 0 keeps 4.
    static const Case cases[] = {
        {"more than double", 3, 10, 13},
        {"double is enough", 3, 2, 8},
        {"fits", 1, 3, 4},
        {"nothing", 3, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dynamic_Array a;
        init_dynamic_array(&a, sizeof(u32));
        fill(&a, 4);  // capacity 4
        // Lowering count keeps the elements above it in storage; the reserved slots begin at data
        // + count.
        a.count = c.count;
        u32* first = (u32*)dynamic_array_add_fast_multiple(&a, c.n);
        ASSERT_TRUE(first);
        EXPECT_EQ(first, (u32*)a.data + c.count);
        EXPECT_EQ(a.count, c.count + c.n);
        EXPECT_EQ(a.capacity, c.capacity);
        // Writing to every reserved slot puts each one under test, and the loop after checks that
        // the older elements were not touched.
        for (u32 i = 0; i < c.n; i++) first[i] = 100 + i;  // every reserved slot is ours
        for (u32 i = 0; i < c.count; i++) EXPECT_EQ(((u32*)a.data)[i], i + 1);
        dynamic_array_free(&a);
    }
}

TEST(DynamicArray, InsertMovesTheRestUpAndZeroesTheNewElement) {
    ASSERT_TRUE(init_memory(PROGRAM_EDITOR));
    struct Case { const char* name; u64 index; std::vector<u32> expected; };
    const Case cases[] = {
        {"front", 0, {0, 1, 2, 3, 4}},
        {"middle", 2, {1, 2, 0, 3, 4}},
        {"end", 4, {1, 2, 3, 4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dynamic_Array a;
        init_dynamic_array(&a, sizeof(u32));
        fill(&a, 4);
        ASSERT_EQ(a.capacity, 4u);
        // Four elements fill capacity 4, so the array first grows to 8, then moves index..count up
        // one place and zeroes the slot.
        u32* slot = (u32*)dynamic_array_insert(&a, c.index);  // full: grows first
        ASSERT_TRUE(slot);
        EXPECT_EQ(slot, (u32*)a.data + c.index);
        EXPECT_EQ(a.capacity, 8u);
        EXPECT_EQ(contents(a), c.expected);
        dynamic_array_free(&a);
    }

    Dynamic_Array empty;
    init_dynamic_array(&empty, sizeof(u32));
    // An index past count returns null and leaves the array as it was, while index == count
    // appends.
    EXPECT_EQ(dynamic_array_insert(&empty, 1), nullptr);
    ASSERT_TRUE(dynamic_array_insert(&empty, 0));
    EXPECT_EQ(empty.capacity, 1u);
    EXPECT_EQ(contents(empty), std::vector<u32>{0});
    dynamic_array_free(&empty);
}

TEST(DynamicArray, RemoveMovesTheRestDown) {
    ASSERT_TRUE(init_memory(PROGRAM_EDITOR));
    struct Case { const char* name; u64 index; std::vector<u32> expected; };
    const Case cases[] = {
        {"front", 0, {2, 3, 4}},
        {"middle", 2, {1, 2, 4}},
        {"last", 3, {1, 2, 3}},
        {"past the end", 4, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dynamic_Array a;
        init_dynamic_array(&a, sizeof(u32));
        fill(&a, 4);
        dynamic_array_remove(&a, c.index);
        EXPECT_EQ(contents(a), c.expected);
        // Removal never shrinks capacity, even when the index is past the end and nothing is
        // removed.
        EXPECT_EQ(a.capacity, 4u);
        dynamic_array_free(&a);
    }
}

TEST(DynamicArray, LargeElementsMoveBetweenSizeClasses) {
    ASSERT_TRUE(init_memory(PROGRAM_EDITOR));
    struct Big { u8 octets[3000]; };
    Dynamic_Array a;
    init_dynamic_array(&a, sizeof(Big));
    for (u32 i = 0; i < 40; i++) {  // 3,000 octets up to 192,000: the 1 KiB class, then the 4 KiB and 32 KiB ones
        Big* b = (Big*)dynamic_array_add_fast(&a);
        ASSERT_TRUE(b);
        memset(b, (int)i, sizeof(Big));
    }
    // Each element's last octet shows that the copies between size classes kept whole elements.
    for (u32 i = 0; i < 40; i++) EXPECT_EQ(((Big*)a.data)[i].octets[2999], (u8)i);
    dynamic_array_free(&a);
}

// A mapped array grows in whole huge pages, aligned to them, keeps what was written through
// every growth, and is unmapped when freed.
TEST(MappedArray, GrowsKeepingItsOctetsAndGoesBackWhole) {
    // 2 MiB.
    const u64 huge = 2ull << 20;
    Mapped_Array a = {};
    u64 written = 0;
    std::vector<u8*> mappings;
    // Small adds past a growth, then one more than twice the size holds.
    const u64 adds[] = {12, 12, huge - 30, 12, huge + 6, 7 * huge};
    for (u64 n : adds) {
        SCOPED_TRACE(n);
        u8* at = (u8*)mapped_array_add(&a, n);
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(at, a.data + written);
        // Each octet depends on its offset, so a growth that copied to the wrong place shows up.
        for (u64 i = 0; i < n; i++) at[i] = (u8)((written + i) * 7);
        written += n;
        EXPECT_EQ(a.count, written);
        EXPECT_GE(a.capacity, written);
        EXPECT_EQ(a.capacity % huge, 0u);
        EXPECT_EQ((u64)a.data % huge, 0u);
        // Keeps each distinct base address, so that every mapping the array outgrew can be checked
        // after the free.
        if (mappings.empty() || mappings.back() != a.data) mappings.push_back(a.data);
    }
    EXPECT_EQ(a.capacity, 10 * huge) << "what was asked, in whole huge pages";
    for (u64 i = 0; i < written; i++) ASSERT_EQ(a.data[i], (u8)(i * 7)) << i;
    mapped_array_free(&a);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(a.capacity, 0u);
    // Gone from the address space, and so is every mapping it grew out of.
    for (u8* m : mappings) {
        errno = 0;
        // msync fails with ENOMEM on an address range that is not mapped.
        EXPECT_EQ(msync(m, 4096, MS_ASYNC), -1);
        EXPECT_EQ(errno, ENOMEM);
    }
}

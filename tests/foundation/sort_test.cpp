/*
 * Tests general_quick_sort, its context-taking variant, general_select_first and
 * array_binary_search against std::sort and a linear search. make_input produces six input shapes,
 * and the random ones are seeded through test_seed, with the seed shown by SCOPED_TRACE so a
 * failure can be reproduced. Some tests check properties other than order: large records must move
 * whole, a context-taking compare must reach the values only through its context, and stack depth
 * must stay bounded against an adversarial compare and on a 256 KiB thread stack. The binary
 * search tests observe the size of the final linear-search window through the global that the
 * linear callback sets.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "foundation/sort.h"
#include "tests/test_seed.h"

static b8 less_s32(void* a, void* b) { return *(s32*)a < *(s32*)b; }

// Shapes: "organ pipe" rises and then falls, e.g. n = 7 gives 0,1,2,4,3,2,1, and the last branch
// draws values from 0 to n/4, so n = 100 draws from 0..25 and repeats values. Any unknown kind
// falls into that last branch. Only the two random shapes advance the generator, so each input
// depends on the order in which kinds are requested.
static std::vector<s32> make_input(const std::string& kind, u32 n, std::mt19937& random) {
    std::vector<s32> v(n);
    for (u32 i = 0; i < n; i++) {
        if (kind == "equal") v[i] = 5;
        else if (kind == "sorted") v[i] = (s32)i;
        else if (kind == "reversed") v[i] = (s32)(n - i);
        else if (kind == "organ pipe") v[i] = (s32)(i < n / 2 ? i : n - i);
        else if (kind == "two values") v[i] = (s32)(random() % 2);
        else v[i] = (s32)(random() % (n / 4 + 1));  // random with duplicates
    }
    return v;
}

TEST(Sort, MatchesAReferenceSort) {
    u32 seed = (u32)test_seed(3);
    SCOPED_TRACE(test_seed_text(seed));
    std::mt19937 random(seed);
    static const char* kinds[] = {"equal", "sorted", "reversed", "organ pipe", "two values", "random"};
    static const u32 sizes[] = {0, 1, 2, 3, 7, 8, 9, 31, 100, 1000, 2000};
    for (const char* kind : kinds) {
        for (u32 n : sizes) {
            SCOPED_TRACE(std::string(kind) + " " + std::to_string(n));
            std::vector<s32> v = make_input(kind, n, random);
            std::vector<s32> expected = v;
            std::sort(expected.begin(), expected.end());
            // Sorts in place, given the count of elements and the element size in octets. The
            // compare returns strict less-than.
            general_quick_sort(v.data(), n, sizeof(s32), less_s32);
            ASSERT_EQ(v, expected);
        }
    }
}

// Records larger than any small swap buffer, sorted by a key in the middle.
struct Big_Record {
    // Filled with the low octet of the key, while after holds the next octet. A record stitched
    // together from parts of two records during swaps would then fail the checks below.
    u8 before[700];
    s32 key;
    u8 after[301];
};

static b8 less_big(void* a, void* b) { return ((Big_Record*)a)->key < ((Big_Record*)b)->key; }

TEST(Sort, LargeElementsMoveWhole) {
    u32 seed = (u32)test_seed(5);
    SCOPED_TRACE(test_seed_text(seed));
    std::mt19937 random(seed);
    std::vector<Big_Record> records(60);
    for (Big_Record& r : records) {
        r.key = (s32)(random() % 1000);
        // Keys lie below 1000, so the octet in after is between 0 and 3.
        memset(r.before, r.key & 0xFF, sizeof(r.before));
        memset(r.after, (r.key >> 8) & 0xFF, sizeof(r.after));
    }
    general_quick_sort(records.data(), (u32)records.size(), sizeof(Big_Record), less_big);
    for (size_t i = 0; i < records.size(); i++) {
        if (i) {
            ASSERT_LE(records[i - 1].key, records[i].key);
        }
        for (u8 b : records[i].before) ASSERT_EQ(b, records[i].key & 0xFF);
        for (u8 b : records[i].after) ASSERT_EQ(b, (records[i].key >> 8) & 0xFF);
    }
}

// Indices into the values the context holds, of 12 octets as the file lister's records
// are: the sort and the selection reach the values only through the context.
struct Indexed {
    // Index into the values held by the context. The sort moves only these records, never the
    // values.
    u32 index;
    // Brings the record to 12 octets. The alternating bit patterns written here show that all 12
    // octets move together and that none are mixed between records.
    u32 pad[2];
};
// The context-taking compare gets the values vector as its third argument.
static b8 less_by_context(void* a, void* b, void* values) {
    const std::vector<s32>& v = *(std::vector<s32>*)values;
    return v[((Indexed*)a)->index] < v[((Indexed*)b)->index];
}

TEST(Sort, WithAContextAndSelectingTheFirstMatchAReferenceSort) {
    u32 seed = (u32)test_seed(7);
    SCOPED_TRACE(test_seed_text(seed));
    std::mt19937 random(seed);
    static const char* kinds[] = {"equal", "sorted", "reversed", "organ pipe", "two values", "random"};
    static const u32 sizes[] = {0, 1, 2, 3, 7, 9, 100, 2000};
    for (const char* kind : kinds) {
        for (u32 n : sizes) {
            SCOPED_TRACE(std::string(kind) + " " + std::to_string(n));
            std::vector<s32> values = make_input(kind, n, random);
            std::vector<s32> expected = values;
            std::sort(expected.begin(), expected.end());
            auto indices = [&] {
                std::vector<Indexed> r(n);
                for (u32 i = 0; i < n; i++) r[i] = Indexed{i, {0xAAAAAAAA, 0x55555555}};
                return r;
            };
            std::vector<Indexed> sorted = indices();
            general_quick_sort_with_context(sorted.data(), n, sizeof(Indexed), less_by_context, &values);
            for (u32 i = 0; i < n; i++) {
                ASSERT_EQ(values[sorted[i].index], expected[i]) << i;
                ASSERT_EQ(sorted[i].pad[0], 0xAAAAAAAAu);
                ASSERT_EQ(sorted[i].pad[1], 0x55555555u);
            }

            // The first `first` of the order in front, the last of them at first - 1, every
            // index still there once.
            for (u32 first : {1u, 2u, n / 3, n / 2, n - 1}) {
                // For small n the list holds zeros, repeats and values of at least n, and for n =
                // 0 the expression n - 1 wraps to the largest u32. Skipping 0 and anything at or
                // above n keeps first in 1..n-1, so n = 1 runs no selection and n = 2 runs first =
                // 1 three times.
                if (first == 0 || first >= n) continue;
                SCOPED_TRACE("first " + std::to_string(first));
                std::vector<Indexed> picked = indices();
                // Positions are checked by value rather than by index, because duplicate values
                // make which index lands where undefined.
                general_select_first(picked.data(), n, sizeof(Indexed), first, less_by_context, &values);
                ASSERT_EQ(values[picked[first - 1].index], expected[first - 1]);
                for (u32 i = 0; i < first; i++) ASSERT_LE(values[picked[i].index], expected[first - 1]) << i;
                for (u32 i = first; i < n; i++) ASSERT_GE(values[picked[i].index], expected[first - 1]) << i;
                // Every index must appear exactly once, so the selection only permutes the records
                // and loses or copies none.
                std::vector<u32> seen(n, 0);
                for (const Indexed& r : picked) seen[r.index]++;
                ASSERT_EQ(std::count(seen.begin(), seen.end(), 1u), (long)n);
            }
        }
    }
}

// An adversary that decides the values as the sort compares them, so that every pivot
// turns out the smallest (or, mirrored, the largest) of its range, after McIlroy's "killer
// adversary". Undecided values ("gas") sort after (or before) every decided one. The
// compare also records how deep the stack went.
static std::vector<s32> adversary_values;
// The value of an element not yet decided: above every value that will be assigned when pivots
// turn out smallest, below every one when they turn out largest.
static s32 adversary_gas;
// The next value to assign to an element. It moves by adversary_step after each assignment.
static s32 adversary_next_solid;
static s32 adversary_step;
// The gas element most recently compared against a decided one, taken as the sort's current pivot.
static s32 adversary_candidate;
// The lowest frame address the compare has seen. The depth measurement takes the stack as growing
// downward.
static uintptr_t adversary_stack_lowest;

// The sort moves indices while the adversary decides the value each index stands for, so the
// values can be chosen during the sort without changing its input.
static b8 adversary_less(void* a, void* b) {
    uintptr_t here = (uintptr_t)__builtin_frame_address(0);
    if (here < adversary_stack_lowest) adversary_stack_lowest = here;
    s32 x = *(s32*)a;
    s32 y = *(s32*)b;
    // When two undecided elements meet, one is fixed: the candidate if it is one of them,
    // otherwise y. In smallest mode the first fixed element gets 0, the next 1, and so on, each
    // below the gas value n.
    if (adversary_values[x] == adversary_gas && adversary_values[y] == adversary_gas) {
        s32 frozen = x == adversary_candidate ? x : y;
        adversary_values[frozen] = adversary_next_solid;
        adversary_next_solid += adversary_step;
    }
    // After that, the operand still undecided becomes the candidate, since the element a sort
    // keeps comparing others against is its pivot.
    if (adversary_values[x] == adversary_gas) adversary_candidate = x;
    else if (adversary_values[y] == adversary_gas) adversary_candidate = y;
    return adversary_values[x] < adversary_values[y];
}

TEST(Sort, StackDepthStaysLogarithmicAgainstAnAdversary) {
    const u32 n = 4000;
    for (b8 pivot_largest : {false, true}) {
        SCOPED_TRACE(pivot_largest ? "pivot always largest" : "pivot always smallest");
        // Assigned values never reach gas. Smallest mode assigns 0 upward and ends by n - 1 below
        // the gas value n. Largest mode assigns n downward and ends by 1 above the gas value -1.
        adversary_gas = pivot_largest ? -1 : (s32)n;
        adversary_next_solid = pivot_largest ? (s32)n : 0;
        adversary_step = pivot_largest ? -1 : 1;
        adversary_values.assign(n, adversary_gas);
        adversary_candidate = 0;
        std::vector<s32> indices(n);
        for (u32 i = 0; i < n; i++) indices[i] = (s32)i;

        uintptr_t stack_top = (uintptr_t)__builtin_frame_address(0);
        adversary_stack_lowest = stack_top;
        general_quick_sort(indices.data(), n, sizeof(s32), adversary_less);
        // Elements left undecided all share the gas value, so the order check still holds for
        // them.
        for (u32 i = 1; i < n; i++) ASSERT_LE(adversary_values[indices[i - 1]], adversary_values[indices[i]]);

        // Each level of recursion costs one frame of well under a kilobyte, even with the
        // sanitizers; a depth that grows with n would need hundreds of kilobytes here.
        EXPECT_LT(stack_top - adversary_stack_lowest, 64u * 1024u);
    }
}

// The input is allocated on the heap, so the thread's small stack holds only the sort's own
// frames. The result returns through the thread's void pointer.
static void* sort_a_million(void* kind) {
    std::mt19937 random(9);
    std::vector<s32>* v = new std::vector<s32>(make_input((const char*)kind, 1000000, random));
    general_quick_sort(v->data(), (u32)v->size(), sizeof(s32), less_s32);
    b8 sorted = std::is_sorted(v->begin(), v->end());
    delete v;
    return (void*)(uintptr_t)sorted;
}

TEST(Sort, AMillionElementsOnASmallStack) {
    for (const char* kind : {"sorted", "reversed", "equal"}) {
        SCOPED_TRACE(kind);
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        // With a million elements, recursing once per element on sorted, reversed or equal input
        // would need far more than 256 KiB.
        pthread_attr_setstacksize(&attributes, 256 * 1024);
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, &attributes, sort_a_million, (void*)kind), 0);
        void* sorted = 0;
        pthread_join(thread, &sorted);
        pthread_attr_destroy(&attributes);
        EXPECT_TRUE(sorted);
    }
}

// Binary search: the test says whether the key lies at or after an element, and the
// linear search finds the last element at or before the key in its window.
static u32 last_window_count;

// Returns true when the element is at most the key, that is, when the key lies at or after it.
static b8 key_at_or_after(void* element, void* key) { return *(s32*)element <= *(s32*)key; }

// Records the size of the window it is given. It returns the last element at or below the key, or
// null when there is none, and treats the data as s32 regardless of element_size.
static void* last_at_or_before(void* data, u32 element_size, u32 count, void* key) {
    last_window_count = count;
    s32* found = 0;
    for (u32 i = 0; i < count; i++) {
        s32* e = (s32*)data + i;
        if (*e <= *(s32*)key) found = e;
    }
    return found;
}

TEST(BinarySearch, AgreesWithALinearSearch) {
    for (u32 n = 0; n <= 40; n++) {
        std::vector<s32> v(n);
        // Elements are even numbers and keys run from -1 to 2n + 1, covering keys below all
        // elements, between them, equal to them and above them. For n = 3, with elements 0,2,4,
        // key 3 expects &v[1] and key -1 expects null.
        for (u32 i = 0; i < n; i++) v[i] = (s32)(2 * i);
        for (s32 key = -1; key <= (s32)(2 * n + 1); key++) {
            SCOPED_TRACE(std::to_string(n) + " " + std::to_string(key));
            s32* expected = 0;
            for (u32 i = 0; i < n; i++) {
                if (v[i] <= key) expected = &v[i];
            }
            void* found = array_binary_search(v.data(), sizeof(s32), n, key_at_or_after, last_at_or_before, &key);
            ASSERT_EQ(found, (void*)expected);
        }
    }
}

TEST(BinarySearch, WindowSizes) {
    struct Case {
        u32 count;
        u32 window;
    };
    // With key 0 the search heads to the front. Up to 8 elements the whole array goes to the
    // linear search, while larger arrays end with a window of 5, or 6 for 18 elements.
    static const Case cases[] = {{1, 1}, {8, 8}, {9, 5}, {16, 5}, {17, 5}, {18, 6}, {1000, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<s32> v(c.count);
        for (u32 i = 0; i < c.count; i++) v[i] = (s32)i;
        s32 key = 0;
        last_window_count = 0;
        array_binary_search(v.data(), sizeof(s32), c.count, key_at_or_after, last_at_or_before, &key);
        EXPECT_EQ(last_window_count, c.window);
    }
    last_window_count = 99;
    // Null data with a count of 0 returns null.
    EXPECT_EQ(array_binary_search(0, sizeof(s32), 0, key_at_or_after, last_at_or_before, 0), nullptr);
    EXPECT_EQ(last_window_count, 99u);  // an empty array never reaches the linear search
}

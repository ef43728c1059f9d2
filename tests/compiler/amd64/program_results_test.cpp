// Small programs compiled from source and run, each with the values its s64 globals must
// end with. Each row is a shape the compiler once turned into other code: a branch running
// into the next, an address with another element's step, a folded value that a loop
// changes, a fold that computes otherwise than the code, records that could not be compared,
// a sub-program value that was the compiler's own record, an inner array that pointed at
// nothing. No image may hold an address of the process that compiled it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "tests/compiler/amd64/compiled_program.h"
#include "tests/compiler/amd64/translation_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC marks a build with AddressSanitizer by defining __SANITIZE_ADDRESS__. Clang reports it
// through __has_feature(address_sanitizer). Either way the same macro decides whether
// get_readable_ranges asks for the shadow mapping.
#define ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The __has_feature test sits in its own #if, reached only once defined(__has_feature) holds. A
// compiler without that operator therefore never has to parse the call.
#define ADDRESS_SANITIZER 1
#endif
#endif
#ifdef ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

// A span of addresses as /proc/self/maps prints it, half-open: start is its first octet and end is
// the first octet past it. The lookup in find_addresses_of_this_process depends on end being
// exclusive.
struct Mapped_Range {
    u64 start, end;
};

// What this process can read: the compiler's records among it. The sanitizer's shadow is
// left out: it spans most of the numbers below 2^44, which code and data hold all the time.
static std::vector<Mapped_Range> get_readable_ranges() {
    // Filled one readable mapping at a time, then sorted by start. An empty result tells the
    // caller the maps could not be read.
    std::vector<Mapped_Range> ranges;
    // Both bounds stay 0 outside a sanitizer build. The overlap test below then needs start < 0,
    // which never holds, so no mapping is skipped as shadow.
    u64 shadow_start = 0, shadow_end = 0;
#ifdef ADDRESS_SANITIZER
    // __asan_get_shadow_mapping reports the shadow as a scale, the shift from application octets
    // to shadow octets, and an offset, the shadow's base address. Both start at 0 until the call
    // fills them.
    size_t scale = 0, offset = 0;
    __asan_get_shadow_mapping(&scale, &offset);
    shadow_start = offset;
    // The shadow holds one octet per 2^scale octets of the 2^47 below it. With a scale of 3 that
    // is 2^44 octets starting at offset. A word that falls in it is usually ordinary code or data,
    // not a leaked address.
    shadow_end = offset + ((1ull << 47) >> scale);
#endif
    // When the file cannot be opened, the empty vector goes back. find_addresses_of_this_process
    // turns that into a message, so the check fails instead of passing with nothing to compare
    // against.
    FILE* maps = fopen("/proc/self/maps", "r");
    if (!maps) return ranges;
    // Each mapping is one text line. Only its leading "start-end perms" fields are parsed, so 4096
    // octets leaves ample room for a path after them.
    char line[4096];
    while (fgets(line, sizeof(line), maps)) {
        // unsigned long long matches %llx exactly. The values are stored into the u64 members of
        // Mapped_Range when a range is kept.
        unsigned long long start, end;
        // Zeroed so a line whose permission field is missing leaves permissions[0] at 0. That
        // fails the 'r' test even if sscanf stopped early.
        char permissions[8] = {};
        // %7s takes at most seven characters, leaving room for the terminator in the eight-octet
        // buffer. A line that does not yield all three fields is skipped, as is any mapping whose
        // first permission letter is not 'r'. An unreadable page could not hold data the compiler
        // left behind.
        if (sscanf(line, "%llx-%llx %7s", &start, &end, permissions) != 3 || permissions[0] != 'r') continue;
        // Drops any mapping that overlaps [shadow_start, shadow_end) even in part. This test is
        // why both bounds are set before the loop, including to 0 when there is no shadow.
        if (start < shadow_end && end > shadow_start) continue;
        ranges.push_back({start, end});
    }
    fclose(maps);
    // std::upper_bound in find_addresses_of_this_process needs the ranges ordered by start.
    // Sorting here makes that order hold whatever order the file lists them in.
    std::sort(ranges.begin(), ranges.end(), [](const Mapped_Range& a, const Mapped_Range& b) { return a.start < b.start; });
    return ranges;
}

// Every 8-octet word of the image, at any offset, that points into this process: an image
// must not depend on the process that compiled it.
static std::string find_addresses_of_this_process(const std::vector<u8>& image) {
    // The mappings are read once per image, before the scan, so every word is judged against the
    // same view of the process.
    std::vector<Mapped_Range> ranges = get_readable_ranges();
    // With no ranges every word would be skipped and the result would be "". Returning a message
    // instead makes EXPECT_EQ(..., "") fail, showing the check could not be made.
    if (ranges.empty()) return "this process's mappings could not be read\n";
    // One line per suspicious word, so the failure prints every offset at once rather than only
    // the first.
    std::string found;
    // The scan steps one octet at a time, not eight, so an address stored at any alignment is
    // seen. An image shorter than 8 octets gives no iteration; writing at + 8 <= size instead of
    // at <= size - 8 avoids unsigned wrap on a small image.
    for (size_t at = 0; at + 8 <= image.size(); at++) {
        u64 word;
        // memcpy reads the eight octets at any offset without an unaligned u64 load. The octets
        // are taken in the machine's little-endian order, as an address written by this process
        // would be laid out.
        memcpy(&word, image.data() + at, 8);
        // upper_bound finds the first range whose start is above word, so the range before it is
        // the last one starting at or below word. Example with ranges [0x1000,0x2000) and
        // [0x5000,0x6000): 0x1800 lands after the first range, and since 0x1800 < 0x2000 it is
        // reported.
        auto after = std::upper_bound(ranges.begin(), ranges.end(), word,
                                      [](u64 w, const Mapped_Range& r) { return w < r.start; });
        // There is no earlier range when the word lies below every mapping. Otherwise the word
        // must also be below that range's exclusive end. Example: 0x3000 against [0x1000,0x2000)
        // fails 0x3000 < 0x2000 and is skipped.
        if (after == ranges.begin() || word >= std::prev(after)->end) continue;
        char text[64];
        // Each finding is written as the word in hex and its octet offset. 64 characters hold a
        // 16-digit hex value, the offset and the newline with room to spare.
        snprintf(text, sizeof(text), "0x%llx at octet %zu\n", (unsigned long long)word, at);
        found += text;
    }
    // "" means no word of the image fell inside a readable mapping of this process. That is what
    // run_result_case expects.
    return found;
}

// One program run as #on_load, together with the s64 values its globals must end with and,
// optionally, the foreign calls it must make. Most rows use only the first three members; the last
// two default to no result and no calls.
struct Result_Case {
    // Handed to SCOPED_TRACE, so a failure names its row even though every row of a table runs
    // inside a single TEST.
    const char* title;
    const char* source;  // runs as #on_load; its globals start at 0
    // Each name is both a global that compile_program is told about and the s64 that global must
    // hold once #on_load returns. global_value reads it back by name after the run.
    std::vector<std::pair<const char*, s64>> expected;
    // A row that calls the editor's routines: the recording dispatcher writes id * 1000 + the
    // call's number (from 1) as a u64 at this offset of each call's block, and each call
    // reaches the routine of the listed id with the listed first argument, in order.
    u32 foreign_result = ~0u;
    // Each pair is a routine id and the first argument, read as an s64 from the first 8 octets of
    // the call's block. Order and count are compared exactly. An empty list means the row makes no
    // call: the block size becomes 0, and any call that still happens fails the comparison.
    std::vector<std::pair<u64, s64>> foreign_calls = {};
};

// Checks run in order: compile, lint, scan the image for addresses of this process, arm the
// foreign-call recorder, run #on_load, then compare globals and recorded calls. An ASSERT that
// fails returns from this function only, so the table's other rows still run.
static void run_result_case(const Result_Case& c) {
    SCOPED_TRACE(c.title);
    // The names are collected in the order of expected and handed to compile_program, so that
    // global_value can later find each one in the run's global area.
    std::vector<std::string> globals;
    for (const auto& [name, value] : c.expected) globals.push_back(name);
    Compiled_Program p = compile_program(c.source, globals);
    // Nothing that follows can run without an image. The compiler's messages are printed with the
    // failure.
    ASSERT_TRUE(p.ok) << testing::PrintToString(p.errors);
    // An empty string from lint_compiled is the pass. EXPECT rather than ASSERT lets the row still
    // run and report its values when the lint complains.
    EXPECT_EQ(lint_compiled(p), "");
    // The check runs on the image as compiled, before any run: it reports any word in the image
    // that points into memory of this compiling process.
    EXPECT_EQ(find_addresses_of_this_process(p.image), "");
    // Arming the recorder forgets calls left over from earlier rows. The block size is 8 only for
    // rows expecting calls, enough for their first argument. No result_id is passed, so every
    // routine's calls share one count: in the go_down/go_up row the third call, the first to
    // go_up, gets 3003.
    harness_record_foreign_calls(c.foreign_calls.empty() ? 0 : 8, c.foreign_result);
    // Every row enters its #on_load block with the same canary registers. The image is run under
    // the harness's signal guard.
    Harness_Run run = harness_run_image(p.image, LAYER_IMAGE_HAS_ON_LOAD, harness_canaries());
    // After a fault the globals are not the program's results, so the row stops here and prints
    // the fault message, which names the signal and the code offset.
    ASSERT_FALSE(run.faulted) << run.fault;
    // Each expected global is read as an s64 from the global area left after the run. The name is
    // streamed so a mismatch says which global differs.
    for (const auto& [name, value] : c.expected) EXPECT_EQ(global_value<s64>(p, run, name), value) << name;
    std::vector<std::pair<u64, s64>> calls;
    for (const Harness_Foreign_Call& call : harness_foreign_calls()) {
        // The recorder marks a call aligned when RSP was 8 mod 16 on entry, that is, when the call
        // instruction was issued from a 16-aligned stack. Every foreign call in every row must
        // meet that.
        EXPECT_TRUE(call.aligned);
        // A block shorter than 8 octets, as rows without expected calls record, gives 0 rather
        // than reading past its end. Otherwise the first 8 octets are taken as the first argument.
        calls.push_back({call.id, call.block.size() >= 8 ? (s64)load_u64(call.block.data()) : 0});
    }
    // Compared as whole vectors: a missing, extra or reordered call, or a wrong first argument,
    // all fail.
    EXPECT_EQ(calls, c.foreign_calls);
}

static void run_result_cases(const Result_Case* cases, size_t count) {
    // A failed ASSERT inside run_result_case ends only that row. The loop goes on, so one test
    // reports every failing row of its table.
    for (size_t n = 0; n < count; n++) run_result_case(cases[n]);
}

// The jump to a chain's end may be left out only after a branch that cannot fall through.
static const Result_Case BRANCH_ENDS[] = {
    {"a branch ending in a nested if that returns",
     "g0: s64; g1: s64; g3: s64;\n"
     "$f0: () -> s64 = { if g1 == 0 { if g3 == 5 { return 7; } } else { g0 = 9; } return 22; };\n"
     "#on_load { g3 = f0(); }\n",
     {{"g0", 0}, {"g3", 22}}},
    {"the same before an else if, which is not tested again",
     "g0: s64; g1: s64; g3: s64;\n"
     "$f0: () -> s64 = { if g1 == 0 { if g3 == 5 { return 7; } } else if g1 == 0 { g0 = 9; } else { g0 = 8; }\n"
     "    return 22; };\n"
     "#on_load { g3 = f0(); }\n",
     {{"g0", 0}, {"g3", 22}}},
    {"nested twice, the inner chain with an else that returns",
     "g0: s64; g1: s64; g2: s64; g3: s64;\n"
     "$f0: () -> s64 = {\n"
     "    if g1 == 0 { if g2 == 1 { return 1; } else if g2 == 2 { if g1 == 0 { return 2; } } else { return 3; } }\n"
     "    else { g0 = 9; }\n"
     "    return 22; };\n"
     "#on_load { g2 = 7; g3 = f0(); g2 = 2; g1 = f0(); }\n",
     {{"g0", 0}, {"g1", 2}, {"g3", 3}}},
    {"a branch whose loop returns",
     "g0: s64; g1: s64; g3: s64;\n"
     "$f0: () -> s64 = { if g1 == 0 { while g3 < 3 { g3 += 1; if g3 == 9 { return 7; } } } else { g0 = 9; }\n"
     "    return 22; };\n"
     "#on_load { g1 = f0(); }\n",
     {{"g0", 0}, {"g1", 22}, {"g3", 3}}},
    {"a switch case that returns only sometimes",
     "g0: s64; g1: s64; g3: s64;\n"
     "$f0: () -> s64 = { if g1 == 0 { switch g3 { 5: return 7; 6: g0 = 1; } } else { g0 = 9; } return 22; };\n"
     "#on_load { g1 = f0(); }\n",
     {{"g0", 0}, {"g1", 22}}},
    {"a branch that returns at its own level keeps no dead jump from running the next",
     "g0: s64; g1: s64;\n"
     "$f0: (x: s64) -> s64 = { if x == 0 { g0 += 1; return 5; } else if x == 1 { return 6; } else { g0 += 100; }\n"
     "    return 22; };\n"
     "#on_load { g1 = f0(0) * 10000 + f0(1) * 100 + f0(2); }\n",
     {{"g0", 101}, {"g1", 50622}}},
};

// In the last row, f0(0) adds 1 to g0 and returns 5, f0(1) returns 6, and f0(2) adds 100 and falls
// through to 22. So g1 = 5 * 10000 + 6 * 100 + 22 = 50622 and g0 = 101. In the third row, g2 = 7
// reaches the inner else and returns 3. With g2 = 2 the inner else if returns 2, giving g3 = 3 and
// g1 = 2.
TEST(ProgramResults, BranchesFallThroughToTheChainsEnd) {
    // Skips the test, with the reason, on a processor that cannot run the generated code, rather
    // than letting it fault.
    HARNESS_REQUIRE_AVX();
    // ARRAY_COUNT gives the table's row count, so a row added to the table runs without further
    // change here.
    run_result_cases(BRANCH_ENDS, ARRAY_COUNT(BRANCH_ENDS));
}

// An element's address is its array's start plus the index times the element's size, where
// ever it is stored; an array's start is elements of its own, for an array inside an array
// too, and an array given fewer elements than it holds still holds them all.
#define BIG "$Big: #struct = { a: s64; b: s64; c: s64; d: s64; };\n"
// Node holds an s64 and an address, 16 octets, which the row's r = 16 confirms. In that row's
// walk, each next points at the following element, and pool[3].next is never set, so it is still 0
// and ends the loop. That makes s = 1234, one digit per node.
#define NODE "$Node: #struct = { v: s64; next: @Node; };\n"

// Writes and reads back every element of an array of arrays, as its C twin does.
#define FILL_S64                                                                                                   \
    "$fill_s64: (m: [2][3] s64) -> s64 = { i: s64;\n"                                                             \
    "    while i < 2 { j: s64; while j < 3 { m[i][j] = i * 10 + j + 1; j += 1; } i += 1; }\n"                     \
    "    m[1][2] = m[1][2] * 7; m[0][0] += 40; sum: s64; i = 0;\n"                                                \
    "    while i < 2 { j: s64; while j < 3 { sum = sum * 100 + m[i][j]; j += 1; } i += 1; }\n"                    \
    "    return sum; };\n"
// Values are cut to u8. Row 0 holds 100 and 170, row 1 holds 190 and 260 - 256 = 4, row 2 holds
// 280 - 256 = 24 and 350 - 256 = 94, then 95 after the += 1. Each row adds first * 256 + second in
// base 65536: 25770, 48644 and 6239 make 110684495157343. A wrong stride or a shared inner array
// gives another sum.
#define FILL_U8                                                                                                    \
    "$fill_u8: (m: [3][2] u8) -> s64 = { i: s64;\n"                                                               \
    "    while i < 3 { m[i][0] = cast(i * 90 + 100, u8); m[i][1] = cast(i * 90 + 170, u8); i += 1; }\n"           \
    "    m[2][1] += 1; sum: s64; i = 0;\n"                                                                         \
    "    while i < 3 { sum = sum * 65536 + cast(m[i][0], s64) * 256 + cast(m[i][1], s64); i += 1; }\n"            \
    "    return sum; };\n"

static const Result_Case ELEMENT_ADDRESSES[] = {
    {"into an element of an array of addresses",
     BIG "bigs: [3] Big; bp: [2] @Big; r: s64;\n"
         "#on_load { bp[1] = @bigs[1]; r = cast(bp[1], s64) - cast(bigs.data, s64); }\n",
     {{"r", 32}}},
    {"into an element, by an index in a register",
     BIG "bigs: [3] Big; bp: [2] @Big; r: s64; i: s64;\n"
         "#on_load { i = 2; bp[0] = @bigs[i]; r = cast(bp[0], s64) - cast(bigs.data, s64); }\n",
     {{"r", 64}}},
    {"into a member of an element",
     NODE "pool: [4] Node; r: s64; s: s64;\n"
          "#on_load {\n"
          "    for 0, 3 -> i { pool[i].next = @pool[i + 1]; pool[i].v = i + 1; }\n"
          "    pool[3].v = 4;\n"
          "    r = cast(pool[0].next, s64) - cast(pool.data, s64);\n"
          "    p := @pool[0];\n"
          "    while p { s = s * 10 + p.v; p = p.next; }\n"
          "}\n",
     {{"r", 16}, {"s", 1234}}},
    {"through an address of addresses",
     BIG "bigs: [3] Big; bp: [2] @Big; r: s64;\n"
         "#on_load { q: @@Big = bp.data; q[1] = @bigs[2]; r = cast(bp[1], s64) - cast(bigs.data, s64); }\n",
     {{"r", 64}}},
    {"an address plus a count",
     BIG "bigs: [3] Big; bp: [2] @Big; r: s64;\n"
         "#on_load { bp[1] = bigs.data + 2; r = cast(bp[1], s64) - cast(bigs.data, s64); }\n",
     {{"r", 64}}},
    {"elements of one octet and of four",
     "bytes: [8] u8; words: [8] s32; bytes_at: [2] @u8; words_at: [2] @s32; r: s64; s: s64;\n"
     "#on_load { bytes_at[1] = @bytes[3]; words_at[1] = @words[3];\n"
     "    r = cast(bytes_at[1], s64) - cast(bytes.data, s64); s = cast(words_at[1], s64) - cast(words.data, s64); }\n",
     {{"r", 3}, {"s", 12}}},
    {"a member of an element, under '@'",
     "$Pair: #struct = { a: s64; b: s64; };\npairs: [3] Pair; at: [3] @s64; r: s64; i: s64;\n"
     "#on_load { i = 1; at[0] = @pairs[i].b; at[1] = @pairs[2].b; at[0][0] = 5;\n"
     "    r = (cast(at[0], s64) - cast(pairs.data, s64)) * 100 + cast(at[1], s64) - cast(pairs.data, s64) + pairs[1].b * 10000; }\n",
     {{"r", 52440}}},
    {"elements of 40,000 octets and of 70,000",
     "$Big: #struct = { a: [40000] u8; b: s64; };\n$Huge: #struct = { a: [70000] u8; b: s64; };\n"
     "bigs: [3] Big; hs: [3] Huge; r: s64; s: s64; t: s64; i: s64;\n"
     "#on_load { i = 2; r = cast(@bigs[i], s64) - cast(bigs.data, s64); s = cast(@hs[i], s64) - cast(hs.data, s64);\n"
     "    hs[i].b = 7; hs[1].b = 3; bigs[i].a[39999] = 5; t = hs[i].b * 100 + hs[1].b * 10 + bigs[2].a[39999]; }\n",
     {{"r", 80016}, {"s", 140016}, {"t", 735}}},
    {"declared without an initial value, still its own elements",
     "words: [4] s64 = ?; r: s64;\n"
     "#on_load { before: s64 = 1; local: [3] s64 = ?; after: s64 = 2; local[2] = 7; local[0] = 3; words[3] = 5;\n"
     "    r = local[2] * 1000 + local[0] * 100 + words[3] * 10 + before + after; }\n",
     {{"r", 7353}}},
    {"a global literal with fewer elements than its array holds",
     "h: [8] s64 = .[1]; k: [2] s64 = .[7, 8]; r: s64;\n"
     "#on_load { h[7] = 5; h[3] = 4; r = k[0] * 1000 + k[1] * 100 + h[3] * 10 + h[7] + h.count * 10000; }\n",
     {{"r", 17845}}},
    {"arrays of arrays of s64, each inner array with elements of its own",
     FILL_S64 "r: s64; s: s64;\n"
     "#on_load { before: s64 = 1; m: [2][3] s64; after: s64 = 2; r = fill_s64(m);\n"
     "    s = m[0].count * 1000 + m[1].count * 100 + m.count * 10 + before + after; }\n",
     {{"r", 410203111291}, {"s", 3}}},
    {"arrays of arrays of u8",
     FILL_U8 "r: s64;\n"
     "#on_load { m: [3][2] u8; r = fill_u8(m); }\n",
     {{"r", 110684495157343}}},
    {"arrays of arrays in global data",
     FILL_S64 FILL_U8 "g: [2][3] s64; h: [3][2] u8 = ?; r: s64; s: s64;\n"
     "#on_load { r = fill_s64(g); s = fill_u8(h); }\n",
     {{"r", 410203111291}, {"s", 110684495157343}}},
    {"arrays of arrays declared without a value, and literals with arrays past those written",
     FILL_S64 FILL_U8 "r: s64; s: s64; t: s64; u: s64;\n"
     "#on_load { m: [2][3] s64 = ?; r = fill_s64(m);\n"
     "    l: [2][3] s64 = .[.[5, 6]]; s = l.count * 100 + l[0].count * 10 + l[1].count; t = l[0][0] * 10 + l[0][1];\n"
     "    l[0][2] = 7; l[1][0] = 8; l[1][1] = 9; l[1][2] = 4; i: s64;\n"
     "    while i < 2 { j: s64; while j < 3 { t = t * 10 + l[i][j]; j += 1; } i += 1; }\n"
     "    e: [3][2] u8 = .[]; u = fill_u8(e); }\n",
     {{"r", 410203111291}, {"s", 120}, {"t", 56567894}, {"u", 110684495157343}}},
    {"literals of arrays of arrays in global data",
     FILL_U8 "l: [2][3] s64 = .[.[5, 6]]; e: [3][2] u8 = .[]; s: s64; t: s64; u: s64;\n"
     "#on_load { s = l.count * 100 + l[0].count * 10 + l[1].count; t = l[0][0] * 10 + l[0][1];\n"
     "    l[0][2] = 7; l[1][0] = 8; l[1][1] = 9; l[1][2] = 4; i: s64;\n"
     "    while i < 2 { j: s64; while j < 3 { t = t * 10 + l[i][j]; j += 1; } i += 1; }\n"
     "    u = fill_u8(e); }\n",
     {{"s", 120}, {"t", 56567894}, {"u", 110684495157343}}},
    {"arrays of arrays of arrays, local and global",
     "$fill: (m: [2][2][3] s64) -> s64 = { i: s64;\n"
     "    while i < 2 { j: s64; while j < 2 { k: s64; while k < 3 { m[i][j][k] = i * 6 + j * 3 + k + 1; k += 1; } j += 1; } i += 1; }\n"
     "    m[1][0][2] += 80; sum: s64; i = 0;\n"
     "    while i < 2 { j: s64; while j < 2 { k: s64; while k < 3 { sum = sum * 10 + m[i][j][k] % 10; k += 1; } j += 1; } i += 1; }\n"
     "    return sum; };\n"
     "g: [2][2][3] s64; r: s64; s: s64; t: s64;\n"
     "#on_load { m: [2][2][3] s64; r = fill(m); s = m[1][0][2]; t = fill(g) - r + g[1][0][2] * 1000; }\n",
     {{"r", 123456789012}, {"s", 89}, {"t", 89000}}},
    // A literal's #align holds for a block built at run time too: in a sub-program, at every
    // depth of recursion, in an inline body, in an entry block, with an editor's call made
    // from the aligned frame.
    {"a literal's elements built at run time at the alignment #align gives",
     "$go_right: (a: s64, b: s64) -> s64 = #import;\n"
     "r: s64; s: s64; t: s64; u: s64;\n"
     "$offsets: (seed: s64) -> s64 = { a: [] s64 = .[#align(64) seed, seed]; b: [] u8 = .[#align(32) cast(seed, u8), 3];\n"
     "    c: [] u16 = .[#align(16) cast(seed, u16), 9]; g := go_right(seed, a[1]);\n"
     "    return cast(a.data, s64) % 64 * 10000 + cast(b.data, s64) % 32 * 100 + cast(c.data, s64) % 16 +\n"
     "        (a[1] + cast(b[1], s64) + cast(c[1], s64)) * 1000000 + (g - 2001) * 1000; };\n"
     "$deep: (n: s64) -> s64 = { pad: [3] u8; pad[0] = cast(n, u8); a: [] s64 = .[#align(128) n, n + 1];\n"
     "    m := cast(a.data, s64) % 128; if n > 0 { m += deep(n - 1); } return m + a[1] - n - 1; };\n"
     "$page: (n: s64) -> s64 = #inline { a: [] u8 = .[#align(4096) cast(n, u8)]; return cast(a.data, s64) % 4096 + cast(a[0], s64) - n; };\n"
     "$in_body: (n: s64) -> s64 = { q: u8 = 1; return page(n) + cast(q, s64) - 1; };\n"
     "#on_load { r = offsets(3); s = deep(20); t = in_body(5); y: s64 = 9; z: [] s64 = .[#align(64) y, y];\n"
     "    u = cast(z.data, s64) % 64 + page(2) * 100; }\n",
     {{"r", 15000000}, {"s", 0}, {"t", 0}, {"u", 0}},
     16,
     {{2, 3}}},
    {"into a local, as before",
     BIG "bigs: [3] Big; r: s64;\n"
         "#on_load { one: @Big = @bigs[1]; r = cast(one, s64) - cast(bigs.data, s64); }\n",
     {{"r", 32}}},
};

// Big of 40000 u8 plus an s64 is 40008 octets, so index 2 lies at 80016. Huge of 70008 octets puts
// it at 140016. In the #align row, offsets(3) returns (3 + 3 + 9) * 1000000 when every data
// address is a multiple of its alignment. go_right is the first foreign call, so it returns 2001
// and adds nothing. The call's result lands at offset 16, after the two s64 arguments.
TEST(ProgramResults, ElementAddressesKeepTheirStrideWhereverTheyAreStored) {
    // Uses the same processor check as every table that runs code.
    HARNESS_REQUIRE_AVX();
    run_result_cases(ELEMENT_ADDRESSES, ARRAY_COUNT(ELEMENT_ADDRESSES));
}

// A parameter of an inline body that the body changes is a variable of the body, whatever its
// argument: what the body does to it is seen by every later read, in a loop's condition too.
// The guard ends a loop that would otherwise run on.
static const Result_Case INLINE_PARAMETERS[] = {
    {"a copied parameter counted down by a while loop",
     "r: s64; guard: s64;\n"
     "$dec: (#copy n: s64) -> s64 = #inline { while n > 0 && guard < 50 { n -= 1; guard += 1; } return n; };\n"
     "#on_load { r = dec(3); }\n",
     {{"r", 0}, {"guard", 3}}},
    {"a parameter without #copy",
     "r: s64; guard: s64;\n"
     "$dec: (n: s64) -> s64 = #inline { while n > 0 && guard < 50 { n -= 1; guard += 1; } return n; };\n"
     "#on_load { r = dec(3); }\n",
     {{"r", 0}, {"guard", 3}}},
    {"a loop's body read before the change",
     "r: s64; guard: s64;\n"
     "$sum: (#copy n: s64) -> s64 = #inline { t: s64 = 0; while guard < 4 { t += n; n += 10; guard += 1; } return t; };\n"
     "#on_load { r = sum(1); }\n",
     {{"r", 64}, {"guard", 4}}},
    {"changed in a branch not taken",
     "r: s64; g: s64;\n"
     "$pick: (#copy n: s64) -> s64 = #inline { if g == 1 { n = 5; } return n; };\n"
     "#on_load { r = pick(3) * 10; g = 1; r += pick(3); }\n",
     {{"r", 35}}},
    {"changed by an inline body it is handed to",
     "r: s64;\n"
     "$bump: (x: s64) = #inline { x += 1; };\n"
     "$twice: (#copy n: s64) -> s64 = #inline { bump(n); bump(n); return n; };\n"
     "#on_load { r = twice(3); }\n",
     {{"r", 5}}},
    {"stepped by ++",
     "r: s64;\n"
     "$step: (#copy n: s64) -> s64 = #inline { n++; n++; return n; };\n"
     "#on_load { r = step(3); }\n",
     {{"r", 5}}},
    {"a member of a struct bound to a constant",
     "$Point: #struct = { x: s64; y: s64; };\n$ORIGIN: Point = Point.{1, 2};\nr: s64;\n"
     "$moved: (#copy p: Point) -> s64 = #inline { p.x = 5; return p.x * 10 + p.y; };\n"
     "#on_load { r = moved(ORIGIN); }\n",
     {{"r", 52}}},
    {"a for loop's bound read from it",
     "r: s64;\n"
     "$count: (#copy n: s64) -> s64 = #inline { t: s64 = 0; for 0, n -> i { t += 1; n -= 1; } return t * 100 + n; };\n"
     "#on_load { r = count(6); }\n",
     {{"r", 303}}},
    {"a loop counting from it, which steps it",
     "r: s64;\n"
     "$from: (n: s64) -> s64 = #inline { t: s64 = 0; for n, 5 { t += 1; } return t * 10 + n; };\n"
     "#on_load { r = from(2); }\n",
     {{"r", 35}}},
    {"its address taken",
     "r: s64;\n"
     "$through: (#copy n: s64) -> s64 = #inline { p := @n; p[0] = 9; return n; };\n"
     "#on_load { r = through(3); }\n",
     {{"r", 9}}},
    {"stepped inside an expression",
     "r: s64;\n"
     "$step: (#copy n: s64) -> s64 = #inline { q := 2 * n--; return n; };\n"
     "#on_load { r = step(7); }\n",
     {{"r", 6}}},
    // Handed on without #copy, the parameter is the caller's: a change two bodies down is
    // its change, also once the inner body is known to change its own (the second call).
    {"changed through two bodies it is handed to",
     "r: s64; s: s64;\n"
     "$bump: (x: s64) = #inline { x += 1; };\n"
     "$bump_on: (y: s64) = #inline { bump(y); };\n"
     "$first: (n: s64) -> s64 = #inline { bump_on(n); return n; };\n"
     "$second: (m: s64) -> s64 = #inline { bump(m); return m * 10; };\n"
     "#on_load { r = first(1); s = second(5); }\n",
     {{"r", 2}, {"s", 60}}},
    {"a member handed to a body that changes it",
     "$Point: #struct = { x: s64; y: s64; };\n$ORIGIN: Point = Point.{1, 2};\nr: s64;\n"
     "$bump: (x: s64) = #inline { x += 1; };\n"
     "$moved: (p: Point) -> s64 = #inline { bump(p.x); return p.x * 10 + p.y; };\n"
     "#on_load { r = moved(ORIGIN); }\n",
     {{"r", 22}}},
    {"changed by a #copy parameter it is handed to",
     "r: s64;\n"
     "$bump: (#copy x: s64) -> s64 = #inline { x += 1; return x; };\n"
     "$keep: (n: s64) -> s64 = #inline { b := bump(n); return b * 10 + n; };\n"
     "#on_load { r = keep(4); }\n",
     {{"r", 54}}},
    // Only read, it is still a value of its declared type: its operations are typed, signed
    // or unsigned and cut to its size, as on a variable.
    {"a signed parameter below 0 after a subtraction",
     "r: s64;\n"
     "$below: (#copy n: s64) -> s64 = #inline { if n - 5 < 0 { return 1; } return 2; };\n"
     "#on_load { r = below(3); }\n",
     {{"r", 1}}},
    {"an unsigned parameter wraps at its size",
     "r: s64; s: s64;\n"
     "$less: (n: u8) -> s64 = #inline { return n - 5; };\n"
     "$more: (n: u32) -> u32 = #inline { return n + 1; };\n"
     "#on_load { r = less(3); s = more(0xFFFFFFFF); }\n",
     {{"r", 254}, {"s", 0}}},
    {"a wide parameter summed with a narrower variable, in its own width",
     "g: s8; r: s64; s: s64;\n"
     "$add: (#copy a: s16) -> s32 = #inline { return a + g; };\n"
     "#on_load { g = 120; r = add(10); g = 100; s = add(300); }\n",
     {{"r", 130}, {"s", 400}}},
    {"a value folded or cast from it, summed with a narrower variable",
     "g: s8; r: s64; s: s64;\n"
     "$add: (a: s16) -> s32 = #inline { return (7 + a) + g; };\n"
     "$cut: (a: s32) -> s32 = #inline { return cast(a, s16) + g; };\n"
     "#on_load { g = 120; r = add(10); g = 100; s = cut(300); }\n",
     {{"r", 137}, {"s", 400}}},
    {"a string read for its count",
     "r: s64;\n"
     "$count: (s: String) -> s64 = #inline { return s.count; };\n"
     "#on_load { r = count(\"abcd\"); }\n",
     {{"r", 4}}},
    {"a constant parameter stays a constant",
     "r: s64;\n"
     "$sized: ($n: u64) -> s64 = #inline { #assert(n - 5 > n); a: [n] s64; a[2] = 7; return a[2] * 3; };\n"
     "#on_load { r = sized(3); }\n",
     {{"r", 21}}},
};

// In the sum row, t adds n before each step: 1 + 11 + 21 + 31 = 64. In count(6), the for bound is
// re-read after each n -= 1. The loop runs for i = 0, 1, 2, leaving n = 3, and stops when 3 < 3
// fails, so 3 * 100 + 3 = 303. In the wide add row, 10 + 120 is worked in s16 and gives 130, not
// an s8 wrap.
TEST(ProgramResults, InlineParametersBoundToConstantsAreVariables) {
    // The inline bodies here only matter once they run, so the test needs the processor's support
    // like the others.
    HARNESS_REQUIRE_AVX();
    run_result_cases(INLINE_PARAMETERS, ARRAY_COUNT(INLINE_PARAMETERS));
}

// A parameter the body only reads is its constant argument: usable wherever a constant is
// needed, by an inline body evaluated at run time or with #constant, recursively too.
static const Result_Case INLINE_CONSTANTS[] = {
    {"an #if on the parameter",
     "r: s64; s: s64;\n"
     "$g: (n: s64) -> s64 = #inline { #if n <= 1 { return 1; } return n * 3; };\n"
     "#on_load { x := g(4); r = x; s = g(1); }\n",
     {{"r", 12}, {"s", 1}}},
    {"a recursive body evaluated with #constant",
     "r: s64; s: s64;\n"
     "$fact: (n: s64) -> s64 = #inline { #if n <= 1 { return 1; } else { return n * fact(n - 1); } };\n"
     "$F6 := #constant fact(6);\n"
     "#on_load { r = F6; s = #constant fact(20); }\n",
     {{"r", 720}, {"s", 2432902008176640000}}},
    {"a recursion evaluated with #constant up to the depth cap",
     "r: s64;\n"
     "$down: (n: s64) -> s64 = #inline { #if n <= 0 { return 0; } return 1 + down(n - 1); };\n"
     "#on_load { r = #constant down(63); }\n",
     {{"r", 63}}},
    // A call bound to constants whose value folds still runs where a condition reaches it.
    {"calls in conditions whose values fold still do what their bodies do",
     "r: s64; n: s64; t: s64;\n"
     "$count: (x: s64, w: s64) -> s64 = #inline { n += w; return x; };\n"
     "#on_load { if count(54, 1) < 0 { r += 100; } else if !(count(3, 10) < 0) { r += 7; }\n"
     "    k: s64 = 0; while count(-2, 1000) && k < 2 { k += 1; }\n"
     "    if r == 5 && count(1, 100000) > 0 { r += 1000; }\n"
     "    b := count(5, 20000) > 9; t = cast(b, s64); }\n",
     {{"r", 7}, {"n", 23011}, {"t", 0}}},
    {"the same body expanded at run time",
     "r: s64;\n"
     "$fact: (n: s64) -> s64 = #inline { #if n <= 1 { return 1; } else { return n * fact(n - 1); } };\n"
     "#on_load { r = fact(5); }\n",
     {{"r", 120}}},
    {"a constant folded from it",
     "r: s64;\n"
     "$fold: (n: s64) -> s64 = #inline { $K := n * 4 + 1; #assert(K > n); return K; };\n"
     "#on_load { r = fold(5); }\n",
     {{"r", 21}}},
    {"an array sized by it",
     "r: s64;\n"
     "$sized: (n: u64) -> s64 = #inline {\n"
     "    e: [n] s64; for 0, n -> i { e[i] = cast(i, s64); } q: s64 = 0; for 0, n -> i { q += e[i]; } return q; };\n"
     "#on_load { r = sized(4); }\n",
     {{"r", 6}}},
    {"a count loop on it",
     "r: s64;\n"
     "$rep: (n: s64) -> s64 = #inline { t: s64 = 0; for n { t += 2; } #if n > 2 { return t + 100; } return t; };\n"
     "#on_load { r = rep(3); }\n",
     {{"r", 106}}},
    // What is made from it and handed to a body that changes it is a value of its own.
    {"handed on after an operation",
     "r: s64;\n"
     "$bump: (x: s64) = #inline { x += 1; };\n"
     "$keep: (n: s64) -> s64 = #inline { bump(n + 0); #if n == 4 { return n * 10; } return 0; };\n"
     "#on_load { r = keep(4); }\n",
     {{"r", 40}}},
    {"handed on as the result of a body that reads it",
     "r: s64;\n"
     "$bump: (x: s64) = #inline { x += 1; };\n"
     "$same: (n: s64) -> s64 = #inline { #if n > 0 { return n; } return 0; };\n"
     "#on_load { bump(same(3)); r = same(4); }\n",
     {{"r", 4}}},
    // Read in one body and changed in another it is handed to: the change wins.
    {"read as a constant, then changed",
     "r: s64;\n"
     "$bump: (x: s64) = #inline { x += 1; };\n"
     "$both: (n: s64) -> s64 = #inline { before := n * 100; bump(n); return before + n; };\n"
     "#on_load { r = both(3); }\n",
     {{"r", 304}}},
    // A zero that reaches a compare or a divisor through the parameter is no written slip:
    // the body is right for every argument.
    {"bound to 0 under an unsigned compare and a guarded division",
     "r: s64; s: s64; t: s64; u: u8;\n"
     "$at_most: (x: u8, n: u8) -> s64 = #inline { if x <= n * u { return 1; } if x < n { return 2; } return 3; };\n"
     "$share: (x: s64, n: s64) -> s64 = #inline { if n != 0 { return x / n + x % n; } return -1; };\n"
     "#on_load { u = 9; r = at_most(0, 0) * 10 + at_most(5, 0); s = share(7, 0); t = share(7, 2); }\n",
     {{"r", 13}, {"s", -1}, {"t", 4}}},
    // Read as a constant where the body has not changed it yet, then changed.
    {"read by #if, then changed by the body",
     "r: s64; s: s64; t: s64;\n"
     "$g: (n: s64) -> s64 = #inline { #if n > 2 { n += 1; } return n; };\n"
     "#on_load { r = g(3); s = g(1); for 0, 3 -> i { t += g(3); } }\n",
     {{"r", 4}, {"s", 1}, {"t", 12}}},
    {"read by #if, then changed by a body it is handed to",
     "u: s64; v: s64;\n"
     "$bump: (x: s64) = #inline { x += 1; };\n"
     "$h: (n: s64) -> s64 = #inline { #if n == 4 { bump(n); } return n * 10; };\n"
     "#on_load { u = h(4); v = h(5); }\n",
     {{"u", 50}, {"v", 50}}},
    {"read by #if in a branch and after a copy of it is changed",
     "r: s64; s: s64; y: s64;\n"
     "$cp: (#copy x: s64) = #inline { x += 5; };\n"
     "$k: (n: s64) -> s64 = #inline { q: s64 = 0; if y > 0 { #if n > 2 { q = 1; } } cp(n); #if n == 3 { q += 10; }\n"
     "    n += 100; return q + n * 1000; };\n"
     "#on_load { y = 1; r = k(3); s = k(2); }\n",
     {{"r", 103011}, {"s", 102000}}},
    {"a member read by #if, then another changed",
     "w: s64; x: s64;\n$P: #struct = { a: s64; b: s64; };\n$K: P = .{ 2, 3 };\n$L: P = .{ 0, 3 };\n"
     "$m: (p: P) -> s64 = #inline { #if p.a > 0 { p.b += 5; } return p.a * 100 + p.b; };\n"
     "#on_load { w = m(K); x = m(L); }\n",
     {{"w", 208}, {"x", 3}}},
    {"bound to 0 as a divisor with a constant dividend, and under /= and %= in branches not taken",
     "r: s64; s: s64; t: s64; y: s64; z: s64;\n"
     "$sd: (a: s64, d: s64) -> s64 = #inline { if d == 0 { return -1; } return a / d; };\n"
     "$cdg: (a: s64, b: s64, go: b8) = #inline { if go { a /= b; } };\n"
     "$cm: (a: s64, b: s64) = #inline { if a > 100 { a %= b; } };\n"
     "#on_load { r = sd(10, 0); s = sd(10, 3);\n"
     "    x: s64 = 7; g: b8 = 0; cdg(x, 0, g); t = x; g = 1; cdg(x, 2, g); t = t * 10 + x;\n"
     "    y = 7; cm(y, 0); z = 250; cm(z, 7); }\n",
     {{"r", -1}, {"s", 3}, {"t", 73}, {"y", 7}, {"z", 5}}},
    // A named constant made from the parameter is made from it too, through any number of them.
    {"a named constant of the body made from the parameter, under a guarded division and an unsigned compare",
     "r: s64; s: s64; t: s64; u: s64; w: s64; y: s64;\n"
     "$f: (a: s64, n: s64) -> s64 = #inline { $K := n - 3; if K == 0 { return -1; } return a / K; };\n"
     "$g: (u: u64, n: u64) -> s64 = #inline { $K := n; if u < K { return 1; } return 0; };\n"
     "$h: (a: s64, n: s64) -> s64 = #inline { $K := n - 3; if a > 100 { return a / K; } return 0; };\n"
     "$c: (#copy a: s64, n: s64) -> s64 = #inline { $K := n; $L := K * 2; $M := L; if M != 0 { a /= M; a %= M + 1; }\n"
     "    if a > 100 { return a % M; } return a; };\n"
     "#on_load { x: s64 = 7; r = f(x, 3); s = f(x, 4); v: u64 = 5; t = g(v, 0) * 10 + g(v, 9); u = h(x, 3);\n"
     "    w = c(x, 0); y = c(x, 2); }\n",
     {{"r", -1}, {"s", 7}, {"t", 1}, {"u", 0}, {"w", 7}, {"y", 1}}},
    // A call's result made from the caller's own parameter is still made from it.
    {"a call's result made from the caller's own parameter",
     "r: s64; s: s64; t: s64;\n"
     "$id: (d: s64) -> s64 = #inline { return d; };\n"
     "$share: (x: s64, n: s64) -> s64 = #inline { if n != 0 { return x / id(n) + x % id(n); } return -1; };\n"
     "$z: (u: u64, n: u64) -> s64 = #inline { $K := #constant id(cast(n, s64)); if u <= cast(K, u64) { return 1; } return 2; };\n"
     "#on_load { x: s64 = 7; r = share(x, 0); s = share(x, 2); v: u64 = 3; t = z(v, 0) * 10 + z(v, 5); }\n",
     {{"r", -1}, {"s", 4}, {"t", 21}}},
    // So is a constant struct or array made from it, and what is read from one.
    {"a member of a constant struct made from the parameter, under a guarded division",
     "r: s64; s: s64;\n$Pair: #struct = { a: s64; b: s64; };\n"
     "$c1: (a: s64, n: s64) -> s64 = #inline { $P := Pair.{n, 1}; if P.a == 0 { return -1; } return a / P.a; };\n"
     "#on_load { x: s64 = 7; r = c1(x, 0); s = c1(x, 2); }\n",
     {{"r", -1}, {"s", 3}}},
    {"an element of a constant array made from the parameter, and a named constant of a member",
     "r: s64; s: s64; t: s64; u: s64;\n$Pair: #struct = { a: s64; b: s64; };\n"
     "$e: (a: s64, n: s64) -> s64 = #inline { $A := s64.[n, 1]; if A[0] == 0 { return -1; } return a / A[0]; };\n"
     "$k: (a: s64, n: s64) -> s64 = #inline { $P := Pair.{n, 1}; $K := P.a; if K == 0 { return -2; } return a % K; };\n"
     "#on_load { x: s64 = 7; r = e(x, 0); s = e(x, 2); t = k(x, 0); u = k(x, 4); }\n",
     {{"r", -1}, {"s", 3}, {"t", -2}, {"u", 3}}},
    {"an unsigned member of a constant struct made from the parameter, compared with <",
     "r: s64;\n$UPair: #struct = { a: u64; b: u64; };\n"
     "$below: (u: u64, n: u64) -> s64 = #inline { $P := UPair.{n, 1}; if u < P.a { return 1; } return 2; };\n"
     "#on_load { v: u64 = 3; r = below(v, 0) * 10 + below(v, 5); }\n",
     {{"r", 21}}},
    {"a struct inside a struct, an array of structs, members set by name and a struct read as its #as member",
     "r: s64; s: s64; t: s64; u: s64;\n$Pair: #struct = { a: s64; b: s64; };\n$Outer: #struct = { p: Pair; k: s64; };\n"
     "$Box: #struct = { #as v: s64; w: s64; };\n"
     "$o: (a: s64, n: s64) -> s64 = #inline { $Q := Outer.{Pair.{n, 1}, 2}; if a > 100 { return a / Q.p.a; } return -1; };\n"
     "$l: (a: s64, n: s64) -> s64 = #inline { $A := Pair.[.{n, 1}, .{2, 3}]; if a > 100 { return a / A[0].a; } return -2; };\n"
     "$m: (a: s64, n: s64) -> s64 = #inline { $P: Pair = .{b = 1, a = n}; if a > 100 { return a / P.a; } return -3; };\n"
     "$w: (a: s64, n: s64) -> s64 = #inline { $B := Box.{n, 1}; $K: s64 = B; if a > 100 { return a / K; } return -4; };\n"
     "#on_load { x: s64 = 7; r = o(x, 0); s = l(x, 0); t = m(x, 0); u = w(x, 0); }\n",
     {{"r", -1}, {"s", -2}, {"t", -3}, {"u", -4}}},
    {"an element at an index made from the parameter",
     "r: s64; s: s64;\n"
     "$at: (a: s64, n: s64) -> s64 = #inline { $T := s64.[0, 2]; if T[n] == 0 { return -1; } return a / T[n]; };\n"
     "#on_load { x: s64 = 7; r = at(x, 0); s = at(x, 1); }\n",
     {{"r", -1}, {"s", 3}}},
};

// In the conditions row, count runs for 1 and then 10, and r becomes 7. The while condition calls
// count(-2, 1000) three times, since -2 counts as true and k reaches 2: n = 3011. r == 5 fails, so
// count(1, 100000) never runs. The last call adds 20000, and 5 > 9 leaves t = 0: n = 23011.
TEST(ProgramResults, InlineParametersOnlyReadAreTheirConstants) {
    // Rows here also fold at compile time, but each still runs to confirm that the calls' side
    // effects and the results agree.
    HARNESS_REQUIRE_AVX();
    run_result_cases(INLINE_CONSTANTS, ARRAY_COUNT(INLINE_CONSTANTS));
}

// A folded value is what the same operations compute at run time on variables.
static const Result_Case FOLDS[] = {
    // Each of these took the constant as it was written: a variable of the type holds it cut.
    {"a constant given a signed type holds what a variable of the type holds",
     "a: s64; b: s64; c: s64; d: s64; e: s64; f: s64; g: s64; h: s64;\n"
     "$K: s32 = 2147483648;\n"
     "$read: (x: s32) -> s64 = #inline { return x; };\n"
     "$widen: (x: s32) -> s64 = #inline { return cast(cast(x, u64), s64); };\n"
     "$octet: (x: s8) -> s64 = #inline { return x; };\n"
     "$poly: ($n: s32) -> s64 = { return n; };\n"
     "$real: (x: s32) -> s64 = { return x; };\n"
     "#on_load { a = read(2147483648); b = widen(2147483648); c = octet(128); d = #constant read(4294967295);\n"
     "    e = K; if K < 0 { f = 1; } g = poly(2147483648); h = real(2147483648); }\n",
     {{"a", -2147483648ll}, {"b", -2147483648ll}, {"c", -128}, {"d", -1}, {"e", -2147483648ll}, {"f", 1},
      {"g", -2147483648ll}, {"h", -2147483648ll}}},
    {"a signed sum that is not negative stays signed",
     "a: s64; b: s64; c: s64; d: s64; v: s64;\n"
     "#on_load {\n"
     "    a = ((-5 + 10) - 6) / 2;\n"
     "    if (-5 + 10) - 6 < 0 { b = 1; }\n"
     "    c = ((-5 + 10) - 6) >> 1;\n"
     "    v = -5; d = ((v + 10) - 6) / 2;\n"
     "}\n",
     {{"a", 0}, {"b", 1}, {"c", -1}, {"d", 0}}},
    {"an untyped number with a typed one works in the type the code works in",
     "$B: s8 = 100;\n$U: u8 = 200;\n$W: u16 = 65000;\nb: s8; u: u8; w: u16;\n"
     "f0: s64; c0: s64; f1: s64; c1: s64; f2: s64; c2: s64; f3: s64; c3: s64; f4: s64; c4: s64; f5: s64; c5: s64;\n"
     "#on_load { b = 100; u = 200; w = 65000;\n"
     "    f0 = 100 + B; c0 = 100 + b;\n"
     "    f1 = -100 - B; c1 = -100 - b;\n"
     "    f2 = 100 + U; c2 = 100 + u;\n"
     "    f3 = 1000 + W; c3 = 1000 + w;\n"
     "    f4 = 3 * B; c4 = 3 * b;\n"
     "    f5 = 1 << B; c5 = 1 << b;\n"
     "}\n",
     {{"f0", -56}, {"c0", -56}, {"f1", -200}, {"c1", -200}, {"f2", 44}, {"c2", 44}, {"f3", 464}, {"c3", 464},
      {"f4", 44}, {"c4", 44}, {"f5", 1ll << 36}, {"c5", 1ll << 36}}},
    {"a condition's arithmetic is not done in b8",
     "b: s64; r: s64; t: b8;\n"
     "#on_load { b = 50; if 100 - b > 0 { r = 1; } if 100 - b == 50 { r += 10; } t = 100 - b; r += cast(t, s64) * 100; }\n",
     {{"r", 111}}},
    {"an f32 constant holds what an f32 holds: named, cast, bound to an inline parameter or compared",
     "$K: f32 = 0.1;\n$h: (x: f32) -> s64 = #inline { return cast(cast(x, f64) * 1000000000000.0, s64); };\n"
     "a: s64; b: s64; c: s64; d: s64; e: s64; f: s64; m: s64; n: s64;\n"
     "#on_load {\n"
     "    a = cast(cast(16777217, f32), s64);\n"
     "    i: s64 = 16777217; b = cast(cast(i, f32), s64);\n"
     "    c = cast(cast(K, f64) * 1000000000000.0, s64);\n"
     "    k: f32 = 0.1; d = cast(cast(k, f64) * 1000000000000.0, s64);\n"
     "    e = h(0.1); f = h(k);\n"
     "    if K == 0.1 { m = 1; } if cast(K, f64) == 0.1 { m += 10; }\n"
     "    if k == 0.1 { n = 1; } if cast(k, f64) == 0.1 { n += 10; }\n"
     "}\n",
     {{"a", 16777216}, {"b", 16777216}, {"c", 100000001490}, {"d", 100000001490}, {"e", 100000001490},
      {"f", 100000001490}, {"m", 1}, {"n", 1}}},
    {"a real constant of inferred type is an f32 holding an f32's value, whatever gave it its type",
     "$K := 0.1;\n$M := K * 3.0;\n$N := 0.1 + 0.2;\n$S: #struct = { $C := 0.1; v := 0.1; };\n"
     "$h: (x: f32) -> s64 = #inline { return cast(cast(x, f64) * 1000000000000.0, s64); };\n"
     "$by_default: (x: = 0.1) -> s64 = { return cast(cast(x, f64) * 1000000000000.0, s64); };\n"
     "$tenth: () -> f32 = #inline { return 0.1; };\n$T := #constant tenth();\n"
     "a: s64; b: s64; c: s64; d: s64; e: s64; f: s64; g: s64; m: s64; n: s64; p: s64; q: s64; s: s64; t: s64; u: s64;\n"
     "#on_load {\n"
     "    k := K; x: f64 = K; $L := 0.1;\n"
     "    a = cast(cast(K, f64) * 1000000000000.0, s64); b = cast(cast(k, f64) * 1000000000000.0, s64);\n"
     "    c = cast(x * 1000000000000.0, s64); d = cast(cast(L, f64) * 1000000000000.0, s64);\n"
     "    e = cast(cast(S.C, f64) * 1000000000000.0, s64); f = cast(K == 0.1, s64); g = cast(k == 0.1, s64);\n"
     "    #if K == 0.1 { m = 1; } else { m = 2; }\n"
     "    n = h(K); p = cast(cast(M, f64) * 1000000000000.0, s64); q = cast(cast(N, f64) * 1000000000000.0, s64);\n"
     "    o: S; s = cast(cast(o.v, f64) * 1000000000000.0, s64); t = by_default(); u = cast(cast(T, f64) * 1000000000000.0, s64);\n"
     "}\n",
     {{"a", 100000001490}, {"b", 100000001490}, {"c", 100000001490}, {"d", 100000001490}, {"e", 100000001490},
      {"f", 1}, {"g", 1}, {"m", 1}, {"n", 100000001490}, {"p", 300000011920}, {"q", 300000011920},
      {"s", 100000001490}, {"t", 100000001490}, {"u", 100000001490}}},
    {"an enum on an unsigned base compares as its base, stored, in conditions and folded, either way round",
     "$Level: #enum u8 = { $LOW := 100; $HIGH := 200; };\n$W16: #enum u16 = { $ONE := 1; $TOP := 0xFFFF; };\n"
     "$W32: #enum u32 = { $ONE := 1; $TOP := 0xFFFFFFFF; };\n$W64: #enum u64 = { $ONE := 1; $TOP := 0xFFFFFFFFFFFFFFFF; };\n"
     "a: s64; b: s64; c: s64; d: s64; e: s64; f: s64; g: s64; i: s64;\n"
     "#on_load {\n"
     "    h: Level = .HIGH; if h > Level.LOW { b = 1; }\n"
     "    a = cast(h > Level.LOW, s64); c = cast(Level.HIGH > Level.LOW, s64);\n"
     "    w: W16 = .TOP; x: W32 = .TOP; y: W64 = .TOP; o: W64 = .ONE;\n"
     "    if w > W16.ONE { d += 1; } if W16.ONE < w { d += 10; } if x >= W32.ONE { d += 100; } if W32.ONE <= x { d += 1000; }\n"
     "    if y > o { d += 10000; } if o < y { d += 100000; }\n"
     "    e = cast(w < W16.ONE, s64) + cast(x <= W32.ONE, s64) * 10 + cast(y < o, s64) * 100 + cast(o >= y, s64) * 1000;\n"
     "    f = cast(y > o, s64) + cast(W64.ONE < y, s64) * 10 + cast(W64.TOP > W64.ONE, s64) * 100;\n"
     "    n: s64 = 0; while y > o && n < 3 { n += 1; } g = n;\n"
     "    if y <= o || w <= W16.ONE { i = 1; }\n"
     "}\n",
     {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 111111}, {"e", 0}, {"f", 111}, {"g", 3}, {"i", 0}}},
    {"conversions between reals and integers of every width give what the conversion gives",
     "$BIG: u64 = 0x1000001000000001;\n$D: f64 = 0.1;\n"
     "a: u64; b: u64; c: u64; d: u64; e: s64; f: s64; g: s64; h: s64; i: s64; j: s64; k: s64; l: s64;\n"
     "#on_load {\n"
     "    a = cast(cast(cast(BIG, f32), f64), u64); big: u64 = BIG; b = cast(cast(cast(big, f32), f64), u64);\n"
     "    c = cast(cast(10000000000000000000.0, f32), u64); x: f32 = 10000000000000000000.0; d = cast(x, u64);\n"
     "    e = cast(3000000000.0, s32); y: f64 = 3000000000.0; f = cast(y, s32);\n"
     "    g = cast(70000.5, s16); z: f64 = 70000.5; h = cast(z, s16);\n"
     "    i = cast(cast(cast(D, f32), f64) * 1000000000000.0, s64);\n"
     "    dv: f64 = D; j = cast(cast(cast(dv, f32), f64) * 1000000000000.0, s64);\n"
     "    k = cast(-300.0, u8); w: f32 = -300.0; l = cast(w, u8);\n"
     "}\n",
     {{"a", 0x1000002000000000}, {"b", 0x1000002000000000}, {"c", (s64)(u64)1e19f},
      {"d", (s64)(u64)1e19f}, {"e", INT32_MIN}, {"f", INT32_MIN}, {"g", 4464}, {"h", 4464},
      {"i", 100000001490}, {"j", 100000001490}, {"k", 212}, {"l", 212}}},
    {"a real zero beside a variable is worked as the operation works it, signed zeros and all",
     "a: u64; b: u64; c: u64; d: u64; e: u64; f: u64; g: s64;\n"
     "#on_load {\n"
     "    x: f32 = -3.0; z: f32 = -0.0; i: f64 = 1.0 / 0.0;\n"
     "    y: f32 = x * 0.0; a = cast(cast(@y, @u32)[0], u64);\n"
     "    s: f32 = 0.0 * x; b = cast(cast(@s, @u32)[0], u64);\n"
     "    w: f32 = z + 0.0; c = cast(cast(@w, @u32)[0], u64);\n"
     "    v: f32 = z - -0.0; d = cast(cast(@v, @u32)[0], u64);\n"
     "    u: f32 = z - 0.0; e = cast(cast(@u, @u32)[0], u64);\n"
     "    t: f32 = z + -0.0; f = cast(cast(@t, @u32)[0], u64);\n"
     "    n := i * 0.0; if n != n { g = 1; }\n"
     "}\n",
     {{"a", 0x80000000}, {"b", 0x80000000}, {"c", 0}, {"d", 0}, {"e", 0x80000000}, {"f", 0x80000000}, {"g", 1}}},
    {"a real divided by 0.0 gives an infinity or a NaN, folded or not",
     "k: s64; m: s64;\n"
     "#on_load { f: f64 = 5.0; a := f / 0.0; h: f32 = 5.0; h /= 0.0; b := f / -0.0; n := (f - f) / 0.0;\n"
     "    if a > 1000000.0 { k += 1; } if h > 1000000.0 { k += 10; } if b < -1000000.0 { k += 100; } if n != n { k += 1000; }\n"
     "    c := 1.0 / 0.0; d := -1.0 / 0.0; if c > 1000000.0 { m += 1; } if d < -1000000.0 { m += 10; } }\n",
     {{"k", 1111}, {"m", 11}}},
};

// 100 + B is worked in s8: 200 wraps to -56. 1000 + W in u16 gives 66000 - 65536 = 464, and 3 * B
// gives 300 - 256 = 44. (-5 + 10) - 6 = -1 divides to 0 but shifts right to -1, so the sum stayed
// signed. cast(70000.5, s16) keeps 70000 - 65536 = 4464, and -300 as u8 is 512 - 300 = 212.
TEST(ProgramResults, FoldsComputeWhatTheCodeComputes) {
    // Each folded value is set beside the same expression worked at run time on a variable, so
    // both come from the processor or the folder alike.
    HARNESS_REQUIRE_AVX();
    run_result_cases(FOLDS, ARRAY_COUNT(FOLDS));
}

// == and != on two values of one struct type compare member by member: the octets of
// padding between members never count.
#define PADDED "$Padded: #struct = { a: u8; b: s64; c: s16; };\n"

// PADDED puts a at octet 0, b at 8 and c at 16, 24 octets in all. Octets 1 and 20 written through
// the u8 address are padding, so u == v still holds until v.c changes: r = 1 + 10. Names "quarn"
// and "qua" differ, while weights 0.0 and -0.0 compare equal as values, so only the second test
// adds: r = 10.
static const Result_Case RECORD_COMPARES[] = {
    {"equal and unequal, in a condition and as a value",
     "$Point: #struct = { x: s64; y: s64; };\np: Point; q: Point; r: s64; s: s64; t: s64;\n"
     "#on_load { p.x = 1; p.y = 2; q.x = 1; q.y = 2; if p == q { r = 1; } s = cast(p != q, s64);\n"
     "    q.y = 3; if p != q { t = 1; } t += cast(p == q, s64) * 10; }\n",
     {{"r", 1}, {"s", 0}, {"t", 1}}},
    {"padding that differs",
     PADDED "u: Padded; v: Padded; r: s64;\n"
     "#on_load { octets := cast(@u, @u8); octets[1] = 7; octets[20] = 9; u.b = 5; v.b = 5;\n"
     "    if u == v { r = 1; } v.c = 1; if u != v { r += 10; } }\n",
     {{"r", 11}}},
    {"nested records, strings by their text, reals by their value",
     "$Inner: #struct = { name: String; weight: f64; };\n$Outer: #struct = { tag: u8; inner: Inner; };\n"
     "a: Outer; b: Outer; r: s64;\n"
     "#on_load { a.inner.name = \"quarn\"; b.inner.name = \"qua\"; a.inner.weight = 0.0; b.inner.weight = -0.0;\n"
     "    if a == b { r = 1; } b.inner.name = \"quarn\"; if a == b { r += 10; } }\n",
     {{"r", 10}}},
    {"elements of an array and a member array",
     "$Cell: #struct = { v: s32; marks: [3] u8; };\ncells: [4] Cell; r: s64; i: s64;\n"
     "#on_load { cells[2].marks[1] = 4; cells[3].marks[1] = 4; i = 2;\n"
     "    if cells[i] == cells[3] { r = 1; } if cells[0] == cells[i] { r += 10; }\n"
     "    cells[3].marks[2] = 1; if cells[i] != cells[3] { r += 100; } }\n",
     {{"r", 101}}},
    {"a constant on either side",
     "$Point: #struct = { x: s64; y: s64; };\n$ORIGIN: Point = Point.{1, 2};\np: Point; r: s64;\n"
     "#on_load { if p == ORIGIN { r = 1; } p.x = 1; p.y = 2; if ORIGIN == p { r += 10; }\n"
     "    if ORIGIN != ORIGIN { r += 100; } }\n",
     {{"r", 10}}},
};

// cells[2] and cells[3] match after both get marks[1] = 4, and cells[0] differs from them, giving
// 1. Setting cells[3].marks[2] makes them differ, giving 100. So r = 101.
TEST(ProgramResults, RecordsCompareMemberByMember) {
    HARNESS_REQUIRE_AVX();
    run_result_cases(RECORD_COMPARES, ARRAY_COUNT(RECORD_COMPARES));
}

// Other results a copy is folded into land in elements and through addresses the same way.
static const Result_Case RETARGETED_RESULTS[] = {
    {"a cast into an element and through an address",
     "words: [4] s32; r: s64; x: s64; f: f64; i: s64;\n"
     "#on_load { x = 0x100000005; f = -7.75; i = 2; words[i] = cast(x, s32); p := words.data; p[1] = cast(f, s32);\n"
     "    r = cast(words[1], s64) * 1000 + cast(words[2], s64) + cast(words[3], s64) * 100; }\n",
     {{"r", -6995}}},
    {"a compare's result into an element",
     "flags: [4] b8; r: s64; a: s64; b: s64; i: s64;\n"
     "#on_load { a = 3; b = 5; i = 1; flags[i] = a < b; flags[2] = a > b; flags[3] = a != b;\n"
     "    r = cast(flags[0], s64) + cast(flags[1], s64) * 10 + cast(flags[2], s64) * 100 + cast(flags[3], s64) * 1000; }\n",
     {{"r", 1010}}},
    {"an element's address stepped in place",
     BIG "bigs: [3] Big; bp: [2] @Big; r: s64;\n"
     "#on_load { bp[0] = @bigs[0]; bp[0]++; bp[0] += 1; p := @bigs[2]; bp[1] = p - 1;\n"
     "    r = (cast(bp[0], s64) - cast(bigs.data, s64)) * 100 + cast(bp[1], s64) - cast(bigs.data, s64); }\n",
     {{"r", 6432}}},
};

// x = 0x100000005 cut to s32 leaves 5 in words[2], and -7.75 truncates to -7 in words[1]. words[3]
// stays 0, so r = -7000 + 5 + 0 = -6995. In the stepped row, bp[0] moves two Big elements, 64
// octets, and bp[1] = @bigs[2] - 1 is 32, so r = 6400 + 32 = 6432.
TEST(ProgramResults, RetargetedResultsLandWhereTheyAreStored) {
    HARNESS_REQUIRE_AVX();
    run_result_cases(RETARGETED_RESULTS, ARRAY_COUNT(RETARGETED_RESULTS));
}

// A sub-program held as a value is its code's address, whatever holds it and whatever it is
// compared with.
#define TWO_SUB_PROGRAMS \
    "$double: (x: s64) -> s64 = { return x * 2; };\n$negate: (x: s64) -> s64 = { return -x; };\n"
// Every Holder that takes its default, whether declared, built from .{} or filled past a literal's
// written elements, calls double. A row that sees 10 from f(5) proves the default's address was
// stored.
#define HOLDER "$Holder: #struct = { f: (x: s64) -> s64 = double; };\n"
// Box adds a tag defaulting to 4 beside an inline array of two Holders, and Crate nests Boxes in
// an array and alone. The defaults must reach every depth: in the Box row r = 10 * 100 + 4 + 4 *
// 10000 = 41004.
#define BOXES "$Box: #struct = { tag: s64 = 4; hs: [2] Holder; };\n$Crate: #struct = { boxes: [3] Box; one: Box; };\n"

// apply(double, 5) adds 100 because f == double holds in the callee, giving 110, and apply(negate,
// 5) gives -5: 110000 - 5 = 109995. A [300] Holder local adds f(1) = 2 three hundred times: 600,
// then 600 * 1000 + 8 + 200 = 600208.
static const Result_Case SUB_PROGRAM_VALUES[] = {
    {"compared with a name, in a condition and as a value",
     TWO_SUB_PROGRAMS "a: s64; b: s64; c: s64; d: s64; k: s64;\n"
     "#on_load { h: (x: s64) -> s64 = double; g: (x: s64) -> s64 = double;\n"
     "    if h == double { k += 1; } if h != negate { k += 10; }\n"
     "    a = cast(h == double, s64); b = cast(h != double, s64); c = cast(h == g, s64); d = cast(double == h, s64); }\n",
     {{"a", 1}, {"b", 0}, {"c", 1}, {"d", 1}, {"k", 11}}},
    {"compared with a name on the left, in a condition",
     TWO_SUB_PROGRAMS "k: s64;\n"
     "#on_load { h: (x: s64) -> s64 = negate;\n"
     "    if double == h { k += 1; } if negate == h { k += 10; } if double != h { k += 100; } if negate != h { k += 1000; } }\n",
     {{"k", 110}}},
    {"a member's default, another sub-program called first",
     TWO_SUB_PROGRAMS HOLDER "r: s64;\n"
     "#on_load { hd: Holder; n := negate(1); r = hd.f(5); }\n",
     {{"r", 10}}},
    {"a member's default, alone",
     TWO_SUB_PROGRAMS HOLDER "r: s64;\n"
     "#on_load { hd: Holder; r = hd.f(5); }\n",
     {{"r", 10}}},
    {"a member's default among three sub-programs",
     TWO_SUB_PROGRAMS "$triple: (x: s64) -> s64 = { return x * 3; };\n" HOLDER "r: s64;\n"
     "#on_load { hd: Holder; n := negate(1); t := triple(2); r = hd.f(5); }\n",
     {{"r", 10}}},
    {"a member's default in array literals, members' arrays and nested members",
     TWO_SUB_PROGRAMS HOLDER "$Outer: #struct = { tag: s64; inner: Holder; };\n$Box: #struct = { hs: [2] Holder; };\n"
     "r: s64; s: s64; t: s64;\n"
     "#on_load { hs := Holder.[.{}, .{negate}]; o: Outer; b := Box.{.[.{negate}]};\n"
     "    r = hs[0].f(5) * 100 + o.inner.f(7); s = b.hs[1].f(3) * 10 + b.hs[0].f(3); t = hs[1].f(5); }\n",
     {{"r", 1014}, {"s", 57}, {"t", -5}}},
    {"passed as an argument and compared in the callee",
     TWO_SUB_PROGRAMS "r: s64;\n"
     "$apply: (f: (x: s64) -> s64, v: s64) -> s64 = { if f == double { return f(v) + 100; } return f(v); };\n"
     "#on_load { r = apply(double, 5) * 1000 + apply(negate, 5); }\n",
     {{"r", 109995}}},
    {"a struct literal's element and a member store",
     TWO_SUB_PROGRAMS HOLDER "r: s64; s: s64;\n"
     "#on_load { hd := Holder.{negate}; r = hd.f(5); hd.f = double; s = hd.f(5) + cast(hd.f == double, s64) * 100; }\n",
     {{"r", -5}, {"s", 110}}},
    {"switched on, and as each case",
     TWO_SUB_PROGRAMS "r: s64; s: s64; t: s64;\n"
     "#on_load { h: (x: s64) -> s64 = negate; switch h { double: r = 1; negate: r = 2; }\n"
     "    g: (x: s64) -> s64 = double; switch g { negate: s = 1; double: s = 2; }\n"
     "    switch double { negate: t = 1; double: t = 2; } }\n",
     {{"r", 2}, {"s", 2}, {"t", 2}}},
    {"returned in a struct, and a parameter's default",
     TWO_SUB_PROGRAMS HOLDER "r: s64; s: s64;\n"
     "$pick: (n: s64) -> Holder = { if n == 0 { return Holder.{negate}; } return Holder.{}; };\n"
     "$apply: (f: (x: s64) -> s64 = double, v: s64) -> s64 = { return f(v); };\n"
     "#on_load { r = pick(0).f(5) * 100 + pick(1).f(5); s = apply(v = 4); }\n",
     {{"r", -490}, {"s", 8}}},
    {"bound to an inline parameter and compared there",
     TWO_SUB_PROGRAMS "r: s64; s: s64; k: s64;\n"
     "$is_double: (f: (x: s64) -> s64) -> s64 = #inline { if f == double { return 1; } return 0; };\n"
     "$call: (f: (x: s64) -> s64, v: s64) -> s64 = #inline { g := f; if g == double || g == f { k += 1; }\n"
     "    if g == double { return g(v) + 100; } return g(v); };\n"
     "#on_load { r = is_double(double) * 10 + is_double(negate); s = call(double, 3) * 1000 + call(negate, 3); }\n",
     {{"r", 10}, {"s", 105997}, {"k", 2}}},
    {"bound to a constant parameter, one instance each",
     TWO_SUB_PROGRAMS "r: s64; s: s64;\n"
     "$apply: ($f: (x: s64) -> s64, v: s64) -> s64 = { return f(v); };\n"
     "#on_load { r = apply(double, 3); s = apply(negate, 3); }\n",
     {{"r", 6}, {"s", -3}}},
    // Two types of one name declared in sibling blocks are two types to every instance key.
    {"types of one name from sibling blocks, one instance each",
     "$size_via_pointer: (p: @?T) -> s64 = { return #size_of(T); };\n"
     "$size_via_value: (v: ?T) -> s64 = { copy := v; return #size_of(copy); };\n"
     "$size_via_type: ($T: Type) -> s64 = { return #size_of(T); };\n"
     "r: s64; s: s64;\n"
     "$left: () = { $Item: #struct = { a: u8; b: u8; }; x := Item.{1, 2};\n"
     "    r = size_via_pointer(@x) * 10000 + size_via_value(x) * 100 + size_via_type(Item); };\n"
     "$right: () = { $Item: #struct = { a: u64; b: u64; c: u64; }; y := Item.{1, 2, 3};\n"
     "    s = size_via_pointer(@y) * 10000 + size_via_value(y) * 100 + size_via_type(Item); };\n"
     "#on_load { left(); right(); }\n",
     {{"r", 20202}, {"s", 242424}}},
    {"types of one name in a struct's instance, an enum, an array, or declared in an instance's body",
     "$size_via_type: ($T: Type) -> s64 = { return #size_of(T); };\n"
     "$first_member: (v: ?T) -> s64 = { return cast(v.a, s64); };\n"
     "$first_element: (v: ?T) -> s64 = { return cast(v[0].a, s64); };\n"
     "$Box: #struct ($T: Type) = { v: T; };\n"
     "$boxed_first: (b: ?B) -> s64 = { return cast(b.v.a, s64); };\n"
     "$declared: ($T: Type) -> s64 = { $Item: #struct = { a: T; }; return size_via_type(Item); };\n"
     "$call: ($g: () -> s64) -> s64 = { return g(); };\n"
     "$handed: ($N: s64) -> s64 = { $h: () -> s64 = { return N; }; return call(h); };\n"
     "a: s64; b: s64; c: s64; d: s64; e: s64; f: s64; g: s64; k: s64;\n"
     "$left: () = { $Item: #struct = { a: u8; }; x := Item.{255}; bx: Box(Item); bx.v.a = 255;\n"
     "    $E: #enum u8 = { $X; $Y; }; arr: [3] Item; arr[0].a = 255;\n"
     "    a = first_member(x); b = boxed_first(bx); c = size_via_type(E) * 1000 + first_element(arr); };\n"
     "$right: () = { $Item: #struct = { a: s8; }; y := Item.{-1}; by: Box(Item); by.v.a = -1;\n"
     "    $E: #enum s32 = { $X; $Y; }; arr: [3] Item; arr[0].a = -1;\n"
     "    d = first_member(y); e = boxed_first(by); f = size_via_type(E) * 1000 + first_element(arr); };\n"
     "#on_load { left(); right(); g = declared(u8) * 100 + declared(u64); k = handed(1) * 100 + handed(2); }\n",
     {{"a", 255}, {"b", 255}, {"c", 1255}, {"d", -1}, {"e", -1}, {"f", 3999}, {"g", 108}, {"k", 102}}},
    // A nested sub-program has a call of its own: it reaches the constants and $ parameters
    // of the sub-programs around it, and an inline body expanded in a sub-program its
    // parameters.
    {"a nested sub-program's constants and $ parameters around it, an inline body's parameters",
     "r: s64; s: s64; t: s64;\n"
     "$outer: ($N: s64, base: s64) -> s64 = { $K: s64 = 7; $inner: (x: s64) -> s64 = { return x + N * 10 + K * 100 + r; };\n"
     "    $add: (x: s64) -> s64 = #inline { return x + base; }; return inner(1) + add(1000); };\n"
     "$poly: (base: s64) -> s64 = { $twice: ($M: s64, x: ?T) -> T = { return x * M; }; return twice(3, base); };\n"
     "#on_load { r = 10000; s = outer(5, 3); t = poly(4); }\n",
     {{"r", 10000}, {"s", 11754}, {"t", 12}}},
    {"a parameter bound to one, changed by the body in a loop",
     TWO_SUB_PROGRAMS "r: s64; s: s64;\n"
     "$count: (#copy f: (x: s64) -> s64) -> s64 = #inline { n: s64 = 0; while f == double && n < 5 { f = negate; n += 1; }\n"
     "    return n * 100 + f(2); };\n"
     "#on_load { r = count(double); s = count(negate); }\n",
     {{"r", 98}, {"s", -2}}},
    {"members of two structs compared",
     TWO_SUB_PROGRAMS HOLDER "r: s64;\n"
     "#on_load { x := Holder.{negate}; y: Holder; if x == y { r = 1; } x.f = double; if x == y { r += 10; }\n"
     "    if x.f == double && double == y.f { r += 100; } }\n",
     {{"r", 110}}},
    {"an address given the signature's type is a number, not a sub-program",
     TWO_SUB_PROGRAMS "r: s64; s: s64;\n"
     "$call: (f: (x: s64) -> s64) -> s64 = { if f { return f(2); } return 7; };\n"
     "$held: (f: (x: s64) -> s64) -> s64 = #inline { g := f; if g { return g(3); } return 9; };\n"
     "#on_load { r = call(cast(0, @void)) * 100 + call(double); s = held(cast(0, @void)) * 100 + held(negate); }\n",
     {{"r", 704}, {"s", 897}}},
    {"elements of a fixed-size array local, each with its struct's defaults",
     TWO_SUB_PROGRAMS HOLDER "$Pair: #struct = { n: s64 = 3; h: Holder; g: (x: s64) -> s64 = negate; };\n"
     "r: s64; s: s64; t: s64;\n"
     "#on_load { hs: [2] Holder; r = hs[1].f(5) * 100 + hs[0].f(7);\n"
     "    ps: [5] Pair; s = ps[4].g(2) * 1000 + ps[4].h.f(3) * 10 + ps[3].n + ps[0].g(1) * 10000;\n"
     "    many: [300] Holder; i: s64; while i < 300 { t += many[i].f(1); i += 1; }\n"
     "    t = t * 1000 + many[299].f(4) + many[150].f(1) * 100; }\n",
     {{"r", 1014}, {"s", -11937}, {"t", 600208}}},
    {"elements of a struct's inline array member, at any depth",
     TWO_SUB_PROGRAMS HOLDER BOXES "r: s64; s: s64; t: s64; u: s64;\n"
     "#on_load { b: Box; r = b.hs[1].f(5) * 100 + b.hs[0].f(2) + b.tag * 10000;\n"
     "    c: Crate; s = c.boxes[2].hs[1].f(3) * 100 + c.one.hs[0].f(4) + c.boxes[0].tag;\n"
     "    cs: [2] Crate; t = cs[1].boxes[1].hs[1].f(6) + cs[0].one.tag * 100;\n"
     "    cr := Crate.{}; u = cr.boxes[1].hs[1].f(2) * 10 + cr.one.hs[0].f(1); }\n",
     {{"r", 41004}, {"s", 612}, {"t", 412}, {"u", 42}}},
    {"declared without an initial value, a member's sub-program is still its default",
     TWO_SUB_PROGRAMS HOLDER BOXES "$Wrap: #struct = { n: s64; h: Holder = ?; };\nr: s64; s: s64;\n"
     "#on_load { hd: Holder = ?; hs: [3] Holder = ?; b: Box = ?; w: Wrap; v := Wrap.{}; l := Holder.{?}; bx := Box.{1, ?};\n"
     "    r = hd.f(5) * 100 + hs[2].f(2) * 10 + b.hs[1].f(1);\n"
     "    s = w.h.f(4) * 100 + v.h.f(3) + l.f(1) * 1000 + bx.hs[1].f(7) * 10000 + bx.tag * 100000; }\n",
     {{"r", 1042}, {"s", 242806}}},
    {"an array literal's elements past those written",
     TWO_SUB_PROGRAMS HOLDER "r: s64;\n"
     "#on_load { hs: [3] Holder = .[.{negate}]; many: [5] Holder = .[.{negate}, .{}];\n"
     "    r = hs[0].f(5) * 100 + hs[2].f(3) + many[4].f(2) * 1000 + many[0].f(1) * 10000; }\n",
     {{"r", -6494}}},
    {"elements of arrays of arrays, each inner array with elements of its own",
     TWO_SUB_PROGRAMS HOLDER "r: s64; s: s64; t: s64; u: s64; v: s64;\n"
     "#on_load { m: [2][3] Holder; r = m[1][2].f(5);\n"
     "    i: s64; while i < 2 { j: s64; while j < 3 { s = s * 100 + m[i][j].f(i * 3 + j + 1); j += 1; } i += 1; }\n"
     "    m[0][1].f = negate; m[1][0].f = negate; i = 0;\n"
     "    while i < 2 { j: s64; while j < 3 { t = t * 100 + m[i][j].f(i * 3 + j + 1) + 50; j += 1; } i += 1; }\n"
     "    d: [2][2][2] Holder; u = d[1][1][1].f(4) + d[0][1][0].f(3) * 100;\n"
     "    q: [2][3] Holder = ?; v = q[1][2].f(7); }\n",
     {{"r", 10}, {"s", 20406081012}, {"t", 524856466062}, {"u", 608}, {"v", 14}}},
    {"an array literal's arrays past those written",
     TWO_SUB_PROGRAMS HOLDER "r: s64; s: s64;\n"
     "#on_load { m: [2][3] Holder = .[]; r = m[1][2].f(5);\n"
     "    l: [2][3] Holder = .[.[.{negate}]];\n"
     "    s = l[0][0].f(3) * 1000 + l[0][2].f(3) * 100 + l[1][1].f(2) * 10 + l[1][2].f(1) + l.count * 100000 + l[0].count * 10000; }\n",
     {{"r", 10}, {"s", 107642}}},
    {"two names compared",
     TWO_SUB_PROGRAMS "a: s64; b: s64; k: s64;\n"
     "#on_load { a = cast(double == double, s64); b = cast(double == negate, s64);\n"
     "    if double != negate { k = 1; } }\n",
     {{"a", 1}, {"b", 0}, {"k", 1}}},
    // An editor's routine has no code in the image: its value is the address of a body that
    // calls it, one per routine.
    {"an editor's routine held, defaulted, passed, returned in a struct, switched on and compared",
     "$go_right: (a: s64, b: s64) -> s64 = #import;\n$go_left: (a: s64, b: s64) -> s64 = #import;\n"
     "$add: (a: s64, b: s64) -> s64 = { return a + b; };\n$Hold: #struct = { f: (a: s64, b: s64) -> s64 = go_right; };\n"
     "$apply: (f: (a: s64, b: s64) -> s64, v: s64) -> s64 = { return f(v, v); };\n"
     "$pick: () -> Hold = { return Hold.{go_right}; };\n"
     "r: s64; s: s64; t: s64; u: s64; v: s64; w: s64; x: s64; k: s64;\n"
     "#on_load { g: (a: s64, b: s64) -> s64 = go_right; r = g(1, 2); h := go_right; s = h(3, 4);\n"
     "    d: Hold; t = d.f(5, 6); u = apply(go_right, 7); v = pick().f(8, 9); e := Hold.{go_right}; w = e.f(10, 11);\n"
     "    x = go_right(12, 13);\n"
     "    if g == go_right { k += 1; } if h == g { k += 10; } if g != go_left { k += 100; } if d.f != add { k += 1000; }\n"
     "    k += cast(go_right == go_right, s64) * 10000 + cast(go_right == go_left, s64) * 100000;\n"
     "    switch h { go_left: k += 1000000; go_right: k += 2000000; } }\n",
     {{"r", 2001}, {"s", 2002}, {"t", 2003}, {"u", 2004}, {"v", 2005}, {"w", 2006}, {"x", 2007}, {"k", 2011111}},
     16,
     {{2, 1}, {2, 3}, {2, 5}, {2, 7}, {2, 8}, {2, 10}, {2, 12}}},
    {"an editor's routine held, its result a real or a narrower integer",
     "$go_down: (x: s64) -> f64 = #import;\n$go_up: (x: s64) -> u32 = #import;\n"
     "r: s64; s: s64; t: s64; u: s64; v: s64;\n"
     "#on_load { g: (x: s64) -> f64 = go_down; a := g(1); r = cast(@a, @s64)[0]; h := go_down; b := h(2); s = cast(@b, @s64)[0];\n"
     "    i: (x: s64) -> u32 = go_up; t = cast(i(3), s64); j := go_up; u = cast(j(4), s64); v = cast(go_up(5), s64); }\n",
     {{"r", 4001}, {"s", 4002}, {"t", 3003}, {"u", 3004}, {"v", 3005}},
     8,
     {{4, 1}, {4, 2}, {3, 3}, {3, 4}, {3, 5}}},
};

// For the editor's routines, the recorder numbers calls from 1 across the row. go_right, id 2, is
// called seven times, so r through x read 2001 to 2007. Each first argument is recorded: 1, 3, 5,
// 7, 8, 10, 12. In the next row go_down's result slot holds the integer 4001, read back by its
// octets, while go_up's calls 3 to 5 give 3003 to 3005.
TEST(ProgramResults, SubProgramValuesAreTheirCode) {
    HARNESS_REQUIRE_AVX();
    run_result_cases(SUB_PROGRAM_VALUES, ARRAY_COUNT(SUB_PROGRAM_VALUES));
}

// A signature is a type like any other: named by #type or #type_of, given to a declaration,
// a parameter, a member, an array's elements, and bound to a polymorphic type parameter.
// A value that holds a signature's address is called through it, as p[0](...) calls it.
#define BINARY                                                                                                     \
    "$Binary := #type((a: s64, b: s64) -> s64);\n$add: (a: s64, b: s64) -> s64 = { return a + b; };\n"          \
    "$mul: (a: s64, b: s64) -> s64 = { return a * b; };\n"
// A Binary is a code address of 8 octets: t = mul(4, 4)... no, p.f(4, 4) calls the default add,
// giving 8, so t = 8 * 100 + 8 = 808. fs[0](3, 4) is 12 and fs[1](3, 4) is 7, giving 1207. via(@f)
// calls mul(5, 6) = 30 and via(pa) calls add(5, 6) = 11, so v = 3011.
static const Result_Case SIGNATURE_TYPES[] = {
    {"named by #type: a variable, a parameter, a member, elements and a size",
     BINARY "$call: (f: Binary, v: s64) -> s64 = { return f(v, 1); };\n$Pair: #struct = { n: s64; f: Binary = add; };\n"
     "r: s64; s: s64; t: s64; u: s64;\n"
     "#on_load { f: Binary = add; r = f(2, 3); s = call(mul, 9); p: Pair; t = p.f(4, 4) * 100 + #size_of(Binary);\n"
     "    fs: [2] Binary; fs[0] = mul; fs[1] = add; u = fs[0](3, 4) * 100 + fs[1](3, 4); }\n",
     {{"r", 5}, {"s", 9}, {"t", 808}, {"u", 1207}}},
    {"named by #type_of a variable and of a sub-program",
     BINARY "r: s64; s: s64;\n"
     "#on_load { h: (a: s64, b: s64) -> s64 = mul; $H := #type_of(h); g: H = add; r = g(3, 4);\n"
     "    $A := #type_of(add); k: A = mul; s = k(9, 2); }\n",
     {{"r", 7}, {"s", 18}}},
    {"bound to $T: Type, to ?T and to a polymorphic struct's type parameter",
     BINARY "$apply: ($T: Type, f: T) -> s64 = { return f(4, 3); };\n"
     "$twice: (f: ?F) -> s64 = { g: F = f; return g(2, 5) * 2; };\n$Box: #struct ($T: Type) = { f: T; };\n"
     "r: s64; s: s64; t: s64; u: s64;\n"
     "#on_load { r = apply(Binary, mul); s = twice(add); h: Binary = mul; t = twice(h); b: Box(Binary); b.f = add;\n"
     "    u = b.f(30, 12); }\n",
     {{"r", 12}, {"s", 14}, {"t", 20}, {"u", 42}}},
    {"called through its address: as a value, a statement, a member, a parameter",
     BINARY "$bump: (p: @s64) = { p[0] += 1; };\n$Slot: #struct = { pf: @Binary; };\n"
     "$via: (p: @Binary) -> s64 = { return p(5, 6); };\n"
     "r: s64; s: s64; t: s64; u: s64; v: s64;\n"
     "#on_load { f := mul; pf := @f; r = pf(6, 7);\n"
     "    g: (p: @s64) = bump; pg := @g; pg(@s); pg(@s);\n"
     "    a: Binary = add; pa: @Binary = @a; t = pa(20, 22) * 1000 + pf(2, 3); slot: Slot; slot.pf = pa; u = slot.pf(1, 2);\n"
     "    v = via(@f) * 100 + via(pa); }\n",
     {{"r", 42}, {"s", 2}, {"t", 42006}, {"u", 3}, {"v", 3011}}},
};

// Covers calls through a signature's value and through its address alike, in statements as well as
// expressions.
TEST(ProgramResults, SignaturesAreTypesAndCalledThroughTheirAddress) {
    HARNESS_REQUIRE_AVX();
    run_result_cases(SIGNATURE_TYPES, ARRAY_COUNT(SIGNATURE_TYPES));
}

// A sub-program takes up to 15 parameters, and its body declares names as any other does.
#define FIFTEEN_PARAMETERS                                                                                        \
    "(a0: s64, a1: s64, a2: s64, a3: s64, a4: s64, a5: s64, a6: s64, a7: s64, a8: s64, a9: s64, a10: s64, a11: s64,\n" \
    "    a12: s64, a13: s64, a14: s64) -> s64"
// With arguments 1 to 15, t = 3 gives 3000000. The alternating run 3 - 4 + ... + 13 - 14 is six
// pairs of -1, giving -600, and a14 adds 15: 2999415. Both rows expect that, so inline expansion
// with a variable last argument must give the same.
#define FIFTEEN_BODY "{ t := a0 + a1; return t * 1000000 + (a2 - a3 + a4 - a5 + a6 - a7 + a8 - a9 + a10 - a11 + a12 - a13) * 100 + a14; }"
static const Result_Case LONG_SIGNATURES[] = {
    {"15 parameters, a name declared first",
     "r: s64;\n$f: " FIFTEEN_PARAMETERS " = " FIFTEEN_BODY ";\n#on_load { r = f(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }\n",
     {{"r", 2999415}}},
    {"the same expanded inline",
     "r: s64;\n$f: " FIFTEEN_PARAMETERS " = #inline " FIFTEEN_BODY ";\n"
     "#on_load { x: s64 = 15; r = f(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, x); }\n",
     {{"r", 2999415}}},
};

// A wrong parameter order, a lost parameter or a name clash inside the body would change the
// digits of 2999415.
TEST(ProgramResults, LongSignaturesLeaveTheirBodiesFree) {
    HARNESS_REQUIRE_AVX();
    run_result_cases(LONG_SIGNATURES, ARRAY_COUNT(LONG_SIGNATURES));
}

// A division by a constant integer 0 and an unsigned "<" or "<=" against a constant 0 are
// reported whatever made the constant. A constant computed from an inline parameter bound
// to a constant is the one exception: the body is compiled as written and divides at run
// time, where a branch not taken never divides. Reals divide by 0.0 as the processor does.
struct Lint_Case {
    // Printed with the outcome when a case does not match.
    const char* title;
    // Compiled only, never run, so it may divide by zero where that would fault.
    const char* source;
    // Compared with "compiles" when compile_program succeeds, or with the first error text when it
    // refuses. A refusal with no messages is given a text of its own that no case expects.
    const char* outcome;  // the first message, or "compiles"
};

// Z and ZU are named zeros, signed and u64, and zero() is an inline body returning 0. Each spells
// a constant 0 that the checks must see through.
#define DIVIDED "$Z: s64 = 0;\n$ZU: u64 = 0;\n$zero: () -> s64 = #inline { return 0; };\n"
// The exact first message expected for an integer division or remainder by a constant 0.
#define BY_ZERO "It looks like you are dividing by zero."
// Pasted together with the operator's text, e.g. UNSIGNED("<") for u < ZU. It is written for a u64
// left value only; the enum rows spell out their own type's name.
#define UNSIGNED(op) "The left value is of type 'u64' which is an unsigned integer, thus you cannot use operator " op " to compare it to 0."

// A case expecting "compiles" fails if any message appears, and one expecting a message fails on a
// clean compile. A row with the same text but a different message also fails, since only the first
// message is compared.
static const Lint_Case CONSTANT_ZEROS[] = {
    {"x / 0", DIVIDED "#on_load { x: s64 = 5; y := x / 0; }\n", BY_ZERO},
    {"x % 0", DIVIDED "#on_load { x: s64 = 5; y := x % 0; }\n", BY_ZERO},
    {"x /= 0", DIVIDED "#on_load { x: s64 = 5; x /= 0; }\n", BY_ZERO},
    {"x %= 0", DIVIDED "#on_load { x: s64 = 5; x %= 0; }\n", BY_ZERO},
    {"x / Z", DIVIDED "#on_load { x: s64 = 5; y := x / Z; }\n", BY_ZERO},
    {"x /= Z", DIVIDED "#on_load { x: s64 = 5; x /= Z; }\n", BY_ZERO},
    {"x %= Z", DIVIDED "#on_load { x: s64 = 5; x %= Z; }\n", BY_ZERO},
    {"x / (2 - 2)", DIVIDED "#on_load { x: s64 = 5; y := x / (2 - 2); }\n", BY_ZERO},
    {"x / (Z * 5)", DIVIDED "#on_load { x: s64 = 5; y := x / (Z * 5); }\n", BY_ZERO},
    {"x / -0", DIVIDED "#on_load { x: s64 = 5; y := x / -0; }\n", BY_ZERO},
    {"x / - 0", DIVIDED "#on_load { x: s64 = 5; y := x / - 0; }\n", BY_ZERO},
    {"x / cast(0, s64)", DIVIDED "#on_load { x: s64 = 5; y := x / cast(0, s64); }\n", BY_ZERO},
    {"x / #constant zero()", DIVIDED "#on_load { x: s64 = 5; y := x / #constant zero(); }\n", BY_ZERO},
    {"x / 0 on a u8", DIVIDED "#on_load { x: u8 = 5; y := x / 0; }\n", BY_ZERO},
    {"10 / Z folded", DIVIDED "#on_load { y := 10 / Z; }\n", BY_ZERO},
    {"Z % Z folded", DIVIDED "#on_load { y := Z % Z; }\n", BY_ZERO},
    {"the parameter over its own product with 0",
     DIVIDED "$f: (n: s64) -> s64 = #inline { if n > 5 { return n / (n * 0); } return 1; };\n#on_load { y := f(3); }\n",
     "compiles"},
    {"u < 0", DIVIDED "#on_load { u: u64 = 5; c := u < 0; }\n", UNSIGNED("<")},
    {"u <= 0", DIVIDED "#on_load { u: u64 = 5; c := u <= 0; }\n", UNSIGNED("<=")},
    {"u < ZU", DIVIDED "#on_load { u: u64 = 5; c := u < ZU; }\n", UNSIGNED("<")},
    {"u <= (1 - 1)", DIVIDED "#on_load { u: u64 = 5; c := u <= (1 - 1); }\n", UNSIGNED("<=")},
    {"if u < ZU", DIVIDED "#on_load { u: u64 = 5; if u < ZU { u = 1; } }\n", UNSIGNED("<")},
    {"u < cast(0, u64)", DIVIDED "#on_load { u: u64 = 5; c := u < cast(0, u64); }\n", UNSIGNED("<")},
    {"u > 0, u >= ZU and u == 0", DIVIDED "#on_load { u: u64 = 5; c := u > 0 || u >= ZU || u == 0; }\n", "compiles"},
    {"an enum on an unsigned base below its zero",
     "$EU: #enum u64 = { $ZERO := 0; $ONE := 1; };\n#on_load { ev: EU = .ONE; c := ev < EU.ZERO; }\n",
     "The left value is of type 'EU' which is an unsigned integer, thus you cannot use operator < to compare it to 0."},
    {"an enum on an unsigned base at most its zero, in a condition",
     "$EU: #enum u8 = { $ZERO := 0; $ONE := 1; };\n#on_load { ev: EU = .ONE; if ev <= EU.ZERO { ev = .ONE; } }\n",
     "The left value is of type 'EU' which is an unsigned integer, thus you cannot use operator <= to compare it to 0."},
    {"an enum on a signed base below its zero",
     "$ES: #enum s64 = { $ZERO := 0; $ONE := 1; };\n#on_load { es: ES = .ONE; c := es < ES.ZERO; }\n", "compiles"},
    {"x * 0 and x * Z", DIVIDED "#on_load { x: s64 = 5; y := x * 0 + x * Z; }\n", "compiles"},
    // Reals.
    {"f / 0.0", DIVIDED "#on_load { f: f64 = 5.0; g := f / 0.0; }\n", "compiles"},
    {"f /= 0.0", DIVIDED "#on_load { f: f32 = 5.0; f /= 0.0; }\n", "compiles"},
    {"f / -0.0", DIVIDED "#on_load { f: f64 = 5.0; g := f / -0.0; }\n", "compiles"},
    {"1.0 / 0.0 folded", DIVIDED "#on_load { g := 1.0 / 0.0; }\n", "compiles"},
    // Through inline parameters bound to constants.
    {"a guarded division with a constant dividend",
     "$sd: (a: s64, d: s64) -> s64 = #inline { if d == 0 { return -1; } return a / d; };\n#on_load { x := sd(10, 0); }\n", "compiles"},
    {"a compound division in a branch not taken",
     "$cdg: (a: s64, b: s64, go: b8) = #inline { if go { a /= b; } };\n"
     "#on_load { x: s64 = 7; g: b8 = 0; cdg(x, 0, g); }\n",
     "compiles"},
    {"a compound remainder by the parameter",
     "$cm: (a: s64, b: s64) = #inline { if a > 100 { a %= b; } };\n#on_load { x: s64 = 7; cm(x, 0); }\n", "compiles"},
    {"a fold of the parameter",
     "$f: (a: s64, n: s64) -> s64 = #inline { if a > 100 { return a / (n * 5) + 100 / (n - 0); } return 0; };\n"
     "#on_load { x: s64 = 7; y := f(x, 0); }\n",
     "compiles"},
    {"a cast of the parameter",
     "$f: (a: s64, n: u8) -> s64 = #inline { if a > 100 { return a / cast(n, s64); } return 0; };\n"
     "#on_load { x: s64 = 7; y := f(x, 0); }\n",
     "compiles"},
    {"a member of the parameter",
     "$P: #struct = { d: s64; };\n$K: P = .{ 0 };\n"
     "$f: (a: s64, p: P) -> s64 = #inline { if a > 100 { return a / p.d; } return 0; };\n"
     "#on_load { x: s64 = 7; y := f(x, K); }\n",
     "compiles"},
    {"#constant of the parameter",
     "$id: (n: s64) -> s64 = #inline { return n; };\n"
     "$f: (a: s64, n: s64) -> s64 = #inline { if a > 100 { return a / #constant id(n); } return 0; };\n"
     "#on_load { x: s64 = 7; y := f(x, 0); }\n",
     "compiles"},
    {"an unsigned compare against the parameter",
     "$f: (u: u64, n: u64) -> s64 = #inline { if u < n { return 1; } if u <= n + 0 { return 2; } return 3; };\n"
     "#on_load { u: u64 = 7; y := f(u, 0); }\n",
     "compiles"},
    {"the parameter negated and in brackets",
     "$f: (a: s64, n: s64) -> s64 = #inline { if a > 100 { return a / -n + a % (n); } return 0; };\n"
     "#on_load { x: s64 = 7; y := f(x, 0); }\n",
     "compiles"},
    // Outside the body its parameter is bound in, a zero a call gives stands in the caller's own text.
    {"a call's result made from its parameter",
     "$id: (n: s64) -> s64 = #inline { return n; };\n"
     "#on_load { x: s64 = 7; if x > 100 { y := x / id(0); } }\n",
     BY_ZERO},
    {"x % id(0)", "$id: (n: s64) -> s64 = #inline { return n; };\n#on_load { x: s64 = 7; y := x % id(0); }\n", BY_ZERO},
    {"x /= id(0)", "$id: (n: s64) -> s64 = #inline { return n; };\n#on_load { x: s64 = 7; x /= id(0); }\n", BY_ZERO},
    {"x %= id(0)", "$id: (n: s64) -> s64 = #inline { return n; };\n#on_load { x: s64 = 7; x %= id(0); }\n", BY_ZERO},
    {"x / #constant id(0)",
     "$id: (n: s64) -> s64 = #inline { return n; };\n#on_load { x: s64 = 7; y := x / #constant id(0); }\n", BY_ZERO},
    {"a named constant of a call's result",
     "$id: (n: s64) -> s64 = #inline { return n; };\n#on_load { x: s64 = 7; $K := id(0); y := x / K; }\n", BY_ZERO},
    {"u < uid(0)", "$uid: (n: u64) -> u64 = #inline { return n; };\n#on_load { u: u64 = 7; c := u < uid(0); }\n",
     UNSIGNED("<")},
    {"a constant parameter of an instance bound to an inline parameter",
     "$apply: ($n: s64, x: s64) -> s64 = { if x > 100 { return x / n; } return 1; };\n"
     "$f: (k: s64, x: s64) -> s64 = #inline { return apply(k, x); };\n"
     "#on_load { x: s64 = 7; y := f(0, x); }\n",
     BY_ZERO},
    {"u <= uid(0) in another inline body",
     "$uid: (n: u64) -> u64 = #inline { return n; };\n"
     "$f: (u: u64, m: u64) -> s64 = #inline { if u <= uid(0) { return 1; } return cast(m, s64); };\n"
     "#on_load { u: u64 = 7; y := f(u, 0); }\n",
     UNSIGNED("<=")},
    // A constant struct or array of the caller's own text is no parameter's, nor is one a call returns.
    {"a member of a constant struct written at the call site",
     "$Pair: #struct = { a: s64; b: s64; };\n$id: (n: s64) -> s64 = #inline { return n; };\n"
     "#on_load { x: s64 = 7; $P := Pair.{0, 1}; y := x / P.a + id(x); }\n",
     BY_ZERO},
    {"the written 0 of a constant array made from the parameter",
     "$f: (a: s64, n: s64) -> s64 = #inline { $A := s64.[0, n]; if a > 100 { return a / A[0]; } return 0; };\n"
     "#on_load { x: s64 = 7; y := f(x, 3); }\n",
     "compiles"},
    {"a member of a constant struct an inline call returns",
     "$Pair: #struct = { a: s64; b: s64; };\n$mk: (n: s64) -> Pair = #inline { $P := Pair.{n, 1}; return P; };\n"
     "#on_load { x: s64 = 7; y := x / mk(0).a; }\n",
     BY_ZERO},
    {"u < a member of a constant struct written at the call site",
     "$UPair: #struct = { a: u64; b: u64; };\n#on_load { u: u64 = 7; $P := UPair.{0, 1}; c := u < P.a; }\n",
     UNSIGNED("<")},
    {"a constant dividend of the parameter over 0",
     "$f: (n: s64) -> s64 = #inline { return n / 0; };\n#on_load { y := f(3); }\n", BY_ZERO},
    {"evaluated while compiling",
     "$sd: (a: s64, d: s64) -> s64 = #inline { return a / d; };\n#on_load { y := #constant sd(10, 0); }\n", BY_ZERO},
};

// Compiles only and never runs, so no processor check is needed here.
TEST(ProgramResults, ConstantZerosAreReportedWhateverTextMadeThem) {
    for (const Lint_Case& c : CONSTANT_ZEROS) {
        // No globals are named, as no values are read back.
        Compiled_Program p = compile_program(c.source);
        // Only the first message counts, so an unrelated earlier error shows up as a mismatch
        // instead of hiding the expected one.
        std::string outcome = p.ok ? "compiles" : p.errors.empty() ? "refused without a message" : p.errors[0];
        // ADD_FAILURE records the miss and goes on, so every wrong case is listed with its title
        // and actual outcome in a single run.
        if (outcome != c.outcome) ADD_FAILURE() << c.title << ": " << outcome;
    }
}

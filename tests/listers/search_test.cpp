// The scanner against tables and a plain loop, the one-file and go-to-line searches, and
// multi-file searches over scratch trees that hold things that must not block.
#include "listers_test_helpers.h"

#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <random>
#include "tests/test_seed.h"

//~ The scanner

struct Hit {
    // The offset of the hit, its 1-based line, and the half-open range [line_start, line_end) of
    // that line, all counted from the text's first octet. scan turns the match's pointers into
    // these offsets, so two Scans compare as plain numbers.
    u64 offset;
    u32 line;
    u64 line_start, line_end;
    bool operator==(const Hit&) const = default;
};

// When binary is set, reference_scan returns no hits at all. ScannerAgreesWithThePlainLoop
// compares whole Scans, so it also requires search_file to leave no hits on a binary text.
struct Scan {
    std::vector<Hit> hits;
    bool binary;
    bool operator==(const Scan&) const = default;
};

// gtest uses this to print a failing Scan comparison; each hit reads
// offset@line[line_start,line_end).
static std::ostream& operator<<(std::ostream& out, const Scan& s) {
    out << (s.binary ? "binary" : "text") << " {";
    for (const Hit& h : s.hits) out << " " << h.offset << "@" << h.line << "[" << h.line_start << "," << h.line_end << ")";
    return out << " }";
}

// search_file on a text of our own, outside any search thread.
static Scan scan(const std::string& text, const std::string& query, s64 selection_start = -1, s64 selection_end = -1) {
    // search_file works on the one global lister, so this needs no real search in progress. The
    // query, selection, hit count and running flag are set as a search thread would have them, and
    // afterwards running and the query are put back.
    Search_Lister* s = &global_search_lister;
    EXPECT_TRUE(search_lister_is_finished());
    s->query = String{(u8*)query.data(), (s64)query.size()};
    s->selection_start = selection_start;
    s->selection_end = selection_end;
    s->hit_count = 0;
    // running is raised only for the span of the call and lowered at 459, so the check at 435
    // holds again for the next scan.
    __atomic_store_n(&s->running, (u8)1, __ATOMIC_RELEASE);
    // The Search_File's text points straight into the caller's string; the string must outlive the
    // call, which it does since both live in this function.
    Search_File file = {};
    file.text.data = (u8*)text.data();
    file.text.element_size = 1;
    file.text.count = (u32)text.size();
    init_dynamic_array(&file.hits, sizeof(Search_Match));
    // The 7 is a file index that every match must carry back (checked at 452). The third field
    // marks whether a selection was passed; -1 means none.
    Search_Slot slot = {&file, 7, (u8)(selection_start >= 0), 1};
    Scan result;
    // A return of 0 is read as "binary". The ScannerTable cases with a 0 octet before the last
    // start position expect exactly that.
    result.binary = search_file(&slot) == 0;
    EXPECT_TRUE(file.done);
    for (u32 i = 0; i < file.hits.count; i++) {
        Search_Match* m = &((Search_Match*)file.hits.data)[i];
        EXPECT_EQ(m->file_index, 7u);
        // Each match's hit pointer must sit at its own offset in the caller's text, and its length
        // must equal the query's.
        EXPECT_EQ(m->hit, (u8*)text.data() + m->offset);
        EXPECT_EQ(m->length, query.size());
        result.hits.push_back({m->offset, m->line, (u64)(m->line_start - (u8*)text.data()),
                               (u64)(m->line_end - (u8*)text.data())});
    }
    // The query is cleared at 460 as well, because it points into the caller's query string, which
    // dies when this returns.
    dynamic_array_free(&file.hits);
    __atomic_store_n(&s->running, (u8)0, __ATOMIC_RELEASE);
    s->query = String{};
    return result;
}

// The loop as plainly as it can be written: every position where a hit may start is
// visited; line breaks count at their position (CR LF once), a 0 makes the text binary,
// and after a hit the loop goes on behind it.
static Scan reference_scan(const std::string& text, const std::string& query, u64 start, u64 end) {
    // The bounds start and end act like a selection; a whole-text scan passes 0 and text.size().
    Scan result = {{}, false};
    // Lines before the range, counted as for the whole file: a CR LF pair is one break
    // that starts at its CR.
    u32 line = 1;
    for (u64 i = 0; i < start; i++) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') i++;
        if (text[i] == '\n' || text[i] == '\r') line++;
    }
    u64 line_start = start;
    while (line_start > 0 && text[line_start - 1] != '\n' && text[line_start - 1] != '\r') line_start--;
    // An empty query, or a range shorter than the query, yields no hits and is never binary, even
    // if the range holds a 0.
    if (query.empty() || end - start < query.size()) return result;
    // Only start positions with room for the whole query are visited. So in "ab\0" with query
    // "ab", the 0 at 2 is never looked at and the text counts as text.
    for (u64 p = start; p + query.size() <= end;) {
        if (text[p] == '\n') {
            line++;
            line_start = p + 1;
        } else if (text[p] == '\r') {
            // A CR followed by LF inside the range moves p onto the LF, so the pair adds one line,
            // and the next line starts after the LF.
            if (p + 1 < end && text[p + 1] == '\n') p++;
            line++;
            line_start = p + 1;
        } else if (text[p] == 0) {
            return {{}, true};
        }
        // The bound is tested again because the CR LF step may have moved p past the last start.
        // For "\r\n" with query "ab", p goes from 0 to 1, and 1 + 2 > 2.
        if (p + query.size() <= end && text.compare(p, query.size(), query) == 0) {
            // The line end stops at the next CR or LF, or at the range's end, so a hit's line is
            // cut off at the selection's end.
            u64 line_end = p;
            while (line_end < end && text[line_end] != '\n' && text[line_end] != '\r') line_end++;
            result.hits.push_back({p, line, line_start, line_end});
            // Jumping past the hit means hits never overlap: "aaaa" with "aa" gives 0 and 2. A
            // break inside the hit is stepped over without being counted, and the scanner must do
            // the same.
            p += query.size();
        } else {
            p++;
        }
    }
    return result;
}

// Offsets and lines are checked apart from line bounds; a selection of -1, -1 means the whole
// text.
TEST(Search, ScannerTable) {
    struct Scan_Case {
        const char* name;
        std::string text, query;
        s64 selection_start, selection_end;
        std::vector<u64> offsets;
        std::vector<u32> lines;
        bool binary;
    };
    const std::string crlf = "x\r\ny\rz\nq";
    const Scan_Case cases[] = {
        {"hits never overlap", "ababab", "ab", -1, -1, {0, 2, 4}, {1, 1, 1}, false},
        {"a run of the query's octet", "aaaa", "aa", -1, -1, {0, 2}, {1, 1}, false},
        {"CR LF, CR and LF each end a line", crlf, "q", -1, -1, {7}, {4}, false},
        {"the line after CR LF", crlf, "y", -1, -1, {3}, {2}, false},
        {"the line after a lone CR", crlf, "z", -1, -1, {5}, {3}, false},
        {"a 0 before the last position", std::string("ab\0ab", 5), "ab", -1, -1, {}, {}, true},
        {"a 0 past the last position is not seen", std::string("ab\0", 3), "ab", -1, -1, {0}, {1}, false},
        {"a query longer than the text", "ab", "abc", -1, -1, {}, {}, false},
        {"an empty text", "", "a", -1, -1, {}, {}, false},
        {"case matters", "Needle needle", "needle", -1, -1, {7}, {1}, false},
        {"multi-octet text", "\xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9", "t\xc3\xa9", -1, -1, {2, 8}, {1, 1}, false},
        {"only inside the selection", "ab ab ab", "ab", 2, 6, {3}, {1}, false},
        {"a hit crossing the selection's end is left out", "ab ab ab", "ab", 0, 4, {0}, {1}, false},
        {"lines of the whole file inside a selection", "a\nb\nab\nab", "ab", 3, 9, {4, 7}, {3, 4}, false},
        {"an empty selection", "ab", "ab", 1, 1, {}, {}, false},
        {"a selection past the end", "ab", "ab", 0, 100, {0}, {1}, false},
        {"a long run without events", std::string(200000, 'x') + "needle", "needle", -1, -1, {200000}, {1}, false},
    };
    for (const Scan_Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scan s = scan(c.text, c.query, c.selection_start, c.selection_end);
        EXPECT_EQ(s.binary, c.binary);
        std::vector<u64> offsets;
        std::vector<u32> lines;
        for (const Hit& h : s.hits) {
            offsets.push_back(h.offset);
            lines.push_back(h.line);
        }
        EXPECT_EQ(offsets, c.offsets);
        EXPECT_EQ(lines, c.lines);
    }
    // The line of y is [3,4): line_end stops at the lone CR at 4.
    Scan lines = scan(crlf, "y");
    ASSERT_EQ(lines.hits.size(), 1u);
    EXPECT_EQ(lines.hits[0].line_start, 3u);
    EXPECT_EQ(lines.hits[0].line_end, 4u);
}

// The test runs 20000 random texts of up to 47 octets, each compared with reference_scan as a
// whole Scan, including line bounds.
TEST(Search, ScannerAgreesWithThePlainLoop) {
    u32 seed = (u32)test_seed(4582);
    SCOPED_TRACE(test_seed_text(seed));
    std::mt19937 random(seed);
    // 'a' and 'b' fill the first four entries twice each, so they come up most often. Entries 4
    // and 5 add the breaks, and entries 6 and 7 add the 0 and 'c'.
    const char alphabet[] = {'a', 'b', 'a', 'b', '\r', '\n', '\0', 'c'};
    for (int round = 0; round < 20000; round++) {
        std::string text(random() % 48, ' ');
        // About one text in five draws from all eight entries and so may hold a 0 or 'c'; the rest
        // use only a, b, CR and LF.
        for (char& c : text) c = alphabet[random() % (random() % 5 ? 6 : 8)];
        std::string query(1 + random() % 3, ' ');
        // Queries come from a and b, and about one in eight also from CR and LF. A query never
        // holds a 0 or 'c', so 'c' in a text can never be part of a hit.
        for (char& c : query) c = alphabet[random() % (random() % 8 ? 4 : 6)];
        s64 start = -1, end = -1;
        // About a quarter of nonempty texts get a selection. end ranges from start up to the
        // text's size, so empty selections occur too.
        if (random() % 4 == 0 && !text.empty()) {
            start = random() % text.size();
            end = start + random() % (text.size() - start + 1);
        }
        Scan expected = start < 0 ? reference_scan(text, query, 0, text.size()) : reference_scan(text, query, start, end);
        Scan got = scan(text, query, start, end);
        ASSERT_EQ(got, expected) << "round " << round << " text \"" << testing::PrintToString(text) << "\" query "
                                 << testing::PrintToString(query) << " selection " << start << ".." << end;
    }
}

//~ Searches on their threads

static Editor_File* make_text_file(const std::string& text) {
    Editor_File* file = add_a_file();
    EXPECT_NE(file, nullptr);
    // Nothing is added for an empty text, so an empty file keeps its text array as add_a_file made
    // it.
    if (!text.empty()) memcpy(dynamic_array_add_fast_multiple(&file->text, (u32)text.size()), text.data(), text.size());
    // Every such file is named "t.txt", which is the path one-file searches report (see 675).
    memcpy(file->name_storage, "t.txt", 5);
    file->name = String{file->name_storage, 5};
    return file;
}

// The acquire load pairs with the search's store of complete, so the hits written before it are
// visible to the reader.
static bool search_complete() { return __atomic_load_n(&global_search_lister.complete, __ATOMIC_ACQUIRE) != 0; }

struct Found {
    std::string path;  // relative to the searched root
    u32 line;
    // Ordered by path, then line, so results compare equal whatever order the threads produced
    // them in; a repeated line stays as a repeat.
    bool operator<(const Found& o) const { return path != o.path ? path < o.path : line < o.line; }
    bool operator==(const Found&) const = default;
};

static std::ostream& operator<<(std::ostream& out, const Found& f) { return out << f.path << ":" << f.line; }

// Every hit of the search that runs, once it is complete; the hits' texts are checked
// against the query while the results still stand.
static std::vector<Found> collect_hits(const std::string& root, const std::string& query) {
    std::vector<Found> found;
    // The search runs on other threads, so hits are read only once it reports complete.
    EXPECT_TRUE(wait_until(search_complete)) << "the search did not end";
    u32 n = get_num_items_in_search_lister();
    for (u32 i = 0; i < n; i++) {
        Search_Match m;
        String path;
        EXPECT_TRUE(search_lister_copy_hit(i, &m, &path));
        std::string p((char*)path.data, path.count);
        // Only a path under root + "/" is cut down to a relative one. One-file searches pass an
        // empty root and keep the file's name.
        if (!root.empty() && p.rfind(root + "/", 0) == 0) p = p.substr(root.size() + 1);
        found.push_back({p, m.line});
        // A go-to-line hit is a line's span, not the query's text, so its text isn't compared.
        if (global_search_lister.mode != SEARCH_GO_TO_LINE) {
            EXPECT_EQ(std::string((char*)m.hit, m.length), query);
        }
    }
    Search_Match past;
    // An index one past the last must be refused.
    EXPECT_FALSE(search_lister_copy_hit(n, &past, nullptr));
    std::sort(found.begin(), found.end());
    return found;
}

static std::vector<Found> search_in_file(Editor_File* file, u8 mode, const std::string& query) {
    // The mode is set before search_lister_start, which reads it along with the query input.
    global_search_lister.mode = mode;
    set_input_text(&global_search_lister.query_input, query);
    EXPECT_TRUE(search_lister_start(file, String{}));
    std::vector<Found> found = collect_hits("", query);
    // The search is stopped and waited for before returning, so the next start finds the lister
    // idle.
    search_lister_stop_and_wait();
    return found;
}

static std::vector<Found> search_tree(const std::string& root, const std::string& query) {
    global_search_lister.mode = SEARCH_IN_FILES;
    set_input_text(&global_search_lister.query_input, query);
    EXPECT_TRUE(search_lister_start(nullptr, test_string(root)));
    std::vector<Found> found = collect_hits(root, query);
    search_lister_stop_and_wait();
    // Once stopped, the search must have emptied global_search_files.
    EXPECT_EQ(global_search_files.count, 0u);
    return found;
}

TEST(Search, GoesToALine) {
    struct Line_Case {
        const char* name;
        std::string text, query;
        std::vector<u32> lines;
        u64 offset, length;
    };
    const Line_Case cases[] = {
        {"the first line", "ab\ncd", "1", {1}, 0, 2},
        {"the last line", "ab\r\ncd\ref", "3", {3}, 7, 2},
        {"0", "ab\ncd", "0", {}, 0, 0},
        {"negative", "ab\ncd", "-1", {}, 0, 0},
        {"past the end", "ab\ncd", "3", {}, 0, 0},
        {"the empty line after a final break", "ab\n", "2", {2}, 3, 0},
        {"line 1 of an empty file", "", "1", {1}, 0, 0},
        {"blank", "ab", "  \t", {}, 0, 0},
    };
    for (const Line_Case& c : cases) {
        SCOPED_TRACE(c.name);
        Editor_File* file = make_text_file(c.text);
        global_search_lister.mode = SEARCH_GO_TO_LINE;
        set_input_text(&global_search_lister.query_input, c.query);
        ASSERT_TRUE(search_lister_start(file, String{}));
        ASSERT_TRUE(wait_until(search_complete));
        std::vector<u32> lines;
        Search_Match m = {};
        // m keeps the last hit copied, and that is the one whose offset and length are checked.
        for (u32 i = 0; search_lister_copy_hit(i, &m, nullptr); i++) lines.push_back(m.line);
        EXPECT_EQ(lines, c.lines);
        if (!lines.empty()) {
            EXPECT_EQ(m.offset, c.offset);
            EXPECT_EQ(m.length, c.length);
        }
        search_lister_stop_and_wait();
        close_file(file);
    }
}

TEST(Search, SearchesACopyOfTheCurrentFile) {
    Editor_File* file = make_text_file("one needle\ntwo\nneedle needle");
    EXPECT_EQ(search_in_file(file, SEARCH_IN_FILE, "needle"), (std::vector<Found>{{"t.txt", 1}, {"t.txt", 3}, {"t.txt", 3}}));
    EXPECT_TRUE(search_in_file(file, SEARCH_IN_FILE, " \t ").empty());

    // With a selection, only inside it.
    file->cursor = 4;
    file->selection_anchor = 20;
    file->selection_start = &file->cursor;
    file->selection_end = &file->selection_anchor;
    atomic_or_u16(&file->flags, FILE_SELECTION_ACTIVE);
    // SEARCH_REPLACE honours the selection just as SEARCH_IN_FILE does.
    EXPECT_EQ(search_in_file(file, SEARCH_REPLACE, "needle"), (std::vector<Found>{{"t.txt", 1}}));
    close_file(file);

    // Hits stop at the cap.
    Editor_File* big = make_text_file(std::string(SEARCH_MAX_HITS + 500, 'a'));
    global_search_lister.mode = SEARCH_IN_FILE;
    set_input_text(&global_search_lister.query_input, "a");
    ASSERT_TRUE(search_lister_start(big, String{}));
    ASSERT_TRUE(wait_until(search_complete));
    EXPECT_EQ(get_num_items_in_search_lister(), SEARCH_MAX_HITS);
    EXPECT_TRUE(global_search_lister.hit_cap_reached);
    search_lister_stop_and_wait();
    close_file(big);
}

// A size limit of 2^40 octets is far above every file these tests write.
static const u64 SEARCH_NO_LIMIT = 1ull << 40;

TEST(Search, SearchesATree) {
    Scratch_Directory scratch;
    std::string root = scratch.path.string();
    make_tree(root, {"a.c=:x needle\nneedle", "sub/", "sub/b.c=:needle", "skip/", "skip/deep/", "skip/deep/c.c=:1\nneedle",
                     "x.txt=:needle", "y.TXT=:needle", "eq=:needle", "over=:needle!", "empty", "none.c=:nothing"});
    // binary.o holds a 0 between its needles and shows up in no case below.
    std::ofstream(scratch / "binary.o", std::ios::binary) << std::string("needle\0needle", 13);

    struct Tree_Case {
        const char* name;
        std::vector<std::string> extensions, paths;
        u64 limit;
        std::vector<Found> found;
    };
    // empty, none.c and binary.o yield nothing; all the other files hit.
    const std::vector<Found> all = {{"a.c", 1}, {"a.c", 2}, {"eq", 1}, {"over", 1}, {"skip/deep/c.c", 2},
                                    {"sub/b.c", 1}, {"x.txt", 1}, {"y.TXT", 1}};
    const Tree_Case cases[] = {
        {"no lists: the whole tree", {}, {}, SEARCH_NO_LIMIT, all},
        {"a blacklisted path is not entered", {}, {"skip"}, SEARCH_NO_LIMIT,
         {{"a.c", 1}, {"a.c", 2}, {"eq", 1}, {"over", 1}, {"sub/b.c", 1}, {"x.txt", 1}, {"y.TXT", 1}}},
        {"a blacklisted path of two components", {}, {"skip/deep"}, SEARCH_NO_LIMIT,
         {{"a.c", 1}, {"a.c", 2}, {"eq", 1}, {"over", 1}, {"sub/b.c", 1}, {"x.txt", 1}, {"y.TXT", 1}}},
        {"a blacklisted root: only its own files", {}, {scratch.path.filename().string()}, SEARCH_NO_LIMIT,
         {{"a.c", 1}, {"a.c", 2}, {"eq", 1}, {"over", 1}, {"x.txt", 1}, {"y.TXT", 1}}},
        {"extensions compare exactly", {"txt", "o"}, {}, SEARCH_NO_LIMIT,
         {{"a.c", 1}, {"a.c", 2}, {"eq", 1}, {"over", 1}, {"skip/deep/c.c", 2}, {"sub/b.c", 1}, {"y.TXT", 1}}},
        {"a file of the limit is searched, one more octet is not", {}, {}, 6,
         {{"eq", 1}, {"sub/b.c", 1}, {"x.txt", 1}, {"y.TXT", 1}}},
        {"a limit of 0 finds nothing", {}, {}, 0, {}},
    };
    for (const Tree_Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_layer_lists({}, c.extensions, c.paths, c.limit);
        EXPECT_EQ(search_tree(root, "needle"), c.found);
    }
    // The lists are reset so the searches after this, and later tests, use no lists.
    set_layer_lists({}, {}, {}, SEARCH_NO_LIMIT);
    EXPECT_TRUE(search_tree(root, "").empty());
    EXPECT_TRUE(search_tree(root, "  ").empty());
    // A root that doesn't exist gives an empty result rather than a failure to end.
    EXPECT_TRUE(search_tree(root + "/missing", "needle").empty());
}

// None of these may block the walk or a worker: each search has to end.
TEST(Search, ThingsThatAreNotFilesNeverBlock) {
    Scratch_Directory scratch;
    std::string root = scratch.path.string();
    // The tree holds a pipe, a socket, and links to the pipe, /dev/zero, /dev/tty, a folder, the
    // link itself, nothing and a.c.
    make_tree(root, {"a.c=:needle", "dir/", "dir/in.c=:needle", "pipe|", "sock@", "to_pipe->pipe", "to_zero->/dev/zero",
                     "to_tty->/dev/tty", "to_dir->dir", "to_self->to_self", "to_nothing->missing", "to_file->a.c"});
    set_layer_lists({}, {}, {}, SEARCH_NO_LIMIT);
    // Only the link to a regular file is searched, under its own name. to_dir is not followed,
    // since dir/in.c appears once.
    EXPECT_EQ(search_tree(root, "needle"), (std::vector<Found>{{"a.c", 1}, {"dir/in.c", 1}, {"to_file", 1}}));
}

//~ Threads

static std::string make_many_files(const Scratch_Directory& scratch, int count) {
    std::vector<std::string> tree = {"d0/", "d1/", "d2/"};
    for (int i = 0; i < count; i++) {
        tree.push_back("d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".c=:" + "line one\nneedle " +
                       std::to_string(i) + "\nlast needle");
    }
    make_tree(scratch.path.string(), tree);
    return scratch.path.string();
}

static std::vector<Found> expected_many(int count) {
    std::vector<Found> found;
    for (int i = 0; i < count; i++) {
        std::string path = "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".c";
        found.push_back({path, 2});
        found.push_back({path, 3});
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The main thread restarts searches of both kinds while it reads the hits and edits the
// query and the file; the hits it reads stay whole, and the search threads assert that
// two searches never overlap.
TEST(SearchThreads, RapidRestartsNeverRunTwoSearches) {
    Scratch_Directory scratch;
    std::string root = make_many_files(scratch, 60);
    set_layer_lists({}, {}, {}, SEARCH_NO_LIMIT);
    Editor_File* file = make_text_file("needle one\nneedle two\nno");
    u32 seed = (u32)test_seed(4796);
    SCOPED_TRACE(test_seed_text(seed));
    std::mt19937 random(seed);
    const char* queries[] = {"needle", "n", "one", "", "ne", "last"};
    for (int i = 0; i < 200; i++) {
        std::string query = queries[random() % 6];
        set_input_text(&global_search_lister.query_input, query);
        global_search_lister.mode = random() % 2 ? SEARCH_IN_FILES : SEARCH_IN_FILE;
        // Each round starts a new search while the last may still be running, in either mode, over
        // the same file and tree.
        ASSERT_TRUE(search_lister_start(file, test_string(root)));
        // The query and the file change right after the start. The hits read below must still
        // match the query the search began with (797).
        set_input_text(&global_search_lister.query_input, "edited meanwhile");
        set_input_text(file, random() % 2 ? "x" : std::string(5000, 'n'));
        for (int reads = random() % 20; reads > 0; reads--) {
            u32 n = get_num_items_in_search_lister();
            Search_Match m;
            // A copy may fail if the results change between the count and the copy, so only a
            // successful copy is checked.
            if (n && search_lister_copy_hit(random() % n, &m, nullptr)) {
                ASSERT_EQ(std::string((char*)m.hit, m.length), query);
            }
        }
    }
    search_lister_stop_and_wait();
    EXPECT_EQ(global_search_files.count, 0u);
    close_file(file);
}

TEST(SearchThreads, WorkersThatCannotStartLeaveTheWalkToSearch) {
    Scratch_Directory scratch;
    std::string root = make_many_files(scratch, 30);
    set_layer_lists({}, {}, {}, SEARCH_NO_LIMIT);
    // Only the first thread start succeeds and later ones fail; the walk still has to find every
    // hit.
    passing_thread_starts = 1;  // the search thread itself
    failing_thread_starts = -1;
    std::vector<Found> found = search_tree(root, "needle");
    // The counters go back to 0 so later searches start threads normally.
    failing_thread_starts = 0;
    passing_thread_starts = 0;
    EXPECT_EQ(found, expected_many(30));

    // Some workers start, the rest do not.
    passing_thread_starts = 2;
    failing_thread_starts = 3;
    found = search_tree(root, "needle");
    failing_thread_starts = 0;
    passing_thread_starts = 0;
    EXPECT_EQ(found, expected_many(30));
}

TEST(SearchThreads, ASearchThreadThatCannotStartIsFinished) {
    Scratch_Directory scratch;
    std::string root = make_many_files(scratch, 3);
    global_search_lister.mode = SEARCH_IN_FILES;
    set_input_text(&global_search_lister.query_input, "needle");
    failing_thread_starts = -1;
    // When the search thread itself can't start, start returns false, and the lister must still
    // count as finished with no hits.
    EXPECT_FALSE(search_lister_start(nullptr, test_string(root)));
    failing_thread_starts = 0;
    EXPECT_TRUE(search_lister_is_finished());
    search_lister_stop_and_wait();
    EXPECT_EQ(get_num_items_in_search_lister(), 0u);
}

TEST(SearchThreads, OneProcessorIsOneSeat) {
    Scratch_Directory scratch;
    std::string root = make_many_files(scratch, 30);
    set_layer_lists({}, {}, {}, SEARCH_NO_LIMIT);
    cpu_set_t old_set, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof(old_set), &old_set), 0);
    // The process is pinned to the first processor it may run on, so the usable count must read 1.
    CPU_ZERO(&one);
    for (int i = 0; i < CPU_SETSIZE; i++) {
        if (CPU_ISSET(i, &old_set)) {
            CPU_SET(i, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    EXPECT_EQ(get_usable_processor_count(), 1u);
    std::vector<Found> found = search_tree(root, "needle");
    // The old affinity is restored before the result is checked, so a failing check doesn't leave
    // the process pinned.
    sched_setaffinity(0, sizeof(old_set), &old_set);
    EXPECT_EQ(found, expected_many(30));
}

// The first file handed out is read slowly: its worker is held in its open until the other
// worker has opened the third, and so has finished the second. The rows still stand in the
// order the walk handed the files out, the order a press on a row relies on.
namespace rows_in_walk_order {
// The test writes these before the search starts; the hook reads them on the worker threads. The
// flags are atomic because one worker sets what the other waits on.
std::string held_path, last_path;
std::atomic<bool> held{false}, last_opened_while_held{false};

void hold_the_first_file(const char* path) {
    if (path == held_path) {
        held = true;
        wait_until([] { return last_opened_while_held.load(); });
        held = false;
    } else if (path == last_path && held) {
        last_opened_while_held = true;
    }
}
}  // namespace rows_in_walk_order

TEST(SearchThreads, RowsStandInTheWalksOrderWhateverOrderTheWorkersFinishIn) {
    using namespace rows_in_walk_order;
    Scratch_Directory scratch;
    std::string root = scratch.path.string();
    make_tree(root, {"a.c=:needle", "b.c=:needle", "c.c=:needle"});
    // The walk hands a folder's files out in the order the folder lists them.
    std::vector<std::string> walk_order;
    // The walk hands out a folder's files in directory_iterator order, so the rows are expected in
    // this order.
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path)) walk_order.push_back(entry.path().string());
    ASSERT_EQ(walk_order.size(), 3u);
    held_path = walk_order[0];
    last_path = walk_order[2];
    set_layer_lists({}, {}, {}, SEARCH_NO_LIMIT);

    held = false;
    last_opened_while_held = false;
    // Whatever ends the test, the opens and the processor count are the machine's again.
    struct Hooks_Set {
        Hooks_Set() {
            // Two workers let the first be held while the other reads the remaining files.
            pretended_processor_count = 2;  // two workers, whatever the machine has
            before_each_open = hold_the_first_file;
        }
        ~Hooks_Set() {
            search_lister_stop_and_wait();
            before_each_open = nullptr;
            pretended_processor_count = 0;
        }
    } hooks;
    global_search_lister.mode = SEARCH_IN_FILES;
    set_input_text(&global_search_lister.query_input, "needle");
    ASSERT_TRUE(search_lister_start(nullptr, test_string(root)));
    EXPECT_TRUE(wait_until(search_complete));
    std::vector<std::string> rows;
    u32 count = get_num_items_in_search_lister();
    for (u32 i = 0; i < count; i++) {
        Search_Match m;
        String path;
        ASSERT_TRUE(search_lister_copy_hit(i, &m, &path));
        rows.push_back(std::string((char*)path.data, path.count));
    }
    EXPECT_TRUE(last_opened_while_held) << "the second worker did not go on while the first was held";
    // Rows are compared as full paths against the walk's order, though the held first file
    // finished last.
    EXPECT_EQ(rows, walk_order);
}

// The zip walk and extraction over archives built here byte by byte (stored, deflated,
// cut short, with lying sizes, with data descriptors), and the quarn.data the build lays
// out beside this program. Every archive sits in a block of exactly its size, so a read
// past its end is caught by the address sanitizer.

#include "ui/asset_archive.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>
#include "tests/fifo_reader_watch.h"
#include "tests/scratch.h"

// Archives are assembled in growable vectors and only copied into an exact-size block (exact_copy)
// just before the code under test reads them.
typedef std::vector<u8> Bytes;

//~ Building archives

static void put16(Bytes* b, u32 v) { b->push_back((u8)v); b->push_back((u8)(v >> 8)); }
// Little-endian, low half first: 0x11223344 is written as 44 33 22 11, the byte order zip fields
// use.
static void put32(Bytes* b, u32 v) { put16(b, v & 0xFFFF); put16(b, v >> 16); }

static Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Joins the parts in the order given; an empty list gives an empty archive.
static Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Truncates a copy to its first count octets, which makes archives that end inside a header, a
// name, data or a descriptor.
static Bytes cut(Bytes b, size_t count) {
    b.resize(count);
    return b;
}

// The local-header fields a case may set, so that a header can lie. extra_count is how many filler
// octets are really written after the name; claimed_extra_count is the length the header states,
// and the two may differ.
struct Header_Fields {
    u16 method;
    u16 flags;
    u32 compressed_size;
    u32 uncompressed_size;
    u16 extra_count;  // octets of extra field written after the name
    u16 claimed_extra_count;
};

// Writes the local header, which is 30 octets before the name (4+2+2+2+4+4+4+4+2+2): signature,
// version 20, flags, method, four zero octets, CRC-32 of data as passed, both sizes, name length
// and claimed extra length. Then come the name, the 0xEE filler and the data.
static Bytes entry(const std::string& name, const Header_Fields& h, const Bytes& data) {
    Bytes b;
    put32(&b, ZIP_LOCAL_HEADER_SIGNATURE);
    put16(&b, 20);
    put16(&b, h.flags);
    put16(&b, h.method);
    put32(&b, 0);
    put32(&b, (u32)crc32(0, data.data(), (uInt)data.size()));
    put32(&b, h.compressed_size);
    put32(&b, h.uncompressed_size);
    put16(&b, (u32)name.size());
    put16(&b, h.claimed_extra_count);
    b.insert(b.end(), name.begin(), name.end());
    b.insert(b.end(), h.extra_count, (u8)0xEE);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Negative window bits make zlib write raw deflate with no zlib header or trailer, which is what
// zip's deflate method holds. The output is sized by deflateBound, so one Z_FINISH completes the
// stream; it is then trimmed to total_out.
static Bytes deflate_raw(const std::string& text) {
    z_stream s = {};
    deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&s, text.size()));
    s.next_in = (Bytef*)text.data();
    s.avail_in = (uInt)text.size();
    s.next_out = out.data();
    s.avail_out = (uInt)out.size();
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

static Bytes stored(const std::string& name, const std::string& text) {
    u32 n = (u32)text.size();
    return entry(name, {ZIP_METHOD_STORED, 0, n, n, 0, 0}, bytes_of(text));
}

// The compressed size is always the true packed length. size_lie is added only to the uncompressed
// size, so +1 or -1 makes the header claim more or less than the data inflates to.
static Bytes deflated(const std::string& name, const std::string& text, s64 size_lie = 0) {
    Bytes packed = deflate_raw(text);
    return entry(name, {ZIP_METHOD_DEFLATE, 0, (u32)packed.size(), (u32)(text.size() + size_lie), 0, 0}, packed);
}

enum Descriptor_Kind { DESCRIPTOR_SIGNED, DESCRIPTOR_BARE, DESCRIPTOR_SIZES_ONLY_THERE };

// Sets the no-size-info flag. With DESCRIPTOR_SIZES_ONLY_THERE the header sizes are 0, so a walker
// cannot find where the data ends; otherwise the header still holds the true sizes. The trailing
// descriptor is CRC, compressed and uncompressed size: 12 octets, or 16 with its signature.
static Bytes with_descriptor(const std::string& name, const std::string& text, Descriptor_Kind kind) {
    u32 n = (u32)text.size();
    u32 header_size = kind == DESCRIPTOR_SIZES_ONLY_THERE ? 0 : n;
    Bytes b = entry(name, {ZIP_METHOD_STORED, ZIP_HEADER_HAS_NO_SIZE_INFO, header_size, header_size, 0, 0},
                    bytes_of(text));
    if (kind == DESCRIPTOR_SIGNED) put32(&b, ZIP_DATA_DESCRIPTOR_SIGNATURE);
    put32(&b, (u32)crc32(0, (const Bytef*)text.data(), (uInt)text.size()));
    put32(&b, n);
    put32(&b, n);
    return b;
}

// A 46-octet central header (signature plus 42 zero octets) and a 22-octet end record (signature
// plus 18). A walk must end here without failing.
static Bytes central_directory() {
    Bytes b;
    put32(&b, 0x02014B50);  // a central directory header; the walk must stop here
    b.insert(b.end(), 42, (u8)0);
    put32(&b, 0x06054B50);
    b.insert(b.end(), 18, (u8)0);
    return b;
}

// The archive in a malloc block of exactly its size.
struct Exact_Block {
    // From malloc; the caller frees it.
    u8* data;
    u32 size;
};

// An empty archive still gets a 1-octet block, so data is never null while size stays 0.
static Exact_Block exact_copy(const Bytes& b) {
    Exact_Block block = {(u8*)malloc(b.size() ? b.size() : 1), (u32)b.size()};
    if (!b.empty()) memcpy(block.data, b.data(), b.size());
    return block;
}

// Collects names until the lister stops. The lister's failed flag then separates a clean end (end
// of data, or a signature that is not a local header) from malformed input.
static std::vector<std::string> list_names(Exact_Block block, b8* failed) {
    std::vector<std::string> names;
    Zip_Lister lister = init_zip_lister(block.data, block.size);
    Zip_Entry e;
    while (zip_lister_get_next_file(&lister, &e)) names.push_back(std::string((char*)e.name.data, e.name.count));
    *failed = lister.failed;
    return names;
}

//~ Walking

TEST(ZipWalk, ListsEntriesAndStopsWhereTheArchiveDoes) {
    ASSERT_TRUE(init_memory(PROGRAM_EDITOR));
    const std::string text = "The quick brown fox jumps over the lazy dog, again and again and again.";
    struct Case {
        const char* name;
        Bytes archive;
        std::vector<std::string> listed;
        bool failed;
    };
    // Cut lengths count the 30-octet header: "header cut short" leaves 20 of them, "name runs past
    // the end" keeps 32 (2 of the 4 name octets), and "data cut short" keeps 40 (header, 1-octet
    // name, 9 data octets). The descriptor case keeps 10 of its 16 descriptor octets. "PK" is
    // shorter than a signature and ends the walk without failure. A compressed size of 0xFFFFFFFF
    // runs far past a 4-octet entry.
    const Case cases[] = {
        {"empty archive", {}, {}, false},
        {"stored and deflated, then the central directory",
         cat({stored("UI_FONT", text), deflated("ICONS", text), central_directory()}), {"UI_FONT", "ICONS"}, false},
        {"a few stray octets after the last entry", cat({stored("A", text), bytes_of("PK")}), {"A"}, false},
        {"no signature at the start", bytes_of("not a zip archive at all"), {}, false},
        {"header cut short", cat({stored("A", text), cut(stored("B", text), 20)}), {"A"}, true},
        {"name runs past the end", cut(stored("NAME", text), 32), {}, true},
        {"extra field claims more than is left",
         entry("A", {ZIP_METHOD_STORED, 0, 4, 4, 0, 200}, bytes_of("data")), {}, true},
        {"data cut short", cat({stored("A", text), cut(stored("B", text), 40)}), {"A"}, true},
        {"compressed size of four gigabytes", entry("A", {ZIP_METHOD_STORED, 0, 0xFFFFFFFFu, 4, 0, 0}, bytes_of("data")),
         {}, true},
        {"extra field skipped", cat({entry("A", {ZIP_METHOD_STORED, 0, 4, 4, 9, 9}, bytes_of("data")), stored("B", text)}),
         {"A", "B"}, false},
        {"data descriptor with its signature",
         cat({with_descriptor("A", text, DESCRIPTOR_SIGNED), stored("B", text), central_directory()}), {"A", "B"}, false},
        {"data descriptor without its signature",
         cat({with_descriptor("A", text, DESCRIPTOR_BARE), stored("B", text)}), {"A", "B"}, false},
        {"sizes only in the data descriptor",
         cat({stored("A", text), with_descriptor("B", text, DESCRIPTOR_SIZES_ONLY_THERE), stored("C", text)}), {"A"}, true},
        {"data descriptor cut short", cut(with_descriptor("A", text, DESCRIPTOR_SIGNED), 30 + 1 + text.size() + 10), {},
         true},
    };
    // Each case gets its own exact block, so a read past any archive's end is caught.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exact_Block block = exact_copy(c.archive);
        b8 failed = false;
        EXPECT_EQ(list_names(block, &failed), c.listed);
        EXPECT_EQ(failed, c.failed);
        free(block.data);
    }
}

//~ Extracting

TEST(ZipExtract, FindsByExactNameAndChecksSizes) {
    ASSERT_TRUE(init_memory(PROGRAM_EDITOR));
    const std::string text = "Text that deflates well: abcabcabcabcabcabcabcabcabcabcabcabcabcabcabc.";
    struct Case {
        const char* name;
        Bytes archive;
        const char* entry;
        // A null expected value means the extraction must return a count of 0.
        const char* expected;  // null: nothing comes back
        // True when the result must point into the archive's own block rather than into the
        // inflate buffer.
        bool in_place;
    };
    // Names match whole: "UI" must not match "UI_FONT", and "UI_FONT_2" must not be taken for
    // "UI_FONT". Four deflated octets cannot inflate to 0xFFFFFFF0, and size lies of +1 or -1 must
    // return nothing rather than a short or cut text.
    const Case cases[] = {
        {"stored entry comes back in place", cat({stored("UI_FONT", text), central_directory()}), "UI_FONT",
         text.c_str(), true},
        {"deflated entry is inflated", cat({stored("UI_FONT", "x"), deflated("ICONS", text)}), "ICONS", text.c_str(),
         false},
        {"a prefix of a name finds nothing", stored("UI_FONT", text), "UI", nullptr, false},
        {"a longer name is passed over", cat({stored("UI_FONT_2", "wrong"), stored("UI_FONT", text)}), "UI_FONT",
         text.c_str(), true},
        {"missing entry", stored("UI_FONT", text), "CODE_FONT", nullptr, false},
        {"after a descriptor", cat({with_descriptor("A", "first", DESCRIPTOR_SIGNED), deflated("B", text)}), "B",
         text.c_str(), false},
        {"stored sizes that disagree",
         entry("A", {ZIP_METHOD_STORED, 0, (u32)text.size(), (u32)text.size() + 1, 0, 0}, bytes_of(text)), "A", nullptr,
         false},
        {"deflated, claiming more than it holds", deflated("A", text, 1), "A", nullptr, false},
        {"deflated, claiming less than it holds", deflated("A", text, -1), "A", nullptr, false},
        {"deflated, claiming more than deflate can give",
         entry("A", {ZIP_METHOD_DEFLATE, 0, 4, 0xFFFFFFF0u, 0, 0}, bytes_of("abcd")), "A", nullptr, false},
        {"deflated data damaged", entry("A", {ZIP_METHOD_DEFLATE, 0, 8, 100, 0, 0}, bytes_of("\xff\xff\xff\xff....")), "A",
         nullptr, false},
        {"unknown method", entry("A", {12, 0, 4, 4, 0, 0}, bytes_of("data")), "A", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exact_Block block = exact_copy(c.archive);
        // Inflated output goes into this buffer; it is freed after every case, including cases
        // where nothing was inflated.
        Gp_Allocation buffer = {};
        String got = find_and_extract_file_from_zip_data(block.data, block.size, (u8*)c.entry, strlen(c.entry), &buffer);
        if (!c.expected) {
            EXPECT_EQ(got.count, 0);
        } else {
            EXPECT_EQ(std::string((char*)got.data, got.count), c.expected);
            // Telling in-place results from copies: a stored entry is expected to lie wholly
            // inside the archive block, an inflated one outside it.
            bool inside = got.data >= block.data && got.data + got.count <= block.data + block.size;
            EXPECT_EQ(inside, c.in_place);
        }
        gp_free(&buffer);
        free(block.data);
    }
}

// L (5000 octets) is extracted first, so the buffer is already larger than S needs.
TEST(ZipExtract, ReusesABufferThatIsLargeEnough) {
    ASSERT_TRUE(init_memory(PROGRAM_EDITOR));
    const std::string small = "small small small small", large(5000, 'q');
    Exact_Block block = exact_copy(cat({deflated("S", small), deflated("L", large)}));
    Gp_Allocation buffer = {};
    String got = find_and_extract_file_from_zip_data(block.data, block.size, (u8*)"L", 1, &buffer);
    ASSERT_EQ(got.count, (s64)large.size());
    // If S comes back at this same address, the buffer was reused rather than reallocated.
    u8* memory = buffer.memory;
    got = find_and_extract_file_from_zip_data(block.data, block.size, (u8*)"S", 1, &buffer);
    EXPECT_EQ(std::string((char*)got.data, got.count), small);
    EXPECT_EQ(got.data, memory);
    gp_free(&buffer);
    free(block.data);
}

//~ Reading quarn.data

static std::string executable_directory() {
    // readlink writes no terminator, so one octet is held back and the returned length is used.
    // The directory is the part before the last '/'.
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return "";
    std::string s(path, n);
    return s.substr(0, s.rfind('/'));
}

// Each font must lie strictly after the block's start, since a local header comes first. Only a
// stored entry can point into the block.
TEST(AssetArchive, ReadsTheBuiltArchiveWithTheFontsInPlace) {
    ASSERT_TRUE(init_memory(PROGRAM_EDITOR));
    std::string directory = executable_directory();
    ASSERT_TRUE(init_assets(String{(u8*)directory.data(), (s64)directory.size()}));
    ASSERT_GT(pseudo_exe_data.size, 0u) << "quarn.data is missing beside " << directory;

    std::vector<std::string> names;
    Zip_Lister lister = init_zip_lister(pseudo_exe_data.data, pseudo_exe_data.size);
    Zip_Entry e;
    while (zip_lister_get_next_file(&lister, &e)) {
        names.push_back(std::string((char*)e.name.data, e.name.count));
        // Every entry of the built archive must state its sizes in its local header.
        EXPECT_EQ(e.header->flags & ZIP_HEADER_HAS_NO_SIZE_INFO, 0);
    }
    EXPECT_FALSE(lister.failed);
    EXPECT_EQ(names, (std::vector<std::string>{"UI_FONT", "CODE_FONT", "ICONS"}));

    for (const char* name : {"UI_FONT", "CODE_FONT", "ICONS"}) {
        SCOPED_TRACE(name);
        String font = get_asset(String{(u8*)name, (s64)strlen(name)});
        ASSERT_GT(font.count, 0);
        // In place: the fonts keep pointing into a block that lives as long as the process.
        EXPECT_TRUE(font.data > pseudo_exe_data.data && font.data + font.count <= pseudo_exe_data.data + pseudo_exe_data.size);
    }
}

// A fixed char array, so the path can be handed to init_assets with strlen. An empty path means
// make_test_directory failed, and the tests check path[0] for that.
struct Temporary_Directory {
    char path[4096];
};

static Temporary_Directory make_temporary_directory() {
    Temporary_Directory d;
    std::string made = make_test_directory("assets");
    snprintf(d.path, sizeof(d.path), "%s", made.c_str());
    return d;
}

static void write_file(const std::string& path, const Bytes& b) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

// Gives the archive back as the test found it: the fonts of the other tests of the process
// point into its block.
struct Archive_Keeper {
    std::vector<u8> block;
    u32 size;
    // Copies the archive block's contents and size at construction, because the tests below load
    // other quarn.data files over that same block.
    Archive_Keeper() : block(pseudo_exe_data.data, pseudo_exe_data.data + pseudo_exe_data.size), size(pseudo_exe_data.size) {}
    // Writes the saved octets and size back; the other tests' fonts point into this block.
    ~Archive_Keeper() {
        if (!block.empty()) memcpy(pseudo_exe_data.data, block.data(), block.size());
        pseudo_exe_data.size = size;
    }
};

TEST(AssetArchive, ReadsAtMostTheBlockOfALargerFile) {
    ASSERT_TRUE(init_memory(PROGRAM_EDITOR));
    Archive_Keeper keeper;
    Temporary_Directory dir = make_temporary_directory();
    ASSERT_NE(dir.path[0], 0);
    std::string big(PSEUDO_EXE_DATA_MEMORY, 'z');
    // UI_FONT takes 30+7+5 = 42 octets. BIG's header and name fit, but its PSEUDO_EXE_DATA_MEMORY
    // octets of data run past the block, so only the first entry is wholly loaded.
    Bytes archive = cat({stored("UI_FONT", "first"), stored("BIG", big)});
    std::string path = std::string(dir.path) + "/quarn.data";
    write_file(path, archive);

    ASSERT_TRUE(init_assets(String{(u8*)dir.path, (s64)strlen(dir.path)}));
    // The load stops at the block's capacity rather than at the file's length.
    EXPECT_EQ(pseudo_exe_data.size, PSEUDO_EXE_DATA_MEMORY);
    EXPECT_EQ(memcmp(pseudo_exe_data.data, archive.data(), PSEUDO_EXE_DATA_MEMORY), 0);
    EXPECT_EQ(std::string((char*)get_asset(STR("UI_FONT")).data, 5), "first");
    EXPECT_EQ(get_asset(STR("BIG")).count, 0);  // its data is cut off by the block's end
    unlink(path.c_str());
    rmdir(dir.path);
}

// Nothing at the name, or what is not a file: a FIFO there is refused without waiting for
// a writer, which would hold the start for good.
TEST(AssetArchive, AMissingOrIrregularFileGivesAnEmptyArchive) {
    ASSERT_TRUE(init_memory(PROGRAM_EDITOR));
    enum Kind { NOTHING, FIFO, FOLDER };
    struct Case {
        const char* name;
        Kind kind;
    };
    const Case cases[] = {{"nothing", NOTHING}, {"a FIFO", FIFO}, {"a folder", FOLDER}};
    // One keeper around all three cases restores the archive once, after the last of them.
    Archive_Keeper keeper;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Temporary_Directory dir = make_temporary_directory();
        ASSERT_NE(dir.path[0], 0);
        std::string path = std::string(dir.path) + "/quarn.data";
        Fifo_Reader_Watch watch;
        if (c.kind == FIFO) {
            ASSERT_TRUE(watch.start(path));
        }
        if (c.kind == FOLDER) {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        }
        // init_assets still returns true; the archive is left empty, which the checks below test.
        ASSERT_TRUE(init_assets(String{(u8*)dir.path, (s64)strlen(dir.path)}));
        EXPECT_FALSE(watch.stop()) << "waited for a writer";
        EXPECT_EQ(pseudo_exe_data.flag, 1u);
        EXPECT_EQ(pseudo_exe_data.size, 0u);
        EXPECT_EQ(get_asset(STR("UI_FONT")).count, 0);
        remove_test_files(dir.path);
    }
}

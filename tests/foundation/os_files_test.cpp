/*
 * Tests the directory lister, resolving a full file path, finding the executable's directory and
 * opening a file only when it is a regular one. Each test builds what it needs in a scratch
 * directory and removes it at the end. Tests that list or resolve paths call
 * setup_foundation_memory first, because the lister's temporary-memory use is measured and
 * resolved paths come back as Strings. list_directory collects one listing into a map keyed by
 * name, so the checks do not depend on the order in which entries arrive.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "foundation/os_files.h"
#include "foundation_fixtures.h"
#include "tests/fifo_reader_watch.h"

// What a listing reports for one entry. The modification time is kept only as a flag for being
// nonzero, since its actual value depends on when the test ran.
struct Listed {
    u8 flags;
    u64 size;
    b8 has_time;
};

// An empty extension lists every entry. The checks inside the loop require that each item's name
// points into the item's own name_buffer and that iterating takes no temporary memory.
static std::map<std::string, Listed> list_directory(const std::string& directory, const char* extension) {
    std::map<std::string, Listed> listed;
    Os_Lister lister;
    os_lister_open(&lister, test_string(directory), String{(u8*)extension, (s64)strlen(extension)});
    Os_Lister_Item item;
    // Taken before the loop, so any temporary allocation made by os_lister_get_next_item makes the
    // check after the loop fail.
    u64 used = tmp_get_used();
    while (os_lister_get_next_item(&lister, &item)) {
        EXPECT_EQ(item.name.data, item.name_buffer);
        listed[to_std(item.name)] = Listed{item.flags, item.size, item.modification_time != 0};
    }
    EXPECT_EQ(tmp_get_used(), used);
    os_lister_close(&lister);
    return listed;
}

TEST(OsLister, EntriesFlagsAndFilter) {
    setup_foundation_memory();
    Scratch_Directory scratch = make_scratch_directory();
    const std::string d = scratch.path;
    EXPECT_TRUE(list_directory(d, "").empty());  // only "." and ".."

    std::ofstream(d + "/a.txt") << "12345";
    std::ofstream(d + "/a.txt.bak") << "x";
    std::ofstream(d + "/atxt") << "";
    std::ofstream(d + "/.txt") << "";
    std::ofstream(d + "/read_only.txt") << "ro";
    // Mode 0400 leaves only the owner's read bit set, which the lister reports as
    // OS_ITEM_READ_ONLY alongside OS_ITEM_FILE.
    chmod((d + "/read_only.txt").c_str(), 0400);
    std::filesystem::create_directory(d + "/sub");
    std::filesystem::create_directory(d + "/dir.txt");
    // Both links are relative to the directory. Their sizes in the cases are the lengths of their
    // texts, "sub" at 3 and "a.txt" at 5, not the sizes of their targets.
    ASSERT_EQ(symlink("sub", (d + "/link_to_dir").c_str()), 0);
    ASSERT_EQ(symlink("a.txt", (d + "/link.txt").c_str()), 0);

    struct Case {
        const char* name;
        u8 flags;
        u64 size;
        b8 with_filter;
    };
    // with_filter marks the entries listed under the "txt" filter. ".txt" and "dir.txt" pass while
    // "a.txt.bak" and "atxt" do not, so the name must end in a dot and the extension, and
    // directories and links are filtered like files.
    static const Case cases[] = {
        {"a.txt", OS_ITEM_FILE, 5, true},
        {"a.txt.bak", OS_ITEM_FILE, 1, false},
        {"atxt", OS_ITEM_FILE, 0, false},
        {".txt", OS_ITEM_FILE, 0, true},
        {"read_only.txt", OS_ITEM_FILE | OS_ITEM_READ_ONLY, 2, true},
        {"sub", OS_ITEM_DIRECTORY, 0, false},
        {"dir.txt", OS_ITEM_DIRECTORY, 0, true},
        {"link_to_dir", 0, 3, false},  // a symbolic link is neither; its size is the link text's
        {"link.txt", 0, 5, true},
    };
    std::map<std::string, Listed> all = list_directory(d, "");
    std::map<std::string, Listed> filtered = list_directory(d, "txt");
    // The count must match exactly, so nothing beyond the nine created entries, neither "." nor
    // "..", may appear.
    EXPECT_EQ(all.size(), ARRAY_COUNT(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(all.count(c.name), 1u);
        EXPECT_EQ(all[c.name].flags, c.flags);
        // A directory's own size depends on the file system, so only the other entries are checked
        // against a fixed size.
        if (c.flags != OS_ITEM_DIRECTORY) {
            EXPECT_EQ(all[c.name].size, c.size);
        }
        EXPECT_TRUE(all[c.name].has_time);
        EXPECT_EQ(filtered.count(c.name), c.with_filter ? 1u : 0u);
    }
    remove_scratch_directory(&scratch);
}

TEST(OsLister, MissingDirectoryListsNothing) {
    setup_foundation_memory();
    Os_Lister lister;
    // Opening fails for a missing directory, and the lister must still answer "no more items" and
    // accept close afterwards.
    EXPECT_FALSE(os_lister_open(&lister, STR("/nonexistent/quarn/dir"), String{}));
    Os_Lister_Item item;
    EXPECT_FALSE(os_lister_get_next_item(&lister, &item));
    os_lister_close(&lister);
}

TEST(OsFiles, FullFilepath) {
    setup_foundation_memory();
    Scratch_Directory scratch = make_scratch_directory();
    std::filesystem::create_directory(scratch.path + "/sub");
    std::ofstream(scratch.path + "/file.c") << "";
    std::ofstream(scratch.path + "/back\\slash") << "";
    // Expected directories are compared against the canonical form of the scratch path, since
    // resolution follows links in its parent directories.
    std::string real = std::filesystem::canonical(scratch.path).string();
    struct Case {
        std::string path;
        b8 resolves;
        std::string directory;
        std::string name;
    };
    const Case cases[] = {
        {"/tmp", true, "/", "tmp"},
        {"/", true, "/", ""},
        {scratch.path + "/sub/../file.c", true, real, "file.c"},
        {scratch.path + "/sub/", true, real, "sub"},
        {scratch.path + "/back\\slash", true, real, "back\\slash"},  // an ordinary character of a name
        {scratch.path + "/missing.c", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Preset to non-empty texts, so the cases that do not resolve show that both outputs are
        // cleared to empty.
        String directory = STR("x"), name = STR("y");
        // The cases show that resolution needs the file to exist, removes ".." and a trailing
        // slash, and splits "/" into directory "/" and an empty name.
        EXPECT_EQ(os_get_full_filepath((u8*)c.path.data(), c.path.size(), &directory, &name), c.resolves);
        EXPECT_EQ(to_std(directory), c.directory);
        EXPECT_EQ(to_std(name), c.name);
    }
    remove_scratch_directory(&scratch);
    // Releases the temporary memory the resolved directory and name took.
    tmp_reset();
}

TEST(OsFiles, ExecutableDirectory) {
    ASSERT_TRUE(init_executable_filepath());
    // executable_filepath holds the canonical directory containing the running program, not the
    // path of the program file itself.
    std::string expected = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    EXPECT_EQ(to_std(executable_filepath), expected);
}

// A regular file opens with its size, through a link too; anything else is refused, a FIFO
// without being opened to wait for a writer.
TEST(OsFiles, OnlyARegularFileOpensToRead) {
    Scratch_Directory scratch = make_scratch_directory();
    const std::string file = scratch.path + "/file.txt";
    std::ofstream(file) << "seven o";
    std::filesystem::create_symlink(file, scratch.path + "/link");
    std::filesystem::create_directory(scratch.path + "/folder");
    // The watch reports whether anything opened the FIFO at its path, so the test can show the
    // FIFO was refused without being opened, which would block waiting for a writer.
    Fifo_Reader_Watch watch;
    ASSERT_TRUE(watch.start(scratch.path + "/fifo"));
    struct Case {
        const char* name;
        std::string path;
        s64 size;  // -1: refused
        const char* refusal;  // null: the system's text for the error
        int error;
    };
    const Case cases[] = {
        {"a file", file, 7, nullptr, 0},
        {"a link to a file", scratch.path + "/link", 7, nullptr, 0},
        {"nothing", scratch.path + "/missing", -1, nullptr, ENOENT},
        {"a folder", scratch.path + "/folder", -1, OS_NOT_A_REGULAR_FILE, EINVAL},
        {"a FIFO", scratch.path + "/fifo", -1, OS_NOT_A_REGULAR_FILE, EINVAL},
        {"a device", "/dev/null", -1, OS_NOT_A_REGULAR_FILE, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both outputs are preset to values no outcome produces, so each path through the call has
        // to write them: size 0 and a refusal text on failure, the file's size and a null refusal
        // on success.
        u64 size = 99;
        const char* refusal = "unset";
        errno = 0;
        int fd = os_open_regular_file(c.path.c_str(), &size, &refusal);
        if (c.size < 0) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.error);
            // A missing path fails with errno ENOENT and the system's text for it, while any
            // non-regular kind fails with EINVAL and OS_NOT_A_REGULAR_FILE.
            EXPECT_STREQ(refusal, c.refusal ? c.refusal : strerror(c.error));
            EXPECT_EQ(size, 0u);
            continue;
        }
        ASSERT_GE(fd, 0) << refusal;
        EXPECT_EQ(size, (u64)c.size);
        EXPECT_EQ(refusal, nullptr);
        // Zeroed and one octet longer than the seven-octet file, so the read returns exactly 7 and
        // the text ends in a NUL for the string comparison.
        char text[8] = {};
        EXPECT_EQ(read(fd, text, sizeof(text)), c.size);
        EXPECT_STREQ(text, "seven o");
        close(fd);
    }
    // stop returns true only if the FIFO was opened.
    EXPECT_FALSE(watch.stop()) << "waited for a writer";
    remove_scratch_directory(&scratch);
}

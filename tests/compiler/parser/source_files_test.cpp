/*
 * Tests how the compiler loads source files, using real files in a scratch directory. A wrapped
 * read lets one case cap the size of every read. The loading table checks, for each kind of path,
 * either a loaded record (index, state, sizes, token count, text and path) or a null result with
 * one error and allocator usage back where it started. Other tests check that a file reached by
 * several spellings or a symbolic link is loaded once, that chains of forty files load, that an
 * absolute file's directory resolves its own #load_files, and that modules load as a single file
 * or a folder's module.8.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "parser_test_helpers.h"

// The link line wraps read (-Wl,--wrap=read), so a test can make every read short.
static size_t read_limit;

// With --wrap=read, the linker sends calls to read to __wrap_read, and __real_read reaches the C
// library's read.
extern "C" ssize_t __real_read(int fd, void* buffer, size_t count);
extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t count) {
    // With read_limit 3, a request for 4096 octets reads at most 3, so the loader must keep
    // reading until it has the whole file. A read_limit of 0 passes every count through unchanged.
    if (read_limit && count > read_limit) count = read_limit;
    return __real_read(fd, buffer, count);
}

static Source_File* load(const std::string& path) { return compiler_load_file((u8*)path.data(), path.size()); }

TEST(SourceFiles, LoadingTable) {
    Scratch_Directory dir;
    std::string text = "x: s32;\n#on_load { debug_break; }\n";
    std::string regular = dir.write("regular.8", text);
    std::string empty = dir.write("empty.8", "");
    // The link holds the regular file's full path, so loading through it must give the same text
    // and token count as the file itself.
    std::filesystem::create_symlink(regular, dir / "link.8");
    ASSERT_EQ(mkfifo((dir / "fifo.8").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.8");
    {
        // The temporary ofstream creates huge.8 empty and closes it at the end of the statement;
        // resize_file then grows it to one octet over SOURCE_FILE_MAX_SIZE.
        std::ofstream(dir / "huge.8");
        std::filesystem::resize_file(dir / "huge.8", SOURCE_FILE_MAX_SIZE + 1);
    }

    struct Case {
        const char* name;
        std::string path;
        size_t read_limit;
        bool loads;
        u32 size;
        u32 tokens;
    };
    // The regular file, the three-octets-a-read case and the link all expect the same text, so
    // size 39-free equality of sizes and 9 tokens shows the short reads and the link lost nothing.
    const Case cases[] = {
        {"regular file", regular, 0, true, (u32)text.size(), 9},
        {"a few octets a read", regular, 3, true, (u32)text.size(), 9},
        {"empty file", empty, 0, true, 0, 0},
        {"symbolic link, read through", dir / "link.8", 0, true, (u32)text.size(), 9},
        {"missing", dir / "missing.8", 0, false, 0, 0},
        {"directory", dir / "folder.8", 0, false, 0, 0},
        {"FIFO", dir / "fifo.8", 0, false, 0, 0},
        {"over the size limit", dir / "huge.8", 0, false, 0, 0},
    };
    // Pools keep what a first load took; later loads take nothing more.
    ASSERT_TRUE(reset_compiler());
    // This first load lets the pools grow, so the usage taken in each case below is measured
    // against an allocator that has already grown.
    ASSERT_NE(load(regular), nullptr);
    free_compiler_state();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(reset_compiler());
        // Usage is taken after the reset, so a failed load and a freed successful one must both
        // return to exactly this figure.
        u64 usage = allocator_usage();
        read_limit = c.read_limit;
        Source_File* file = load(c.path);
        // The limit is cleared right after the load so that no later read in the test is
        // shortened.
        read_limit = 0;
        if (!c.loads) {
            EXPECT_EQ(file, nullptr);
            EXPECT_EQ(global_compiler_state.source_files.count, 0u);
            EXPECT_EQ(compile_error_messages(), std::vector<std::string>{"Failed to load file '" + c.path + "'."});
            EXPECT_EQ(get_compile_error(0)->line, 0u) << "a failed main file has no location";
            EXPECT_EQ(allocator_usage(), usage) << "nothing stays allocated";
            continue;
        }
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(compile_errors.count, 0u);
        EXPECT_EQ(file->index, 0u);
        EXPECT_EQ(file->state, 1u);
        EXPECT_EQ(file->text_size, c.size);
        EXPECT_EQ(file->buffer_size, c.size);
        EXPECT_EQ(file->tokens.count, c.tokens);
        if (c.size) {
            EXPECT_EQ(std::string((char*)file->text, file->text_size), text);
        } else {
            // An empty file has zero sizes and no token, and its text pointer stays null.
            EXPECT_EQ(file->text, nullptr);
        }
        EXPECT_EQ(source_path(0), c.path) << "the path as given";
        free_compiler_state();
        EXPECT_EQ(allocator_usage(), usage) << "the text buffer is returned";
    }
}

// An unclosed string literal fails at tokenising: the load returns null, yet the record stays in
// source_files, unlike the table's failures, which leave the count at 0.
TEST(SourceFiles, TokeniserFailureKeepsTheRecord) {
    Scratch_Directory dir;
    std::string path = dir.write("bad.8", "x: s32 = \"never closed;\n");
    ASSERT_TRUE(reset_compiler());
    EXPECT_EQ(load(path), nullptr);
    EXPECT_EQ(global_compiler_state.source_files.count, 1u);
    EXPECT_EQ(compile_error_messages(), std::vector<std::string>{"This string literal is never closed."});
    free_compiler_state();
}

// Each #load_file target is loaded once per compile, however its path is written.
TEST(SourceFiles, EachFileLoadedOnce) {
    // main.8 names lib/a.8 three ways (plain, through lib/.. and through link.8) and names itself,
    // while lib/a.8 names main.8 and itself. A count of 3 shows each file was loaded once, with
    // the prelude at index 0.
    Scratch_Directory dir;
    std::string main = dir.write("main.8", "#load_file \"lib/a.8\";\n#load_file \"lib/../lib/a.8\";\n"
                                           "#load_file \"link.8\";\n#load_file \"main.8\";\n");
    dir.write("lib/a.8", "#load_file \"../main.8\";\n#load_file \"./a.8\";\nin_a: s32;\n");
    std::filesystem::create_symlink(dir / "lib/a.8", dir / "link.8");
    EXPECT_TRUE(compile_test_file(main)) << testing::PrintToString(compile_error_messages());
    ASSERT_EQ(global_compiler_state.source_files.count, 3u) << "the prelude, main.8 and lib/a.8";
    // The record keeps the path as first resolved, through main.8's directory, not the spelling
    // with ".." or the link.
    EXPECT_EQ(source_path(2), dir / "lib/a.8");
    EXPECT_NE(find_global("in_a"), nullptr);
    free_compiler_state();
}

TEST(SourceFiles, FortyChainedFiles) {
    Scratch_Directory dir;
    // File ci loads c(i+1) and declares gi; c39 loads nothing. Compiling c0 therefore walks a
    // chain forty files deep, and each gi must be found afterwards.
    for (int i = 0; i < 40; i++) {
        std::string next = i < 39 ? "#load_file \"c" + std::to_string(i + 1) + ".8\";\n" : "";
        dir.write("c" + std::to_string(i) + ".8", next + "g" + std::to_string(i) + ": s32;\n");
    }
    EXPECT_TRUE(compile_test_file(dir / "c0.8")) << testing::PrintToString(compile_error_messages());
    EXPECT_EQ(global_compiler_state.source_files.count, 41u) << "the prelude and the forty";
    for (int i = 0; i < 40; i++) EXPECT_NE(find_global(("g" + std::to_string(i)).c_str()), nullptr) << i;
    free_compiler_state();
}

TEST(SourceFiles, AbsoluteLoadFile) {
    Scratch_Directory dir;
    // A #load_file path is the literal's text as written, without escapes, so a scratch path
    // that holds a quote cannot be written in one: the folder is reached through a descriptor.
    int folder = open(dir.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::string lib = "/proc/self/fd/" + std::to_string(folder) + "/lib";
    // main.8 sits in main/, next to lib/, so "y.8" can be found only when resolved against x.8's
    // directory.
    std::string main = dir.write("main/custom.8", "#load_file \"" + lib + "/x.8\";\n");
    dir.write("lib/x.8", "#load_file \"y.8\";\n");
    dir.write("lib/y.8", "in_y: s32;\n");
    EXPECT_TRUE(compile_test_file(main)) << testing::PrintToString(compile_error_messages());
    EXPECT_EQ(source_path(2), lib + "/x.8");
    EXPECT_EQ(source_path(3), lib + "/y.8") << "an absolute file's own directory serves its #load_files";
    free_compiler_state();
    close(folder);
}

TEST(SourceFiles, Modules) {
    Scratch_Directory dir;
    dir.write("modules/plain.8", "in_plain: s32;\n");
    dir.write("modules/folder/module.8", "#load_file \"part.8\";\n");
    dir.write("modules/folder/part.8", "in_part: s32;\n");
    std::string base = dir.path.string();
    // base_directory is pointed at the scratch folder so that module names resolve under its
    // modules/ folder; base outlives every use, and the old value is put back at the end.
    String saved = global_compiler_state.base_directory;
    global_compiler_state.base_directory = String{(u8*)base.data(), (s64)base.size()};

    struct Case {
        const char* name;
        std::vector<std::string> loaded;  // besides the file that holds the directive; none: it fails
    };
    const Case cases[] = {
        {"plain.8", {dir / "modules/plain.8"}},
        {"folder", {dir / "modules/folder/module.8", dir / "modules/folder/part.8"}},
        {"missing", {}},
    };
    std::string holder = dir.write("holder.8", "#load_file \"x\";\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(reset_compiler());
        ASSERT_NE(load(holder), nullptr);
        Token* directive = (Token*)get_source_file(0)->tokens.first_element;
        // Each case gets fresh worklists and entry blocks, and the worklists are freed right after
        // the call, before the checks.
        Global_Worklists worklists;
        init_global_worklists(&worklists);
        Entry_Blocks entry_blocks = {};
        b8 loaded = compiler_load_and_preparse_module((u8*)c.name, strlen(c.name), global_compiler_state.global_scope,
                                                      &worklists, &entry_blocks, directive->location);
        free_global_worklists(&worklists);
        EXPECT_EQ(loaded, !c.loaded.empty());
        // The count is the holder plus each loaded file; "folder" loads module.8 and then part.8
        // through module.8's own #load_file.
        ASSERT_EQ(global_compiler_state.source_files.count, c.loaded.size() + 1);
        for (u32 i = 0; i < c.loaded.size(); i++) EXPECT_EQ(source_path(i + 1), c.loaded[i]);
        if (c.loaded.empty()) {
            EXPECT_EQ(compile_error_messages(),
                      std::vector<std::string>{"Failed to load file '" + (dir / "modules/missing") + "'."});
            EXPECT_EQ(get_compile_error(0)->line, 1u) << "on the directive";
        }
        free_compiler_state();
    }
    global_compiler_state.base_directory = saved;
}

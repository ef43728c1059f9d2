#include <gtest/gtest.h>

#include "compiler/pipeline/compile_pipeline.h"
#include "compiler/bytecode/layer_image.h"
#include "foundation/os_files.h"
#include "parser_test_helpers.h"

TEST(CompilePipeline, CompileFromFileFreesItsState) {
    Scratch_Directory dir;
    Base_Directory base(dir.path.string());
    std::string custom = dir.write("custom.8", "#on_load { }\n");
    Version_Info version = EDITOR_VERSION;
    // The first compile sizes what the compiler keeps (its name and string indexes).
    u64 usage = 0;
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        tmp_reset();
        EXPECT_FALSE(compile_from_file((u8*)custom.data(), custom.size(), &version));
        EXPECT_EQ(compile_error_messages(), std::vector<std::string>{"Failed to find file '" + (dir / "inject.8") + "'."});
        EXPECT_EQ(global_compiler_state.source_files.count, 0u);
        EXPECT_EQ(global_compiler_state.source_files.data, nullptr);
        if (round) {
            EXPECT_EQ(allocator_usage(), usage);
        }
        usage = allocator_usage();
    }
}

// A caller that reads the image back from "custom.8b" is told when the file does not hold it:
// a write that fails leaves the compile good but the file as it was.
TEST(CompilePipeline, CompileFromFileIsTrueOnlyWhenTheImageIsWritten) {
    Scratch_Directory dir;
    Base_Directory base(dir.path.string());
    String saved_executable = executable_filepath;
    executable_filepath = global_compiler_state.base_directory;
    dir.write("inject.8", "$__Platform: #enum u8 = { $BYTECODE; $AMD64; };\n"
                          "$__OS: #enum u8 = { $WINDOWS; $LINUX; $MACOS; };\n"
                          "$COMPILER_TARGET_PLATFORM: __Platform = .BYTECODE;\n"
                          "$COMPILER_TARGET_OS: __OS = .WINDOWS;\n"
                          "$__Array: #struct ($T: Type) = { data: @T; count: s64; };\n"
                          "$__Fixed_Size_Array: #struct ($T: Type, $N: u64) = { data: @T; count: s64; $MAX_COUNT := N; };\n"
                          "$Code: #struct = { block: @void; };\n");
    dir.write("api.8", "");
    std::string custom = dir.write("custom.8", "#on_load { }\n");
    Version_Info version = EDITOR_VERSION;
    tmp_reset();
    EXPECT_TRUE(compile_from_file((u8*)custom.data(), custom.size(), &version)) << testing::PrintToString(compile_error_messages());
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / COMPILED_CUSTOM_LAYER_FILENAME));

    // A folder at the image's name: the rename over it fails.
    std::filesystem::remove(dir / COMPILED_CUSTOM_LAYER_FILENAME);
    std::filesystem::create_directory(dir / COMPILED_CUSTOM_LAYER_FILENAME);
    tmp_reset();
    EXPECT_FALSE(compile_from_file((u8*)custom.data(), custom.size(), &version));
    EXPECT_EQ(compile_error_messages(), std::vector<std::string>{}) << "the compile itself was good";
    EXPECT_TRUE(std::filesystem::is_directory(dir / COMPILED_CUSTOM_LAYER_FILENAME));
    executable_filepath = saved_executable;
}

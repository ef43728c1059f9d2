// The shipped layer's texts: api.8's key codes against the build's GLFW header, its #import
// names against the runtime's routine table, every source and the probe layer through
// quarnc's tokeniser, the shipped folder through quarnc's compile, the release files the
// build lays out beside the executables, and what a build of a changed layer replaces.
// layer_conformance_test.cpp runs the probe.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/foreign_routines.h"
#include "tests/layer/layer_folder_fixture.h"
#include "tests/layer_code.h"
#include "tests/process_test_support.h"
#include "tests/scratch.h"
#include "tests/test_files.h"
#include "updater/updater.h"

namespace {

const std::string API = std::string(QUARN_LAYER_SOURCES) + "/api.8";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Lines that start with the prefix and hold the separator after it, as the name between
// them and the word after the separator (up to a blank or ';'), when the line also holds
// the mark. A name seen twice goes to `twice`.
std::map<std::string, std::string> collect(const std::string& text, const std::string& prefix,
                                           const std::string& separator, const std::string& mark,
                                           std::vector<std::string>* twice) {
    std::map<std::string, std::string> found;
    for (const std::string& line : lines_of(text)) {
        if (!line.starts_with(prefix) || line.find(mark) == std::string::npos) continue;
        size_t split = line.find(separator, prefix.size());
        if (split == std::string::npos) continue;
        std::string name = line.substr(prefix.size(), split - prefix.size());
        size_t start = line.find_first_not_of(' ', split + separator.size());
        std::string word = start == std::string::npos ? "" : line.substr(start, line.find_first_of(" ;", start) - start);
        if (!found.emplace(name, word).second) twice->push_back(name);
    }
    return found;
}

TEST(Layer, KeyCodesAreGlfws) {
    std::string header = read_test_file(QUARN_GLFW_HEADER);
    ASSERT_FALSE(header.empty()) << QUARN_GLFW_HEADER;
    std::vector<std::string> twice;
    // GLFW_KEY_UNKNOWN (-1) is no key, and GLFW_KEY_LAST names another macro.
    std::map<std::string, std::string> glfw = collect(header, "#define GLFW_KEY_", " ", "", &twice);
    std::erase_if(glfw, [](const auto& key) { return key.second.empty() || key.second[0] < '0' || key.second[0] > '9'; });
    ASSERT_GT(glfw.size(), 100u);

    std::map<std::string, std::string> api = collect(read_test_file(API), "$KEY_", ": u32 = ", ";", &twice);
    EXPECT_TRUE(twice.empty()) << "declared twice: " << ::testing::PrintToString(twice);
    for (const auto& [name, value] : glfw) {
        auto it = api.find(name);
        if (it == api.end()) ADD_FAILURE() << "api.8 lacks KEY_" << name << " (" << value << ")";
        else EXPECT_EQ(it->second, value) << "KEY_" << name;
    }
    for (const auto& [name, value] : api) {
        if (!glfw.count(name)) ADD_FAILURE() << "KEY_" << name << " is no GLFW key";
    }
}

// A misspelt name would compile to no routine at all, silently.
TEST(Layer, ImportsAreTheRoutineTable) {
    std::vector<std::string> twice;
    std::map<std::string, std::string> imports = collect(read_test_file(API), "$", ": (", "= #import;", &twice);
    EXPECT_TRUE(twice.empty()) << "declared twice: " << ::testing::PrintToString(twice);
    std::vector<std::string> table;
#define X(constant, id, name) table.push_back(name);
    FOREIGN_ROUTINE_LIST(X)
#undef X
    for (const std::string& name : table) EXPECT_TRUE(imports.count(name)) << "api.8 lacks " << name;
    for (const auto& [name, signature] : imports) {
        EXPECT_NE(std::find(table.begin(), table.end(), name), table.end()) << name << " is no routine of the editor";
    }
}

// What quarnc prints, stderr too, given one argument.
std::string run_quarnc(const std::string& argument, int* status) {
    std::string command = shell_word(QUARN_QUARNC) + " " + shell_word(argument) + " 2>&1";
    FILE* run = popen(command.c_str(), "r");
    if (!run) return "popen failed";
    std::string output;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), run)) > 0;) output.append(buffer, n);
    *status = pclose(run);
    return output;
}

// quarnc FILE prints the reports of tokenising; a clean source prints nothing.
TEST(Layer, SourcesTokenise) {
    std::vector<std::string> sources;
    for (const char* directory : {QUARN_LAYER_SOURCES, QUARN_LAYER_PROBE}) {
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            if (entry.path().extension() == ".8") sources.push_back(entry.path().string());
        }
    }
    ASSERT_GE(sources.size(), 6u);
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        int status = -1;
        EXPECT_EQ(run_quarnc(source, &status), "");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// quarnc DIR compiles the folder's custom.8 with its support sources, as the editor does.
TEST(Layer, TheShippedFolderCompilesWithoutAReport) {
    int status = -1;
    EXPECT_EQ(run_quarnc(QUARN_LAYER_SOURCES, &status), "");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Every file an update carries beside the programs lies beside the editor after a build.
TEST(Layer, ReleaseFilesLieBesideTheExecutables) {
    std::string out = std::string(QUARN_OUTPUT_DIR) + "/";
    std::string sources = std::string(QUARN_LAYER_SOURCES) + "/";
    u32 checked = 0;
    for (const char* name : release_file_names) {
        std::string file = name;
        if (!file.ends_with(".8") && !file.ends_with(".txt")) continue;
        SCOPED_TRACE(file);
        EXPECT_FALSE(read_test_file(out + file).empty());
        checked++;
    }
    EXPECT_EQ(checked, 8u);

    // The copies an update ships are the files the release starts with. custom.8 and
    // syntax.8 are there too, but the user's: the build lays them out only where missing.
    static const char* const copies[][2] = {
        {"custom_latest.8", "custom.8"}, {"syntax_latest.8", "syntax.8"}, {"api.8", "api.8"}};
    for (const auto& copy : copies) {
        EXPECT_TRUE(read_test_file(out + copy[0]) == read_test_file(sources + copy[1])) << copy[0] << " is not " << copy[1];
    }
    EXPECT_FALSE(read_test_file(out + "custom.8").empty());
    EXPECT_FALSE(read_test_file(out + "syntax.8").empty());
    // Quarn's licence, then the licence of the fonts.
    std::string fonts = read_test_file(out + "dejavu-fonts-license.txt");
    ASSERT_FALSE(fonts.empty());
    EXPECT_TRUE(read_test_file(out + "license.txt") == read_test_file(sources + "license.txt") + "\n" + fonts);
}

// The build lays out the layer in a folder of its own as it does beside the editor: the
// layer's folder copied, its CMakeLists.txt built by a project that stands for Quarn's.
struct Layer_Layout {
    std::string root, sources, bin;

    bool make() {
        root = make_test_directory("layer-layout");
        if (root.empty()) return false;
        sources = root + "/source/layer/";
        bin = root + "/build/bin/";
        std::filesystem::create_directories(sources);
        for (const auto& entry : std::filesystem::directory_iterator(QUARN_LAYER_SOURCES)) {
            if (entry.is_regular_file()) std::filesystem::copy_file(entry.path(), sources + entry.path().filename().string());
        }
        write_test_file(root + "/source/fonts-license.txt", "the fonts' licence\n");
        write_test_file(root + "/source/CMakeLists.txt",
                        "cmake_minimum_required(VERSION 3.25)\n"
                        "project(layer_layout NONE)\n"
                        "set(QUARN_OUTPUT_DIR ${CMAKE_BINARY_DIR}/bin)\n"
                        "set(QUARN_DEJAVU_LICENSE ${CMAKE_SOURCE_DIR}/fonts-license.txt)\n"
                        "add_subdirectory(layer)\n");
        return run(shell_word(QUARN_CMAKE) + " -S " + shell_word(root + "/source") + " -B " + shell_word(root + "/build"));
    }
    bool build() { return run(shell_word(QUARN_CMAKE) + " --build " + shell_word(root + "/build") + " --target quarn_layer"); }
    static bool run(const std::string& command) {
        std::string output;
        int status = -1;
        FILE* process = popen((command + " 2>&1").c_str(), "r");
        if (process) {
            char buffer[4096];
            for (size_t n; (n = fread(buffer, 1, sizeof(buffer), process)) > 0;) output.append(buffer, n);
            status = pclose(process);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << output;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::vector<std::string> laid_out() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(bin)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace

// The build lays out what an update carries every time, and custom.8 and syntax.8 only where
// they are missing: edits made beside the editor outlast a build whose layer changed, and the
// changed shipped files arrive as the _latest copies.
TEST(Layer, TheBuildKeepsTheUsersLayerFilesAndRenewsWhatAnUpdateRenews) {
    Layer_Layout l;
    ASSERT_TRUE(l.make());
    ASSERT_TRUE(l.build());
    // What an update may write, and the user's two files.
    std::vector<std::string> expected = {"custom.8", "syntax.8"};
    for (const char* name : release_file_names) {
        std::string file = name;
        if (file.ends_with(".8") || file.ends_with(".txt")) expected.push_back(file);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(l.laid_out(), expected);
    for (const char* name : {"custom.8", "syntax.8"}) {
        EXPECT_TRUE(read_test_file(l.bin + name) == read_test_file(l.sources + name)) << name;
    }

    // The user edits the two; a new release changes every file of the layer.
    write_test_file(l.bin + "custom.8", "// mine\n");
    write_test_file(l.bin + "syntax.8", "// my colours\n");
    for (const auto& entry : std::filesystem::directory_iterator(l.sources)) {
        std::string path = entry.path().string();
        if (entry.path().filename() == "CMakeLists.txt") continue;
        if (path.ends_with(".8") || path.ends_with(".txt")) write_test_file(path, read_test_file(path) + "\n// changed\n");
    }
    ASSERT_TRUE(l.build());
    EXPECT_EQ(l.laid_out(), expected) << "nothing more, nothing less";
    EXPECT_EQ(read_test_file(l.bin + "custom.8"), "// mine\n");
    EXPECT_EQ(read_test_file(l.bin + "syntax.8"), "// my colours\n");
    static const char* const renewed[][2] = {
        {"custom_latest.8", "custom.8"}, {"syntax_latest.8", "syntax.8"}, {"themes_latest.8", "themes_latest.8"},
        {"api.8", "api.8"}, {"inject.8", "inject.8"}, {"readme.txt", "readme.txt"}, {"changelog.txt", "changelog.txt"}};
    for (const auto& r : renewed) {
        EXPECT_TRUE(read_test_file(l.bin + r[0]) == read_test_file(l.sources + r[1])) << r[0] << " is not the new " << r[1];
    }
    EXPECT_TRUE(read_test_file(l.bin + "license.txt") == read_test_file(l.sources + "license.txt") + "\nthe fonts' licence\n");

    // An adoption moves syntax_latest.8 away; a user removes custom.8 to have the shipped one;
    // a link is the user's even where it leads nowhere.
    std::filesystem::remove(l.bin + "syntax_latest.8");
    std::filesystem::remove(l.bin + "custom.8");
    std::filesystem::remove(l.bin + "syntax.8");
    std::filesystem::create_symlink(l.root + "/nowhere.8", l.bin + "syntax.8");
    ASSERT_TRUE(l.build());
    EXPECT_TRUE(read_test_file(l.bin + "syntax_latest.8") == read_test_file(l.sources + "syntax.8"));
    EXPECT_TRUE(read_test_file(l.bin + "custom.8") == read_test_file(l.sources + "custom.8"));
    EXPECT_TRUE(std::filesystem::is_symlink(l.bin + "syntax.8"));
    EXPECT_FALSE(std::filesystem::exists(l.root + "/nowhere.8"));
    remove_test_files(l.root);
}

namespace {

struct Layer_Build_And_Start : Layer_Folder {
    std::string bin;  // the build's bin folder, the editor's folder until the end
};

}  // namespace

// As a user of `make run` or of updates meets the shipped syntax.8: each build or update lays
// out syntax_latest.8, and each start or save of custom.8 runs the shipped layer's
// #on_load, whose set_settings adopts it. A release is adopted once: syntax.8 edited after
// it stays in use however often the same release is laid out again, and a changed release
// takes its place once, keeping the edit as syntax_previous.8. Steps: "build" lays the layer
// out, "start" loads it as a start does, "save" as a save of custom.8 does, "edit:X" writes
// an edit X of syntax.8, "update" writes syntax_latest.8 as an update of the same release
// does, "release" changes the layer's syntax.8 for the next build, and "expect:S/P/L" checks
// syntax.8 and syntax_previous.8 ("one" the first release, "two" the changed one, else the
// edit's name; nothing for no file) and whether syntax_latest.8 stays or was adopted.
TEST_F(Layer_Build_And_Start, AReleaseIsAdoptedOnceAndLaterEditsStayInUse) {
    SKIP_UNLESS_LAYER_CODE_RUNS();
    ASSERT_TRUE(set_up_archive_fonts(20));
    static const char* const steps[] = {
        "build", "start", "expect:one//adopted",
        "edit:A", "build", "start", "expect:A//stays",
        "edit:B", "update", "save", "expect:B//stays",
        "release", "build", "start", "expect:two/B/adopted",
    };
    Layer_Layout l;
    ASSERT_TRUE(l.make());
    directory = l.root;  // removed at the end
    bin = l.bin.substr(0, l.bin.size() - 1);
    executable_filepath = String{(u8*)bin.data(), (s64)bin.size()};
    global_compiler_state.base_directory = executable_filepath;
    reset_custom_layer();
    const std::string one = read_test_file(l.sources + "syntax.8"), two = one + "// the next release\n";
    auto named = [&](const char* name) -> std::string {
        if (!std::filesystem::exists(l.bin + name)) return "";
        std::string text = read_test_file(l.bin + name);
        if (text == one) return "one";
        if (text == two) return "two";
        return text.starts_with("// ") ? text.substr(3, text.find('\n') - 3) : "something else";
    };
    for (const std::string step : steps) {
        SCOPED_TRACE(step);
        compile_errors.count = 0;
        if (step == "build") {
            ASSERT_TRUE(l.build());
        } else if (step == "start" || step == "save") {
            ASSERT_TRUE(compile_custom_layer(step == "start")) << first_error();
        } else if (step.starts_with("edit:")) {
            write_test_file(l.bin + "syntax.8", "// " + step.substr(5) + "\n" + one);
        } else if (step == "update") {
            write_test_file(l.bin + "syntax_latest.8", one);
        } else if (step == "release") {
            write_test_file(l.sources + "syntax.8", two);
        } else {
            // A release adopted before stays for the next build to find the same.
            std::string latest = std::filesystem::exists(l.bin + "syntax_latest.8") ? "stays" : "adopted";
            EXPECT_EQ(named("syntax.8") + "/" + named("syntax_previous.8") + "/" + latest, step.substr(7));
        }
    }
}

// A copied installation (`cp -a A B`) holds A's image, whose sources are A's files, unchanged
// there: B's start compiles B's own custom.8, watches B's files, and reuses B's image after.
TEST_F(Layer_Build_And_Start, ACopiedInstallationRunsItsOwnLayer) {
    SKIP_UNLESS_LAYER_CODE_RUNS();
    ASSERT_TRUE(set_up_archive_fonts(20));
    Layer_Layout l;
    ASSERT_TRUE(l.make());
    directory = l.root;  // removed at the end
    reset_custom_layer();
    ASSERT_TRUE(l.build());
    auto start_in = [&](const std::string& folder) {
        bin = folder;
        executable_filepath = String{(u8*)bin.data(), (s64)bin.size()};
        global_compiler_state.base_directory = executable_filepath;
        compile_errors.count = 0;
        u64 mark = __global_log.used;
        EXPECT_TRUE(compile_custom_layer(1)) << first_error();
        return log_since(mark);
    };
    const std::string a = l.bin.substr(0, l.bin.size() - 1), b = l.root + "/copy";
    EXPECT_NE(start_in(a).find("Successfully compiled custom layer"), std::string::npos);
    // The first start adopts syntax_latest.8, a source: the second compiles again, and the
    // third finds A's image current.
    start_in(a);
    std::string log = start_in(a);
    ASSERT_NE(log.find("Info: Loaded custom layer from '" + a + "/custom.8b' without compiling.\n"), std::string::npos) << log;

    ASSERT_TRUE(Layer_Layout::run("cp -a " + shell_word(a) + " " + shell_word(b)));
    std::string layer = read_test_file(b + "/custom.8");
    size_t on_load = layer.find("#on_load {\n");
    ASSERT_NE(on_load, std::string::npos);
    layer.insert(on_load + 11, "    log(\"%\", .[\"the copy's own layer\"]);\n");
    write_test_file(b + "/custom.8", layer);

    log = start_in(b);
    EXPECT_NE(log.find("Info: The custom layer image '" + b + "/custom.8b' is compiled again: it was made from the sources "
                       "of another folder, not from those beside this editor.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Info: the copy's own layer\n"), std::string::npos) << log;
    Layer_Source_View watched = custom_layer.watched_sources;
    ASSERT_GT(watched.count, 0u);
    for (u32 i = 0; i < watched.count; i++) {
        Layer_Source_Entry* row = (Layer_Source_Entry*)(watched.entries + (u64)i * watched.stride);
        std::string name((char*)row->name, row->name_length);
        EXPECT_TRUE(name.starts_with(b + "/")) << name << " is watched";
    }

    // B's own image is current at B's next start; A's stays A's.
    log = start_in(b);
    EXPECT_NE(log.find("Info: Loaded custom layer from '" + b + "/custom.8b' without compiling.\n"), std::string::npos) << log;
    log = start_in(a);
    EXPECT_NE(log.find("Info: Loaded custom layer from '" + a + "/custom.8b' without compiling.\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("the copy's own layer"), std::string::npos) << log;
}

// A load maps the image afresh: globals hold what the image gives them, whatever the layer
// loaded before left in its own, at a recompile and at a start that reuses the image alike.
TEST_F(Layer_Folder, TheLayersGlobalsStartAnewAtEveryLoad) {
    SKIP_UNLESS_LAYER_CODE_RUNS();
    make_layer_folder("globals-anew");
    write_test_file(directory + "/custom.8",
                    "loads: s64 = 10;\n#on_load { loads += 1; log(\"loads %\", .[int_to_string(loads)]); }\n");
    for (u8 reuse : {0, 0, 1}) {
        SCOPED_TRACE(reuse ? "a start that reuses the image" : "a compile");
        u64 mark = __global_log.used;
        ASSERT_TRUE(compile_custom_layer(reuse)) << first_error();
        EXPECT_NE(log_since(mark).find("Info: loads 11\n"), std::string::npos) << log_since(mark);
        EXPECT_EQ(log_since(mark).find("without compiling") != std::string::npos, reuse != 0) << log_since(mark);
    }
}

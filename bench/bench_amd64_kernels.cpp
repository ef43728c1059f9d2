// Loop and string kernels compiled from their `.8` source by compile_from_file and run from
// the image it writes, beside the same loops in C compiled by tcc in the same run: array
// sum, byte count, substring search, string equality and recursive Fibonacci. Prints both
// times, best of several runs, and their ratio; the goal is within 1.5 times tcc's time.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compiler/parser/front_end.h"
#include "tests/compiler/amd64/compiled_program.h"
#include "bench/bench_files.h"

// The largest acceptable ratio of generated time to tcc time. The test at the end of the loop is
// strictly greater, so 3 ms against 2 ms (ratio 1.5) still meets it.
#define GOAL 1.5

// Written to kernels.c and built as a shared library; each function is found by its Case's c_name.
// substring_search returns (u64)-1 on no match, which has the same bits as the generated kernel's
// s64 -1, so the two results can be compared as u64.
static const char KERNELS_IN_C[] =
    "typedef unsigned long long u64;\n"
    "u64 array_sum(const u64* a, u64 n) { u64 s = 0; for (u64 i = 0; i < n; i++) s += a[i]; return s; }\n"
    "u64 byte_count(const unsigned char* p, u64 n) {\n"
    "    u64 c = 0; for (u64 i = 0; i < n; i++) if (p[i] == 'e') c++; return c; }\n"
    "u64 substring_search(const unsigned char* h, u64 places, const unsigned char* needle, u64 m) {\n"
    "    for (u64 i = 0; i < places; i++) {\n"
    "        u64 j = 0; while (j < m && h[i + j] == needle[j]) j++;\n"
    "        if (j == m) return i;\n"
    "    }\n"
    "    return (u64)-1; }\n"
    "u64 string_equality(const unsigned char* a, const unsigned char* b, u64 n) {\n"
    "    for (u64 i = 0; i < n; i++) if (a[i] != b[i]) return 0; return 1; }\n"
    "u64 fibonacci(u64 n) { return n < 2 ? n : fibonacci(n - 1) + fibonacci(n - 2); }\n";

// The shape used for array_sum and byte_count, whose last two arguments are passed as 0, and for
// substring_search; fibonacci and string_equality are cast to their own shapes in main.
typedef u64 C_Kernel(const void* first, u64 count, const void* second, u64 count2);

//~ Running

static double seconds_now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // CLOCK_MONOTONIC is not moved by changes to the wall clock, so a difference of two readings
    // is a true interval.
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Only the fastest of these runs counts, so one stalled run does not reach the printed ratio.
#define RUNS 7

template <typename Run>
static double best_time(Run run) {
    // Starts above any real interval, so the first run always replaces it.
    double best = 1e30;
    for (u32 i = 0; i < RUNS; i++) {
        double start = seconds_now();
        run();
        double took = seconds_now() - start;
        if (took < best) best = took;
    }
    return best;
}

// The tcc-compiled C kernels, or null with the reason printed.
static void* compile_with_tcc(const std::string& directory) {
    std::string source = directory + "/kernels.c", library = source + ".so";
    FILE* out = fopen(source.c_str(), "w");
    if (!out) return 0;
    fputs(KERNELS_IN_C, out);
    fclose(out);
    std::string command = tcc_line("-shared", source, ".so");
    // A non-zero status means tcc is absent or failed; main then prints the generated times alone.
    if (system(command.c_str()) != 0) {
        printf("tcc could not compile the C kernels (`make deps` installs it): the comparison is left out.\n");
        return 0;
    }
    // RTLD_NOW resolves every symbol at load, so a bad library fails here rather than at the first
    // call.
    void* handle = dlopen(library.c_str(), RTLD_NOW);
    if (!handle) printf("The C kernels could not be loaded: %s\n", dlerror());
    return handle;
}

//~ The kernels in the language

// Each reads "first" and "second" (views of elements or Strings) and "number", and writes
// "result".
static const char ARRAY_SUM[] = "first: [] u64;\nresult: u64;\n"
                                "#on_load {\n    sum: u64 = 0;\n    for first -> x { sum += x; }\n    result = sum;\n}\n";
// 101 is the ASCII code of 'e', the byte the C byte_count counts.
static const char BYTE_COUNT[] = "first: [] u8;\nresult: u64;\n"
                                 "#on_load {\n    found: u64 = 0;\n    for first -> c { if c == 101 { found += 1; } }\n"
                                 "    result = found;\n}\n";
// The first of the number places of first where second starts; -1 when none.
static const char SUBSTRING_SEARCH[] = "first: [] u8;\nsecond: [] u8;\nnumber: s64;\nresult: s64;\n"
                                       "#on_load {\n"
                                       "    result = -1;\n"
                                       "    m := second.count;\n"
                                       "    for 0, number -> i {\n"
                                       "        j: s64 = 0;\n"
                                       "        while j < m && first[i + j] == second[j] { j += 1; }\n"
                                       "        if j == m { result = i; break; }\n"
                                       "    }\n"
                                       "}\n";
// Compares the two Strings whole, while the C version walks first_count bytes; with the equal
// texts built in main both give 1.
static const char STRING_EQUALITY[] = "first: String;\nsecond: String;\nresult: u64;\n"
                                      "#on_load { if first == second { result = 1; } }\n";
static const char FIBONACCI[] = "number: u64;\nresult: u64;\n"
                                "$fibonacci: (n: u64) -> u64 = {\n"
                                "    if n < 2: return n;\n"
                                "    return fibonacci(n - 1) + fibonacci(n - 2);\n"
                                "};\n"
                                "#on_load { result = fibonacci(number); }\n";

// first and second with their counts are planted as views. number is the count of start places for
// substring search or the argument for Fibonacci. The source pointer also picks the C call's shape
// in main.
struct Case {
    const char* name;
    const char* c_name;
    const char* source;
    const void* first;
    u64 first_count;
    const void* second;
    u64 second_count;
    u64 number;
};

// An entry block keeps every register of its caller, so C++ calls it directly, as the
// editor does.
typedef void Entry_Block();

// A view is 16 bytes: the data address at offset 0 and the count at 8. A null address means the
// program has no such global (FIBONACCI has no "first"), so nothing is written.
static void plant_view(u8* at, const void* data, u64 count) {
    if (!at) return;
    store_u64(at, (u64)data);
    store_u64(at + 8, count);
}

// The kernel's time, best of the runs, and its result; false when it cannot be made.
static bool time_compiled(const Case& c, double* seconds, u64* result) {
    // Lists the globals that time_compiled reads or writes, so they can be found in the loaded
    // image by name.
    Compiled_Program p = compile_program(c.source, {"first", "second", "number", "result"});
    Harness_Image image;
    if (!p.ok || !harness_load_image(p.image, &image)) {
        printf("%-22s could not be compiled: %s\n", c.name, p.errors.empty() ? "no image" : p.errors[0].c_str());
        return false;
    }
    plant_view(loaded_global(p, image.image, "first"), c.first, c.first_count);
    plant_view(loaded_global(p, image.image, "second"), c.second, c.second_count);
    u8* number = loaded_global(p, image.image, "number");
    // Only SUBSTRING_SEARCH and FIBONACCI declare number.
    if (number) store_u64(number, c.number);
    *seconds = best_time((Entry_Block*)harness_image_entry(&image, LAYER_IMAGE_HAS_ON_LOAD));
    *result = load_u64(loaded_global(p, image.image, "result"));
    // Result is read before the unload, because loaded_global points into the image.
    harness_unload_image(&image);
    return true;
}

int main() {
    if (!init_memory(PROGRAM_EDITOR) || !init_compiler(STR("."))) return 1;
    connect_parser_routines();
    // A machine without AVX ends the run with status 0, since nothing can be measured.
    u8 missing = amd64_missing_cpu_features();
    if (missing) {
        printf("Generated code needs AVX: this machine lacks %s.\n", amd64_missing_cpu_features_text(missing));
        return 0;
    }
    std::vector<u64> numbers(1u << 20);
    // The product wraps modulo 2^64, giving varied values; the sum also wraps, the same way in
    // both kernels.
    for (u64 i = 0; i < numbers.size(); i++) numbers[i] = i * 2654435761u;
    std::string text, other;
    while (text.size() < (4u << 20)) text += "The quick brown fox jumps over the lazy dog; see the sheep. ";
    // A separate copy, so string equality compares two buffers with equal bytes and must walk all
    // of them.
    other = text;
    static const char needle[] = "a needle at the end of the haystack";
    // One MiB of the repeated sentence followed by the needle, so the only match is at the very
    // end.
    std::string haystack = text.substr(0, 1u << 20) + needle;
    // The needle is 35 characters without its terminating zero. Places is then 1048576 + 35 - 35 +
    // 1 = 1048577, and the last place, 1048576, is where the needle starts.
    u64 needle_length = sizeof(needle) - 1;
    const Case cases[] = {
        {"array sum", "array_sum", ARRAY_SUM, numbers.data(), numbers.size(), 0, 0, 0},
        {"byte count", "byte_count", BYTE_COUNT, text.data(), text.size(), 0, 0, 0},
        {"substring search", "substring_search", SUBSTRING_SEARCH, haystack.data(), haystack.size(), needle,
         needle_length, haystack.size() - needle_length + 1},
        {"string equality", "string_equality", STRING_EQUALITY, text.data(), text.size(), other.data(), other.size(), 0},
        {"recursive Fibonacci", "fibonacci", FIBONACCI, 0, 0, 0, 0, 30},
    };
    std::string directory = make_test_directory("kernels");
    // With no scratch directory there is no tcc library, and only generated times are printed.
    void* c_kernels = !directory.empty() ? compile_with_tcc(directory) : 0;

    printf("%-22s %12s %12s %8s\n", "kernel", "generated", "tcc", "ratio");
    std::string missed;
    for (const Case& c : cases) {
        double generated;
        u64 generated_result;
        // A kernel that cannot be compiled ends the whole run with status 1.
        if (!time_compiled(c, &generated, &generated_result)) return 1;
        void* in_c = c_kernels ? dlsym(c_kernels, c.c_name) : 0;
        if (!in_c) {
            printf("%-22s %9.3f ms\n", c.name, generated * 1e3);
            continue;
        }
        u64 c_result = 0;
        double compiled = best_time([&] {
            // Cases are told apart by the address of their source array, not by its text.
            if (c.source == FIBONACCI) c_result = ((u64(*)(u64))in_c)(c.number);
            else if (c.source == STRING_EQUALITY) c_result = ((u64(*)(const void*, const void*, u64))in_c)(c.first, c.second, c.first_count);
            else if (c.source == SUBSTRING_SEARCH) c_result = ((C_Kernel*)in_c)(c.first, c.number, c.second, c.second_count);
            else c_result = ((C_Kernel*)in_c)(c.first, c.first_count, 0, 0);
        });
        // Above 1 means the generated code is slower than tcc's.
        double ratio = generated / compiled;
        printf("%-22s %9.3f ms %9.3f ms %8.2f%s\n", c.name, generated * 1e3, compiled * 1e3, ratio,
               generated_result == c_result ? "" : "  (the results differ!)");
        // Builds a comma-separated list of the kernels over the goal.
        if (ratio > GOAL) missed += missed.empty() ? c.name : std::string(", ") + c.name;
    }
    // The goal line is printed only when there was C code to compare against.
    if (c_kernels) {
        printf("Goal: within %.1fx of tcc's code. %s\n", GOAL,
               missed.empty() ? "Every kernel meets it." : ("Missed by: " + missed + ".").c_str());
        dlclose(c_kernels);
    }
    std::error_code error;
    // The error_code overload reports failure without throwing, and a failed cleanup makes the
    // exit status 1.
    std::filesystem::remove_all(directory, error);
    return error ? 1 : 0;
}

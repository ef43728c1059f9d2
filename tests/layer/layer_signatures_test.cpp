// Layers with two or more signatures, compiled with the shipped inject.8 and api.8, loaded as
// the editor loads them and read from the log: each value is called as its own signature,
// an instance over a signature keeps that signature's defaults whichever call came first,
// and a value of another result or depth is refused before the layer runs.
#include <gtest/gtest.h>

#include <string>

#include "tests/layer/layer_folder_fixture.h"

namespace {

// Each test gets a folder of its own holding the shipped inject.8 and api.8; Layer_Folder's
// TearDown unloads the layer and removes the folder.
struct Layer_Signatures : Layer_Folder {
    void SetUp() override { make_layer_folder("layer-signatures"); }
};

}  // namespace

// Two signatures that differ only in result, with a sub-program fitting each: half(21) is 10.5,
// logged times ten as 105, and twice(21) is 42, hence "Info: 105 42".
#define COUNT_AND_SCALE                                                                                           \
    "$Count := #type((n: s64) -> s64);\n$Scale := #type((n: s64) -> f64);\n"                                      \
    "$twice: (n: s64) -> s64 = { return n * 2; };\n$half: (n: s64) -> f64 = { return cast(n, f64) / 2.0; };\n"
// apply takes a Binary by value, so passing it an address or declaring an address of Binary must
// be refused.
#define BINARY_AND_APPLY                                                                                        \
    "$Binary := #type((a: s64, b: s64) -> s64);\n$add: (a: s64, b: s64) -> s64 = { return a + b; };\n"          \
    "$apply: (f: Binary, a: s64, b: s64) -> s64 = { return f(a, b); };\n"
// Lin and Quad differ only in k's default, and run calls f(3) without k: under Lin g gives
// 3*100+2*10+1 = 321, under Quad 341. The case runs Quad first, so 341 after 321 shows neither
// instance took the other's default.
#define LIN_AND_QUAD                                                                                              \
    "$Lin := #type((x: s64, k: s64 = 2) -> s64);\n$Quad := #type((x: s64, k: s64 = 4) -> s64);\n"                \
    "$g: (x: s64, k: s64) -> s64 = { return x * 100 + k * 10 + 1; };\n"                                          \
    "$run: ($T: Type, f: T) -> s64 = { return f(3); };\n"
// Logs the two integers separated by a blank; the log shows them as "Info: a b".
#define SAY(a, b) "log(\"% %\", .[int_to_string(" a "), int_to_string(" b ")]);"

TEST_F(Layer_Signatures, EachValueIsCalledAsItsOwnSignature) {
    if (amd64_missing_cpu_features()) GTEST_SKIP() << "this processor cannot run layer code";
    struct Case {
        const char* name;
        const char* source;
        const char* outcome;  // the line the layer logs, or the first report
    };
    const Case cases[] = {
        {"an address of each of two signatures",
         COUNT_AND_SCALE "#on_load { c: Count = twice; pc := @c; s: Scale = half; ps := @s; b: f64 = ps(21);\n"
         "    " SAY("cast(b * 10.0, s64)", "pc(21)") " }\n",
         "Info: 105 42"},
        {"an unused table before an address",
         COUNT_AND_SCALE "#on_load { table: [2] Count; s: Scale = half; ps := @s; b: f64 = ps(21);\n"
         "    " SAY("cast(b * 10.0, s64)", "#size_of(table)") " }\n",
         "Info: 105 16"},
        {"an instance for each of two signatures that differ in a default",
         LIN_AND_QUAD "#on_load { q := run(Quad, g); " SAY("run(Lin, g)", "q") " }\n", "Info: 321 341"},
        {"#if on two signatures",
         COUNT_AND_SCALE "#on_load { #if Count == Scale { " SAY("1", "1") " } else { " SAY("0", "0") " } }\n", "Info: 0 0"},
        {"a value of another result", COUNT_AND_SCALE "#on_load { c: Count = half; " SAY("c(21)", "0") " }\n",
         "Type mismatch: wanted '(s64) -> s64' but got '(s64) -> f64' instead."},
        {"an address passed as a value",
         BINARY_AND_APPLY "#on_load { f: Binary = add; pf := @f; " SAY("apply(pf, 1, 2)", "0") " }\n",
         "Type mismatch: wanted '(s64, s64) -> s64' but got '@ (s64, s64) -> s64' instead."},
        {"a sub-program given as an address", BINARY_AND_APPLY "#on_load { p: @Binary = add; " SAY("p(1, 2)", "0") " }\n",
         "Type mismatch: wanted '@ (s64, s64) -> s64' but got '(s64, s64) -> s64' instead."},
    };
    // Every case rewrites custom.8 in the same folder and compiles it anew.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so first_error reads this case's report, not an earlier one.
        compile_errors.count = 0;
        write_test_file(directory + "/custom.8", c.source);
        // Only what this compile logs after the mark is searched.
        u64 mark = __global_log.used;
        // 0 loads as a save of custom.8 does; the other tests pass 1 for a start.
        bool compiled = compile_custom_layer(0);
        std::string log = log_since(mark);
        // A failed compile yields its first report; otherwise the expected line if the log holds
        // it whole, else the entire log so a mismatch shows what was logged.
        std::string outcome = !compiled                                                ? first_error()
                              : log.find(std::string(c.outcome) + "\n") != std::string::npos ? c.outcome
                                                                                       : log;
        EXPECT_EQ(outcome, c.outcome);
        tmp_reset();
    }
}

// Programs with two or more signatures, compiled by the whole pipeline and run. Every type
// made on a signature (its addresses, its arrays, an instance over it) is that signature's
// own; an instance made for a signature is made for the whole of it, names and defaults too;
// and a value of one signature is never taken for another of a different result or depth.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/compiler/amd64/compiled_program.h"

// One runnable case: a program's source and the globals it must leave behind once its #on_load
// block has run.
struct Signature_Program {
    // Passed to SCOPED_TRACE, so any failing check names the case it came from.
    const char* title;
    const char* source;  // runs as #on_load; its globals start at 0
    // Pairs of a global's name and its s64 value after the run. The names are also the globals
    // list handed to compile_program, in this order, and global_value later reads them back by
    // name.
    std::vector<std::pair<const char*, s64>> expected;
};

// Compiles, lints, runs and checks one program. ASSERT_* only returns from this helper, so a
// program that fails to compile or faults stops its own checks, while the caller's loop goes on to
// the next case.
static void run_signature_program(const Signature_Program& c) {
    SCOPED_TRACE(c.title);
    std::vector<std::string> globals;
    for (const auto& [name, value] : c.expected) globals.push_back(name);
    Compiled_Program p = compile_program(c.source, globals);
    // On failure this prints the whole error list, whereas expect_refused compares only the first
    // report.
    ASSERT_TRUE(p.ok) << testing::PrintToString(p.errors);
    // A program that compiles must also pass lint_compiled with nothing to report; only an empty
    // string passes.
    EXPECT_EQ(lint_compiled(p), "");
    // Runs the image with its #on_load entry flagged. If the run faults, the fault text is
    // reported and no global is read.
    Harness_Run run = harness_run_image(p.image, LAYER_IMAGE_HAS_ON_LOAD, harness_canaries());
    ASSERT_FALSE(run.faulted) << run.fault;
    // Each expected value is checked on its own and tagged with its name, so one wrong global
    // still lets the others be reported.
    for (const auto& [name, value] : c.expected) EXPECT_EQ(global_value<s64>(p, run, name), value) << name;
}

// Each case compiles its own program, so no case's outcome can depend on the one before it. Where
// order matters, it is tested inside a single source instead, as the "first" pairs do.
static void run_signature_programs(const Signature_Program* programs, size_t count) {
    for (size_t n = 0; n < count; n++) run_signature_program(programs[n]);
}

// A program the compiler must reject, together with the exact text of its first error.
struct Refused_Program {
    const char* title;
    const char* source;
    const char* message;  // the first report
};

// Compiles each source with no globals list and never runs it, which is why these tests need no
// SKIP_UNLESS_LAYER_CODE_RUNS guard.
static void expect_refused(const Refused_Program* programs, size_t count) {
    for (size_t n = 0; n < count; n++) {
        const Refused_Program& c = programs[n];
        Compiled_Program p = compile_program(c.source);
        // Folds three outcomes into one string so a single EXPECT_EQ covers them. A program that
        // compiles yields "compiles", a refusal without text yields its own phrase, and otherwise
        // only errors[0] is compared, so later reports may change freely.
        std::string outcome = p.ok ? "compiles" : p.errors.empty() ? "refused without a message" : p.errors[0];
        // The title is streamed here because this loop sets no SCOPED_TRACE.
        EXPECT_EQ(outcome, c.message) << c.title;
    }
}

// Two signatures alike in their one s64 parameter, differing only in result. twice(21) = 42 and
// half(21) = 10.5. The cases multiply the Scale result by 10 before the cast, so 10.5 becomes 105,
// a value only a call through Scale can give.
#define COUNT_AND_SCALE                                                                                           \
    "$Count := #type((n: s64) -> s64);\n$Scale := #type((n: s64) -> f64);\n"                                      \
    "$twice: (n: s64) -> s64 = { return n * 2; };\n$half: (n: s64) -> f64 = { return cast(n, f64) / 2.0; };\n"

// Each program makes a type over Count before the same over Scale.
static const Signature_Program TYPES_OVER_TWO_SIGNATURES[] = {
    {"an address of each",
     COUNT_AND_SCALE "r: s64; t: s64;\n"
     "#on_load { c: Count = twice; pc := @c; s: Scale = half; ps := @s; b := ps(21); r = cast(b * 10.0, s64);\n"
     "    t = pc(21); }\n",
     {{"r", 105}, {"t", 42}}},
    {"fixed arrays of each",
     COUNT_AND_SCALE "r: s64; s: s64;\n"
     "#on_load { ca: [2] Count; ca[1] = twice; sa: [2] Scale; sa[0] = half; r = cast(sa[0](21) * 10.0, s64);\n"
     "    s = ca[1](21); }\n",
     {{"r", 105}, {"s", 42}}},
    {"array views of each",
     COUNT_AND_SCALE "r: s64; s: s64;\n"
     "#on_load { ca: [2] Count; ca[0] = twice; sa: [2] Scale; sa[0] = half; vc: [] Count; vc.data = ca.data;\n"
     "    vb: [] Scale; vb.data = sa.data; vb.count = 2; r = cast(vb[0](21) * 10.0, s64); s = vc[0](21) + vb.count * 100; }\n",
     {{"r", 105}, {"s", 242}}},
    {"an address member of a polymorphic struct over each",
     COUNT_AND_SCALE "$Holder: #struct ($T: Type) = { p: @T; };\nr: s64; t: s64;\n"
     "#on_load { c: Count = twice; hc: Holder(Count); hc.p = @c; s: Scale = half; hs: Holder(Scale); hs.p = @s;\n"
     "    r = cast(hs.p(21) * 10.0, s64); t = hc.p(21); }\n",
     {{"r", 105}, {"t", 42}}},
    {"an unused table, whose own address member comes first",
     COUNT_AND_SCALE "r: s64;\n"
     "#on_load { table: [2] Count; s: Scale = half; ps := @s; r = cast(ps(21) * 10.0, s64); }\n",
     {{"r", 105}}},
    {"two signatures of two parameters, one of a struct",
     "$Pt: #struct = { x: s64; y: s64; };\n$Binary := #type((a: s64, b: s64) -> s64);\n"
     "$Move := #type((p: Pt, d: s64) -> Pt);\n$add: (a: s64, b: s64) -> s64 = { return a + b; };\n"
     "$shift: (p: Pt, d: s64) -> Pt = { return Pt.{p.x + d, p.y + d}; };\nr: s64; s: s64;\n"
     "#on_load { f: Binary = add; pf := @f; mv: Move = shift; pmv := @mv; q := pmv(Pt.{1, 2}, 5);\n"
     "    r = q.x * 100 + q.y; s = pf(3, 4); }\n",
     {{"r", 607}, {"s", 7}}},
    {"an address of a key signature, then of a hook signature",
     "$KeyFn := #type((ch: u32) -> s64);\n$Hook := #type(() -> s64);\n"
     "$on_key: (ch: u32) -> s64 = { return cast(ch, s64) + 1; };\n$ping: () -> s64 = { return 77; };\n"
     "$press: (k: @KeyFn, ch: u32) -> s64 = { return k(ch); };\n$fire: (h: @Hook) -> s64 = { return h(); };\n"
     "r: s64; s: s64;\n"
     "#on_load { k: KeyFn = on_key; r = press(@k, 64); h: Hook = ping; s = fire(@h); }\n",
     {{"r", 65}, {"s", 77}}},
    {"two signatures written in place, one named",
     COUNT_AND_SCALE "r: s64; s: s64;\n"
     "#on_load { a: (n: s64) -> s64 = twice; pa := @a; b: (n: s64) -> f64 = half; pb := @b;\n"
     "    r = cast(pb(21) * 10.0, s64); s = pa(21); }\n",
     {{"r", 105}, {"s", 42}}},
    {"two signatures written in place as parameters, and two named by #type_of",
     COUNT_AND_SCALE "$use: (f: (n: s64) -> s64, h: (n: s64) -> f64) -> s64 = {\n"
     "    pf := @f; ph := @h; return pf(4) * 1000 + cast(ph(21) * 10.0, s64); };\nr: s64; t: s64;\n"
     "#on_load { r = use(twice, half); c: Count = twice; $C := #type_of(c); s: Scale = half; $S := #type_of(s);\n"
     "    pc: @C = @c; ps: @S = @s; t = cast(ps(21) * 10.0, s64) + pc(1) * 1000; }\n",
     {{"r", 8105}, {"t", 2105}}},
    {"two signatures written in place as members",
     COUNT_AND_SCALE "$Pair: #struct = { f: (n: s64) -> s64; g: (n: s64) -> f64; };\nr: s64; t: s64;\n"
     "#on_load { p: Pair; p.f = twice; p.g = half; pf := @p.f; pg := @p.g; r = cast(pg[0](21) * 10.0, s64);\n"
     "    t = pf[0](21); }\n",
     {{"r", 105}, {"t", 42}}},
    {"an array made over a signature before a constant names it, and after",
     COUNT_AND_SCALE "$use: (f: (n: s64) -> s64) -> s64 = {\n"
     "    fs: [2] #type_of(f); fs[0] = f; $F := #type_of(f); gs: [2] F; gs = fs; pf: @F = @gs[0]; return pf(21); };\n"
     "r: s64;\n#on_load { r = use(twice); }\n",
     {{"r", 42}}},
    {"a constant naming a parameter's signature beside it",
     COUNT_AND_SCALE "$use: (f: (n: s64) -> s64) -> s64 = { $F := #type_of(f); g: F = f; pg: @F = @g; return pg(21); };\n"
     "r: s64;\n#on_load { r = use(twice); }\n",
     {{"r", 42}}},
    {"one name in two sibling sub-programs",
     COUNT_AND_SCALE "$a: () -> s64 = { $Fn := #type((n: s64) -> s64); f: Fn = twice; pf := @f; return pf(21); };\n"
     "$b: () -> s64 = { $Fn := #type((n: s64) -> f64); f: Fn = half; pf := @f; return cast(pf(21) * 10.0, s64); };\n"
     "r: s64;\n#on_load { r = a() * 1000 + b(); }\n",
     {{"r", 42105}}},
};

// Each case builds the same kind of type over Count before Scale and expects each call to keep its
// own result type; if the second type were taken for the first, the Scale call would not give 105.
// use(twice, half) = 8 * 1000 + 105 = 8105. The sibling Fn constants give 42 * 1000 + 105 = 42105.
// The array-view case adds vb.count 2 * 100 to 42, giving 242.
TEST(SignaturePrograms, EveryTypeOverASignatureIsItsOwn) {
    // Skips where compiled code cannot be run here, since every case below is executed.
    SKIP_UNLESS_LAYER_CODE_RUNS();
    run_signature_programs(TYPES_OVER_TWO_SIGNATURES, std::size(TYPES_OVER_TWO_SIGNATURES));
}

// Messages name a signature by the constant that holds it, or by its text.
static const Refused_Program SIGNATURES_NAMED[] = {
    {"a call through a value of a named signature", COUNT_AND_SCALE "#on_load { c: Count = twice; r := c(1, 2); }\n",
     "Sub-program 'Count' cannot take more than 1 argument."},
    {"a call through a parameter of a signature written in place",
     COUNT_AND_SCALE "$use: (f: (n: s64) -> s64) -> s64 = { return f(1, 2); };\n#on_load { r := use(twice); }\n",
     "Sub-program '(s64) -> s64' cannot take more than 1 argument."},
    {"arrays of two counts", COUNT_AND_SCALE "#on_load { a: [4] Count; b: [3] Count; a = b; }\n",
     "Type mismatch: wanted '[4] Count' but got '[3] Count' instead."},
};

// A named signature appears in the message by its constant, 'Count', while one written in place
// appears as its text, '(s64) -> s64'. The array case shows that the length is part of the printed
// type: '[4] Count' against '[3] Count'.
TEST(SignaturePrograms, MessagesNameTheSignature) { expect_refused(SIGNATURES_NAMED, std::size(SIGNATURES_NAMED)); }

// Lin and Quad differ in a default alone; Ab, Ba and Cd in their parameters' names alone.
#define LIN_AND_QUAD                                                                                              \
    "$Lin := #type((x: s64, k: s64 = 2) -> s64);\n$Quad := #type((x: s64, k: s64 = 4) -> s64);\n"                \
    "$g: (x: s64, k: s64) -> s64 = { return x * 100 + k * 10 + 1; };\n"                                          \
    "$run: ($T: Type, f: T) -> s64 = { return f(3); };\n$call: (f: ?F) -> s64 = { return f(3); };\n"              \
    "$Box: #struct ($T: Type) = { f: T; };\nr: s64; s: s64;\n"
// Ab and Ba hold the same parameters in swapped order, and named always calls f(b = 2, a = 10).
// Through Ab that binds minus(10, 2) = 8; through Ba it binds minus(2, 10) = -8. If one instance
// of named served both signatures, the two results would match.
#define NAMED_PARAMETERS                                                                                        \
    "$Ab := #type((a: s64, b: s64) -> s64);\n$Ba := #type((b: s64, a: s64) -> s64);\n"                           \
    "$Cd := #type((c: s64, d: s64) -> s64);\n$minus: (x: s64, y: s64) -> s64 = { return x - y; };\n"             \
    "$named: ($T: Type, f: T) -> s64 = { return f(b = 2, a = 10); };\nr: s64; s: s64;\n"

// Each pair in both orders: the answers may not depend on which call came first.
static const Signature_Program INSTANCES_FOR_WHOLE_SIGNATURES[] = {
    {"$T: Type, Lin first", LIN_AND_QUAD "#on_load { r = run(Lin, g); s = run(Quad, g); }\n", {{"r", 321}, {"s", 341}}},
    {"$T: Type, Quad first", LIN_AND_QUAD "#on_load { s = run(Quad, g); r = run(Lin, g); }\n", {{"r", 321}, {"s", 341}}},
    {"?F, Lin first", LIN_AND_QUAD "#on_load { l: Lin = g; q: Quad = g; r = call(l); s = call(q); }\n",
     {{"r", 321}, {"s", 341}}},
    {"?F, Quad first", LIN_AND_QUAD "#on_load { l: Lin = g; q: Quad = g; s = call(q); r = call(l); }\n",
     {{"r", 321}, {"s", 341}}},
    {"a polymorphic struct, Lin first",
     LIN_AND_QUAD "#on_load { bl: Box(Lin); bl.f = g; bq: Box(Quad); bq.f = g; r = bl.f(3); s = bq.f(3); }\n",
     {{"r", 321}, {"s", 341}}},
    {"a polymorphic struct, Quad first",
     LIN_AND_QUAD "#on_load { bq: Box(Quad); bq.f = g; bl: Box(Lin); bl.f = g; r = bl.f(3); s = bq.f(3); }\n",
     {{"r", 321}, {"s", 341}}},
    {"a polymorphic struct over a signature and over its address",
     LIN_AND_QUAD "$Slot: #struct ($T: Type) = { n: s64; f: T; };\n"
     "#on_load { a: Slot(Lin); a.f = g; l: Lin = g; b: Slot(@Lin); b.f = @l; r = a.f(3); s = b.f(4) + #size_of(Slot(Lin)) * 1000; }\n",
     {{"r", 321}, {"s", 16421}}},
    {"named arguments, Ab first", NAMED_PARAMETERS "#on_load { r = named(Ab, minus); s = named(Ba, minus); }\n", {{"r", 8}, {"s", -8}}},
    {"named arguments, Ba first", NAMED_PARAMETERS "#on_load { s = named(Ba, minus); r = named(Ab, minus); }\n", {{"r", 8}, {"s", -8}}},
};

// Lin and Quad differ only in k's default, and f(3) leaves k to that default: g(3, 2) = 300 + 20 +
// 1 = 321 and g(3, 4) = 341. Each pair swaps which instance is made first, so an instance reused
// for the other signature shows up as a repeated 321 or 341. In the Slot case b.f(4) gives 421,
// and the expected 16421 rests on #size_of(Slot(Lin)) being 16.
TEST(SignaturePrograms, AnInstanceIsMadeForTheWholeSignature) {
    SKIP_UNLESS_LAYER_CODE_RUNS();
    run_signature_programs(INSTANCES_FOR_WHOLE_SIGNATURES, std::size(INSTANCES_FOR_WHOLE_SIGNATURES));
}

// Cd matches Ab in every type and differs only in names. So named(Cd, minus) must be refused for
// its missing 'b', even after named(Ab, minus) has made an instance that would accept it.
static const Refused_Program NAMES_OF_ANOTHER_SIGNATURE[] = {
    {"Cd alone", NAMED_PARAMETERS "#on_load { r = named(Cd, minus); }\n", "'b' is not a parameter of sub-program 'Cd'."},
    {"Cd after Ab", NAMED_PARAMETERS "#on_load { s = named(Ab, minus); r = named(Cd, minus); }\n",
     "'b' is not a parameter of sub-program 'Cd'."},
};

TEST(SignaturePrograms, ANamedArgumentIsTheSignaturesOwn) {
    expect_refused(NAMES_OF_ANOTHER_SIGNATURE, std::size(NAMES_OF_ANOTHER_SIGNATURE));
}

// apply takes Binary by value, via takes it by address, and press takes an address of KeyFn. This
// lets the cases below hand each of them a value, an address, or an address of Hook, whose
// parameter list differs.
#define BINARY_AND_KEYS                                                                                           \
    "$Binary := #type((a: s64, b: s64) -> s64);\n$add: (a: s64, b: s64) -> s64 = { return a + b; };\n"          \
    "$apply: (f: Binary, a: s64, b: s64) -> s64 = { return f(a, b); };\n"                                        \
    "$via: (p: @Binary, a: s64, b: s64) -> s64 = { return p(a, b); };\n"                                         \
    "$KeyFn := #type((ch: u32) -> s64);\n$Hook := #type(() -> s64);\n$ping: () -> s64 = { return 77; };\n"       \
    "$press: (k: @KeyFn, ch: u32) -> s64 = { return k(ch); };\nr: s64;\n"

// Values of one signature are never taken for another of a different result or depth.
static const Refused_Program OTHER_RESULTS_AND_DEPTHS[] = {
    {"a sub-program of another result given to a variable", COUNT_AND_SCALE "#on_load { c: Count = half; }\n",
     "Type mismatch: wanted '(s64) -> s64' but got '(s64) -> f64' instead."},
    {"a sub-program of another result passed",
     COUNT_AND_SCALE "$is_big: (n: s64) -> b8 = { return n > 3; };\n$run: (f: Count, n: s64) -> s64 = { return f(n); };\n"
     "r: s64;\n#on_load { r = run(is_big, 5); }\n",
     "Type mismatch: wanted '(s64) -> s64' but got '(s64) -> b8' instead."},
    {"a value of another result given to a variable",
     COUNT_AND_SCALE "#on_load { s: Scale = half; c: Count = s; }\n",
     "Type mismatch: wanted '(s64) -> s64' but got '(s64) -> f64' instead."},
    {"an address given where its value is wanted",
     BINARY_AND_KEYS "#on_load { f: Binary = add; pf := @f; g: Binary = pf; }\n",
     "Type mismatch: wanted '(s64, s64) -> s64' but got '@ (s64, s64) -> s64' instead."},
    {"an address passed where its value is wanted",
     BINARY_AND_KEYS "#on_load { f: Binary = add; pf := @f; r = apply(pf, 1, 2); }\n",
     "Type mismatch: wanted '(s64, s64) -> s64' but got '@ (s64, s64) -> s64' instead."},
    {"a sub-program given where an address is wanted", BINARY_AND_KEYS "#on_load { p: @Binary = add; }\n",
     "Type mismatch: wanted '@ (s64, s64) -> s64' but got '(s64, s64) -> s64' instead."},
    {"a sub-program passed where an address is wanted", BINARY_AND_KEYS "#on_load { r = via(add, 1, 2); }\n",
     "Type mismatch: wanted '@ (s64, s64) -> s64' but got '(s64, s64) -> s64' instead."},
    {"a sub-program of another result assigned", COUNT_AND_SCALE "#on_load { c: Count = twice; c = half; }\n",
     "Type mismatch: wanted '(s64) -> s64' but got '(s64) -> f64' instead."},
    {"a sub-program of another result returned",
     COUNT_AND_SCALE "$pick: () -> Count = { return half; };\n#on_load { c := pick(); }\n",
     "Type mismatch: wanted '(s64) -> s64' but got '(s64) -> f64' instead."},
    {"in an array literal", COUNT_AND_SCALE "#on_load { cs := Count.[twice, half]; }\n",
     "Type mismatch: wanted '(s64) -> s64' but got '(s64) -> f64' instead."},
    {"in a struct literal",
     COUNT_AND_SCALE "$Hold: #struct = { c: Count; };\n#on_load { h := Hold.{half}; }\n",
     "Type mismatch: wanted '(s64) -> s64' but got '(s64) -> f64' instead."},
    {"as a member's default", COUNT_AND_SCALE "$Hold: #struct = { c: Count = half; };\n#on_load { h: Hold; }\n",
     "Type mismatch: wanted '(s64) -> s64' but got '(s64) -> f64' instead."},
    {"an address of a hook passed where an address of a key's is wanted",
     BINARY_AND_KEYS "#on_load { h: Hook = ping; r = press(@h, 64); }\n",
     "Type mismatch: wanted '@ (u32) -> s64' but got '@ () -> s64' instead."},
};

// Depth here means value against address, and '@' in a message marks the address type. Passing pf
// to apply, or add to via, is refused in either direction. Values that differ only in result are
// refused wherever they are given: declaration, assignment, argument, return, array or struct
// literal, or member default.
TEST(SignaturePrograms, AValueIsNeverTakenForAnotherResultOrDepth) {
    expect_refused(OTHER_RESULTS_AND_DEPTHS, std::size(OTHER_RESULTS_AND_DEPTHS));
}

// Two signatures compare equal only where they match; an instance asks of its own type.
static const Signature_Program SIGNATURES_COMPARED[] = {
    {"#if on two signatures",
     COUNT_AND_SCALE "$Twin := #type((m: s64) -> s64);\n$Deep := #type((n: s64) -> s64);\nr: s64; s: s64;\n"
     "#on_load { #if Count == Scale { r = 1; } else { r = 2; }\n"
     "    #if Count == Twin { s = 1; } else { s = 2; } #if Count == #type(@Deep) { s += 10; } else { s += 20; } }\n",
     {{"r", 2}, {"s", 21}}},
    {"#if in an instance for each",
     COUNT_AND_SCALE "$pick: ($T: Type) -> s64 = { #if T == Scale { return 1; } else { return 2; } };\nr: s64;\n"
     "#on_load { r = pick(Count) * 10 + pick(Scale); }\n",
     {{"r", 21}}},
};

// The expected s = 21 means Count == Twin took its first branch, so parameter names alone (n
// against m) do not make these two unequal. Count against #type(@Deep) took the else branch and
// added 20. r = 2 because Count and Scale differ in result. pick(Count) * 10 + pick(Scale) = 2 *
// 10 + 1 = 21 shows that each instance tests its own T.
TEST(SignaturePrograms, SignaturesAreEqualOnlyWhereTheyMatch) {
    SKIP_UNLESS_LAYER_CODE_RUNS();
    run_signature_programs(SIGNATURES_COMPARED, std::size(SIGNATURES_COMPARED));
}

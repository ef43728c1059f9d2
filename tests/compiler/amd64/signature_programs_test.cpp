// Programs with two or more signatures, compiled by the whole pipeline and run. Every type
// made on a signature (its addresses, its arrays, an instance over it) is that signature's
// own.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/compiler/amd64/compiled_program.h"

struct Signature_Program {
    const char* title;
    const char* source;  // runs as #on_load; its globals start at 0
    std::vector<std::pair<const char*, s64>> expected;
};

static void run_signature_program(const Signature_Program& c) {
    SCOPED_TRACE(c.title);
    std::vector<std::string> globals;
    for (const auto& [name, value] : c.expected) globals.push_back(name);
    Compiled_Program p = compile_program(c.source, globals);
    ASSERT_TRUE(p.ok) << testing::PrintToString(p.errors);
    EXPECT_EQ(lint_compiled(p), "");
    Harness_Run run = harness_run_image(p.image, LAYER_IMAGE_HAS_ON_LOAD, harness_canaries());
    ASSERT_FALSE(run.faulted) << run.fault;
    for (const auto& [name, value] : c.expected) EXPECT_EQ(global_value<s64>(p, run, name), value) << name;
}

static void run_signature_programs(const Signature_Program* programs, size_t count) {
    for (size_t n = 0; n < count; n++) run_signature_program(programs[n]);
}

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
};

TEST(SignaturePrograms, EveryTypeOverASignatureIsItsOwn) {
    SKIP_UNLESS_LAYER_CODE_RUNS();
    run_signature_programs(TYPES_OVER_TWO_SIGNATURES, std::size(TYPES_OVER_TWO_SIGNATURES));
}

// Random programs checked three ways: compiled by the whole pipeline to machine code and run
// in the harness, evaluated directly over the generator's own tree, and printed as C, built
// by gcc (-O0 -fwrapv, reals computed as written) and run. The three must leave the same
// globals, the same elements and members, and pointers that name the same elements. The
// random_program_*.cpp files draw, write and evaluate them (random_programs.h).
//
// A program mixes integer types of every width and sign, folds of signed and unsigned
// constants beside run-time values, nested if chains with returns at every depth, while and
// for loops with levelled break and continue, switches, deferred blocks, sub-programs called
// or expanded inline (their parameters often bound to constants, read as loop bounds,
// compared unsigned with "<" and "<=" where a call may bind them to 0, and changed by the
// loops), and addresses of array elements stored into elements, members and locals, read
// back through one or two levels of address. Drawn after that from a stream of
// their own, so that the draws before stay as they were: inline bodies with #if on
// parameters every call binds to constants, and values computed while compiling with
// #constant (or expanded at run time) by recursive inline bodies that stop on an #if. Drawn
// after those from a third stream: probes in the entry block that sum what they see into a
// u64 global of their own. Reals: f32 and f64 constants named, cast from integers of every
// width and bound to inline parameters, folded beside the same operations at run time on
// locals and globals, compared, cast to integers and seen by their bits (the C twin computes
// each in its own type). Integer divisions in inline bodies whose divisor a call binds to 0,
// behind a test of it or in a branch not taken, and real divisions by 0.0. Sub-program values
// assigned, compared, passed, held in members with defaults and in elements, returned inside
// a struct and called through all of these. Drawn after those from a fourth stream: real
// constants of inferred type, folded, compared and tested by #if; enums on every integer base
// compared both ways at their extreme values; divisions and unsigned compares through named
// constants made from inline parameters; and the editor's routine go_down among sub-program
// values (the harness's dispatcher and the twins' go_down give its n-th call 4000 + n).
// Drawn after those from a fifth stream: records of one name declared in sibling
// sub-programs or blocks, each with members and a size of its own, handed to polymorphic
// sub-programs by address, by value and as a type, and to a polymorphic struct (the C twin
// gives each record its own struct); sub-programs nested in a body, calling and inline, that
// read its constants and $ parameters; and programs whose nested sub-program names a
// variable or parameter of the call around it, each compiled apart and refused with the
// message that it belongs to that call.
// Drawn last, from a sixth stream: array literals at the alignment #align gives (16, 32, 64
// and smaller), built at run time and constant, in a sub-program that calls itself to several
// depths, their offsets from it added in (0 in the C twin's _Alignas arrays); constant
// structs and arrays that inline bodies make from a parameter, read as divisors and unsigned
// compare operands where calls bind it to 0; and conditions of if, else if and while with
// negated and bracketed groups at any depth, calls that count their runs and reads through an
// address that may be null guarded by the group, the C twin counting as C does; the same
// groups stored and passed compute both sides (& and | in the twin).
// Drawn after those from a seventh stream: two or more sub-program signatures in a program,
// of differing parameters (s64, s32, u8, f64 and a record) and results, named by #type or
// written out, some twins that differ only in a default value or in their parameters'
// names; values of them in locals, fixed and view arrays, members and parameters, called
// with named, placed and left-out arguments, through values and through one address level;
// polymorphic code over two of them ($T: Type, ?F and a polymorphic struct with a member
// that keeps an address), made for both in either order, whose #if on the type picks a
// call for each; and compares of signature types and their addresses in #if. The C twin
// holds function pointers, one polymorphic function for each signature.
//
// QUARN_TEST_SEED=n runs the draw of seed n alone (any: a fresh one); QUARN_FUZZ_SECONDS=n draws fresh seeds
// for n seconds and prints every failing seed, with its number in the run, and its program.
// QUARN_FUZZ_SIGNATURES (named, twins, polymorphic, compared, joined by commas, or none)
// draws only those forms of signatures, in both. A draw whose tools (gcc, objdump, the
// twins' program) could not start is tried again a few times, and counted apart as not run
// when it never could.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "tests/compiler/amd64/compiled_program.h"
#include "tests/compiler/amd64/random_programs.h"
#include "tests/process_test_support.h"
#include "tests/scratch.h"
#include "tests/test_seed.h"

namespace {

//~ The compiled run

const u32 NODE_SIZE = 24;

// An address read back as the index of the node it names; a place inside no node shows as
// 1000 + its offset from the pool, so a wrong stride differs.
s64 node_index(u64 address, u64 pool_address) {
    if (!address) return -1;
    s64 offset = (s64)(address - pool_address);
    if (offset >= 0 && offset % NODE_SIZE == 0 && offset / NODE_SIZE < POOL) return offset / NODE_SIZE;
    return 1000 + offset;
}

struct Compiled_Run {
    std::string fault;  // a compile error, a signal, a run that did not end
    std::string not_run;  // why a tool it needs could not run: nothing was checked
    std::vector<s64> observed;
};

// The programs a draw runs besides the compiler, a test's stand-ins in their place, and
// whether the compiled code is linted (through objdump: the long runs ask for it).
struct Draw_Tools {
    std::string gcc = "gcc";
    std::string objdump = "objdump";
    bool lint = false;
};

// A tool that could not start is tried again, after a short wait that doubles: a machine
// out of processes for a moment has some back by then.
const int TOOL_TRIES = 4;

void wait_before_try(int tried) { std::this_thread::sleep_for(std::chrono::milliseconds(50 << tried)); }

// The draw being run, told when it never ends.
std::string running;

// A loop that never ends is a fault: the draw is told, and the run ends there.
void stop_runaway(int) {
    static const char text[] = "\nFAILING DRAW: the compiled program ran on for 20 seconds\n";
    ssize_t ignored = write(2, text, sizeof(text) - 1);
    ignored = write(2, running.data(), running.size());
    (void)ignored;
    _exit(3);
}

// The lint reads the machine code through objdump, which takes longer than the rest: the
// long runs ask for it. Each try that objdump could not run counts in retries.
Compiled_Run run_compiled(const Program& program, const std::string& source, const Draw_Tools& tools, u64* retries) {
    Compiled_Run r;
    std::vector<std::string> globals = {"pool", "ptrs", "nums"};
    for (int g = 0; g < program.globals; g++) globals.push_back(program.vars[g].name);
    for (const Probe& probe : program.probes) globals.push_back("r" + std::to_string(probe.number) + "_0");
    Compiled_Program p = compile_program(source, globals);
    if (!p.ok || !p.errors.empty()) {
        r.fault = "the compile failed: " + testing::PrintToString(p.errors);
        return r;
    }
    // A global the program never names has no place, and keeps its zeros.
    p.missing.clear();
    std::string lint;
    for (int tried = 0; tools.lint; tried++) {
        Objdump_Run objdump{tools.objdump};
        lint = lint_compiled(p, &objdump);
        if (!objdump.failed) break;
        if (tried + 1 == TOOL_TRIES) {
            r.not_run = "objdump could not run: " + lint;
            return r;
        }
        (*retries)++;
        wait_before_try(tried);
    }
    if (!lint.empty()) {
        r.fault = "the lint: " + lint;
        return r;
    }
    // go_left takes nothing and gives nothing: the dispatcher writes a result for go_down
    // (id 4) alone, 4000 + the call's number after its argument, as the twins' go_down gives.
    harness_record_foreign_calls(0, 8, 4);
    signal(SIGALRM, stop_runaway);
    alarm(20);
    Harness_Run run = harness_run_image(p.image, LAYER_IMAGE_HAS_ON_LOAD, harness_canaries());
    alarm(0);
    if (run.faulted) {
        r.fault = "the run faulted: " + run.fault;
        return r;
    }
    for (int g = 0; g < program.globals; g++) {
        Ty t = program.vars[g].type;
        r.observed.push_back((s64)fit(global_bits(p, run, program.vars[g].name, TYPES[t].size), t));
    }
    // An array holds the address of its elements; an array never named holds zeros.
    static const u8 zeros[POOL * NODE_SIZE] = {};
    auto elements = [&](const char* array, u64* address) -> const u8* {
        auto at = p.globals.find(array);
        if (at == p.globals.end()) return zeros;
        *address = load_u64(run.globals.data() + at->second);
        u64 offset = *address - run.globals_address;
        return offset < run.globals.size() ? run.globals.data() + offset : nullptr;
    };
    u64 pool_address = 0, ignored = 0;
    const u8* pool = elements("pool", &pool_address);
    const u8* ptrs = elements("ptrs", &ignored);
    const u8* nums = elements("nums", &ignored);
    if (!pool || !ptrs || !nums) {
        r.fault = "an array's elements lie outside global data";
        return r;
    }
    for (int n = 0; n < POOL; n++) {
        const u8* node = pool + n * NODE_SIZE;
        r.observed.push_back((s64)load_u64(node));
        r.observed.push_back((s64)(s32)load_u32(node + 8));
        r.observed.push_back((s64)node[12]);
        r.observed.push_back(node_index(load_u64(node + 16), pool_address));
    }
    for (int n = 0; n < PTRS; n++) r.observed.push_back(node_index(load_u64(ptrs + 8 * n), pool_address));
    for (int n = 0; n < NUMS; n++) r.observed.push_back((s64)(s32)load_u32(nums + 4 * n));
    for (const Probe& probe : program.probes) {
        r.observed.push_back((s64)global_bits(p, run, "r" + std::to_string(probe.number) + "_0", 8));
    }
    return r;
}

// What is wrong with the refusals of a program: one compiled, or refused for another reason.
std::string refusal_faults(const Program& program) {
    std::string faults;
    for (const Refusal& refusal : program.refusals) {
        Compiled_Program p = compile_program(refusal.source, {"r"});
        if (p.ok && p.errors.empty()) {
            faults += "a program to be refused compiled:\n" + refusal.source;
        } else if (p.errors.empty() || p.errors[0].find(refusal.wanted) == std::string::npos) {
            faults += "a program refused without \"" + refusal.wanted + "\": " + testing::PrintToString(p.errors) + "\n" +
                      refusal.source;
        }
    }
    return faults;
}

//~ Draws

struct Draw {
    u32 seed;
    Program program;
    std::string source;
    std::vector<s64> expected;
    std::string evaluator_fault;
    Compiled_Run compiled;
    std::vector<s64> twin;
    std::string twin_fault;
};

std::string differences(const Draw& d, const std::vector<s64>& got, const char* who) {
    std::vector<std::string> names = observation_names(d.program);
    std::ostringstream out;
    if (got.size() != d.expected.size()) {
        out << who << " gave " << got.size() << " values for " << d.expected.size() << "\n";
        return out.str();
    }
    for (size_t k = 0; k < got.size(); k++) {
        if (got[k] != d.expected[k]) out << who << ": " << names[k] << " is " << got[k] << ", expected " << d.expected[k] << "\n";
    }
    return out.str();
}

// Whether the compiled run of a program differs from its evaluation: a fault, not a refusal.
bool differs(const Program& program) {
    Evaluation e = evaluate_program(program);
    if (!e.fault.empty()) return false;
    u64 retries = 0;
    Compiled_Run r = run_compiled(program, quarn_source(program), Draw_Tools{}, &retries);
    if (r.fault.rfind("the compile failed", 0) == 0) return false;
    return !r.fault.empty() || r.observed != e.observed;
}

// The program with statements taken out, compound statements replaced by one of their
// blocks and values by one of their operands, for as long as it still differs: what is
// left shows the fault.
std::string reduced(Program program) {
    // Blocks and values are found afresh for every try: a change moves what follows it.
    auto blocks = [&]() {
        std::vector<Block*> found;
        collect_blocks(&program.body, &found);
        for (Sub& sub : program.subs) collect_blocks(&sub.body, &found);
        return found;
    };
    auto expressions = [&]() {
        std::vector<Expr*> found;
        collect_expressions(&program.body, &found);
        for (Sub& sub : program.subs) collect_expressions(&sub.body, &found);
        return found;
    };
    int tries = 0;
    const int TRIES = 2000;
    for (bool changed = true; changed && tries < TRIES;) {
        changed = false;
        for (size_t k = 0; k < blocks().size() && tries < TRIES; k++) {
            for (size_t i = blocks()[k]->size(); i-- > 0 && tries < TRIES;) {
                Block* b = blocks()[k];
                Stmt kept = (*b)[i];
                std::vector<Block> choices = {Block{}};
                choices.insert(choices.end(), kept.blocks.begin(), kept.blocks.end());
                for (const Block& choice : choices) {
                    b = blocks()[k];
                    b->erase(b->begin() + (long)i);
                    b->insert(b->begin() + (long)i, choice.begin(), choice.end());
                    tries++;
                    if (differs(program)) {
                        changed = true;
                        break;
                    }
                    b = blocks()[k];
                    b->erase(b->begin() + (long)i, b->begin() + (long)(i + choice.size()));
                    b->insert(b->begin() + (long)i, kept);
                }
                if (i > blocks()[k]->size()) break;
            }
        }
        for (size_t k = 0; k < expressions().size() && tries < TRIES; k++) {
            Expr kept = *expressions()[k];
            if (kept.constant || (kept.kind != 'b' && kept.kind != 'u' && kept.kind != 'c')) continue;
            for (const Expr& part : kept.parts) {
                if (part.constant || part.type >= INTEGER_TYPES) continue;
                Expr simpler = part;
                if (part.type != kept.type) {
                    simpler = Expr{};
                    simpler.kind = 'c';
                    simpler.type = kept.type;
                    simpler.parts.push_back(part);
                }
                *expressions()[k] = simpler;
                tries++;
                if (differs(program)) {
                    changed = true;
                    break;
                }
                *expressions()[k] = kept;
            }
        }
    }
    return quarn_source(program);
}

// The C twins of a batch in one file, built once and run once: each prints its values on a
// line of its own. Empty when gcc and the twins' program came to their own verdict (a
// refusal or a crash is the draws' fault); else why they could not run.
std::string run_twins(std::vector<Draw>& draws, const std::string& directory, const Draw_Tools& tools) {
    std::string c = directory + "/twins.c", binary = directory + "/twins", output = directory + "/twins.out";
    {
        std::ofstream f(c);
        f << C_PRELUDE;
        for (size_t k = 0; k < draws.size(); k++) {
            f << c_twin_source(draws[k].program, "p" + std::to_string(k) + "_", "run" + std::to_string(k));
        }
        f << "int main(void) {\n";
        for (size_t k = 0; k < draws.size(); k++) f << "    run" << k << "();\n";
        f << "    return 0;\n}\n";
    }
    // Reals as written: no fused operations, and no rewriting of 0.0 - x as -x, which gcc
    // does where the rounding mode is taken as fixed.
    std::string build = shell_word(tools.gcc) + " -O0 -fwrapv -ffp-contract=off -frounding-math -w -o " + shell_word(binary) + " " + shell_word(c) + " > " +
                        shell_word(directory + "/gcc.out") + " 2>&1";
    int status = system(build.c_str());
    if (status != 0) {
        std::string log = read_whole_file(directory + "/gcc.out").substr(0, 4000);
        if (tool_could_not_run(status, log)) return "gcc could not run (status " + std::to_string(status) + "):\n" + log;
        for (Draw& d : draws) d.twin_fault = "gcc refused the C twins:\n" + log;
        return "";
    }
    status = system((shell_word(binary) + " > " + shell_word(output)).c_str());
    if (status != 0 && tool_could_not_run(status, "")) {
        return "the C twins' program could not run (status " + std::to_string(status) + ")";
    }
    if (status != 0) {
        for (Draw& d : draws) d.twin_fault = "the C twins did not run to their end";
    }
    std::ifstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string run;
        words >> run;
        size_t k = (size_t)strtoul(run.c_str() + 3, nullptr, 10);
        if (k >= draws.size()) continue;
        s64 v;
        while (words >> v) draws[k].twin.push_back(v);
    }
    return "";
}

struct Scratch {
    std::string path;
    Scratch() {
        path = make_test_directory("random-programs");
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// What a batch of draws came to: the report of each that differs, of each that could not be
// run (kept apart: nothing was checked), how many were run, and the tries made again.
struct Draw_Results {
    std::vector<std::string> differences;
    std::vector<size_t> differing_at;  // each difference's draw, its place among the seeds
    std::vector<std::string> not_run;
    u64 run = 0;
    u64 retries = 0;
};

// Draws, compiles and runs the programs of the seeds.
// Each seed's program draws the forms of signatures at the same place in forms, or all of
// them where forms is shorter.
Draw_Results run_draws(const std::vector<u32>& seeds, const Draw_Tools& tools, const std::vector<u32>& forms = {}) {
    Draw_Results results;
    std::vector<Draw> draws(seeds.size());
    for (size_t k = 0; k < seeds.size(); k++) {
        Draw& d = draws[k];
        d.seed = seeds[k];
        Draw_Options options;
        if (k < forms.size()) options.signatures = forms[k];
        d.program = draw_program(d.seed, options);
        d.source = quarn_source(d.program);
        Evaluation e = evaluate_program(d.program);
        d.expected = e.observed;
        d.evaluator_fault = e.fault;
        running = "seed " + std::to_string(d.seed) + "\n--- program\n" + d.source;
        d.compiled = run_compiled(d.program, d.source, tools, &results.retries);
    }
    Scratch scratch;
    std::string twins_not_run;
    for (int tried = 0; tried < TOOL_TRIES; tried++) {
        if (tried) {
            results.retries++;
            wait_before_try(tried - 1);
        }
        for (Draw& d : draws) {
            d.twin.clear();
            d.twin_fault.clear();
        }
        twins_not_run = run_twins(draws, scratch.path, tools);
        if (twins_not_run.empty()) break;
    }
    for (size_t k = 0; k < draws.size(); k++) {
        const Draw& d = draws[k];
        std::string not_run = !d.compiled.not_run.empty() ? d.compiled.not_run : twins_not_run;
        if (!not_run.empty()) {
            results.not_run.push_back("seed " + std::to_string(d.seed) + " not run: " + not_run);
            continue;
        }
        results.run++;
        std::string report = d.evaluator_fault.empty() ? "" : "the evaluation: " + d.evaluator_fault + "\n";
        if (!d.compiled.fault.empty()) report += d.compiled.fault + "\n";
        else report += differences(d, d.compiled.observed, "compiled");
        if (!d.twin_fault.empty()) report += d.twin_fault + "\n";
        else report += differences(d, d.twin, "C twin");
        report += refusal_faults(d.program);
        if (!report.empty()) {
            std::string reduction = differs(d.program) ? "--- reduced\n" + reduced(d.program) : "";
            results.differences.push_back("seed " + std::to_string(d.seed) + "\n" + report + "--- program\n" + d.source +
                                          reduction);
            results.differing_at.push_back(k);
        }
    }
    return results;
}

// Draws that found faults, kept: !(!x) tested as !x (2426211270, 2086749269); an explicit
// cast of a constant not cut to its type before it widened (1942173551, 3544184230; also
// 20261236 of the base's run); an unsigned value compared with "<" or "<=" to an inline
// parameter bound to 0 (3945533998, 228215, 839494966), or to a product of one
// (2824205394), refused as if 0 were written there; an inline body whose one return
// compiled, at the end of an #if block, was a constant that met a narrower variable
// (1832403774); a real constant made an f32 that kept its f64 value (1968948348,
// 1251153729), and a typed f64 constant refused a cast to f32 (162268105); a real variable
// times the constant 0.0 set to +0.0, whatever its sign or an infinity (3279091479,
// 1492495678, 736734317); a C twin whose 0.0 - x gcc made -x (3818738630); a real constant
// of inferred type that kept its f64 value (3173825741); an enum on an unsigned base
// compared as signed (1747916611); a division by a named constant made from an inline
// parameter, refused (2733105048); an editor's routine held as a value, which met an
// internal error (53265715); an inline call bound to constants in a condition, whose value
// folded, dropped what its body did (3322504490, in a while loop 3897129515); an || whose
// constant operand folded away joined the part before its group to the group's next one in
// its place (4272095716, 363420637, 925287106); a bracketed group that ends a condition, not
// cut (2545238347: a read through a null address that the group guards); the generator's
// own: an inline body returning a product with a factor its call binds to 0, which folds to
// the constant 0, so that the call, cast to a wider type, met a narrower value (2968527080).
// And a run of seeds from a fixed base.
const u32 FIXED_SEEDS[] = {1416131955u, 2426211270u, 2086749269u, 1942173551u, 3544184230u, 3945533998u,
                           228215u,     839494966u,  1832403774u, 2824205394u, 1968948348u, 1251153729u,
                           162268105u,  3279091479u, 1492495678u, 736734317u,  3818738630u, 3173825741u,
                           1747916611u, 2733105048u, 53265715u,  3322504490u, 3897129515u, 4272095716u,
                           363420637u,  925287106u,  2545238347u, 2968527080u};
// Draws of some forms of signatures alone that found faults, kept with their forms: a
// derived type (an array) of one #type signature taken for another's, refused (3651647798)
// or called as the other (1414504320); a polymorphic sub-program's instance made for one
// of two signatures that differ only in a default (692115805) or only in their parameters'
// names (861746377), and used for the other; a signature type equal in #if to one of another
// result or depth (311907538), also in a polymorphic body (934980942).
struct Kept_Draw {
    u32 seed, signatures;
};
const Kept_Draw KEPT_SIGNATURE_DRAWS[] = {
    {3651647798u, SIGNATURE_FORM_NAMED},
    {1414504320u, SIGNATURE_FORM_NAMED},
    {692115805u, SIGNATURE_FORM_TWINS | SIGNATURE_FORM_POLYMORPHIC},
    {861746377u, SIGNATURE_FORM_TWINS | SIGNATURE_FORM_POLYMORPHIC},
    {311907538u, SIGNATURE_FORM_COMPARED},
    {934980942u, SIGNATURE_FORM_COMPARED | SIGNATURE_FORM_POLYMORPHIC},
};
const u32 FIXED_BASE = 20261210u;
const u32 FIXED_COUNT = 60;

// The forms of signatures QUARN_FUZZ_SIGNATURES names, joined by commas ("named", "twins",
// "polymorphic", "compared", "all"; "none" for those written out alone): a run that looks
// for one kind of fault draws that kind alone. All of them where it is not set.
u32 signature_forms_asked() {
    const char* asked = getenv("QUARN_FUZZ_SIGNATURES");
    if (!asked) return SIGNATURE_FORMS_ALL;
    u32 forms = 0;
    std::stringstream words(asked);
    for (std::string word; std::getline(words, word, ',');) {
        if (word == "named") forms |= SIGNATURE_FORM_NAMED;
        if (word == "twins") forms |= SIGNATURE_FORM_TWINS;
        if (word == "polymorphic") forms |= SIGNATURE_FORM_POLYMORPHIC;
        if (word == "compared") forms |= SIGNATURE_FORM_COMPARED;
        if (word == "all") forms |= SIGNATURE_FORMS_ALL;
    }
    return forms;
}

std::string summary(u64 drawn, const Draw_Results& r) {
    return "draws " + std::to_string(drawn) + ": run " + std::to_string(r.run) + ", differing " +
           std::to_string(r.differences.size()) + ", not run " + std::to_string(r.not_run.size()) + " (tries again " +
           std::to_string(r.retries) + ")";
}

}  // namespace

TEST(RandomPrograms, MatchTheirEvaluationAndTheirCTwin) {
    HARNESS_REQUIRE_AVX();
    const char* forced = getenv("QUARN_TEST_SEED");
    const char* seconds = getenv("QUARN_FUZZ_SECONDS");
    if (seconds) {
        // Fresh seeds for as long as asked; every differing draw is printed and counted, and
        // every draw its tools could not run, apart.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(atoi(seconds));
        std::random_device fresh;
        Draw_Results all;
        u64 drawn = 0;
        Draw_Tools tools;
        tools.lint = true;
        std::vector<u32> forms(50, signature_forms_asked());
        while (std::chrono::steady_clock::now() < end) {
            std::vector<u32> seeds;
            for (int k = 0; k < 50; k++) seeds.push_back(fresh());
            Draw_Results batch = run_draws(seeds, tools, forms);
            // Each with its number in the run: how long a fault took to find.
            for (size_t k = 0; k < batch.differences.size(); k++) {
                std::cout << "FAILING DRAW " << drawn + batch.differing_at[k] + 1 << ", " << batch.differences[k] << "\n" << std::flush;
            }
            for (const std::string& n : batch.not_run) std::cout << "NOT RUN " << n << "\n" << std::flush;
            all.differences.insert(all.differences.end(), batch.differences.begin(), batch.differences.end());
            all.not_run.insert(all.not_run.end(), batch.not_run.begin(), batch.not_run.end());
            all.run += batch.run;
            all.retries += batch.retries;
            drawn += seeds.size();
        }
        std::cout << summary(drawn, all) << "\n";
        EXPECT_EQ(all.differences.size(), 0u);
        EXPECT_GT(all.run, 0u) << "no draw could be run";
        return;
    }
    std::vector<u32> seeds, forms;
    if (forced) {
        // Drawn as the run that found it drew it.
        seeds.push_back((u32)test_seed(FIXED_BASE));
        forms.push_back(signature_forms_asked());
    } else {
        for (const Kept_Draw& kept : KEPT_SIGNATURE_DRAWS) {
            seeds.push_back(kept.seed);
            forms.push_back(kept.signatures);
        }
        seeds.insert(seeds.end(), std::begin(FIXED_SEEDS), std::end(FIXED_SEEDS));
        for (u32 k = 0; k < FIXED_COUNT; k++) seeds.push_back(FIXED_BASE + k);
    }
    Draw_Results results = run_draws(seeds, Draw_Tools{}, forms);
    for (const std::string& f : results.differences) ADD_FAILURE() << f;
    // Nothing was checked of a draw not run: these seeds must be.
    for (const std::string& n : results.not_run) ADD_FAILURE() << n;
}

// A tool that cannot start leaves its draws not run, tried again, and no difference; a tool
// that runs and refuses is a difference.
TEST(RandomPrograms, DrawsWhoseToolsCannotStartAreNotRun) {
    HARNESS_REQUIRE_AVX();
    std::string missing = make_test_directory("random-tools") + "/no such tool";
    struct Case {
        const char* title;
        Draw_Tools tools;
        size_t differing, not_run;
        u64 retries;
    };
    const Case cases[] = {
        {"gcc missing", {missing, "objdump", false}, 0, 2, TOOL_TRIES - 1},
        {"objdump missing", {"gcc", missing, true}, 0, 2, 2 * (TOOL_TRIES - 1)},
        {"gcc refusing", {"false", "objdump", false}, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Signatures written out alone: the draws reach the tools whatever the compiler makes of the rest.
        Draw_Results r = run_draws({FIXED_BASE, FIXED_BASE + 1}, c.tools, {0, 0});
        EXPECT_EQ(r.differences.size(), c.differing);
        EXPECT_EQ(r.not_run.size(), c.not_run);
        EXPECT_EQ(r.run, 2 - c.not_run);
        EXPECT_EQ(r.retries, c.retries);
    }
}

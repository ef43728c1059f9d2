// The probes drawn into the entry block after the rest, each adding what it sees into a u64
// global of its own: real arithmetic (random_program_reals.cpp), and zero divisors through
// inline parameters, enums and sub-program values (random_program_probes.cpp).
#pragma once

#include "tests/compiler/amd64/random_programs.h"

// A real value in both languages: f32, f64, an untyped real (a literal or a fold of them,
// folded in f64) or an untyped integer literal; what it evaluates to, an f32 held as an f64.
enum Real_Ty : u8 { R_F32, R_F64, R_UNTYPED, R_INTEGER };

struct Real_Value {
    Real_Ty type = R_UNTYPED;
    bool constant = true;         // known while compiling, or maybe (a parameter bound by a call)
    bool uses_parameters = false;
    std::string quarn, c;
    std::function<f64(const Probe_Env&)> value;  // not for R_INTEGER
    s64 integer = 0;                             // R_INTEGER
};

struct Probe_Drawer {
    Generator* g;
    Probe probe;
    std::vector<std::pair<int, Real_Ty>> locals;        // real locals: number, type
    std::vector<std::pair<int, Real_Ty>> constants;     // named: number, type
    std::vector<f64> constant_values;
    std::vector<std::string> constant_c;  // a C initializer's text of each
    bool in_constant_init = false;
    std::vector<Real_Ty> parameters;  // of the sub-program being drawn; empty elsewhere
    bool in_body = false;
    bool in_call = false;
    bool has_sub = false;
    bool sub_inline = false;
    std::vector<Real_Ty> sub_parameters;
    Real_Ty sub_result = R_F32;
    Real_Value sub_body;

    std::string name(const char* stem, int k) { return std::string(stem) + std::to_string(probe.number) + "_" + std::to_string(k); }

    Real_Ty real_type() { return g->draw(2) ? R_F32 : R_F64; }

    Real_Value literal();
    Real_Value integer_cast(Real_Ty t);
    static std::string Writer_number(const Expr& e);
    Real_Value input(Real_Ty t);
    Real_Value cast_to(const Real_Value& e, Real_Ty t);
    Real_Value divisor(Real_Value d);
    Real_Value binary(Real_Value l, char op, Real_Value r, Real_Ty t);
    Real_Value literal_real(const char* text, f64 x);
    Real_Value leaf(Real_Ty t);
    Real_Value call(Real_Ty t);
    static int nesting(const std::string& text);
    Real_Value expression(Real_Ty t, int depth = 0);
    Real_Value drawn_expression(Real_Ty t, int depth);
    void step(const std::string& quarn, const std::string& c, std::function<void(Probe_Env&)> run);
    void observe(const Real_Value& e, Real_Ty t);
    void declare_local(Real_Ty t);
    void compound();
    void comparison();
    void to_integer();
    void draw_sub();
    Real_Value leaf_parameter();
    Real_Value constant_leaf(int k);
    void add_constant(Real_Value init, Real_Ty t, bool inferred);
    void static_comparison();
    void draw_real_steps(bool static_ifs);
    void draw_reals();
    void draw_inferred_reals();

    //~ Zero divisors through inline parameters

    struct Int_Operand {
        std::string quarn, c;
        std::function<u64(const Probe_Env&)> value;
    };

    // What a division behind a test of its divisor gives: the sentinel where the divisor is
    // 0; and what one a flag may leave out gives: the dividend where it is left out.
    static std::function<u64(const Probe_Env&)> guarded_quotient(Int_Operand a, Int_Operand d, Ty t, const std::string& op,
                                                                 u64 sentinel_bits);
    static std::function<u64(const Probe_Env&)> flagged_quotient(Int_Operand a, Int_Operand d, Ty t, const std::string& op,
                                                                 bool left_out);

    Int_Operand int_literal(s64 v, Ty t);
    Int_Operand integer_operand(Ty t, bool small);
    std::string named_chain(const std::string& p, const std::string& stem, std::string* last);
    void draw_zero_divisors(bool named);
    void draw_unsigned_compares();

    //~ Enums

    void draw_enum_compares();

    //~ Sub-program values

    void draw_sub_program_values(bool routine);
};

// The probe put somewhere in the entry block after the addresses are set; with outermost,
// in the entry block itself, where it always runs.
void place_probe(Generator* g, Program* program, const Probe& probe, bool outermost = false);

// Draws up to most - 1 probes from the stream g, each on a drawer of its own, numbered and
// placed in the program in order.
template <typename Drawer, typename Draw>
void draw_probe_stream(Generator* g, Program* program, u32 most, Draw draw) {
    for (u32 k = 0, count = g->draw(most); k < count; k++) {
        Drawer d{g};
        d.probe.number = (int)program->probes.size();
        draw(d);
        place_probe(g, program, d.probe);
    }
}

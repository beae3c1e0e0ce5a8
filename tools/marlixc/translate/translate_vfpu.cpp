// The vector unit (VFPU) group.
//
// Register numbers, sizes and immediates are known here, so every operand becomes fixed `vfpr`
// entries; the prefix words are not, and each prefix-consuming translation reads S, T and D
// from the context at run time. The common shape (`write_inline`): read the source lanes, pass
// them through the S (T) prefix-lane routine of their size when the word is not neutral,
// compute each lane with host single-precision arithmetic, store through D (saturation, write
// mask), reset the prefixes. With neutral prefixes that is straight-line float code.
//
// The dot-product family (VDOT, VSCL, VTFM, VHTFM) and VCMP have their own inline forms;
// instructions whose prefix handling is irregular call the runtime's routines (VMIN, VMAX and
// the set-compares) or the shared operation routines of generated/vfpu_routines.h. Loads,
// stores and register transfers neither read nor reset the prefixes. Encodings without a
// translation stand as the trap of their group.
#include "generated/vfpu_half.h"
#include "runtime/vfpu.h"
#include "tools/marlixc/translate/coprocessor_text.h"
#include "tools/marlixc/translate/translator.h"

#include <cstdio>
#include <string_view>
#include <vector>

namespace marlixc {

using marlix::vfpu_entry;
using marlix::vfpu_matrix_vector;

namespace {

// ---- Operands --------------------------------------------------------------------------------

struct Operands {
    u32 vd = 0, vs = 0, vt = 0;
    u32 d_size = 0, s_size = 0, t_size = 0; // 0: the form has no such operand
    u32 size = 0;                           // from the mnemonic's suffix
};

u32 size_of_suffix(std::string_view mnemonic) {
    const size_t dot = mnemonic.rfind('.');
    if (dot == std::string_view::npos || dot + 1 >= mnemonic.size()) return 0;
    switch (mnemonic[dot + 1]) {
    case 's': return 1;
    case 'p': return 2;
    case 't': return 3;
    case 'q': return 4;
    default: return 0;
    }
}

// The lane count the table's operand list gives `name` ("vd:3", "vs:4x4"), or 0.
u32 operand_size(std::string_view operands, std::string_view name) {
    const size_t at = operands.find(name);
    if (at == std::string_view::npos || at + name.size() >= operands.size()) return 0;
    const char c = operands[at + name.size()];
    return c >= '1' && c <= '4' ? static_cast<u32>(c - '0') : 0;
}

Operands operands_of(const Instruction& insn) {
    Operands ops;
    ops.vd = insn.word & 0x7F;
    ops.vs = (insn.word >> 8) & 0x7F;
    ops.vt = (insn.word >> 16) & 0x7F;
    const std::string_view list = insn.row->operands;
    ops.d_size = operand_size(list, "vd:");
    ops.s_size = operand_size(list, "vs:");
    ops.t_size = operand_size(list, "vt:");
    ops.size = size_of_suffix(insn.mnemonic());
    return ops;
}

std::string base_of(std::string_view mnemonic) {
    const size_t dot = mnemonic.find('.');
    return std::string(mnemonic.substr(0, dot));
}

std::string number(u32 value) {
    return std::to_string(value) + "u";
}

std::string float_literal(u32 bits) {
    return "bits_float(" + literal(bits) + ")";
}

std::string entry(u32 reg, u32 size, u32 lane) {
    return "ctx.vfpr[" + std::to_string(vfpu_entry(reg, size, lane)) + "]";
}

const char* const size_names[5] = {"", "single", "pair", "triple", "quad"};

// `float name[4]` holding the register's lanes, padded with +0.0.
std::string load_lanes(std::string_view name, u32 reg, u32 size) {
    std::string text = "float " + std::string(name) + "[4] = {";
    for (u32 i = 0; i < 4; ++i) {
        if (i) text += ", ";
        text += i < size ? entry(reg, size, i) : "0.0f";
    }
    return text + "};";
}

// Replaces lanes 0..lanes-1 of `name` by the prefix-lane routine of `member_size` for prefix
// word `which` (0 = S, 1 = T), when that word is not neutral.
void apply_prefix(Emitter& out, std::string_view name, u32 which, u32 member_size, u32 lanes) {
    const std::string word = "ctx.vfpu_ctrl[" + std::to_string(which) + "]";
    const std::string routine =
        std::string("vfpu_prefix_lane_") + (which ? "t_" : "s_") + size_names[member_size];
    const std::string n(name);
    out.line("if (" + word + " != 0xE4u) {");
    out.line("    const float w[4] = {" + n + "[0], " + n + "[1], " + n + "[2], " + n + "[3]};");
    for (u32 i = 0; i < lanes; ++i)
        out.line("    " + n + "[" + std::to_string(i) + "] = " + routine + "(&" + word + ", w, " +
                 number(i) + ");");
    out.line("}");
}

// Stores lanes 0..size-1 of `d` into register `reg` through D, then resets the prefixes.
void store_through_d(Emitter& out, u32 reg, u32 size) {
    out.line("const u32 dp = ctx.vfpu_ctrl[2];");
    for (u32 i = 0; i < size; ++i)
        out.line("vfpu_store_lane(ctx, dp, " + number(vfpu_entry(reg, size, i)) + ", " + number(i) +
                 ", d[" + std::to_string(i) + "]);");
    out.line("vfpu_reset_prefixes(ctx);");
}

// ---- Element-wise instructions ---------------------------------------------------------------

// A lane pattern names the prefixed source lane {s} and second lane {t} of the lane it computes,
// {sN}/{tN} a fixed lane N, {i} the lane index and {k} the instruction's immediate constant.
struct LaneRule {
    std::string_view base;
    std::string_view pattern;
};

constexpr LaneRule lane_rules[] = {
    {"vmov", "{s}"},
    {"vabs", "bits_float(float_bits({s}) & 0x7FFFFFFFu)"},
    {"vneg", "bits_float(float_bits({s}) ^ 0x80000000u)"},
    {"vadd", "{s} + {t}"},
    {"vsub", "{s} - {t}"},
    {"vmul", "{s} * {t}"},
    {"vdiv", "{s} / {t}"},
    {"vsat0", "{s} < 0.0f ? 0.0f : ({s} > 1.0f ? 1.0f : {s})"},
    {"vsat1", "{s} < -1.0f ? -1.0f : ({s} > 1.0f ? 1.0f : {s})"},
    {"vrcp", "1.0f / {s}"},
    {"vnrcp", "-1.0f / {s}"},
    {"vrsq", "1.0f / std::sqrt({s})"},
    {"vsqrt", "std::sqrt({s})"},
    {"vsin", "std::sin({s} * vfpu_quarter_turn)"},
    {"vnsin", "-std::sin({s} * vfpu_quarter_turn)"},
    {"vcos", "std::cos({s} * vfpu_quarter_turn)"},
    {"vasin", "std::asin({s}) * bits_float(0x3F22F983u)"},
    {"vexp2", "std::exp2({s})"},
    {"vrexp2", "1.0f / std::exp2({s})"},
    {"vlog2", "std::log2({s})"},
    {"vsgn", "{s} > 0.0f ? 1.0f : ({s} < 0.0f ? -1.0f : 0.0f)"},
    {"vzero", "0.0f"},
    {"vone", "1.0f"},
    {"vi2f", "float(i32(float_bits({s}))) * {k}"},
    {"vf2in", "bits_float(fpu_saturate_to_word(std::nearbyint({s} * {k})))"},
    {"vf2iz", "bits_float(fpu_saturate_to_word(std::trunc({s} * {k})))"},
    {"vf2iu", "bits_float(fpu_saturate_to_word(std::ceil({s} * {k})))"},
    {"vf2id", "bits_float(fpu_saturate_to_word(std::floor({s} * {k})))"},
    {"vcst", "{k}"},
    {"vidt", "{i} == {k} ? 1.0f : 0.0f"},
    {"vcrs", "{s1} * {t2}|{s2} * {t0}|{s0} * {t1}"},
    {"vdet", "{s0} * {t1} - {s1} * {t0}"},
};

const LaneRule* find_lane_rule(std::string_view base) {
    for (const LaneRule& rule : lane_rules)
        if (rule.base == base) return &rule;
    return nullptr;
}

// The constants of VCST by number, as the nearest single precision values: 0, the largest
// finite single, sqrt(2), sqrt(1/2), 2/sqrt(pi), 2/pi, 1/pi, pi/4, pi/2, pi, e, log2(e),
// log10(e), ln(2), ln(10), 2pi, pi/6, log10(2), log2(10), sqrt(3)/2; the numbers above are zero.
constexpr u32 vfpu_constant_bits[32] = {
    0x00000000, 0x7F7FFFFF, 0x3FB504F3, 0x3F3504F3, 0x3F906EBB, 0x3F22F983, 0x3EA2F983,
    0x3F490FDB, 0x3FC90FDB, 0x40490FDB, 0x402DF854, 0x3FB8AA3B, 0x3EDE5BD9, 0x3F317218,
    0x40135D8E, 0x40C90FDB, 0x3F060A92, 0x3E9A209B, 0x40549A78, 0x3F5DB3D7,
};

// The {k} constant of an element-wise rule.
std::string rule_constant(std::string_view base, const Instruction& insn, const Operands& ops) {
    const u32 imm5 = (insn.word >> 16) & 31;
    if (base == "vi2f") return float_literal((127 - imm5) << 23);
    if (base.starts_with("vf2i")) return float_literal((127 + imm5) << 23);
    if (base == "vcst") return float_literal(vfpu_constant_bits[imm5]);
    if (base == "vidt") return number((ops.vd & 3) & (ops.size - 1));
    return "";
}

std::string expand_lane(std::string_view pattern, u32 lane, const std::string& constant) {
    return expand_keys(pattern, [&](std::string_view key) -> std::string {
        if (key == "i") return number(lane);
        if (key == "k") return constant;
        const std::string index = key.size() == 2 ? std::string(1, key[1]) : std::to_string(lane);
        return std::string(1, key[0]) + "[" + index + "]";
    });
}

// The pattern of lane `lane`: rules with one pattern per lane separate them with '|'.
std::string_view lane_pattern(std::string_view pattern, u32 lane) {
    for (u32 i = 0; i < lane; ++i) {
        const size_t bar = pattern.find('|');
        if (bar == std::string_view::npos) return pattern;
        pattern.remove_prefix(bar + 1);
    }
    return pattern.substr(0, pattern.find('|'));
}

void write_element_wise(Emitter& out, const LaneRule& rule, const Instruction& insn,
                        const Operands& ops) {
    out.line("{");
    if (ops.s_size) {
        out.line(load_lanes("s", ops.vs, ops.s_size));
        apply_prefix(out, "s", 0, ops.s_size, ops.s_size);
    }
    if (ops.t_size) {
        out.line(load_lanes("t", ops.vt, ops.t_size));
        apply_prefix(out, "t", 1, ops.t_size, ops.t_size);
    }
    const std::string constant = rule_constant(rule.base, insn, ops);
    std::string lanes;
    for (u32 i = 0; i < ops.d_size; ++i) {
        if (i) lanes += ", ";
        lanes += expand_lane(lane_pattern(rule.pattern, i), i, constant);
    }
    out.line("float d[4] = {" + lanes + "};");
    store_through_d(out, ops.vd, ops.d_size);
    out.line("}");
}

// VIIM and VFIM: an immediate into the single named by the vt field, through D.
void write_immediate(Emitter& out, const Instruction& insn) {
    const u32 reg = (insn.word >> 16) & 0x7F;
    const u32 bits = insn.is("vfim.s")
                         ? marlix::vfpu_half_bits_to_float_bits(insn.uimm())
                         : marlix::float_bits(static_cast<float>(static_cast<i32>(insn.simm())));
    out.line("{");
    out.line("float d[4] = {" + float_literal(bits) + "};");
    store_through_d(out, reg, 1);
    out.line("}");
}

// ---- Dot products and transforms -------------------------------------------------------------

std::string four_lane_dot(std::string_view a, std::string_view b) {
    auto p = [&](int i) {
        return std::string(a) + "[" + std::to_string(i) + "] * " + std::string(b) + "[" +
               std::to_string(i) + "]";
    };
    return "((" + p(0) + " + " + p(1) + ") + " + p(2) + ") + " + p(3);
}

void write_dot(Emitter& out, const Operands& ops) {
    out.line("{");
    out.line(load_lanes("s", ops.vs, ops.s_size));
    apply_prefix(out, "s", 0, 4, 4);
    out.line(load_lanes("t", ops.vt, ops.t_size));
    apply_prefix(out, "t", 1, 4, 4);
    out.line("float d[4] = {" + four_lane_dot("s", "t") + "};");
    store_through_d(out, ops.vd, 1);
    out.line("}");
}

// VSCL: the scalar is broadcast by T with its swizzle cleared, so T's absolute, constant and
// negate bits still act on every lane.
void write_scale(Emitter& out, const Operands& ops) {
    const u32 n = ops.d_size;
    out.line("{");
    out.line(load_lanes("s", ops.vs, n));
    apply_prefix(out, "s", 0, n, n);
    out.line("const float x[4] = {" + entry(ops.vt, 1, 0) + ", 0.0f, 0.0f, 0.0f};");
    out.line("float t[4] = {x[0], x[0], x[0], x[0]};");
    out.line("if (ctx.vfpu_ctrl[1] != 0xE4u) {");
    out.line("    const u32 broadcast = ctx.vfpu_ctrl[1] & ~0xFFu;");
    for (u32 i = 0; i < n; ++i)
        out.line("    t[" + std::to_string(i) + "] = vfpu_prefix_lane_t_single(&broadcast, x, " +
                 number(i) + ");");
    out.line("}");
    std::string lanes;
    for (u32 i = 0; i < n; ++i) {
        if (i) lanes += ", ";
        lanes += "s[" + std::to_string(i) + "] * t[" + std::to_string(i) + "]";
    }
    out.line("float d[4] = {" + lanes + "};");
    store_through_d(out, ops.vd, n);
    out.line("}");
}

// VTFM and VHTFM: matrix times vector. Every lane but the last is accumulated from +0.0 without
// prefixes; the last is a four-lane dot product through S and T, and D's lane-0 fields move to
// it before the write-back.
void write_transform(Emitter& out, const Operands& ops, bool homogeneous) {
    const u32 n = ops.d_size;
    const u32 vector_lanes = homogeneous ? n - 1 : n;
    out.line("{");
    out.line(load_lanes("v", ops.vt, vector_lanes));
    if (homogeneous) out.line("v[" + std::to_string(n - 1) + "] = 1.0f;");
    out.line("float d[4] = {};");
    for (u32 lane = 0; lane + 1 < n; ++lane) {
        std::string sum = "0.0f";
        for (u32 k = 0; k < n; ++k)
            sum = "(" + sum + " + " + entry(vfpu_matrix_vector(ops.vs, k), n, lane) + " * v[" +
                  std::to_string(k) + "])";
        out.line("d[" + std::to_string(lane) + "] = " + sum + ";");
    }
    std::string row = "float s[4] = {";
    for (u32 k = 0; k < 4; ++k) {
        if (k) row += ", ";
        row += k < n ? entry(vfpu_matrix_vector(ops.vs, k), n, n - 1) : "0.0f";
    }
    out.line(row + "};");
    apply_prefix(out, "s", 0, 4, 4);
    out.line("float t[4] = {v[0], v[1], v[2], v[3]};");
    apply_prefix(out, "t", 1, 4, 4);
    out.line("d[" + std::to_string(n - 1) + "] = " + four_lane_dot("s", "t") + ";");
    out.line("const u32 dp = ctx.vfpu_ctrl[2];");
    out.line("ctx.vfpu_ctrl[2] = ((dp >> 8) & 1u) << " + std::to_string(8 + n - 1) +
             " | (dp & 3u) << " + std::to_string(2 * (n - 1)) + ";");
    out.line("vfpu_write_vector(ctx, d, " + number(ops.vd) + ", " + number(n) + ");");
    out.line("}");
}

// VMMUL: vd = the product of vs read transposed and vt, vector by vector, each lane a dot product
// in lane order; the prefixes are reset, D is not applied.
void write_matrix_multiply(Emitter& out, const Operands& ops) {
    const u32 n = ops.size;
    const u32 vs_transposed = ops.vs ^ 0x20;
    out.line("{");
    out.line("float m[4][4] = {};");
    for (u32 k = 0; k < n; ++k) {
        for (u32 i = 0; i < n; ++i) {
            std::string sum;
            for (u32 j = 0; j < n; ++j) {
                const std::string product = entry(vfpu_matrix_vector(vs_transposed, i), n, j) +
                                            " * " + entry(vfpu_matrix_vector(ops.vt, k), n, j);
                sum = j == 0 ? product : "(" + sum + " + " + product + ")";
            }
            out.line("m[" + std::to_string(k) + "][" + std::to_string(i) + "] = " + sum + ";");
        }
    }
    for (u32 k = 0; k < n; ++k)
        for (u32 i = 0; i < n; ++i)
            out.line(entry(vfpu_matrix_vector(ops.vd, k), n, i) + " = m[" + std::to_string(k) +
                     "][" + std::to_string(i) + "];");
    out.line("vfpu_reset_prefixes(ctx);");
    out.line("}");
}

// ---- Compares and conditional moves ----------------------------------------------------------

// VCMP conditions by number, over the prefixed lanes a and b.
constexpr std::string_view compare_conditions[16] = {
    "false",
    "{a} == {b}",
    "{a} < {b}",
    "{a} <= {b}",
    "true",
    "!({a} == {b})",
    "{a} >= {b}",
    "{a} > {b}",
    "{a} == 0.0f",
    "vfpu_is_nan({a})",
    "std::isinf({a})",
    "(vfpu_is_nan({a}) || std::isinf({a}))",
    "!({a} == 0.0f)",
    "!vfpu_is_nan({a})",
    "!std::isinf({a})",
    "!(vfpu_is_nan({a}) || std::isinf({a}))",
};

std::string compare_lane(u32 cond, u32 lane) {
    return expand_keys(compare_conditions[cond], [&](std::string_view key) {
        return std::string(key == "a" ? "s" : "t") + "[" + std::to_string(lane) + "]";
    });
}

// The condition code takes the lane results in bits 0..n-1, their OR in bit 4 and their AND in
// bit 5; the other bits keep their values.
void write_compare(Emitter& out, const Instruction& insn, const Operands& ops) {
    const u32 n = ops.size;
    const u32 cond = insn.word & 15;
    out.line("{");
    out.line(load_lanes("s", ops.vs, n));
    apply_prefix(out, "s", 0, n, n);
    out.line(load_lanes("t", ops.vt, n));
    apply_prefix(out, "t", 1, n, n);
    std::string bits, any, all;
    for (u32 i = 0; i < n; ++i) {
        const std::string r = "r" + std::to_string(i);
        out.line("const u32 " + r + " = (" + compare_lane(cond, i) + ") ? 1u : 0u;");
        bits += (i ? " | " : "") + r + (i ? " << " + std::to_string(i) : "");
        any += (i ? " | " : "") + r;
        all += (i ? " & " : "") + r;
    }
    const u32 keep = ~(((1u << n) - 1) | 0x30u);
    out.line("ctx.vfpu_ctrl[3] = (ctx.vfpu_ctrl[3] & " + literal(keep) + ") | " + bits + " | (" +
             any + ") << 4 | (" + all + ") << 5;");
    out.line("vfpu_reset_prefixes(ctx);");
    out.line("}");
}

void write_conditional_move(Emitter& out, const Instruction& insn, const Operands& ops,
                            bool when_set) {
    const u32 n = ops.size;
    const u32 bit = (insn.word >> 16) & 7;
    out.line("{");
    out.line(load_lanes("s", ops.vs, n));
    apply_prefix(out, "s", 0, n, n);
    out.line("if (((ctx.vfpu_ctrl[3] >> " + number(bit) + ") & 1u) == " + (when_set ? "1u" : "0u") +
             ") {");
    out.line("const float* d = s;");
    store_through_d(out, ops.vd, n);
    out.line("} else {");
    out.line("vfpu_reset_prefixes(ctx);");
    out.line("}");
    out.line("}");
}

// ---- Calls of the shared routines ------------------------------------------------------------

struct RoutineCall {
    std::string_view base;
    std::string_view pattern; // {vd} {vs} {vt} {n} {imm}
};

constexpr RoutineCall routine_calls[] = {
    {"vmin", "vfpu_min_max(ctx, {vd}, {vs}, {vt}, {n}, 0);"},
    {"vmax", "vfpu_min_max(ctx, {vd}, {vs}, {vt}, {n}, 1);"},
    {"vscmp", "vfpu_compare(ctx, {vd}, {vs}, {vt}, {n}, 5u);"},
    {"vsge", "vfpu_compare(ctx, {vd}, {vs}, {vt}, {n}, 6u);"},
    {"vslt", "vfpu_compare(ctx, {vd}, {vs}, {vt}, {n}, 7u);"},
    {"vcrsp", "vfpu_cross_or_quaternion_product(ctx, {vd}, {vs}, {vt}, {n});"},
    {"vqmul", "vfpu_cross_or_quaternion_product(ctx, {vd}, {vs}, {vt}, {n});"},
    {"vhdp", "vfpu_homogeneous_dot(ctx, {vd}, {vs}, {vt}, {n});"},
    {"vfad", "vfpu_sum_or_average(ctx, {vd}, {vs}, {n}, 0);"},
    {"vavg", "vfpu_sum_or_average(ctx, {vd}, {vs}, {n}, 1);"},
    {"vocp", "vfpu_one_complement(ctx, {vd}, {vs}, {n});"},
    {"vh2f", "vfpu_half_to_float(ctx, {vd}, {vs}, {n});"},
    {"vf2h", "vfpu_float_to_half(ctx, {vd}, {vs}, {n});"},
    {"vuc2i", "vfpu_unpack_integers(ctx, {vd}, {vs}, {n}, 0);"},
    {"vc2i", "vfpu_unpack_integers(ctx, {vd}, {vs}, {n}, 1);"},
    {"vus2i", "vfpu_unpack_integers(ctx, {vd}, {vs}, {n}, 2);"},
    {"vs2i", "vfpu_unpack_integers(ctx, {vd}, {vs}, {n}, 3);"},
    {"vrot", "vfpu_rotate_vector(ctx, {vd}, {vs}, {n}, {imm});"},
    {"vmidt", "vfpu_matrix_init(ctx, {vd}, {n}, 3);"},
    {"vmzero", "vfpu_matrix_init(ctx, {vd}, {n}, 6);"},
    {"vmone", "vfpu_matrix_init(ctx, {vd}, {n}, 7);"},
    {"vmmov", "vfpu_matrix_move(ctx, {vd}, {vs}, {n});"},
    {"vmscl", "vfpu_matrix_scale(ctx, {vd}, {vs}, {vt}, {n});"},
};

std::string expand_call(std::string_view pattern, const Instruction& insn, const Operands& ops) {
    return expand_keys(pattern, [&](std::string_view key) {
        if (key == "vd") return number(ops.vd);
        if (key == "vs") return number(ops.vs);
        if (key == "vt") return number(ops.vt);
        if (key == "n") return number(ops.size);
        return number((insn.word >> 16) & 31);
    });
}

// ---- Loads, stores and transfers -------------------------------------------------------------

// LV/SV: the register number spreads over bits 16-20 and 0-1; the offset's low two bits are
// not part of it.
u32 memory_register(const Instruction& insn) {
    return ((insn.word & 3) << 5) | ((insn.word >> 16) & 31);
}

std::string memory_address(const Instruction& insn) {
    const u32 offset = insn.simm() & ~3u;
    if (offset == 0) return Emitter::gpr(insn.rs());
    return "(" + Emitter::gpr(insn.rs()) + " + " + literal(offset) + ")";
}

void write_load_store(Emitter& out, const Instruction& insn) {
    const u32 reg = memory_register(insn);
    const std::string address = memory_address(insn);
    const bool quad = insn.is("lv.q") || insn.is("sv.q");
    const ir::MemoryAccess access{
        static_cast<u8>(quad ? 128 : 32), false, insn.rs(), insn.simm() & ~3u, 0, false};
    using ir::OperationKind;
    if (insn.is("lv.s")) {
        out.memory_line(entry(reg, 1, 0) + " = bits_float(guest_load32(" + Emitter::view() + ", " +
                            address + Emitter::sync() + "));",
                        OperationKind::load, access);
    } else if (insn.is("sv.s")) {
        out.memory_line("guest_store32(" + Emitter::view() + ", " + address + ", float_bits(" +
                            entry(reg, 1, 0) + ")" + Emitter::sync() + ");",
                        OperationKind::store, access);
    } else if (insn.is("lv.q")) {
        out.line("{");
        out.line("const u32 a = " + address + ";");
        for (u32 i = 0; i < 4; ++i)
            out.memory_line("const u32 w" + std::to_string(i) + " = guest_load32(" +
                                Emitter::view() + ", a + " + number(4 * i) + Emitter::sync() + ");",
                            OperationKind::load, access);
        for (u32 i = 0; i < 4; ++i)
            out.line(entry(reg, 4, i) + " = bits_float(w" + std::to_string(i) + ");");
        out.line("}");
    } else {
        out.line("{");
        out.line("const u32 a = " + address + ";");
        for (u32 i = 0; i < 4; ++i)
            out.memory_line("guest_store32(" + Emitter::view() + ", a + " + number(4 * i) +
                                ", float_bits(" + entry(reg, 4, i) + ")" + Emitter::sync() + ");",
                            OperationKind::store, access);
        out.line("}");
    }
}

std::string control_register(u32 number) {
    return "ctx.vfpu_ctrl[" + std::to_string(number - 128) + "]";
}

bool valid_control(u32 number) {
    return number >= 128 && number < 144;
}

// MFV, MTV, MFVC, MTVC, VMFVC, VMTVC: raw 32-bit copies. False when the control register number
// names none of the sixteen.
bool write_transfer(Emitter& out, const Instruction& insn) {
    const u32 low = insn.word & 0xFF;
    if (insn.is("mfv")) {
        out.set_gpr(insn.rt(), "float_bits(" + entry(low & 0x7F, 1, 0) + ")");
    } else if (insn.is("mtv")) {
        out.line(entry(low & 0x7F, 1, 0) + " = bits_float(" + Emitter::gpr(insn.rt()) + ");");
    } else if (insn.is("mfvc")) {
        if (!valid_control(low)) return false;
        out.set_gpr(insn.rt(), control_register(low));
    } else if (insn.is("mtvc")) {
        if (!valid_control(low)) return false;
        out.line(control_register(low) + " = " + Emitter::gpr(insn.rt()) + ";");
    } else if (insn.is("vmfvc")) {
        const u32 ctrl = (insn.word >> 8) & 0xFF;
        if (!valid_control(ctrl)) return false;
        out.line(entry(insn.word & 0x7F, 1, 0) + " = bits_float(" + control_register(ctrl) + ");");
    } else {
        if (!valid_control(low)) return false;
        out.line(control_register(low) + " = float_bits(" + entry((insn.word >> 8) & 0x7F, 1, 0) +
                 ");");
    }
    return true;
}

constexpr BitBranch branch_forms[] = {
    {"bvf", false, false}, {"bvt", true, false}, {"bvfl", false, true}, {"bvtl", true, true}};

constexpr std::string_view transfers[] = {"mfv", "mtv", "mfvc", "mtvc", "vmfvc", "vmtvc"};
constexpr std::string_view no_operations[] = {"vnop", "vsync", "vflush"};
constexpr std::string_view prefix_words[] = {"vpfxs", "vpfxt", "vpfxd"};

template <size_t N> bool among(const std::string_view (&names)[N], std::string_view name) {
    for (std::string_view candidate : names)
        if (candidate == name) return true;
    return false;
}

} // namespace

GroupResult translate_vfpu(const GroupInput& in) {
    const Instruction& insn = in.insn;
    Emitter& out = in.out;
    if (!insn.row) return untranslated(in);
    const std::string_view m = insn.mnemonic();
    const std::string base = base_of(m);

    const std::string bit_set =
        "((ctx.vfpu_ctrl[3] >> " + number((insn.word >> 18) & 7) + ") & 1u) != 0u";
    if (auto branch = bit_branch(insn, branch_forms, bit_set)) return *branch;
    if (among(no_operations, m)) return {};
    if (among(prefix_words, m)) {
        const u32 which = m == "vpfxs" ? 0 : (m == "vpfxt" ? 1 : 2);
        out.line("ctx.vfpu_ctrl[" + std::to_string(which) + "] = " + literal(insn.word & 0xFFFFFF) +
                 ";");
        return {};
    }
    if (m == "lv.s" || m == "sv.s" || m == "lv.q" || m == "sv.q") {
        write_load_store(out, insn);
        return {};
    }
    if (among(transfers, m)) {
        if (write_transfer(out, insn)) return {};
        return untranslated(in);
    }
    if (m == "viim.s" || m == "vfim.s") {
        write_immediate(out, insn);
        return {};
    }

    const Operands ops = operands_of(insn);
    for (const RoutineCall& call : routine_calls) {
        if (call.base == base) {
            out.line(expand_call(call.pattern, insn, ops));
            return {};
        }
    }
    if (base == "vdot")
        write_dot(out, ops);
    else if (base == "vscl")
        write_scale(out, ops);
    else if (base.starts_with("vtfm"))
        write_transform(out, ops, false);
    else if (base.starts_with("vhtfm"))
        write_transform(out, ops, true);
    else if (base == "vmmul")
        write_matrix_multiply(out, ops);
    else if (base == "vcmp")
        write_compare(out, insn, ops);
    else if (base == "vcmovt" || base == "vcmovf")
        write_conditional_move(out, insn, ops, base == "vcmovt");
    else if (const LaneRule* rule = find_lane_rule(base))
        write_element_wise(out, *rule, insn, ops);
    else
        return untranslated(in);
    return {};
}

} // namespace marlixc

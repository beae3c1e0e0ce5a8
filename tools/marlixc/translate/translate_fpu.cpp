// The FPU group: COP1 arithmetic, conversions, compares, moves, control-word access and the
// BC1 branches, and the LWC1/SWC1 word accesses.
//
// Every instruction is translated inline on the context's FPU registers, using the helpers of
// generated/fpu_ops.h where the guest's result is not the host's default one. Registers hold
// raw bit patterns, so moves never go through an arithmetic operation. Formats the game does not
// use (double precision, 64-bit integers, the other control registers) stand as traps.
#include "tools/marlixc/translate/coprocessor_text.h"
#include "tools/marlixc/translate/translator.h"

#include <optional>
#include <string_view>

namespace marlixc {

namespace {

std::string fpr(u32 index) {
    return "ctx.fpr[" + std::to_string(index) + "]";
}

u32 fd(const Instruction& insn) {
    return insn.sa();
}
u32 fs(const Instruction& insn) {
    return insn.rd();
}
u32 ft(const Instruction& insn) {
    return insn.rt();
}

struct FpuRule {
    std::string_view mnemonic;
    std::string_view pattern; // {fs} and {ft} stand for the source registers
};

// The result written to fd, per instruction.
constexpr FpuRule fpu_rules[] = {
    {"add.s", "{fs} + {ft}"},
    {"sub.s", "{fs} - {ft}"},
    {"mul.s", "fpu_mul({fs}, {ft})"},
    {"div.s", "{fs} / {ft}"},
    {"sqrt.s", "std::sqrt({fs})"},
    {"abs.s", "bits_float(float_bits({fs}) & 0x7FFFFFFFu)"},
    {"neg.s", "bits_float(float_bits({fs}) ^ 0x80000000u)"},
    {"mov.s", "{fs}"},
    {"cvt.s.w", "fpu_cvt_s_w(float_bits({fs}))"},
    {"trunc.w.s", "bits_float(fpu_trunc_w({fs}))"},
    {"floor.w.s", "bits_float(fpu_floor_w({fs}))"},
    {"ceil.w.s", "bits_float(fpu_ceil_w({fs}))"},
    {"round.w.s", "bits_float(fpu_round_w({fs}))"},
    {"cvt.w.s", "bits_float(fpu_round_w({fs}))"},
};

std::string expand(std::string_view pattern, const Instruction& insn) {
    return expand_keys(
        pattern, [&](std::string_view key) { return fpr(key == "fs" ? fs(insn) : ft(insn)); });
}

constexpr BitBranch branch_forms[] = {
    {"bc1f", false, false}, {"bc1t", true, false}, {"bc1fl", false, true}, {"bc1tl", true, true}};

// Moves between the register files and the control-word access decode on the COP1 sub-field
// alone: a CFC1 word whose low bits are not zero still reads a control register.
std::optional<GroupResult> translate_move(const GroupInput& in) {
    const Instruction& insn = in.insn;
    Emitter& out = in.out;
    if (insn.op() != 0x11) return std::nullopt;
    switch (insn.rs()) {
    case 0: out.set_gpr(insn.rt(), "float_bits(" + fpr(fs(insn)) + ")"); return GroupResult{};
    case 4:
        out.line(fpr(fs(insn)) + " = bits_float(" + Emitter::gpr(insn.rt()) + ");");
        return GroupResult{};
    case 2:
        if (insn.rd() != 31) {
            out.trap(insn.address, insn.word, "unsupported CFC1 control register");
            return GroupResult{GroupOutcome::trapped};
        }
        out.set_gpr(insn.rt(), "ctx.fcr31");
        return GroupResult{};
    case 6:
        if (insn.rd() != 31) return untranslated(in);
        out.line("fpu_write_control(ctx, " + Emitter::gpr(insn.rt()) + ");");
        return GroupResult{};
    default: return std::nullopt;
    }
}

} // namespace

GroupResult translate_fpu(const GroupInput& in) {
    const Instruction& insn = in.insn;
    Emitter& out = in.out;
    if (auto move = translate_move(in)) return *move;
    for (const FpuRule& rule : fpu_rules) {
        if (insn.is(rule.mnemonic)) {
            out.line(fpr(fd(insn)) + " = " + expand(rule.pattern, insn) + ";");
            return {};
        }
    }
    if (auto branch = bit_branch(insn, branch_forms, "fpu_condition(ctx)")) return *branch;
    const std::string_view m = insn.mnemonic();
    if (m.starts_with("c.") && m.ends_with(".s")) {
        out.line("fpu_set_condition(ctx, fpu_compare(" + fpr(fs(insn)) + ", " + fpr(ft(insn)) +
                 ", " + std::to_string(insn.function() & 15) + "u));");
        return {};
    }
    const ir::MemoryAccess word{32, false, insn.rs(), insn.simm(), 0, false};
    if (insn.is("lwc1")) {
        out.memory_line(fpr(ft(insn)) + " = bits_float(guest_load32(" + Emitter::view() + ", " +
                            Emitter::address(insn) + Emitter::sync() + "));",
                        ir::OperationKind::load, word);
        return {};
    }
    if (insn.is("swc1")) {
        out.memory_line("guest_store32(" + Emitter::view() + ", " + Emitter::address(insn) +
                            ", float_bits(" + fpr(ft(insn)) + ")" + Emitter::sync() + ");",
                        ir::OperationKind::store, word);
        return {};
    }
    return untranslated(in);
}

} // namespace marlixc

/*
 * Tells where control goes after one guest instruction. flow_at tries the copy loops of the
 * per-game table, then the transfers, and leaves the rest to the translator, whose outcome
 * separates straight code from traps. Integer branches take their condition from a table here,
 * other branches from a trial translation. That translation writes to a scratch emitter whose text
 * is thrown away.
 */
#include "tools/marlixc/flow/control_flow.h"

#include "runtime/error.h"
#include "runtime/format.h"
#include "tools/marlixc/translate/rule_text.h"
#include "tools/marlixc/translate/translator.h"

#include <string_view>

namespace marlixc {

namespace {

// `condition` is a template whose {rs} and {rt} expand_rule fills in for the instruction at hand.
// `likely` marks the forms that run their delay slot only when the branch is taken, `link` those
// that also set the return address.
struct BranchRule {
    std::string_view mnemonic;
    std::string_view condition;
    bool likely;
    bool link;
};

// The i32 casts make the comparisons with zero signed, so 0xFFFFFFFF counts as -1. Names are
// compared whole, so the order of the rows is free.
constexpr BranchRule branch_rules[] = {
    {"beq", "{rs} == {rt}", false, false},     {"beql", "{rs} == {rt}", true, false},
    {"bne", "{rs} != {rt}", false, false},     {"bnel", "{rs} != {rt}", true, false},
    {"blez", "i32({rs}) <= 0", false, false},  {"blezl", "i32({rs}) <= 0", true, false},
    {"bgtz", "i32({rs}) > 0", false, false},   {"bgtzl", "i32({rs}) > 0", true, false},
    {"bltz", "i32({rs}) < 0", false, false},   {"bltzl", "i32({rs}) < 0", true, false},
    {"bgez", "i32({rs}) >= 0", false, false},  {"bgezl", "i32({rs}) >= 0", true, false},
    {"bltzal", "i32({rs}) < 0", false, true},  {"bltzall", "i32({rs}) < 0", true, true},
    {"bgezal", "i32({rs}) >= 0", false, true}, {"bgezall", "i32({rs}) >= 0", true, true},
};

const BranchRule* find_branch(std::string_view mnemonic) {
    for (const BranchRule& rule : branch_rules)
        if (rule.mnemonic == mnemonic) return &rule;
    return nullptr;
}

// The LZ decoder's byte-copy loop the per-game table names:
//   sltu c, x, s / beq c, r0, error / addiu d, d, 1 /
//   head: lbu t, -1(s) / addiu s, s, 1 / beq e, d, exit / sb t, -1(d) / j head / addiu d, d, 1
Flow copy_loop_at(const Program& program, u32 address) {
    Instruction w[9];
    for (u32 i = 0; i < 9; ++i) w[i] = program.instruction_at(address + 4 * i);
    // Registers are taken from the first word that names each and the test below holds the others
    // to them, so the loop is recognised whatever registers it uses.
    const u32 c = w[0].rd(), s = w[0].rt(), d = w[2].rt(), t = w[3].rt(), e = w[5].rs();
    // The jump back must reach address + 12, the LBU, and the last word must equal the third,
    // since both advance the destination by one.
    const bool shape = w[0].is("sltu") && w[1].is("beq") && w[1].rs() == c && w[1].rt() == 0 &&
                       w[2].is("addiu") && w[2].rs() == d && w[2].simm() == 1 && w[3].is("lbu") &&
                       w[3].rs() == s && w[3].simm() == 0xFFFFFFFFu && w[4].is("addiu") &&
                       w[4].rt() == s && w[4].rs() == s && w[4].simm() == 1 && w[5].is("beq") &&
                       w[5].rt() == d && w[6].is("sb") && w[6].rt() == t && w[6].rs() == d &&
                       w[6].simm() == 0xFFFFFFFFu && w[7].is("j") &&
                       w[7].jump_target() == address + 12 && w[8].word == w[2].word;
    if (!shape)
        throw TableMismatch("looked for the LZ byte-copy loop at " + marlix::hex32(address) +
                            " and did not find it");
    Flow flow{FlowKind::copy_loop};
    // Both targets come from the loop's own BEQ instructions, the second and sixth words.
    flow.error_target = w[1].branch_target();
    flow.exit_target = w[5].branch_target();
    flow.flag = c;
    flow.bound = w[0].rs();
    flow.source = s;
    flow.destination = d;
    flow.end = e;
    return flow;
}

// The flow of a transfer, its delay slot aside.
Flow transfer_flow(const Program& program, const Instruction& insn) {
    if (insn.is("j")) return {FlowKind::jump, insn.jump_target()};
    if (insn.is("jal")) return {FlowKind::call, insn.jump_target()};
    if (insn.is("jr")) return {FlowKind::jump_register};
    if (insn.is("jalr")) return {FlowKind::call_register};
    if (const BranchRule* rule = find_branch(insn.mnemonic())) {
        Flow flow{rule->link ? FlowKind::branch_link : FlowKind::branch, insn.branch_target()};
        flow.condition = expand_rule(rule->condition, insn);
        flow.likely = rule->likely;
        return flow;
    }
    // A branch of another group (BC1F, BVT, ...) gets its condition from that group.
    Emitter scratch(program.game);
    const GroupResult result = translate_instruction(insn, scratch, program.game);
    // is_transfer goes by name for these groups; if the translator does not report a branch after
    // all, the instruction traps.
    if (result.outcome != GroupOutcome::branch) return {FlowKind::trap};
    Flow flow{FlowKind::branch, insn.branch_target()};
    flow.condition = result.condition;
    flow.likely = result.likely;
    return flow;
}

} // namespace

// The prefixes take in every BC1 and BV form, the likely ones included.
bool is_transfer(const Instruction& insn) {
    const std::string_view m = insn.mnemonic();
    return m == "j" || m == "jal" || m == "jr" || m == "jalr" || find_branch(m) != nullptr ||
           m.starts_with("bc1") || m.starts_with("bv");
}

// True where the operands alone decide: a register equals itself, and r0 is never negative. False
// means only that this is not established, so the branch must be treated as conditional.
bool branch_always_taken(const Instruction& insn) {
    if (insn.is("beq") || insn.is("beql")) return insn.rs() == insn.rt();
    if (insn.is("bgez") || insn.is("bgezl")) return insn.rs() == 0;
    return false;
}

Flow flow_at(const Program& program, u32 address) {
    // Comes first because the loop opens with an SLTU, which would otherwise pass as straight
    // code.
    if (program.game.copy_loops.contains(address)) return copy_loop_at(program, address);
    const Instruction insn = program.instruction_at(address);
    if (is_transfer(insn)) {
        // MIPS does not define a transfer in the delay slot of another, so the pair becomes a
        // trap.
        if (is_transfer(program.instruction_at(address + 4))) return {FlowKind::trap};
        return transfer_flow(program, insn);
    }
    Emitter scratch(program.game);
    const GroupResult result = translate_instruction(insn, scratch, program.game);
    return {result.outcome == GroupOutcome::trapped ? FlowKind::trap : FlowKind::straight};
}

} // namespace marlixc

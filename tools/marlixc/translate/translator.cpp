/*
 * Routes each non-transfer instruction to a group translator by primary opcode alone, and supplies
 * the fallback trap the groups share. The three opcode predicates are disjoint, so their test
 * order does not matter. A group that finds no rule for its instruction calls back into the trap
 * writer here, which picks its text by opcode.
 */
#include "tools/marlixc/translate/translator.h"

namespace marlixc {

namespace {

bool is_fpu_primary(u32 op) {
    return op == 0x11 || op == 0x31 || op == 0x39;
}

// Gaps are deliberate to the routing: 0x1A, 0x33 and 0x3B fail this test and the other two, so
// they reach the integer group.
bool is_vfpu_primary(u32 op) {
    return op == 0x12 || op == 0x18 || op == 0x19 || op == 0x1B ||
           (op >= 0x32 && op <= 0x37 && op != 0x33) || op == 0x3A || (op >= 0x3C && op <= 0x3F);
}

bool is_memory_primary(u32 op) {
    return (op >= 0x20 && op <= 0x2F && op != 0x2C) || op == 0x30 || op == 0x38;
}

struct PrimaryText {
    u32 op;
    const char* text;
};

// Where decoding stops for a word without translation, by primary opcode; every primary not
// listed is "unknown".
constexpr PrimaryText primary_texts[] = {
    {0x00, "special? not lowered yet"},
    {0x01, "regimm? not lowered yet"},
    {0x11, "cop1? not lowered yet"},
    {0x12, "cop2/vfpu not lowered yet"},
    {0x18, "vfpu0 not lowered yet"},
    {0x19, "vfpu1 not lowered yet"},
    {0x1B, "vfpu3 not lowered yet"},
    {0x1F, "special3? not lowered yet"},
    {0x34, "vfpu4 not lowered yet"},
    {0x35, "vfpu not lowered yet"},
    {0x3D, "vfpu not lowered yet"},
    {0x37, "vfpu5 not lowered yet"},
    {0x3C, "vfpu6 not lowered yet"},
    {0x3F, "vfpu7 not lowered yet"},
    {0x32, "vfpu load/store not lowered yet"},
    {0x36, "vfpu load/store not lowered yet"},
    {0x3A, "vfpu load/store not lowered yet"},
    {0x3E, "vfpu load/store not lowered yet"},
};

} // namespace

// The syscall test must precede the table scan, because the 0x00 entry would otherwise match
// first. Opcode 0x30, for example, has no entry and yields the "unknown" text.
const char* untranslated_text(const Instruction& insn) {
    if (insn.op() == 0x00 && insn.function() == 0x0C) return "syscall not lowered yet";
    for (const PrimaryText& entry : primary_texts)
        if (entry.op == insn.op()) return entry.text;
    return "unknown not lowered yet";
}

GroupResult untranslated(const GroupInput& in) {
    in.out.trap(in.insn.address, in.insn.word, untranslated_text(in.insn));
    return {GroupOutcome::trapped};
}

GroupTranslator group_of(const Instruction& insn) {
    const u32 op = insn.op();
    if (is_fpu_primary(op)) return translate_fpu;
    if (is_vfpu_primary(op)) return translate_vfpu;
    if (is_memory_primary(op)) return translate_memory;
    // Catches every opcode the predicates reject, so a translator is returned even for unassigned
    // ones.
    return translate_integer;
}

GroupResult translate_instruction(const Instruction& insn, Emitter& out, const GameTable& game) {
    return group_of(insn)(GroupInput{insn, out, game});
}

} // namespace marlixc

// How one guest instruction becomes host statements inside a unit body.
//
// The unit writer walks a window's instructions in address order and hands each one that is not
// a control transfer to the translator of its group, chosen by the primary opcode:
//
//   integer (translate_integer.cpp)  SPECIAL, SPECIAL3, immediates, LUI, SYNC
//   memory  (translate_memory.cpp)   byte, halfword, word and unaligned loads and stores, CACHE
//   fpu     (translate_fpu.cpp)      COP1 (0x11), LWC1 (0x31), SWC1 (0x39)
//   vfpu    (translate_vfpu.cpp)     COP2 (0x12) and the vector primaries 0x18-0x1B, 0x32-0x3F
//
// A group plugs in through one entry function of type `GroupTranslator`. It receives a
// `GroupInput`: the decoded instruction (word, address, fields, table row), the `Emitter` to
// write statements into, and the per-game table. It writes the statements that compute the
// instruction's result in place on `ctx` and returns what it did:
//   - `emitted`: straight-line code; control goes on with the next instruction;
//   - `trapped`: it wrote a trap (through `Emitter::trap`), after which nothing of the same
//     straight run is translated;
//   - `branch`: the instruction is a conditional branch of the group (BC1F, BVT, ...); the
//     group writes nothing and fills `condition` with a C++ boolean expression over the guest
//     registers (read before the delay slot runs) and `likely`; the control-flow code does the
//     rest.
// Generated statements name the body's parameters `runtime` (Runtime&) and `ctx`
// (AllegrexContext&), and use the helpers of generated_abi.h. Guest registers, hi, lo and the
// RAM accessors' view are the emitter's holes (`Emitter::gpr`, `Emitter::view`, ...), which the
// printer spells as the context's fields or as a loop's locals; each statement says through the
// emitter what it writes and reaches. Temporaries go inside a `{ ... }` block of their own,
// because bodies jump between labels.
#pragma once

#include "tools/marlixc/decode/game_table.h"
#include "tools/marlixc/decode/opcode_table.h"
#include "tools/marlixc/translate/emitter.h"

#include <string>

namespace marlixc {

struct GroupInput {
    const Instruction& insn;
    Emitter& out;
    const GameTable& game;
};

enum class GroupOutcome { emitted, trapped, branch };

struct GroupResult {
    GroupResult(GroupOutcome o = GroupOutcome::emitted) : outcome(o) {}

    GroupOutcome outcome;
    std::string condition; // for `branch`
    bool likely = false;   // for `branch`
};

using GroupTranslator = GroupResult (*)(const GroupInput&);

GroupResult translate_integer(const GroupInput& in);
GroupResult translate_memory(const GroupInput& in);
GroupResult translate_fpu(const GroupInput& in);
GroupResult translate_vfpu(const GroupInput& in);

// The group that owns an instruction, by its primary opcode.
GroupTranslator group_of(const Instruction& insn);

// The trap text of an instruction without translation: where its decoding stopped.
const char* untranslated_text(const Instruction& insn);

// Writes the trap with the instruction's own text and reports it.
GroupResult untranslated(const GroupInput& in);

// Translates one non-transfer instruction through its group.
GroupResult translate_instruction(const Instruction& insn, Emitter& out, const GameTable& game);

} // namespace marlixc

// Expansion of the statement templates the instruction tables are written in.
//
// A template names the instruction's operands in braces: {rs} {rt} {rd} (register values),
// {hi} {lo} (the multiply unit's halves), {hilo} (where the helpers find them), {view} and {sync} (the
// RAM accessors' view, and where an accessor takes a loop's sync), {sa} (the shift amount), {simm} {uimm} (the immediate,
// sign- or zero-extended, as a u32 literal), {lui} (the immediate shifted into the high half),
// {addr} (the effective address of a load or store), {extmask} and {insmask} (the field masks of
// EXT and INS).
#pragma once

#include "tools/marlixc/decode/opcode_table.h"

#include <string>
#include <string_view>

namespace marlixc {

std::string expand_rule(std::string_view pattern, const Instruction& insn);

} // namespace marlixc

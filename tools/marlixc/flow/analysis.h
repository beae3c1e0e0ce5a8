// Finding the entry points of every unit by following the code from the known seeds.
//
// From each entry the instructions are followed in address order until an unconditional
// transfer, a trap or the end of the window; every branch or jump target, every return address
// of a call and every address after a conditional branch's delay slot becomes an entry of the
// window it lies in, and is followed in turn. What is never reached from an entry is not
// translated: a computed jump to it leaves the body and meets the entry trap.
#pragma once

#include "tools/marlixc/decode/program.h"

#include <map>
#include <set>
#include <vector>

namespace marlixc {

struct UnitPlan {
    u32 index = 0;
    u32 base = 0;
    std::vector<u32> entries;      // ascending
    std::map<u32, u16> ordinal_of; // entry address -> 1-based ordinal
    std::set<u32> heads;           // instructions translated as the start of their own statement
};

struct Plan {
    std::map<u32, UnitPlan> units; // by unit index; windows without entries are absent
    std::set<u32> call_targets;    // the targets of the direct calls of the whole program

    // The ordinal of an entry address, or 0.
    u16 ordinal(const Program& program, u32 address) const;
};

Plan analyse(const Program& program);

// Addresses the per-game table names (insertions, trap texts, copy loops) where the translation
// never places an instruction: the table does not fit the executable there.
std::set<u32> unreached_table_addresses(const Program& program, const Plan& plan);

} // namespace marlixc

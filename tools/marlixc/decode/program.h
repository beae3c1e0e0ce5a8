// The guest program as the translation sees it: its words (as the runtime's own loader placed
// and relocated them), the unit windows, the import stubs, the entry seeds, and the per-game
// table.
#pragma once

#include "tools/marlixc/decode/game_table.h"
#include "tools/marlixc/decode/opcode_table.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace marlixc {

inline constexpr u32 window_size = 0x4000;

struct ImportStub {
    u32 index = 0;
    std::string module;
    u32 nid = 0;
    u32 address = 0;
};

struct Program {
    u32 window_base = 0;
    u32 window_count = 0;
    std::function<u32(u32)> word_at; // the guest word at an address (0 outside the image)
    std::vector<ImportStub> stubs;   // in stub-index order
    std::map<u32, u32> stub_at;      // guest address -> stub index
    std::set<u32> seeds;             // entry points known before the code is followed
    GameTable game;
    // The executable's code sections; empty when it has no section headers.
    std::vector<std::pair<u32, u32>> code_ranges;

    u32 window_end() const { return window_base + window_count * window_size; }
    bool in_windows(u32 address) const { return address >= window_base && address < window_end(); }
    u32 unit_of(u32 address) const { return (address - window_base) / window_size; }
    u32 unit_base(u32 unit) const { return window_base + unit * window_size; }
    // Where a pointer found in data or built in code may be a function: code sections, or any
    // window when the executable names none.
    bool may_be_code(u32 address) const {
        if ((address & 3) != 0 || !in_windows(address)) return false;
        if (code_ranges.empty()) return true;
        for (const auto& [low, high] : code_ranges)
            if (address >= low && address < high) return true;
        return false;
    }
    Instruction instruction_at(u32 address) const {
        return decode_instruction(address, word_at(address));
    }
};

} // namespace marlixc

// The guest program as the translation sees it: its words (as the runtime's own loader placed
// and relocated them), the unit windows, the import stubs, the entry seeds, and the per-game
// table.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/marlixc/game_table.h"
#include "tools/marlixc/opcode_table.h"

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

    u32 window_end() const { return window_base + window_count * window_size; }
    bool in_windows(u32 address) const { return address >= window_base && address < window_end(); }
    u32 unit_of(u32 address) const { return (address - window_base) / window_size; }
    u32 unit_base(u32 unit) const { return window_base + unit * window_size; }
    Instruction instruction_at(u32 address) const { return decode_instruction(address, word_at(address)); }
};

} // namespace marlixc

// The per-game table: everything the translation needs to know about one game at fixed guest
// addresses, so that the generator itself holds no address.
//
// A text file, one row per line; `#` starts a comment; fields are separated by blanks, and a
// field in double quotes may hold blanks and the escapes \" \\ \n. An address is a number
// (decimal or 0x hexadecimal) or the name of a symbol of the executable.
//
//   windows <base> <count>                 the unit windows (default: the code segment)
//   entry <address>                        one more entry point
//   predicted-call <target>                direct calls to target go through call_predicted
//   predicted-indirect-call <first> <last> <register> <target>
//                                          a JALR through <register> in [first, last] is a
//                                          predicted call of target
//   trap-text <address> "<text>"           the trap at address reports this text
//   copy-loop <address>                    the LZ byte-copy loop that starts at address
//   insert <address> before|after "<C++ statements>"
//                                          hand-written statements at an instruction; they may
//                                          use `runtime`, `ctx` and `view`
//   insert-at <from> "<instruction>" before|after "<C++ statements>"
//                                          the same at the first instruction from <from> on
//                                          (within 64 words) whose disassembly is <instruction>,
//                                          for a site known only by the block that holds it
//   include <header> | "\"header\""      an include every unit file gets, as written
#pragma once

#include "runtime/error.h"
#include "tools/marlixc/decode/opcode_table.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace marlixc {

struct Insertion {
    bool after = false;
    std::string code;
};

// An insertion whose instruction is found in the loaded image.
struct AnchoredInsertion {
    u32 from = 0;
    std::string instruction;
    Insertion insertion;
};

struct PredictedIndirectCall {
    u32 first = 0;
    u32 last = 0;
    u32 reg = 0;
    u32 target = 0;
};

struct GameTable {
    std::optional<u32> window_base;
    std::optional<u32> window_count;
    std::set<u32> entries;
    std::set<u32> predicted_calls;
    std::vector<PredictedIndirectCall> predicted_indirect_calls;
    std::map<u32, std::string> trap_texts;
    std::set<u32> copy_loops;
    std::multimap<u32, Insertion> insertions;
    std::vector<AnchoredInsertion> anchored_insertions; // placed into `insertions` once loaded
    std::vector<std::string> includes;

    // The predicted target of a JALR through `reg` at `address`, if the table names one.
    std::optional<u32> predicted_indirect(u32 address, u32 reg) const;
};

// A row the executable does not satisfy: the table was made for another file. The text says
// what was looked for and not found.
class TableMismatch : public marlix::Error {
  public:
    using marlix::Error::Error;
};

// Finds the address of a symbol of the executable.
using SymbolResolver = std::function<std::optional<u32>(std::string_view)>;

// Parses a table; a bad row throws marlix::Error "game table line N: ...".
GameTable parse_game_table(std::string_view text, const SymbolResolver& symbols);

} // namespace marlixc

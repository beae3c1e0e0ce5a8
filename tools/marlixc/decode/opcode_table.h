// The Allegrex instruction encodings and the decoder built on them.
//
// Every form the tool knows is one row of allegrex-opcodes.tsv: a mnemonic, the bits that
// identify it (word & mask == match) and its operand list, which only the disassembler reads.
// Decoding tries the rows with the most mask bits first, so the narrower of two forms that
// share a match value wins.
#pragma once

#include "runtime/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace marlixc {

using marlix::i32;
using marlix::u16;
using marlix::u32;
using marlix::u64;
using marlix::u8;

struct OpcodeRow {
    std::string mnemonic;
    u32 match = 0;
    u32 mask = 0;
    std::string operands;
};

// The table text embedded at build time.
extern const char* const opcode_table_text;

class OpcodeTable {
  public:
    // Parses the table; a malformed row throws marlix::Error with its line number.
    explicit OpcodeTable(std::string_view text);

    // The row that identifies `word`, or nullptr when no row does.
    const OpcodeRow* decode(u32 word) const;
    const std::vector<OpcodeRow>& rows() const { return rows_; }

  private:
    std::vector<OpcodeRow> rows_;                  // most mask bits first
    std::vector<const OpcodeRow*> by_primary_[64]; // the same order, per primary opcode
};

// The table every part of the tool shares.
const OpcodeTable& opcode_table();

// One decoded guest instruction: the word, where it stands, and its fields.
struct Instruction {
    u32 address = 0;
    u32 word = 0;
    const OpcodeRow* row = nullptr; // nullptr: no row matches

    u32 op() const { return word >> 26; }
    u32 rs() const { return (word >> 21) & 31; }
    u32 rt() const { return (word >> 16) & 31; }
    u32 rd() const { return (word >> 11) & 31; }
    u32 sa() const { return (word >> 6) & 31; }
    u32 function() const { return word & 63; }
    u32 uimm() const { return word & 0xFFFF; }
    u32 simm() const {
        return static_cast<u32>(static_cast<i32>(static_cast<short>(word & 0xFFFF)));
    }
    u32 branch_target() const { return address + 4 + (simm() << 2); }
    u32 jump_target() const { return ((address + 4) & 0xF0000000) | ((word & 0x03FFFFFF) << 2); }
    std::string_view mnemonic() const { return row ? std::string_view(row->mnemonic) : ""; }
    bool is(std::string_view name) const { return mnemonic() == name; }
};

Instruction decode_instruction(u32 address, u32 word);

// "mnemonic operands", the text of the `// 0xADDR: ...` comment before each translation.
std::string disassemble(const Instruction& insn);

} // namespace marlixc

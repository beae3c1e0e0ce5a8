#include "tools/marlixc/decode/opcode_table.h"

#include "runtime/error.h"

#include <algorithm>
#include <bit>
#include <charconv>

namespace marlixc {

namespace {

std::vector<std::string_view> split(std::string_view line, char separator) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find(separator, start);
        fields.push_back(line.substr(start, end - start));
        if (end == std::string_view::npos) return fields;
        start = end + 1;
    }
}

bool parse_hex(std::string_view text, u32& out) {
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The shift functions of the SPECIAL group (SLL, SRL/ROTR, SRA, SLLV, SRLV/ROTRV, SRAV) tell
// their forms apart by the rs or sa field; every other SPECIAL instruction is chosen by its
// function field alone, so words with stray bits in unused fields still decode.
void select_special_by_function(OpcodeRow& row) {
    if ((row.match >> 26) != 0 || (row.mask >> 26) != 0x3F || (row.mask & 0x3F) != 0x3F) return;
    if ((row.match & 0x3F) <= 0x07) return;
    row.mask = 0xFC00003F;
}

} // namespace

OpcodeTable::OpcodeTable(std::string_view text) {
    int line_number = 0;
    for (std::string_view line : split(text, '\n')) {
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line_number == 1) continue; // the header row
        const auto fields = split(line, '\t');
        OpcodeRow row;
        if (fields.size() < 3 || !parse_hex(fields[1], row.match) ||
            !parse_hex(fields[2], row.mask))
            throw marlix::Error("opcode table line " + std::to_string(line_number) +
                                " is malformed");
        row.mnemonic = std::string(fields[0]);
        row.operands = fields.size() > 3 ? std::string(fields[3]) : "";
        select_special_by_function(row);
        rows_.push_back(std::move(row));
    }
    std::stable_sort(rows_.begin(), rows_.end(), [](const OpcodeRow& a, const OpcodeRow& b) {
        return std::popcount(a.mask) > std::popcount(b.mask);
    });
    // Every row fixes the primary opcode, so a word only needs the rows of its own.
    for (const OpcodeRow& row : rows_) {
        if ((row.mask >> 26) != 0x3F)
            throw marlix::Error("opcode table row " + row.mnemonic +
                                " leaves the primary opcode open");
        by_primary_[row.match >> 26].push_back(&row);
    }
}

const OpcodeRow* OpcodeTable::decode(u32 word) const {
    for (const OpcodeRow* row : by_primary_[word >> 26])
        if ((word & row->mask) == row->match) return row;
    return nullptr;
}

const OpcodeTable& opcode_table() {
    static const OpcodeTable table(opcode_table_text);
    return table;
}

Instruction decode_instruction(u32 address, u32 word) {
    return Instruction{address, word, opcode_table().decode(word)};
}

} // namespace marlixc

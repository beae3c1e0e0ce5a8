// The function list a disassembler exports as CSV (for example Ghidra's functions.csv): one
// row per function with its name and its address. Only the addresses are used, as entry
// points. The address column is the one headed "Location", "Address" or "Entry Point"
// (case-insensitive), else the second; addresses are hexadecimal with or without "0x" and an
// address-space prefix such as "ram:".
#pragma once

#include "tools/marlixc/decode/opcode_table.h"

#include <set>
#include <string_view>

namespace marlixc {

// Throws marlix::Error "function list line N: ..." for an address that does not parse.
std::set<u32> parse_function_list(std::string_view text);

} // namespace marlixc

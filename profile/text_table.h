// The game's text table file: a directory of named tables, each a key list and UTF-16 text.
//
// Layout, all numbers little-endian: "TABL", the directory size (a multiple of 12), then one
// 12-byte entry per table (an 8-byte NUL-filled name and the u32 offset of its block). A block
// is an 8-byte name (every table but "MAIN" has one), "TKEY" with the byte size of its key list
// and 12-byte keys (u32 text offset in bytes, 8-byte NUL-filled key), then "TDAT" with the byte
// size of its UTF-16LE text. A block runs to the next greater directory offset or to the end
// of the file; the directory need not list blocks in file order.
//
// The file is game data from the player's copy, so nothing here trusts it: the reader never
// looks past the bytes it was given or past a block's end, and a broken block is only left
// unparsed, to be copied as it stands when the file is put back together.
#pragma once

#include "runtime/types.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ombrel {

using marlix::u32;
using marlix::u64;
using marlix::u8;

struct TextKey {
    u32 offset = 0; // byte offset of the entry's text in the table's text data
    std::string key;
};

struct TextTable {
    std::string name;
    u64 offset = 0;
    u64 end = 0;               // the next greater directory offset, or the file size
    std::vector<TextKey> keys; // empty unless the block parsed
    std::u16string text;       // the whole text data, NUL units included
    bool has_block_name = false;
    bool parsed = false;
};

// Appends one table per directory entry, in directory order. False when the bytes are not a
// text table at all; true once the directory was read, however the single blocks fared.
bool parse_text_table(std::span<const u8> bytes, std::vector<TextTable>& tables);

// Appends the table's block (block name, key list, text data) to `out` and returns the offset
// of its text data from the start of the block. An odd count of text units gets one more NUL
// unit, so the data size is always a multiple of 4.
std::size_t write_text_block(const TextTable& table, std::vector<u8>& out);

// The source file with every table that has a block in `blocks` (same index as `tables`)
// replaced by it, and the others copied as they stand: the directory and any bytes before the
// first block are kept, blocks follow in ascending order of their old offsets, and each
// directory entry gets its block's new offset. None when `tables` cannot be this file's
// directory or a new offset would not fit in 32 bits.
std::optional<std::vector<u8>>
assemble_text_table(std::span<const u8> source, const std::vector<TextTable>& tables,
                    const std::vector<std::optional<std::vector<u8>>>& blocks);

} // namespace ombrel

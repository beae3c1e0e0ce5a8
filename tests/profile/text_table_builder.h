// Builds text table files for tests: blocks laid out one after another behind the directory, in
// the order given, with the layout the game's file has. Tests change single fields afterwards
// with `put_u32` to make broken files.
#pragma once

#include "runtime/types.h"

#include <string>
#include <utility>
#include <vector>

namespace marlix::test {

struct TableBlock {
    std::string name;
    std::vector<std::pair<u32, std::string>> keys; // text offset in bytes, key
    std::u16string text;
    bool block_name = true;  // the 8-byte name in front of the block ("MAIN" has none)
    std::size_t padding = 0; // bytes after the block, counted in it
};

inline void put_u32(std::vector<u8>& out, std::size_t at, u32 value) {
    if (out.size() < at + 4) out.resize(at + 4);
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<u8>(value >> (8 * i));
}

inline void append_u32(std::vector<u8>& out, u32 value) {
    put_u32(out, out.size(), value);
}

inline void append_name(std::vector<u8>& out, const std::string& name) {
    for (std::size_t i = 0; i < 8; ++i) out.push_back(i < name.size() ? name[i] : 0);
}

inline void append_block(std::vector<u8>& out, const TableBlock& b) {
    if (b.block_name) append_name(out, b.name);
    out.insert(out.end(), {'T', 'K', 'E', 'Y'});
    append_u32(out, static_cast<u32>(b.keys.size() * 12));
    for (const auto& [offset, key] : b.keys) {
        append_u32(out, offset);
        append_name(out, key);
    }
    out.insert(out.end(), {'T', 'D', 'A', 'T'});
    append_u32(out, static_cast<u32>(b.text.size() * 2));
    for (char16_t unit : b.text) {
        out.push_back(static_cast<u8>(unit & 0xFF));
        out.push_back(static_cast<u8>(unit >> 8));
    }
    out.insert(out.end(), b.padding, 0xEE);
}

// The directory lists the blocks in the order given; `gap` bytes lie between the directory and
// the first block.
inline std::vector<u8> build_text_table(const std::vector<TableBlock>& blocks,
                                        std::size_t gap = 0) {
    std::vector<u8> out{'T', 'A', 'B', 'L'};
    append_u32(out, static_cast<u32>(blocks.size() * 12));
    out.resize(8 + 12 * blocks.size());
    out.insert(out.end(), gap, 0xAB);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::size_t entry = 8 + 12 * i;
        for (std::size_t c = 0; c < 8; ++c)
            out[entry + c] = c < blocks[i].name.size() ? blocks[i].name[c] : 0;
        put_u32(out, entry + 8, static_cast<u32>(out.size()));
        append_block(out, blocks[i]);
    }
    return out;
}

} // namespace marlix::test

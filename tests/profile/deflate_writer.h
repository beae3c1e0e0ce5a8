// Raw DEFLATE streams written bit by bit, for the cases no compressor makes.
#pragma once

#include "runtime/types.h"

#include <vector>

namespace marlix::test {

class DeflateWriter {
  public:
    // `count` bits of `value`, least significant first (header fields, extra bits).
    DeflateWriter& bits(u32 value, u32 count) {
        for (u32 i = 0; i < count; ++i) bit((value >> i) & 1);
        return *this;
    }
    // A Huffman code: its most significant bit first.
    DeflateWriter& code(u32 value, u32 length) {
        for (u32 i = length; i-- > 0;) bit((value >> i) & 1);
        return *this;
    }
    // A symbol of the fixed literal/length code.
    DeflateWriter& fixed_literal(u32 symbol) {
        if (symbol < 144) return code(0x30 + symbol, 8);
        if (symbol < 256) return code(0x190 + symbol - 144, 9);
        if (symbol < 280) return code(symbol - 256, 7);
        return code(0xC0 + symbol - 280, 8);
    }
    DeflateWriter& fixed_distance(u32 symbol) { return code(symbol, 5); }
    std::vector<u8> bytes() const { return bytes_; }

  private:
    void bit(u32 b) {
        if (used_ == 0) bytes_.push_back(0);
        bytes_.back() |= static_cast<u8>(b << used_);
        used_ = (used_ + 1) % 8;
    }
    std::vector<u8> bytes_;
    u32 used_ = 0;
};

} // namespace marlix::test

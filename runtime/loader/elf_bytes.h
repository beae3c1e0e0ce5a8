// Bounds-checked little-endian reads from an executable held in memory. Every range test is
// done in 64 bits on the unsigned header values, so no offset plus size can wrap.
#pragma once

#include "runtime/error.h"
#include "runtime/format.h"
#include "runtime/types.h"

#include <string>
#include <vector>

namespace marlix {

struct ByteReader {
    const std::vector<u8>& bytes;
    const std::string& path;

    [[noreturn]] void truncated() const {
        throw Error("Truncated ELF structure in " + quoted_text(path));
    }

    bool contains(u64 offset, u64 length) const {
        return offset <= bytes.size() && length <= bytes.size() - offset;
    }
    void require(u64 offset, u64 length) const {
        if (!contains(offset, length)) truncated();
    }
    u16 u16_at(u64 offset) const {
        require(offset, 2);
        return static_cast<u16>(bytes[offset] | bytes[offset + 1] << 8);
    }
    u32 u32_at(u64 offset) const {
        require(offset, 4);
        return u32{bytes[offset]} | u32{bytes[offset + 1]} << 8 | u32{bytes[offset + 2]} << 16 |
               u32{bytes[offset + 3]} << 24;
    }
};

} // namespace marlix

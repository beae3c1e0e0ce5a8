// The guest's 48-byte ring-buffer record, word offsets.
#pragma once

#include "runtime/memory.h"

namespace marlix::ring {

inline constexpr u32 record_size = 48;
inline constexpr u32 packet_size = 2048;
// That is 104 bytes more than the packet data itself.
inline constexpr u32 bytes_per_packet = 2152; // what construct requires per packet

inline constexpr u32 packets = 0;
inline constexpr u32 packets_put = 4;
// Stored without wrapping; the slot is this value modulo packets, so with 8 packets index 10 means
// slot 2.
inline constexpr u32 write_index = 8;
inline constexpr u32 packets_held = 12;
inline constexpr u32 packet_bytes = 16;
inline constexpr u32 data = 20;
inline constexpr u32 callback = 24;
inline constexpr u32 callback_arg = 28;
inline constexpr u32 data_end = 32;
inline constexpr u32 zero_word = 36;
inline constexpr u32 mpeg = 40;
inline constexpr u32 gp = 44;

// Covers all 48 bytes, so one check serves each field offset above.
inline bool valid(const Runtime& rt, u32 r) {
    return valid_range(rt, r, record_size);
}
// The field is a byte offset, not a word index.
inline u32 get(Runtime& rt, u32 r, u32 field) {
    return read32(rt, r + field);
}
inline void set(Runtime& rt, u32 r, u32 field, u32 value) {
    store32_checked(rt, r + field, value);
}

} // namespace marlix::ring

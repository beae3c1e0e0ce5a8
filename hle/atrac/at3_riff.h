// The header of an ATRAC sound file: a RIFF/WAVE container whose "fmt " chunk names ATRAC3plus
// or ATRAC3, with the sample total in "fact", the loop in "smpl" and the coded frames in "data".
// The guest usually holds only the start of the file, so a "data" chunk that runs past the bytes
// at hand is still taken.
#pragma once

#include "runtime/types.h"

#include <span>

namespace marlix {

inline constexpr u16 at3_format_atrac3plus = 0xFFFE;
inline constexpr u16 at3_format_atrac3 = 0x0270;

struct At3Info {
    u16 format_tag = 0;
    u16 channels = 0;
    u32 sample_rate = 0;
    u32 byte_rate = 0;
    u16 block_align = 0; // bytes per coded frame
    u16 bits_per_sample = 0;
    u32 data_offset = 0; // file offset of the "data" payload
    u32 data_size = 0;
    u32 file_size = 0; // RIFF size + 8
    u32 total_samples = 0;
    i32 loop_start = -1; // -1 when the file has no loop
    i32 loop_end = -1;
    bool is_atrac3plus = false;
};

// Samples per coded frame: 2048 for ATRAC3plus, 1024 for ATRAC3.
inline u32 at3_frame_samples(const At3Info& info) {
    return info.is_atrac3plus ? 2048 : 1024;
}
inline u32 at3_frame_shift(const At3Info& info) {
    return info.is_atrac3plus ? 11 : 10;
}

// False when the bytes are not a usable ATRAC RIFF header; `info` is then unspecified.
bool parse_at3_riff(std::span<const u8> bytes, At3Info& info);

} // namespace marlix

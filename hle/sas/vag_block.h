// The arithmetic of one VAG block, shared by the decoder that takes one block at a time and the
// one that takes the blocks of many voices side by side (block_lanes.h).
//
// A block is 16 bytes: the filter number (top four bits) and shift (low four) in byte 0, the
// flags in byte 1, and 28 four-bit samples from byte 2, low nibble first. Each sample is its
// nibble, shifted, plus a prediction from the two samples before it:
//   sample = step + (h1 x K1 + h2 x K2 + 32) / 64, clamped to 16 bits,
// where h1 is the sample just before and h2 the one before that.
#pragma once

#include "hle/sas/sas_state.h"

#include <algorithm>

namespace marlix::vag {

// A prediction filter's two coefficients, scaled by 64.
struct Filter {
    i32 k1;
    i32 k2;
};

// By the filter number; the numbers without a filter of their own predict nothing.
inline constexpr Filter filters[16] = {
    {0, 0},   {60, 0},    {115, -52}, {98, -55}, {122, -60}, {0, 0},    {0, 0},    {52, 0},
    {55, -2}, {60, -125}, {0, 0},     {0, -91},  {0, 0},     {2, -216}, {125, -6}, {0, -151},
};

inline constexpr Filter block_filter(const u8 (&block)[vag_block_bytes]) {
    return filters[block[0] >> 4];
}

// The 28 four-bit samples of a block, each placed in the top of a signed 16-bit value and
// shifted down: the part of every sample that does not depend on the ones before it. Sample 2k
// is low[k] and sample 2k + 1 is high[k]; the loops run over 16 bytes (the last two zero), a
// count the compiler makes vector code of.
struct BlockSteps {
    i16 low[16];
    i16 high[16];
};

inline void block_steps(const u8 (&block)[vag_block_bytes], BlockSteps& steps) {
    u8 bytes[16] = {};
    std::copy_n(block + 2, vag_block_samples / 2, bytes);
    const u32 shift = block[0] & 0xF;
    for (u32 i = 0; i < 16; ++i)
        steps.low[i] =
            static_cast<i16>(static_cast<i16>(static_cast<u16>(bytes[i] << 12)) >> shift);
    for (u32 i = 0; i < 16; ++i)
        steps.high[i] =
            static_cast<i16>(static_cast<i16>(static_cast<u16>((bytes[i] & 0xF0) << 8)) >> shift);
}

// The next block of the voice's data, read into `block`, with the voice's place in its data,
// loop and end moved on as decoding the block does; false when there is none (the data ended,
// or the block is not guest memory), and asking again then gives the same answer. Its samples
// are left to the caller to decode.
bool next_block(Runtime& rt, SasVoice& voice, u8 (&block)[vag_block_bytes]);

} // namespace marlix::vag

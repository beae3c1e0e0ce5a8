// Many voices' VAG blocks decoded side by side, one voice a vector lane.
//
// Within one voice every sample waits for the two before it, so a voice alone decodes no faster
// than that chain of multiply, add, divide and clamp allows. Different voices' chains do not
// depend on each other: here each lane of the vector arithmetic carries one voice's chain, and
// 16 voices move on by one sample together. The results are those of the block-at-a-time
// decoder, value for value.
#pragma once

#include "hle/sas/sas_state.h"

#include <span>

namespace marlix::vag {

// The most blocks one job holds: enough for a run of 256 frames at the highest pitch.
inline constexpr u32 job_blocks = 37;

// One voice's blocks, in the order its data gives them, with where their samples go.
struct BlockJob {
    SasPlayback* playback = nullptr; // its history goes in and comes out; `decoded` gets the last
    i16* out = nullptr;              // 28 samples for each block, one block after another
    u32 count = 0;
    u8 blocks[job_blocks][vag_block_bytes];
};

void decode_block_jobs(std::span<BlockJob* const> jobs);

} // namespace marlix::vag

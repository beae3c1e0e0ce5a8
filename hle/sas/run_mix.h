// The frames of a run added straight onto the buses: each frame's sample is interpolated from
// its pair and scaled by the four gains in one pass, with no array of samples between.
#pragma once

#include "hle/sas/sas_state.h"

namespace marlix::vag {

// A steady voice's gains onto the dry and wet buses, left and right, each within
// -4,096..4,096 (4,096 passes a sample unchanged).
struct RunGains {
    i16 dry_left, dry_right, wet_left, wet_right;
};

// Where a run's frames come from and go: frame i reads the pair at s[(at + i x pitch) >>
// 12] and adds to values 2i and 2i + 1 of each bus.
struct RunMix {
    const i16* s;
    u32 at;
    u32 pitch;
    RunGains gains;
    i32* dry;
    i32* wet;
};

// For each frame: sample = current + (next - current) x phase / 4,096, then (sample x gain) >> 12
// onto each bus value, as one frame at a time makes it.
void mix_run(const RunMix& run, u32 frames);

} // namespace marlix::vag

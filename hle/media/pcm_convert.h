// Decoded float samples to the 16-bit stereo PCM the guest receives.
#pragma once

#include "runtime/types.h"

#include <span>
#include <vector>

namespace marlix {

// Appends one interleaved (left, right) pair per sample of `left`. An empty `right` is a mono
// track: both sides get the left sample. Each value is clamped to -1..1, multiplied by 32767
// and truncated toward zero; NaN gives 0.
void append_stereo_s16(std::span<const float> left, std::span<const float> right,
                       std::vector<i16>& out);

} // namespace marlix

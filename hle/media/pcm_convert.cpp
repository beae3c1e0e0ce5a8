/*
 * Turns decoded float samples, one span per channel, into interleaved 16-bit stereo at the end of
 * the caller's vector.
 */
#include "hle/media/pcm_convert.h"

#include <algorithm>

namespace marlix {

namespace {

i16 to_s16(float v) {
    // NaN is the one value unequal to itself. It has to leave before the clamp, which would let it
    // through to the integer cast.
    if (!(v == v)) return 0;
    return static_cast<i16>(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
}

} // namespace

void append_stereo_s16(std::span<const float> left, std::span<const float> right,
                       std::vector<i16>& out) {
    const bool stereo = !right.empty();
    const std::size_t n = stereo ? std::min(left.size(), right.size()) : left.size();
    out.reserve(out.size() + n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(to_s16(left[i]));
        out.push_back(to_s16(stereo ? right[i] : left[i]));
    }
}

} // namespace marlix

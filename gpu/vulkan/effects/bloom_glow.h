// The host half of bloom: the glow rendered with a frame is added to that frame's read-back
// pixels when it is delivered, so bloom shows only on the readback path.
#pragma once

#include "gpu/vulkan/vulkan_ge_state.h"

#include <span>

namespace marlix {

struct GlowSum {
    u64 sum = 0;
    u32 max = 0;
};

// Adds each glow byte to the red, green and blue bytes of the same pixel, saturating at 255,
// over the pixels both images hold; alpha is left alone.
void add_glow(std::span<u8> frame, std::span<const u8> glow);

// The sum and the largest of the colour bytes of the first `pixels` pixels of the glow.
GlowSum measure_glow(std::span<const u8> glow, std::size_t pixels);

// When bloom is ready: the glow buffer into `bloom_pixels`, added to `readback_pixels`.
void add_bloom_to_readback(VulkanGeState& state);

} // namespace marlix

/*
 * Adds the bloom glow to a frame on the CPU, after both images have been read back from the GPU.
 * The glow is copied out of its mapped buffer into `bloom_pixels` and summed into
 * `readback_pixels` in place. With the diagnostic variable set, the glow's average and peak are
 * then printed for each frame.
 */
#include "gpu/vulkan/effects/bloom_glow.h"

#include "runtime/compiler.h"
#include "runtime/config/environment.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace marlix {
namespace {

bool bloom_diagnostic() {
    // Read once, on the first call; a later change of the variable has no effect.
    static const bool on = [] {
        const auto v = env_value("MARLIX_BLOOM_DIAG");
        return v && *v != "0";
    }();
    return on;
}

// Sixteen bytes at a time in the compiler's vector lanes: a byte sum that wrapped is below the
// frame's byte, and the comparison's all-ones lane saturates it. The glow's alpha bytes are
// masked out first.
using ByteLanes = u8 MARLIX_VECTOR_BYTES(16);

ByteLanes add_saturating(ByteLanes frame, ByteLanes glow) {
    constexpr ByteLanes colour = {255, 255, 255, 0, 255, 255, 255, 0,
                                  255, 255, 255, 0, 255, 255, 255, 0};
    // 200 + 100 wraps to 44, which is below 200, so the lane becomes 255. An alpha lane adds 0 and
    // keeps its value.
    const ByteLanes sum = frame + (glow & colour);
    return sum | reinterpret_cast<ByteLanes>(sum < frame);
}

} // namespace

void add_glow(std::span<u8> frame, std::span<const u8> glow) {
    // Whole pixels of the shorter image only. Of 20 bytes the lanes take 16 and the loop after
    // them the last 4.
    const std::size_t bytes = std::min(frame.size(), glow.size()) / 4 * 4;
    std::size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        ByteLanes f, g;
        std::memcpy(&f, frame.data() + i, 16);
        std::memcpy(&g, glow.data() + i, 16);
        f = add_saturating(f, g);
        std::memcpy(frame.data() + i, &f, 16);
    }
    for (; i < bytes; ++i)
        if ((i & 3) != 3) frame[i] = static_cast<u8>(std::min<u32>(frame[i] + glow[i], 255));
}

GlowSum measure_glow(std::span<const u8> glow, std::size_t pixels) {
    GlowSum total;
    for (std::size_t i = 0; i < std::min(glow.size() / 4, pixels) * 4; ++i) {
        if ((i & 3) == 3) continue;
        total.sum += glow[i];
        total.max = std::max<u32>(total.max, glow[i]);
    }
    return total;
}

void add_bloom_to_readback(VulkanGeState& s) {
    if (!s.bloom_ready) return;
    void* map = nullptr;
    // Nothing here waits for the GPU, so the copy into this buffer must already have finished. If
    // mapping fails, the frame simply goes without its glow.
    if (vkMapMemory(s.device, s.bloom_readback_memory, 0, s.bloom_readback_size, 0, &map) !=
        VK_SUCCESS)
        return;
    s.bloom_pixels.resize(s.bloom_readback_size);
    std::memcpy(s.bloom_pixels.data(), map, s.bloom_readback_size);
    vkUnmapMemory(s.device, s.bloom_readback_memory);
    add_glow(s.readback_pixels, s.bloom_pixels);
    if (!bloom_diagnostic()) return;
    static u64 frame = 0;
    const u64 pixels = std::min(s.readback_pixels.size(), s.bloom_pixels.size()) / 4;
    const GlowSum glow = measure_glow(s.bloom_pixels, pixels);
    std::fprintf(stderr, "[bloom-diag] frame=%llu avg_glow=%.3f max_glow=%u\n",
                 static_cast<unsigned long long>(++frame),
                 pixels ? static_cast<double>(glow.sum) / static_cast<double>(pixels * 3) : 0.0,
                 glow.max);
}

} // namespace marlix

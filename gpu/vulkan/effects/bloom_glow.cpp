#include "gpu/vulkan/effects/bloom_glow.h"

#include "runtime/config/environment.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace marlix {
namespace {

bool bloom_diagnostic() {
    static const bool on = [] {
        const auto v = env_value("MARLIX_BLOOM_DIAG");
        return v && *v != "0";
    }();
    return on;
}

} // namespace

GlowSum add_glow(std::span<u8> frame, std::span<const u8> glow) {
    GlowSum total;
    const std::size_t pixels = std::min(frame.size(), glow.size()) / 4;
    for (std::size_t p = 0; p < pixels; ++p) {
        for (std::size_t c = 0; c < 3; ++c) {
            const u32 g = glow[p * 4 + c];
            u8& out = frame[p * 4 + c];
            out = static_cast<u8>(std::min<u32>(out + g, 255));
            total.sum += g;
            total.max = std::max(total.max, g);
        }
    }
    return total;
}

void add_bloom_to_readback(VulkanGeState& s) {
    if (!s.bloom_ready) return;
    void* map = nullptr;
    if (vkMapMemory(s.device, s.bloom_readback_memory, 0, s.bloom_readback_size, 0, &map) !=
        VK_SUCCESS)
        return;
    s.bloom_pixels.resize(s.bloom_readback_size);
    std::memcpy(s.bloom_pixels.data(), map, s.bloom_readback_size);
    vkUnmapMemory(s.device, s.bloom_readback_memory);
    const GlowSum glow = add_glow(s.readback_pixels, s.bloom_pixels);
    if (!bloom_diagnostic()) return;
    static u64 frame = 0;
    const u64 pixels = std::min(s.readback_pixels.size(), s.bloom_pixels.size()) / 4;
    std::fprintf(stderr, "[bloom-diag] frame=%llu avg_glow=%.3f max_glow=%u\n",
                 static_cast<unsigned long long>(++frame),
                 pixels ? static_cast<double>(glow.sum) / static_cast<double>(pixels * 3) : 0.0,
                 glow.max);
}

} // namespace marlix

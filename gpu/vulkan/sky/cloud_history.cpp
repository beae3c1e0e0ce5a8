/*
 * Builds the words of the cloud pass and its composite from the current camera block and the
 * camera kept from the previous pass. Building only reads the history; advancing it then stores
 * the new camera and target. Advancing first would make the pass take its own camera for the
 * previous one.
 */
#include "gpu/vulkan/sky/cloud_history.h"

#include "runtime/config/effect_settings.h"

#include <algorithm>

namespace marlix {
namespace {

using Vec3 = std::array<float, 3>;

Vec3 block_vec(const CloudBlock& b, unsigned word) {
    return {b.words[word], b.words[word + 1], b.words[word + 2]};
}

void put(std::array<float, 60>& words, unsigned at, const Vec3& v) {
    std::copy(v.begin(), v.end(), words.begin() + at);
}

// A setting of 0 or less gives 1000, far above the 16 that caps positive settings. Otherwise the
// setting is doubled: 3 gives 6, and 0.1 gives 0.2, raised to 0.5.
float clamp_value(float temporal_clamp) {
    return temporal_clamp <= 0.0f ? 1000.0f : std::clamp(2.0f * temporal_clamp, 0.5f, 16.0f);
}

} // namespace

CloudPassUniforms cloud_pass_uniforms(const CloudBlock& block, const CloudHistory& history,
                                      const VolumetricCloudsConfig& c,
                                      const CloudPassSizes& sizes) {
    CloudPassUniforms out;
    // Picks the target that does not hold the newest clouds; the index must be 0 or 1, as other
    // values would wrap.
    out.target = 1 - history.index;
    const Vec3 position = block_vec(block, CloudBlock::position_word);
    bool jump = false;
    if (history.valid) {
        float d2 = 0.0f;
        for (int i = 0; i < 3; ++i)
            d2 += (position[i] - history.position[i]) * (position[i] - history.position[i]);
        // Compares squares, 50 * 50, to avoid a root. A move of (30, 40, 0) is exactly 2500 and
        // does not count as a jump.
        jump = d2 > 2500.0f;
    }
    const bool stored = history.valid;
    auto& w = out.pass;
    std::copy_n(block.words.begin(), 37, w.begin());
    // Without a history the current camera stands in for the previous one, so these words still
    // hold a real camera.
    put(w, 37, stored ? history.position : position);
    put(w, 40, stored ? history.right : block_vec(block, CloudBlock::right_word));
    w[43] = stored && !jump ? 1.0f : 0.0f;
    put(w, 44, stored ? history.up : block_vec(block, CloudBlock::up_word));
    w[47] = std::clamp(c.temporal_blend, 0.0f, 0.95f);
    put(w, 48, stored ? history.forward : block_vec(block, CloudBlock::forward_word));
    w[51] = std::clamp(c.temporal_denoise * 0.012f, 0.0f, 0.25f);
    // The lower bound of 1 keeps a zero size from dividing by zero.
    w[52] = 1.0f / static_cast<float>(std::max<u32>(sizes.history_width, 1));
    w[53] = 1.0f / static_cast<float>(std::max<u32>(sizes.history_height, 1));
    // Four successive frames visit each corner of a 2 x 2 cell once.
    static constexpr float jitter[4][2] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};
    w[54] = jitter[history.frame % 4][0];
    w[55] = jitter[history.frame % 4][1];
    w[56] = 1.0f;
    w[57] = clamp_value(c.temporal_clamp);

    // The composite shares words 0 to 55 with the pass; only its last four differ.
    std::copy_n(w.begin(), 56, out.composite.begin());
    out.composite[56] = 0.0f;
    out.composite[57] = w[57];
    out.composite[58] = static_cast<float>(sizes.internal_width);
    out.composite[59] = static_cast<float>(sizes.internal_height);
    return out;
}

void advance_cloud_history(CloudHistory& history, const CloudBlock& block, u32 target) {
    history.index = target;
    ++history.frame;
    history.position = block_vec(block, CloudBlock::position_word);
    history.right = block_vec(block, CloudBlock::right_word);
    history.up = block_vec(block, CloudBlock::up_word);
    history.forward = block_vec(block, CloudBlock::forward_word);
    history.valid = true;
}

} // namespace marlix

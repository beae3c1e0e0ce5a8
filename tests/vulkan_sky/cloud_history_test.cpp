/*
 * Checks the uniforms that cloud_pass_uniforms derives from a block, a history, settings and
 * sizes. The first test plays a short camera path and feeds each result's target back through
 * advance_cloud_history, so every step depends on the ones before it. The second passes an empty
 * history and looks at how settings and sizes end up in the later words.
 */
#include "gpu/vulkan/sky/cloud_history.h"
#include "runtime/config/effect_settings.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

CloudBlock block_at(float x) {
    CloudBlock b;
    b.words[CloudBlock::position_word] = x;
    b.words[CloudBlock::right_word] = 1.0f;
    b.words[CloudBlock::forward_word + 1] = x + 1.0f; // tells the frames apart
    b.words[CloudBlock::brightness_word] = 0.7f;
    return b;
}

TEST(CloudHistory, WeightIsZeroOnTheFirstFrameAndAfterAJump) {
    VolumetricCloudsConfig config;
    const CloudPassSizes sizes{240, 136, 960, 544};
    CloudHistory history;
    struct Step {
        float x;
        float weight;
        float previous_x; // the stored camera, or the current one on the first frame
        u32 target;
        float jitter_x, jitter_y;
    };
    // Targets alternate starting from 1, and the jitter pair repeats after four frames. A jump
    // zeroes the weight but still reports the stored camera: at 131 the previous x is 80.
    const Step steps[] = {
        {0.0f, 0.0f, 0.0f, 1, 0, 0},    // first frame
        {30.0f, 1.0f, 0.0f, 0, 1, 1},   // 30 units: no jump
        {80.0f, 1.0f, 30.0f, 1, 1, 0},  // exactly 50: still none
        {131.0f, 0.0f, 80.0f, 0, 0, 1}, // 51: a jump
        {131.0f, 1.0f, 131.0f, 1, 0, 0},
    };
    for (const Step& s : steps) {
        const CloudBlock block = block_at(s.x);
        const CloudPassUniforms u = cloud_pass_uniforms(block, history, config, sizes);
        EXPECT_EQ(u.pass[43], s.weight) << s.x;
        EXPECT_EQ(u.pass[37], s.previous_x) << s.x;
        EXPECT_EQ(u.pass[49], s.previous_x + 1.0f) << s.x;
        EXPECT_EQ(u.target, s.target) << s.x;
        EXPECT_EQ(u.pass[54], s.jitter_x) << s.x;
        EXPECT_EQ(u.pass[55], s.jitter_y) << s.x;
        advance_cloud_history(history, block, u.target);
    }
}

TEST(CloudHistory, SettingsAndSizesFillTheTail) {
    VolumetricCloudsConfig config;
    config.temporal_blend = 2.0f;
    config.temporal_denoise = 100.0f;
    const CloudPassSizes sizes{200, 100, 960, 544};
    const CloudBlock block = block_at(5.0f);
    struct Case {
        float temporal_clamp, expected;
    };
    // The results fit twice the setting held between 0.5 and 16: 3 gives 6, 0.1 would give 0.2 and
    // is raised to 0.5, 20 would give 40 and is cut to 16. Zero gives 1000 instead.
    for (const Case c :
         {Case{0.0f, 1000.0f}, Case{0.1f, 0.5f}, Case{3.0f, 6.0f}, Case{20.0f, 16.0f}}) {
        config.temporal_clamp = c.temporal_clamp;
        const CloudPassUniforms u = cloud_pass_uniforms(block, {}, config, sizes);
        EXPECT_EQ(u.pass[57], c.expected);
        EXPECT_EQ(u.composite[57], c.expected);
    }
    const CloudPassUniforms u = cloud_pass_uniforms(block, {}, config, sizes);
    EXPECT_EQ(u.pass[CloudBlock::brightness_word], 0.7f);
    // The settings 2 and 100 are too large and come back as these limits.
    EXPECT_FLOAT_EQ(u.pass[47], 0.95f);
    EXPECT_FLOAT_EQ(u.pass[51], 0.25f);
    EXPECT_FLOAT_EQ(u.pass[52], 1.0f / 200);
    EXPECT_FLOAT_EQ(u.pass[53], 1.0f / 100);
    EXPECT_EQ(u.pass[56], 1.0f);
    EXPECT_EQ(u.composite[56], 0.0f);
    EXPECT_EQ(u.composite[58], 960.0f);
    EXPECT_EQ(u.composite[59], 544.0f);
    EXPECT_EQ(u.composite[52], u.pass[52]);
}

} // namespace
} // namespace marlix

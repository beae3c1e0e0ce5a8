/*
 * Checks build_cloud_uniforms against a camera whose ray basis can be worked out by hand, and
 * choose_cloud_camera against a short list of records. The fixture's inputs point at its own
 * config and camera, so a test edits either one and builds again to see the effect. The expected
 * numbers cover the ray basis, the packed flags, and the way clock light and palette change the
 * configured colours, coverage and brightness.
 */
#include "gpu/vulkan/sky/cloud_uniforms.h"
#include "runtime/config/effect_settings.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace marlix {
namespace {

// A camera looking along world +y with z up, at (5, 6, 700), through a plain perspective
// projection whose viewport fills a 480 x 272 frame.
CloudCamera z_up_camera() {
    CloudCamera c;
    // Read as four rows of three, world x goes to x, y to -z and z to y. The last row, the
    // translation, stays zero; the position is given separately below.
    c.view = {1, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0, 0};
    c.projection = {1.0f, 0, 0, 0, 0, 1.5f, 0, 0, 0, 0, -1.002f, -1, 0, 0, -2.002f, 0};
    // Half sizes 240 and -136, with y flipped, then the centre and the offset. Centre minus offset
    // is (240, 136), the middle of the frame.
    c.viewport = {240, -136, 2048, 2048, 2048 - 240, 2048 - 136};
    c.position = {5, 6, 700};
    return c;
}

struct CloudFixture : ::testing::Test {
    VolumetricCloudsConfig config;
    CloudCamera camera = z_up_camera();
    CloudInputs inputs;

    CloudFixture() {
        config.enabled = true;
        inputs.config = &config;
        inputs.camera = &camera;
        inputs.frame_width = 480;
        inputs.frame_height = 272;
        // The time word turns this into 2.0, so 60 vblanks make one unit of time.
        inputs.vblank = 120;
    }
};

bool all_zero(const CloudBlock& b) {
    for (float w : b.words)
        if (w != 0.0f) return false;
    return true;
}

TEST_F(CloudFixture, RayBasisFollowsTheCamera) {
    const CloudBlock b = build_cloud_uniforms(inputs);
    ASSERT_TRUE(b.valid());
    const float* right = &b.words[CloudBlock::right_word];
    const float* up = &b.words[CloudBlock::up_word];
    const float* forward = &b.words[CloudBlock::forward_word];
    // Forward along +y, right along +x, up along +z; the frame's half extents are the
    // projection's 1 / scale at the same depth as forward.
    EXPECT_NEAR(forward[0], 0.0f, 1e-4f);
    EXPECT_NEAR(forward[2], 0.0f, 1e-4f);
    ASSERT_GT(forward[1], 0.0f);
    EXPECT_NEAR(right[0], forward[1] / 1.0f, 1e-3f);
    EXPECT_NEAR(right[1], 0.0f, 1e-4f);
    EXPECT_NEAR(up[2], forward[1] / 1.5f, 1e-3f);
    EXPECT_NEAR(up[0], 0.0f, 1e-4f);
    EXPECT_EQ(b.words[CloudBlock::position_word + 2], 700.0f);
    EXPECT_FLOAT_EQ(b.words[CloudBlock::time_word], 2.0f);
}

TEST_F(CloudFixture, NothingToSeeThroughGivesAZeroBlock) {
    // The three broken cameras are a projection with determinant 0, a viewport without height and
    // a view matrix of zeros.
    CloudCamera singular = camera;
    singular.projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    CloudCamera flat_viewport = camera;
    flat_viewport.viewport[1] = 0;
    CloudCamera broken_view = camera;
    broken_view.view = {};
    for (const CloudCamera* c : {&singular, &flat_viewport, &broken_view}) {
        inputs.camera = c;
        EXPECT_TRUE(all_zero(build_cloud_uniforms(inputs)));
    }
    inputs.camera = nullptr;
    EXPECT_TRUE(all_zero(build_cloud_uniforms(inputs)));
    // The camera is put back first, so that the disabled setting alone accounts for the zeros that
    // follow.
    inputs.camera = &camera;
    config.enabled = false;
    EXPECT_TRUE(all_zero(build_cloud_uniforms(inputs)));
}

TEST_F(CloudFixture, FlagsClampLayersAndShadowSteps) {
    struct Case {
        u32 layers, shadow_steps, expected_layers, expected_steps;
    };
    // Layers are held between 1 and 3 and shadow steps between 2 and 8. They sit in bits 0 to 7
    // and 8 to 15, and the upper half is 1 in each case.
    const Case cases[] = {{0, 1, 1, 2}, {2, 8, 2, 8}, {9, 30, 3, 8}};
    for (const Case& c : cases) {
        config.layers = c.layers;
        config.shadow_steps = c.shadow_steps;
        const u32 flags = build_cloud_uniforms(inputs).flags();
        EXPECT_EQ(flags & 0xFF, c.expected_layers);
        EXPECT_EQ(flags >> 8 & 0xFF, c.expected_steps);
        EXPECT_EQ(flags >> 16, 1u);
    }
}

TEST_F(CloudFixture, WithoutClockTheSettingsStand) {
    const CloudBlock b = build_cloud_uniforms(inputs);
    EXPECT_FLOAT_EQ(b.words[CloudBlock::cloud_colour_word], config.cloud_base_color_r);
    EXPECT_FLOAT_EQ(b.words[CloudBlock::sun_colour_word + 1], config.sun_color_g);
    EXPECT_FLOAT_EQ(b.words[CloudBlock::brightness_word], config.brightness);
    EXPECT_FLOAT_EQ(b.words[CloudBlock::coverage_word], config.coverage_low);
    EXPECT_FLOAT_EQ(b.words[CloudBlock::fog_start_word], config.fog_start);
}

TEST_F(CloudFixture, MiddayLightAndStormPalette) {
    config.brightness = 2.0f;
    inputs.clock_minutes = 12 * 60 + 30;
    CloudBlock b = build_cloud_uniforms(inputs);
    EXPECT_FLOAT_EQ(b.words[CloudBlock::cloud_colour_word], 0.9f);
    EXPECT_FLOAT_EQ(b.words[CloudBlock::cloud_colour_word + 2], 0.94f);
    // The sun moves 70% toward the light: 0.86 + 0.7 x (0.94 - 0.86).
    EXPECT_NEAR(b.words[CloudBlock::sun_colour_word + 2], 0.916f, 1e-5f);
    EXPECT_FLOAT_EQ(b.words[CloudBlock::brightness_word], 2.0f);

    // Storm (type 5): full tint weight, coverage boosted to the cap, clouds dimmed by 0.55.
    inputs.palette = sky_palette({5, 5, 0.0f});
    b = build_cloud_uniforms(inputs);
    EXPECT_FLOAT_EQ(b.words[CloudBlock::coverage_word], 0.92f);
    // 0.2 is boosted to 0.44, which stays below the cap, so this word shows the factor that the
    // capped one hides.
    EXPECT_FLOAT_EQ(b.words[CloudBlock::coverage_word + 2], 0.2f * 2.2f);
    EXPECT_NEAR(b.words[CloudBlock::cloud_colour_word], 0.42f, 1e-6f);
    EXPECT_NEAR(b.words[CloudBlock::brightness_word], 2.0f * 0.55f, 1e-5f);

    // An inactive palette changes nothing.
    inputs.palette = sky_palette({-1, -1, 0.0f});
    EXPECT_FLOAT_EQ(build_cloud_uniforms(inputs).words[CloudBlock::coverage_word], 0.52f);
}

TEST_F(CloudFixture, NightKeepsAFloorOfBrightness) {
    inputs.clock_minutes = 0;
    inputs.palette = sky_palette({5, 5, 0.0f});
    // config.brightness keeps its default here, so the expected 0.38 holds only while that default
    // is 1. The table's 0.12 lies below the floor, which therefore decides.
    const CloudBlock b = build_cloud_uniforms(inputs);
    // 0.12 x 1 from the light table, then the storm's factor does not apply at full night,
    // and the night floor is (0.28 + 0.1) x brightness.
    EXPECT_NEAR(b.words[CloudBlock::brightness_word], 0.38f, 1e-5f);
}

struct Record {
    u32 target;
    u64 vertices;
    u64 depth_compared_vertices;
};

TEST(CloudCameraChoice, MostDepthTestedThenMostVerticesThenFirst) {
    const std::vector<Record> records = {
        {0x100, 500, 0},  // no depth test: a HUD
        {0x200, 900, 90}, // another target
        {0x100, 100, 60}, {0x100, 300, 60}, {0x100, 300, 60}, {0x100, 50, 10},
    };
    // Index 1 has the highest depth count but another target. Indices 2 to 4 tie at 60, 300
    // vertices beat 100, and the first of the equal pair wins. The result points into records, so
    // the test can compare addresses and tell the two equal records apart.
    const Record* chosen = choose_cloud_camera<Record>(records, 0x100);
    EXPECT_EQ(chosen, &records[3]);
    EXPECT_EQ(choose_cloud_camera<Record>(records, 0x300), nullptr);
}

} // namespace
} // namespace marlix

// The numbers the effects are set up and driven with: cloud target sizes, the grade's and the
// sky's push values, and the glow added on the host.
#include "gpu/vulkan/effects/bloom_glow.h"
#include "gpu/vulkan/effects/effect_setup.h"
#include "gpu/vulkan/effects/post_chain.h"
#include "gpu/vulkan/effects/scene_inserts.h"

#include <gtest/gtest.h>
#include <vector>

namespace marlix {
namespace {

// Pure functions that compute effect sizes, shader push values and host-side glow are compared
// with numbers worked out by hand, without a device. Cloud sizes come from the internal size and a
// divisor, and the grade's and sky's values from settings and the time of day. The glow tests then
// add one byte picture to another and measure it. Push values are checked by array index, so a
// change in their order must be matched here.
TEST(CloudSizes, HistoryIsEvenAndAtLeastTwoAndTheDivisorIsClamped) {
    // The expected order is divisor, history size, march size. The march size is half the history
    // size, which is why history must be even and at least 2: 1x1 with divisor 8 gives history 2x2
    // and march 1x1.
    const struct {
        u32 width, height, divisor;
        CloudSizes expected;
    } cases[] = {
        {480, 272, 2, {2, 240, 136, 120, 68}},
        {480, 272, 0, {1, 480, 272, 240, 136}}, // 0 counts as 1
        {480, 272, 20, {8, 60, 34, 30, 17}},    // above 8 counts as 8
        {7, 5, 1, {1, 8, 6, 4, 3}},             // odd sizes round up to even
        {5, 4, 2, {2, 4, 2, 2, 1}},             // ceil(5 / 2) = 3; ceil(4 / 2) = 2 < 3
        {1, 1, 8, {8, 2, 2, 1, 1}},
    };
    for (const auto& c : cases) {
        const CloudSizes s = cloud_sizes(c.width, c.height, c.divisor);
        EXPECT_EQ(s.divisor, c.expected.divisor);
        EXPECT_EQ(s.history_width, c.expected.history_width) << c.width << "/" << c.divisor;
        EXPECT_EQ(s.history_height, c.expected.history_height) << c.height << "/" << c.divisor;
        EXPECT_EQ(s.march_width, c.expected.march_width) << c.width << "/" << c.divisor;
        EXPECT_EQ(s.march_height, c.expected.march_height) << c.height << "/" << c.divisor;
    }
}

TEST(GradingPush, TheTimeOfDayShiftAppliesOnlyWithTheClockAndItsSwitch) {
    VulkanGeState s;
    s.internal_width = 64;
    s.internal_height = 32;
    s.grading_saturation = 0.5f;
    s.grading_brightness = 0.1f;
    s.grading_tint_r = 0.8f;
    s.cas_sharpness = 0.0f;
    s.cas_enabled = 1;
    s.vhs_wiggle_speed = 25.0f;
    s.time_of_day_grade_strength = 0.5f;
    // Twilight 1, night 0.5, and a clock that holds a time.
    const TimeOfDay dusk{1.0f, 0.5f, true};

    // The strength is already set but its switch is off, so the plain settings must come through.
    std::array<float, 15> p = grading_push_values(s, dusk, 2.0);
    EXPECT_FLOAT_EQ(p[0], 0.5f) << "the switch is off";
    EXPECT_FLOAT_EQ(p[2], 0.1f);
    EXPECT_FLOAT_EQ(p[7], 1.0f / 64);
    EXPECT_FLOAT_EQ(p[8], 1.0f / 32);
    EXPECT_FLOAT_EQ(p[9], 0.0f) << "dither off";
    // A sharpness of 0 with CAS on is raised to 0.001, which keeps it distinct from off.
    EXPECT_FLOAT_EQ(p[10], 0.001f) << "CAS on is never 0";
    EXPECT_FLOAT_EQ(p[13], 0.0f);
    // The time argument drives this value: 2 * 25 * 0.04 = 2.
    EXPECT_FLOAT_EQ(p[14], 2.0f * 25.0f * 0.04f);

    s.time_of_day_grade_enabled = 1;
    p = grading_push_values(s, dusk, 0.0);
    const float t = 0.5f, n = 0.25f; // twilight and night times the strength
    // The setting is scaled, not replaced: 0.5 * (1 + 0.04 + 0.03) = 0.535.
    EXPECT_FLOAT_EQ(p[0], 0.5f * (1 + 0.08f * t + 0.12f * n));
    // Brightness is shifted by addition and only by night: 0.1 + 0.0175 = 0.1175.
    EXPECT_FLOAT_EQ(p[2], 0.1f + 0.07f * n);
    EXPECT_FLOAT_EQ(p[3], 0.8f * (1 + 0.06f * t - 0.1f * n));
    // Green and blue tints were left at their default of 1, so here the factor itself is the
    // result: 0.9525, and 1.08 for blue.
    EXPECT_FLOAT_EQ(p[4], 1 - 0.06f * t - 0.07f * n);
    EXPECT_FLOAT_EQ(p[5], 1 + 0.08f * t + 0.16f * n);

    // The switch stays on here, so only the missing clock can stop the shift.
    p = grading_push_values(s, TimeOfDay{}, 0.0);
    EXPECT_FLOAT_EQ(p[0], 0.5f) << "no clock: no shift";
}

TEST(SkyPush, NoonColoursAndTheWeatherTintFadingAtNight) {
    EXPECT_FALSE(sky_push_values(0xFFFFFFFF, {}, 1.0f)) << "no clock, no sky";

    const auto noon = sky_push_values(12 * 60, {}, 1.7f);
    ASSERT_TRUE(noon);
    // Zenith colour first, then the strength, then the horizon colour. The strength 1.7 is clamped
    // to 1.
    const std::array<float, 8> expected{66 / 255.0f,  154 / 255.0f, 240 / 255.0f, 1.0f,
                                        120 / 255.0f, 205 / 255.0f, 245 / 255.0f, 0.62f};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ((*noon)[i], expected[i]) << i;

    SkyPalette palette;
    palette.active = true;
    palette.values[palette_sky_tint_weight] = 0.5f;
    // Horizon and zenith are pulled to opposite ends, so mixing up the two would show.
    for (int i = 0; i < 3; ++i) {
        palette.values[palette_horizon + i] = 0.0f;
        palette.values[palette_zenith + i] = 255.0f;
    }
    const auto tinted = sky_push_values(12 * 60, palette, 0.5f);
    ASSERT_TRUE(tinted);
    // Red moves half way, from 66 to 160.5. The sky strength 0.5 goes to slot 3 and does not scale
    // the tint again, which would leave a weight of 0.25.
    EXPECT_FLOAT_EQ((*tinted)[0], (66 + (255 - 66) * 0.5f) / 255.0f);
    EXPECT_FLOAT_EQ((*tinted)[4], 120 * 0.5f / 255.0f);
    EXPECT_FLOAT_EQ((*tinted)[3], 0.5f);

    // At 2:00 the night factor is 1, so the palette has no weight left.
    const auto night = sky_push_values(2 * 60, palette, 1.0f);
    const auto plain = sky_push_values(2 * 60, {}, 1.0f);
    ASSERT_TRUE(night && plain);
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ((*night)[i], (*plain)[i]) << i;
}

TEST(BloomGlow, AddsToColourSaturatingAndLeavesAlpha) {
    // The frame holds two pixels and the glow three. 200 + 100 stops at 255, and alpha 7 stays
    // although the glow's alpha is 255.
    std::vector<u8> frame = {10, 200, 255, 7, 0, 0, 0, 9};
    const std::vector<u8> glow = {5, 100, 1, 255, 3, 4, 5, 255, 99, 99, 99, 99};
    add_glow(frame, glow);
    EXPECT_EQ(frame, (std::vector<u8>{15, 255, 255, 7, 3, 4, 5, 9})) << "only pixels both hold";
    // Three pixels: the last one goes through the byte-wise tail; 128 + 128 overflows too.
    std::vector<u8> odd = {128, 127, 0, 1, 250, 3, 9, 2, 128, 254, 0, 200};
    // 128 + 128 = 256 would wrap to 0 in a byte, while 127 + 128 = 255 just fits.
    add_glow(odd, std::vector<u8>{128, 128, 0, 250, 6, 1, 0, 250, 127, 9, 255, 55});
    EXPECT_EQ(odd, (std::vector<u8>{255, 255, 0, 1, 255, 4, 9, 2, 255, 255, 255, 200}));
    // Five pixels: four go through the sixteen-byte lanes, the fifth through the tail.
    std::vector<u8> wide, wide_glow, wide_expected;
    // Five pixels are 20 bytes: 16 + 4. Each pixel has one channel that saturates (300), one that
    // does not (200) and one that reaches 255 exactly.
    for (int i = 0; i < 5; ++i) {
        wide.insert(wide.end(), {200, 100, 0, 77});
        wide_glow.insert(wide_glow.end(), {100, 100, 255, 255});
        wide_expected.insert(wide_expected.end(), {255, 200, 255, 77});
    }
    add_glow(wide, wide_glow);
    EXPECT_EQ(wide, wide_expected);
    // The second argument counts pixels, which leaves out the 99s. Alpha is skipped too, or the
    // maximum would be 255 and not 100.
    const GlowSum sum = measure_glow(glow, 2);
    EXPECT_EQ(sum.sum, 5u + 100 + 1 + 3 + 4 + 5) << "colour bytes of the first two pixels";
    EXPECT_EQ(sum.max, 100u);
}

} // namespace
} // namespace marlix

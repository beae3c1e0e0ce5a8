/*
 * Pins the host-side curves and tables that drive the sky, with no device involved. The clock
 * tests go from minutes to twilight and night factors, from hours to a cloud light, and then to
 * the keyframe interpolation on a small table of its own. The palette tests first fix the neutral
 * result for missing weather, then use single palettes as the end points that a blended sky
 * palette must meet.
 */
#include "gpu/vulkan/sky/time_of_day.h"
#include "gpu/vulkan/sky/weather_palette.h"

#include <cmath>
#include <gtest/gtest.h>

namespace marlix {
namespace {

TEST(TimeOfDay, FactorsFollowTheClock) {
    struct Case {
        u32 minutes;
        float twilight, night;
        bool valid;
    };
    // Twilight is a bell around each peak. At 22:00, 2.3 h past 19.7 h with a width of 0.9 h,
    // exp(-6.53) leaves about 0.0015, still above the tolerance, so the tail is tested as well.
    const Case cases[] = {
        {12 * 60 + 30, 0.0f, 0.0f, true}, // midday: neither
        {19 * 60 + 42, 1.0f, 0.0f, true}, // 19.7 h is the peak of the evening twilight
        {6 * 60 + 36, 1.0f, 0.0f, true},  // 6.6 h, the morning one
        {0, 0.0f, 1.0f, true},            // midnight is full night
        {22 * 60, std::exp(-(2.3f / 0.9f) * (2.3f / 0.9f)), 1.0f, true},
        {no_game_clock, 0.0f, 0.0f, false},
    };
    for (const Case& c : cases) {
        const TimeOfDay t = time_of_day_factors(c.minutes);
        // Without a clock both factors are 0, just as at midday; only this flag tells the two
        // apart.
        EXPECT_EQ(t.valid, c.valid) << c.minutes;
        EXPECT_NEAR(t.twilight, c.twilight, 1e-4f) << c.minutes;
        EXPECT_NEAR(t.night, c.night, 1e-6f) << c.minutes;
    }
}

TEST(TimeOfDay, CloudLightEasesBetweenKeyframes) {
    struct Case {
        float hour;
        float r, g, b, intensity;
    };
    // Hour 30 expects the same light as hour 0, so running off the table ends in the midnight
    // values.
    const Case cases[] = {
        {12.5f, 0.9f, 0.88f, 0.94f, 1.0f}, // inside the flat daytime stretch
        {9.0f, 0.9f, 0.88f, 0.94f, 1.0f},  // exactly on a row
        {0.0f, 0.3f, 0.3f, 0.52f, 0.12f},  // the first row
        // 19.65 h lies 0.35 / 0.6 of the way from 19.3 to 19.9: smoothstep 0.623843.
        {19.65f, 0.987523f, 0.572662f, 0.582384f, 0.875231f},
        {30.0f, 0.3f, 0.3f, 0.52f, 0.12f}, // past the table
    };
    for (const Case& c : cases) {
        const CloudLight l = cloud_light(c.hour);
        EXPECT_NEAR(l.colour[0], c.r, 1e-5f) << c.hour;
        EXPECT_NEAR(l.colour[1], c.g, 1e-5f) << c.hour;
        EXPECT_NEAR(l.colour[2], c.b, 1e-5f) << c.hour;
        EXPECT_NEAR(l.intensity, c.intensity, 1e-5f) << c.hour;
    }
}

TEST(TimeOfDay, KeyframesUseTheFallbackPastTheLastRow) {
    // Rows of a key and one value, with rising keys: 10 at 0, 50 at 4, 40 at 6.
    const float table[] = {0, 10, 4, 50, 6, 40};
    const float beyond[] = {-1};
    float out[1];
    interpolate_keyframes(table, 2, 2.0f, beyond, out);
    EXPECT_FLOAT_EQ(out[0], 30.0f); // halfway: smoothstep(0.5) = 0.5
    interpolate_keyframes(table, 2, 5.0f, beyond, out);
    EXPECT_FLOAT_EQ(out[0], 45.0f);
    interpolate_keyframes(table, 2, 4.5f, beyond, out);
    // 4.5 is a quarter of the way from 4 to 6, and 0.25 * 0.25 * (3 - 0.5) = 0.15625, so the value
    // is 48.4375. A linear blend would give 47.5.
    EXPECT_FLOAT_EQ(out[0], 50.0f - 10.0f * 0.15625f); // smoothstep(0.25)
    interpolate_keyframes(table, 2, 7.0f, beyond, out);
    // Past the last key the fallback replaces the value; the last row's 40 is not held.
    EXPECT_FLOAT_EQ(out[0], -1.0f);
}

TEST(WeatherPalette, NoWeatherIsNeutralAndInactive) {
    const SkyPalette p = sky_palette({-1, -1, 0.5f});
    EXPECT_FALSE(p.active);
    const WeatherPalette neutral = {0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(p.values, neutral);
    // 4 has no palette of its own although 5 does, so an id below the highest one is not enough to
    // get colours.
    EXPECT_EQ(weather_palette(4), neutral);
    EXPECT_EQ(weather_palette(-3), neutral);
}

void expect_palette(const WeatherPalette& actual, const WeatherPalette& expected) {
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-4f) << i;
}

TEST(WeatherPalette, BlendsCurrentTowardNext) {
    const WeatherPalette storm = weather_palette(5);
    const WeatherPalette cloudy = weather_palette(1);
    EXPECT_FLOAT_EQ(storm[palette_horizon], 112.0f);
    EXPECT_FLOAT_EQ(cloudy[palette_cloud_tint_weight], 0.45f);

    const SkyPalette half = sky_palette({5, 1, 0.5f});
    EXPECT_TRUE(half.active);
    for (std::size_t i = 0; i < half.values.size(); ++i)
        EXPECT_FLOAT_EQ(half.values[i], (storm[i] + cloudy[i]) / 2) << i;

    // The blend factor is clamped, and one side may be "none".
    expect_palette(sky_palette({5, 1, 7.0f}).values, cloudy);
    // A NaN factor must act as 0 and keep the current weather, rather than spread NaN through the
    // palette.
    expect_palette(sky_palette({5, 1, NAN}).values, storm);
    const SkyPalette from_none = sky_palette({-1, 2, 1.0f});
    EXPECT_TRUE(from_none.active);
    expect_palette(from_none.values, weather_palette(2));
}

} // namespace
} // namespace marlix

/*
 * Pins down two routines, one giving the aspect ratio and one scaling an x value, against the
 * shared configuration record. Until settings are loaded and widescreen is enabled, both must hand
 * back the game's own values; after that they must follow the configured ratio.
 */
#include "generated/widescreen.h"
#include "runtime/config/config.h"
#include "runtime/config/widescreen.h"

#include <cstring>
#include <gtest/gtest.h>

namespace marlix {
namespace {

// Comparing bit patterns makes the float checks exact, with no tolerance for a different rounding.
u32 bits(float f) {
    u32 u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Each case sets the published record as `load_config` would and restores the defaults after.
class WidescreenRoutines : public ::testing::Test {
  protected:
    void TearDown() override { config() = RuntimeConfig{}; }
    void settings(bool enabled, u32 x, u32 y, u32 width, u32 height) {
        RuntimeConfig& c = config();
        // Starting from defaults keeps one loop case from leaking into the next.
        c = RuntimeConfig{};
        c.loaded = true;
        c.widescreen.enabled = enabled;
        c.widescreen.aspect_x = x;
        c.widescreen.aspect_y = y;
        c.display.resolution_mode = DisplayResolutionMode::Custom;
        c.display.width = width;
        c.display.height = height;
    }
};

TEST_F(WidescreenRoutines, GuestValuesStandBeforeTheSettingsAreLoaded) {
    EXPECT_EQ(bits(widescreen_aspect_or_default(game_aspect)), 0x3FE38E39u);
    EXPECT_EQ(widescreen_scaled_x(0.75f), 0.75f);
}

TEST_F(WidescreenRoutines, OffLeavesTheGameAlone) {
    settings(false, 21, 9, 2560, 1080);
    EXPECT_EQ(bits(widescreen_aspect_or_default(game_aspect)), 0x3FE38E39u);
    EXPECT_EQ(widescreen_scaled_x(0.75f), 0.75f);
}

TEST_F(WidescreenRoutines, FixedAndAutomaticAspects) {
    struct Case {
        u32 x, y, width, height;
        float aspect;
    };
    // The first display is not 21:9, so the ratio must come from the fixed pair; 0, 0 takes it
    // from the display size.
    const Case cases[] = {
        {21, 9, 1280, 720, 21.0f / 9.0f},
        {0, 0, 2560, 1080, 2560.0f / 1080.0f},
    };
    for (const Case& c : cases) {
        settings(true, c.x, c.y, c.width, c.height);
        EXPECT_EQ(bits(widescreen_aspect_or_default(game_aspect)), bits(c.aspect));
        const float scale = c.aspect / game_aspect;
        EXPECT_EQ(bits(widescreen_scaled_x(0.75f)), bits(0.75f * scale));
    }
}

} // namespace
} // namespace marlix

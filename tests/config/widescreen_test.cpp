// The widescreen aspect and scale, compared bit for bit with single-precision results.
#include "runtime/config/widescreen.h"

#include <bit>
#include <gtest/gtest.h>

namespace marlix {
namespace {

// Checks the aspect ratio chosen for a picture and the horizontal scale that follows from it. An
// explicit ratio wins, otherwise the output size decides, and with neither the aspect is 0 and the
// scale 1. The scale is the aspect divided by game_aspect, limited to 0.5 to 4.
RuntimeConfig widescreen(bool enabled, u32 x, u32 y) {
    RuntimeConfig c;
    c.widescreen = {enabled, x, y};
    return c;
}

// Kept out of constant folding so the expectations are computed the way the code computes.
float divide(float a, float b) {
    volatile float numerator = a;
    return numerator / b;
}

TEST(Widescreen, ReferenceAspectIsTheGamesConstant) {
    // Compares the bit pattern, so even the neighbouring float would fail.
    EXPECT_EQ(std::bit_cast<u32>(game_aspect), 0x3FE38E39u);
    EXPECT_EQ(divide(1920.0f, 1080.0f), game_aspect);
}

TEST(Widescreen, AspectAndScaleTable) {
    struct Case {
        const char* name;
        RuntimeConfig config;
        u32 width;
        u32 height;
        float aspect;
        float scale;
    };
    // 4:3 gives 1.3333 / 1.7778 = 0.75. 1000:1 would give about 562 and is cut to 4, although its
    // aspect is still reported as 1000. A ratio with one zero side is ignored as a pair, so 21:0
    // uses 2560x1080.
    const Case cases[] = {
        {"off", widescreen(false, 21, 9), 2560, 1080, 0.0f, 1.0f},
        {"auto 1920x1080", widescreen(true, 0, 0), 1920, 1080, divide(1920, 1080), 1.0f},
        {"auto 2560x1080", widescreen(true, 0, 0), 2560, 1080, divide(2560, 1080),
         divide(divide(2560, 1080), game_aspect)},
        {"auto PSP size", widescreen(true, 0, 0), 480, 272, divide(480, 272),
         divide(divide(480, 272), game_aspect)},
        {"auto without output", widescreen(true, 0, 0), 0, 0, 0.0f, 1.0f},
        {"auto with half an output", widescreen(true, 0, 0), 1920, 0, 0.0f, 1.0f},
        {"21:9 wins over output", widescreen(true, 21, 9), 1920, 1080, divide(21, 9),
         divide(divide(21, 9), game_aspect)},
        {"4:3", widescreen(true, 4, 3), 0, 0, divide(4, 3), 0.75f},
        {"32:9", widescreen(true, 32, 9), 0, 0, divide(32, 9), 2.0f},
        {"1000:1 clamps", widescreen(true, 1000, 1), 0, 0, 1000.0f, 4.0f},
        {"1:1000 clamps", widescreen(true, 1, 1000), 0, 0, divide(1, 1000), 0.5f},
        {"one zero number falls back to the output", widescreen(true, 21, 0), 2560, 1080,
         divide(2560, 1080), divide(divide(2560, 1080), game_aspect)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(widescreen_aspect(c.config, c.width, c.height), c.aspect) << c.name;
        EXPECT_EQ(widescreen_scale_x(c.config, c.width, c.height), c.scale) << c.name;
    }
    // 480 / 272 is about 1.765, slightly narrower than 16:9, so the scale is about 0.993 and not
    // exactly 1.
    EXPECT_LT(widescreen_scale_x(widescreen(true, 0, 0), 480, 272), 1.0f);
}

} // namespace
} // namespace marlix

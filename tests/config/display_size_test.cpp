// The host output size and the internal render size.
#include "host/display_size.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

// Checks how settings become pixel sizes, for the internal render size and for the host output
// size. The display and rendering helpers build settings for table rows, and same compares the
// sizes that come back. DISPLAY is removed during both tests so that the desktop rows give the
// same result on any machine. The output size also depends on a recorded live viewport that
// outlasts a test, so its settings table has to run before anything is recorded.
bool same(OutputSize a, OutputSize b) {
    return a.width == b.width && a.height == b.height;
}

// Leaves the other display fields at their defaults and does not clamp, so rows can pass sizes
// outside the limits on purpose.
DisplayConfig display(DisplayResolutionMode mode, u32 width, u32 height) {
    DisplayConfig d;
    d.resolution_mode = mode;
    d.width = width;
    d.height = height;
    return d;
}

RenderingConfig rendering(InternalResolutionMode mode, u32 scale, u32 width, u32 height) {
    RenderingConfig r;
    r.internal_resolution_mode = mode;
    r.internal_scale = scale;
    r.internal_width = width;
    r.internal_height = height;
    return r;
}

TEST(DisplaySize, InternalRenderSizeTable) {
    test::ScopedEnv no_display("DISPLAY", nullptr); // the desktop size is then unknown
    using M = InternalResolutionMode;
    struct Case {
        const char* name;
        RenderingConfig settings;
        OutputSize size;
    };
    // Scale multiplies 480x272 by a factor held between 1 and 8, so 9 gives 3840x2176. Custom
    // clamps each side separately to at least 480 and 272 and at most 16384. The cast makes a mode
    // with no name, which falls back to 480x272.
    const Case cases[] = {
        {"PSP ignores the rest", rendering(M::Psp, 4, 2000, 2000), {480, 272}},
        {"scale", rendering(M::Scale, 2, 0, 0), {960, 544}},
        {"scale 0 counts as 1", rendering(M::Scale, 0, 0, 0), {480, 272}},
        {"scale 9 counts as 8", rendering(M::Scale, 9, 0, 0), {3840, 2176}},
        {"custom clamps low", rendering(M::Custom, 1, 100, 100), {480, 272}},
        {"custom clamps high", rendering(M::Custom, 1, 20000, 17000), {16384, 16384}},
        {"custom", rendering(M::Custom, 1, 1280, 720), {1280, 720}},
        {"desktop without a screen", rendering(M::Desktop, 1, 0, 0), {480, 272}},
        {"unknown mode", rendering(static_cast<M>(7), 3, 1280, 720), {480, 272}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(same(internal_render_size(c.settings), c.size)) << c.name;
}

// One test, because the live size once recorded stays for the life of the process.
TEST(DisplaySize, HostOutputSizeFromSettingsThenFromTheLiveViewport) {
    test::ScopedEnv no_display("DISPLAY", nullptr);
    using M = DisplayResolutionMode;
    struct Case {
        const char* name;
        DisplayConfig settings;
        OutputSize size;
    };
    // The lower limit for a custom output is 320x180, not the 480x272 of the internal size, and a
    // desktop of unknown size ends there as well.
    const Case cases[] = {
        {"PSP", display(M::Psp, 1280, 720), {480, 272}},
        {"custom clamps low", display(M::Custom, 100, 100), {320, 180}},
        {"custom clamps high", display(M::Custom, 16385, 99999), {16384, 16384}},
        {"custom", display(M::Custom, 1280, 720), {1280, 720}},
        {"desktop without a screen", display(M::Desktop, 0, 0), {320, 180}},
        {"unknown mode", display(static_cast<M>(9), 1280, 720), {480, 272}},
    };
    // Has to come before the first accepted recording, because from then on the settings no longer
    // decide the size.
    for (const Case& c : cases) EXPECT_TRUE(same(host_output_size(c.settings), c.size)) << c.name;

    // The height of 900 is usable, but a width of 15 rejects the pair as a whole.
    record_output_viewport(15, 900);
    EXPECT_TRUE(same(recorded_output_viewport(), {0, 0})) << "a collapsed side is not recorded";
    record_output_viewport(1906, 1080);
    // The recorded size now wins over both the PSP and the custom mode, and it is returned as
    // recorded: 1906x1080.
    EXPECT_TRUE(same(host_output_size(display(M::Psp, 0, 0)), {1906, 1080}));
    EXPECT_TRUE(same(host_output_size(display(M::Custom, 640, 480)), {1906, 1080}));
    // A refused size does not clear the earlier one, so 1906x1080 remains in force.
    record_output_viewport(800, 10);
    EXPECT_TRUE(same(recorded_output_viewport(), {1906, 1080}));
}

} // namespace
} // namespace marlix

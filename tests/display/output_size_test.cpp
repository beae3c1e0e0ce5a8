/*
 * Checks the arithmetic that places a source image in an output area, and the rules that choose
 * output and rendering sizes. The recorded viewport outlives the call that sets it and takes
 * priority over the settings, so the configured size has to be tested before a valid viewport is
 * recorded.
 */
#include "host/display_size.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

TEST(FitViewport, PlacesTheSourceInsideTheArea) {
    // Preserving the aspect scales 480x272 by 1080/272, giving a width of 1906 and a left bar of
    // (1920 - 1906) / 2 = 7. Integer scaling rounds that factor down to 3, but keeps the fraction
    // when the area is smaller than the source. A zero source gets the whole area.
    const struct {
        const char* name;
        u32 aw, ah, sw, sh;
        bool stretch, integer;
        ViewportRect want;
    } cases[] = {
        {"preserve_1080p", 1920, 1080, 480, 272, false, false, {7, 0, 1906, 1080}},
        {"integer_1080p", 1920, 1080, 480, 272, false, true, {240, 132, 1440, 816}},
        {"stretch", 1920, 1080, 480, 272, true, false, {0, 0, 1920, 1080}},
        {"integer_smaller_area_keeps_fraction", 400, 200, 480, 272, false, true, {23, 0, 353, 200}},
        {"exact_fit", 480, 272, 480, 272, false, false, {0, 0, 480, 272}},
        {"tall_area", 480, 1000, 480, 272, false, false, {0, 364, 480, 272}},
        {"zero_area", 0, 1080, 480, 272, false, false, {0, 0, 0, 0}},
        {"zero_source", 640, 480, 0, 272, false, false, {0, 0, 640, 480}},
        {"tiny_area_side_at_least_one", 1, 1, 480, 272, false, false, {0, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ViewportRect r = fit_viewport(c.aw, c.ah, c.sw, c.sh, c.stretch, c.integer);
        EXPECT_EQ(r.x, c.want.x);
        EXPECT_EQ(r.y, c.want.y);
        EXPECT_EQ(r.width, c.want.width);
        EXPECT_EQ(r.height, c.want.height);
    }
}

TEST(OutputSize, SettingsRulesAndTheLiveSize) {
    DisplayConfig display;
    display.resolution_mode = DisplayResolutionMode::Custom;
    display.width = 100;
    display.height = 20000;
    const OutputSize custom = host_output_size(display);
    // Each side is clamped on its own: 100 rises to 320 and 20000 falls to 16384.
    EXPECT_EQ(custom.width, 320u);
    EXPECT_EQ(custom.height, 16384u);

    RenderingConfig rendering;
    rendering.internal_resolution_mode = InternalResolutionMode::Scale;
    // The scale is held between 1 and 8, so 0 gives 480 and 9 gives 8 * 480 = 3840.
    rendering.internal_scale = 0;
    EXPECT_EQ(internal_render_size(rendering).width, 480u);
    rendering.internal_scale = 9;
    EXPECT_EQ(internal_render_size(rendering).width, 3840u);
    EXPECT_EQ(internal_render_size(rendering).height, 2176u);

    // Too small to record: a minimised window leaves the size unset.
    record_output_viewport(15, 600);
    EXPECT_EQ(host_output_size(display).width, 320u);
    record_output_viewport(1906, 1080);
    const OutputSize live = host_output_size(display);
    EXPECT_EQ(live.width, 1906u);
    EXPECT_EQ(live.height, 1080u);
    display.resolution_mode = DisplayResolutionMode::Psp;
    // The live size wins in this mode too.
    EXPECT_EQ(host_output_size(display).width, 1906u);
}

} // namespace
} // namespace marlix

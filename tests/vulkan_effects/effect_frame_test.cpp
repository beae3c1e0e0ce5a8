// The post effects, the sky and the clouds through the frame end on the CPU device, at a tiny
// internal size: each is made from the settings, runs in its place in the frame and shows its
// effect in the read-back picture.
#include "ge/prim/draw_state_snapshot.h"
#include "ge/submit/sky_palette.h"
#include "gpu/vulkan/draw_batches.h"
#include "gpu/vulkan/effects/effect_setup.h"
#include "gpu/vulkan/frame_end.h"
#include "gpu/vulkan/sky_time.h"
#include "runtime/config/config.h"
#include "tests/vulkan/validation_fixture.h"

#include <array>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace marlix {
namespace {

using Rgba = std::array<u8, 4>;
constexpr u32 tiny_width = 64, tiny_height = 36;

class EffectFrame : public test::VulkanTest {
  protected:
    // Creates the back end at the tiny size with the settings `configure` makes.
    void start(const std::function<void(RuntimeConfig&)>& configure) {
        saved_config = config();
        saved_clock = game_clock_minutes.load();
        config().loaded = true;
        configure(config());
        setenv("MARLIX_INTERNAL_WIDTH", std::to_string(tiny_width).c_str(), 1);
        setenv("MARLIX_INTERNAL_HEIGHT", std::to_string(tiny_height).c_str(), 1);
        testing::internal::CaptureStdout();
        create();
        setup_lines = testing::internal::GetCapturedStdout();
        unsetenv("MARLIX_INTERNAL_WIDTH");
        unsetenv("MARLIX_INTERNAL_HEIGHT");
        if (IsSkipped() || HasFatalFailure()) return;
        ready = vulkan_ge_frame_size().width == 512.0f;
        state.active = 1;
        snapshot.fb_address = 0x04000000;
        snapshot.fb_width = 512;
        snapshot.fb_format = 3;
    }

    void TearDown() override {
        VulkanTest::TearDown();
        inject_effect_failure(nullptr);
        config() = saved_config;
        game_clock_minutes = saved_clock;
    }

    // Two triangles over the GE rectangle [x0, x1) x [y0, y1) with the snapshot's state.
    void rectangle(float x0, float y0, float x1, float y1, u32 colour, float z = 0.0f) {
        GpuVertex v;
        v.colour = colour;
        v.z = z;
        std::vector<GpuVertex> q(6, v);
        const float xs[6] = {x0, x1, x0, x1, x1, x0}, ys[6] = {y0, y0, y1, y0, y1, y1};
        for (int i = 0; i < 6; ++i) {
            q[i].x = xs[i];
            q[i].y = ys[i];
        }
        submit_screen_space(state, snapshot, q.data(), q.size());
    }

    void depth_state(bool test, bool write) {
        snapshot.depth_test_enable = test;
        snapshot.depth_write_enable = write;
        snapshot.depth_func = 1; // always
    }

    // The frame drawn so far, rendered and read back.
    bool render() {
        end_vulkan_frame(state, 1);
        return end_vulkan_frame(state, 2);
    }

    Rgba pixel(u32 x, u32 y) const {
        const u64 at = (u64{y} * state.internal_width + x) * 4;
        return {state.readback_pixels[at], state.readback_pixels[at + 1],
                state.readback_pixels[at + 2], state.readback_pixels[at + 3]};
    }

    static u32 rgba(const Rgba& c) { return c[0] | c[1] << 8 | c[2] << 16 | u32{c[3]} << 24; }

    DrawStateSnapshot snapshot;
    std::string setup_lines;
    bool ready = false;
    RuntimeConfig saved_config;
    u32 saved_clock = 0;
};

void expect_near(const Rgba& actual, const Rgba& expected, int tolerance, const char* what) {
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(actual[k], expected[k], tolerance) << what << " channel " << k;
}

TEST_F(EffectFrame, EachEffectPrintsItsLineAndOneThatFailsStaysOff) {
    const struct {
        const char* failing;
    } cases[] = {{nullptr}, {"bloom"}, {"fxaa"}, {"color-grading"}, {"sky-palette"}, {"clouds"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing ? c.failing : "none failing");
        inject_effect_failure(c.failing);
        start([](RuntimeConfig& cfg) {
            cfg.simulate_hdr.enabled = true;
            cfg.smaa.enabled = true;
            cfg.color_grading.enabled = true;
            cfg.color_grading.saturation = 1.25f;
            cfg.sky_palette.enabled = true;
            cfg.volumetric_clouds.enabled = true;
            cfg.volumetric_clouds.downscale_div = 4;
        });
        if (IsSkipped() || HasFatalFailure()) return;
        const auto word = [&](const char* tag) {
            return c.failing && std::string(c.failing) == tag ? "FAILED (feature left disabled)"
                                                              : "OK";
        };
        const std::string expected =
            std::string("[bloom] setup ") + word("bloom") + " threshold=0.80 intensity=0.60\n" +
            "[fxaa] setup " + word("fxaa") + "\n" +
            // SMAA is tried only beside a working FXAA.
            (word("fxaa") == std::string("OK") ? "[smaa] setup OK\n" : "") +
            "[color-grading] setup " + word("color-grading") +
            " grading_enabled=1 saturation=1.25 contrast=1.00 sharpen=0.00\n" +
            "[sky-palette] setup " + word("sky-palette") + "\n" + "[clouds] setup " +
            word("clouds") + " history=16x10 march=8x5 downscale_div=4\n";
        EXPECT_NE(setup_lines.find(expected), std::string::npos) << setup_lines;
        const bool failing = c.failing != nullptr;
        EXPECT_EQ(state.bloom_ready + state.fxaa_ready + state.grading_ready +
                      state.sky_palette_ready + state.clouds_ready,
                  failing ? 4 : 5);
        // The frame still renders with what is left, and shutdown finds nothing leaked.
        rectangle(0, 0, 480, 272, 0xFF336699);
        EXPECT_TRUE(render());
        TearDown();
        test::clear_validation_messages();
    }
}

TEST_F(EffectFrame, NothingIsMadeBeforeTheSettingsAreLoaded) {
    start([](RuntimeConfig& cfg) {
        cfg.loaded = false;
        cfg.simulate_hdr.enabled = true;
        cfg.rendering.smaa = true;
        cfg.rendering.sharpen = 0.5f;
        cfg.volumetric_clouds.enabled = true;
    });
    if (IsSkipped() || HasFatalFailure()) return;
    EXPECT_EQ(setup_lines.find("setup"), std::string::npos) << setup_lines;
    EXPECT_EQ(state.bloom_ready + state.fxaa_ready + state.grading_ready + state.clouds_ready, 0);
}

// A flat picture comes through FXAA untouched; a hard vertical edge is softened next to it.
// With the grade after it at neutral values, the grade reads FXAA's target and changes nothing.
TEST_F(EffectFrame, FxaaKeepsAFlatFrameAndSoftensAnEdge) {
    for (const bool graded : {false, true}) {
        SCOPED_TRACE(graded ? "with a neutral grade" : "FXAA alone");
        start([&](RuntimeConfig& cfg) {
            cfg.rendering.smaa = true;
            cfg.color_grading.enabled = graded;
        });
        if (IsSkipped() || HasFatalFailure()) return;
        if (!ready) GTEST_SKIP() << "MARLIX_VULKAN_FRAME is set";
        ASSERT_TRUE(state.fxaa_ready);
        ASSERT_EQ(state.grading_ready, graded ? 1 : 0);
        rectangle(0, 0, 480, 272, 0xFF5A8CC8);
        ASSERT_TRUE(render());
        for (u32 y = 0; y < tiny_height; ++y)
            for (u32 x = 0; x < tiny_width; ++x)
                ASSERT_EQ(rgba(pixel(x, y)), 0xFF5A8CC8u) << x << "," << y;

        rectangle(0, 0, 240, 272, 0xFF000000);
        rectangle(240, 0, 480, 272, 0xFFFFFFFF);
        ASSERT_TRUE(render());
        const u32 edge = tiny_width / 2, row = tiny_height / 2;
        EXPECT_GT(pixel(edge - 1, row)[0], 10) << "the dark side of the edge is lightened";
        EXPECT_LT(pixel(edge, row)[0], 245) << "the light side is darkened";
        EXPECT_EQ(pixel(4, row)[0], 0) << "far from the edge nothing changes";
        EXPECT_EQ(pixel(tiny_width - 4, row)[0], 255);
        TearDown();
        test::clear_validation_messages();
    }
}

// Neutral values return the scene as drawn; saturation 0 turns it grey by its luma.
TEST_F(EffectFrame, TheGradeIsTheIdentityAtNeutralValues) {
    const Rgba colours[4] = {
        {200, 40, 40, 255}, {30, 180, 60, 255}, {20, 60, 220, 255}, {128, 128, 128, 255}};
    for (const float saturation : {1.0f, 0.0f}) {
        SCOPED_TRACE(saturation);
        start([&](RuntimeConfig& cfg) {
            cfg.color_grading.enabled = true;
            cfg.color_grading.saturation = saturation;
        });
        if (IsSkipped() || HasFatalFailure()) return;
        if (!ready) GTEST_SKIP() << "MARLIX_VULKAN_FRAME is set";
        ASSERT_TRUE(state.grading_ready);
        for (int i = 0; i < 4; ++i)
            rectangle(120.0f * i, 0, 120.0f * (i + 1), 272, rgba(colours[i]));
        ASSERT_TRUE(render());
        for (int i = 0; i < 4; ++i) {
            const Rgba p = pixel(static_cast<u32>(tiny_width * (2 * i + 1) / 8), tiny_height / 2);
            Rgba expected = colours[i];
            if (saturation == 0.0f) {
                const float luma =
                    0.2126f * colours[i][0] + 0.7152f * colours[i][1] + 0.0722f * colours[i][2];
                const u8 grey = static_cast<u8>(luma + 0.5f);
                expected = {grey, grey, grey, 255};
            }
            expect_near(p, expected, 1, "stripe");
            EXPECT_EQ(p[3], 255);
        }
        TearDown();
        test::clear_validation_messages();
    }
}

// The scene: a red background without depth, a green depth-writing draw on the left quarter,
// then blue and yellow depth-tested draws without depth writes on the right quarter and in the
// middle's top rows. The sky belongs after the green draw and before the blue one: it covers
// the red background (drawn before it), spares the green (depth written) and lies under the
// blue and yellow draws (drawn after it, and never covered by a second sky).
TEST_F(EffectFrame, TheSkyIsDrawnOnceBetweenTheDepthWritingAndTheTestOnlyDraws) {
    const struct {
        bool depth_writer;
        u32 clock;
        bool sky;
    } cases[] = {
        {true, 12 * 60, true},
        {false, 12 * 60, false},   // no depth-writing draw: no insertion point
        {true, 0xFFFFFFFF, false}, // the clock holds no time
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "writer " << c.depth_writer << " clock " << c.clock);
        start([](RuntimeConfig& cfg) {
            cfg.sky_palette.enabled = true;
            cfg.sky_palette.strength = 1.0f;
        });
        if (IsSkipped() || HasFatalFailure()) return;
        if (!ready) GTEST_SKIP() << "MARLIX_VULKAN_FRAME is set";
        ASSERT_TRUE(state.sky_palette_ready);
        game_clock_minutes = c.clock;
        depth_state(false, false);
        rectangle(0, 0, 480, 272, 0xFF0000FF);
        depth_state(true, true);
        if (c.depth_writer) rectangle(0, 0, 120, 272, 0xFF00FF00, 30000.0f);
        depth_state(true, false);
        rectangle(360, 0, 480, 272, 0xFFFF0000);
        rectangle(120, 0, 360, 30, 0xFF00FFFF);
        ASSERT_TRUE(render());
        const u32 mid = tiny_width / 2, bottom = tiny_height - 1;
        if (c.depth_writer) expect_near(pixel(4, bottom), {0, 255, 0, 255}, 0, "depth written");
        expect_near(pixel(tiny_width - 4, bottom), {0, 0, 255, 255}, 0, "drawn after the sky");
        expect_near(pixel(mid, 1), {255, 255, 0, 255}, 0, "drawn after the sky");
        if (c.sky)
            expect_near(pixel(mid, bottom), {120, 205, 245, 255}, 1, "the noon horizon");
        else
            expect_near(pixel(mid, bottom), {255, 0, 0, 255}, 0, "no sky");
        TearDown();
        test::clear_validation_messages();
    }
}

TEST_F(EffectFrame, ABrightPatchGainsGlowAroundIt) {
    start([](RuntimeConfig& cfg) { cfg.simulate_hdr.enabled = true; });
    if (IsSkipped() || HasFatalFailure()) return;
    if (!ready) GTEST_SKIP() << "MARLIX_VULKAN_FRAME is set";
    ASSERT_TRUE(state.bloom_ready);
    rectangle(0, 0, 480, 272, 0xFF000000);
    rectangle(210, 106, 270, 166, 0xFFFFFFFF); // 8 x 8 target pixels in the middle
    ASSERT_TRUE(render());
    const u32 cx = tiny_width / 2, cy = tiny_height / 2;
    const Rgba beside = pixel(cx + 6, cy);
    EXPECT_GT(beside[0], 0) << "glow beside the patch";
    EXPECT_GT(beside[2], 0);
    EXPECT_LT(beside[1], beside[0]) << "the glow is slightly warm";
    EXPECT_EQ(rgba(pixel(1, 1)), 0xFF000000u) << "no glow far away";
    EXPECT_EQ(rgba(pixel(cx, cy)), 0xFFFFFFFFu);
    EXPECT_EQ(state.bloom_pixels.size(), u64{tiny_width} * tiny_height * 4);
}

// A grey background, a green depth-writing draw on the left quarter and a blue depth-tested
// draw on the right quarter, seen through a camera looking up (identity view, the game's usual
// viewport). A block whose valid bit is clear draws no cloud pass; a camera above every slab
// marches nothing, so the composite adds nothing; a camera on the ground sees clouds over the
// background only.
TEST_F(EffectFrame, CloudsReachOnlyTheBackgroundAndAnInvalidBlockChangesNothing) {
    const struct {
        bool singular;
        float height;
        bool pass, clouds;
    } cases[] = {
        {true, 0.0f, false, false}, {false, 10000.0f, true, false}, {false, 0.0f, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "singular " << c.singular << " height " << c.height);
        start([](RuntimeConfig& cfg) {
            cfg.volumetric_clouds.enabled = true;
            cfg.volumetric_clouds.coverage_low = 0.9f;
        });
        if (IsSkipped() || HasFatalFailure()) return;
        if (!ready) GTEST_SKIP() << "MARLIX_VULKAN_FRAME is set";
        ASSERT_TRUE(state.clouds_ready);
        depth_state(false, false);
        rectangle(0, 0, 480, 272, 0xFF404040);
        depth_state(true, true);
        rectangle(0, 0, 120, 272, 0xFF00FF00, 30000.0f);
        depth_state(true, false);
        rectangle(360, 0, 480, 272, 0xFFFF0000);

        VulkanCameraRecord camera;
        const float view[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        std::copy(view, view + 12, camera.view);
        for (int i = 0; i < 4 && !c.singular; ++i) camera.projection[i * 5] = 1.0f;
        const float viewport[6] = {240.0f, -136.0f, 2048.0f, 2048.0f, 1808.0f, 1912.0f};
        std::copy(viewport, viewport + 6, camera.viewport);
        camera.camera_position[2] = c.height;
        camera.vertices = camera.depth_compared_vertices = 6;
        state.camera_records.push_back(camera);
        ASSERT_TRUE(render());

        EXPECT_EQ(state.cloud_frames, c.pass ? 1u : 0u);
        u32 changed = 0;
        for (u32 y = 0; y < tiny_height; ++y) {
            for (u32 x = 0; x < tiny_width; ++x) {
                const u32 p = rgba(pixel(x, y));
                if (x < tiny_width / 4)
                    ASSERT_EQ(p, 0xFF00FF00u) << x << "," << y;
                else if (x >= 3 * tiny_width / 4)
                    ASSERT_EQ(p, 0xFFFF0000u) << x << "," << y;
                else
                    changed += p != 0xFF404040u;
            }
        }
        if (c.clouds)
            EXPECT_GT(changed, 0u) << "clouds over the background";
        else
            EXPECT_EQ(changed, 0u);
        TearDown();
        test::clear_validation_messages();
    }
}

} // namespace
} // namespace marlix

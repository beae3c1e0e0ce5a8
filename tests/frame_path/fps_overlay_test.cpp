/*
 * Feeds made-up draw states to capture_overlay_state() and checks what draw_fps_overlay() then
 * submits for the framebuffer being shown. A recording backend stands in for the renderer and
 * keeps the state and vertices of the last submission. The captured table, the settings and the
 * measured rate are global, so the fixture resets them around each test.
 */
#include "ge/ge_backend.h"
#include "host/fps_overlay.h"
#include "runtime/config/config.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

constexpr u32 fb_a = 0x04088000;
constexpr u32 fb_b = 0x04000000;

// Keeps the last screen-space submission.
class CapturingBackend : public GeBackend {
  public:
    bool active() override { return true; }
    void submit_screen_space(const DrawStateSnapshot& s, const GpuVertex* v, u64 n) override {
        ++submissions;
        record = s;
        vertices.assign(v, v + n);
    }
    int submissions = 0;
    DrawStateSnapshot record;
    std::vector<GpuVertex> vertices;
};

// The marker travels in fb_width, so a test can tell which capture was used. Texture, depth test,
// blending and a narrow scissor are set so that the overlay has something to override.
DrawStateSnapshot draw_to(u32 fb, u32 marker) {
    DrawStateSnapshot s;
    s.fb_address = fb;
    s.fb_width = marker;
    s.texture_enable = 1;
    s.depth_test_enable = 1;
    s.blend_enable = 1;
    s.scissor_x2 = 100;
    return s;
}

class FpsOverlay : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = config();
        config().loaded = true;
        config().display.show_fps = true;
        set_ge_backend(&backend);
        draw_fps_overlay(0); // empties the table
        fps_measure = {};
    }
    void TearDown() override {
        // The backend is a member of the fixture and dies with it, so the global pointer must be
        // cleared first.
        set_ge_backend(nullptr);
        config() = saved;
        fps_measure = {};
    }
    RuntimeConfig saved;
    CapturingBackend backend;
};

// The rate is capped at 999.9 to keep three digits before the point, and zero means that nothing
// has been measured yet.
TEST_F(FpsOverlay, TextOfTheMeasuredRate) {
    EXPECT_EQ(fps_overlay_text(59.94), "FPS 59.9");
    EXPECT_EQ(fps_overlay_text(1234.0), "FPS 999.9");
    EXPECT_EQ(fps_overlay_text(0.0), "FPS --.-");
}

// The shadow's 612 vertices (102 cells of 6) come first, one unit right of and below the text, so
// that the text covers them. The text therefore begins at index 612 with x = 8.
TEST_F(FpsOverlay, SixtyFpsDrawsShadowThenTextIntoTheCapturedFramebuffer) {
    fps_measure.measured_fps = 60.0;
    capture_overlay_state(draw_to(fb_a, 7), 3);
    draw_fps_overlay(fb_a | 0x0C); // the low bits of the key do not matter
    ASSERT_EQ(backend.submissions, 1);
    // F P S 6 0 . 0 have 102 set cells; shadow and text, two triangles each.
    ASSERT_EQ(backend.vertices.size(), 2u * 102 * 6);
    const GpuVertex& first = backend.vertices[0];
    EXPECT_EQ(first.x, 9.0f);
    EXPECT_EQ(first.y, 9.0f);
    EXPECT_EQ(first.z, 0.0f);
    EXPECT_EQ(first.w, 1.0f);
    EXPECT_EQ(first.colour, 0xFF000000u);
    EXPECT_EQ(first.alpha_test, 0xFF000100u);
    EXPECT_EQ(first.fog, 1.0f);
    EXPECT_EQ(first.q, 1.0f);
    EXPECT_EQ(backend.vertices[2].x, 10.5f) << "a cell is 1.5 units";
    EXPECT_EQ(backend.vertices[102 * 6].colour, 0xFFE8F8FFu);
    EXPECT_EQ(backend.vertices[102 * 6].x, 8.0f);

    // The framebuffer fields come from the captured draw, while the drawing state is replaced. The
    // scissor's far corner is inclusive: 479 and 271 span the full 480 x 272 screen.
    const DrawStateSnapshot& r = backend.record;
    EXPECT_EQ(r.fb_address, fb_a);
    EXPECT_EQ(r.fb_width, 7u);
    EXPECT_EQ(r.prim_type, 3u);
    EXPECT_EQ(r.vertex_count, backend.vertices.size());
    EXPECT_EQ(r.through_mode, 1);
    EXPECT_EQ(r.texture_enable, 0);
    EXPECT_EQ(r.depth_test_enable, 0);
    EXPECT_EQ(r.blend_enable, 0);
    EXPECT_EQ(r.scissor_x2, 479u);
    EXPECT_EQ(r.scissor_y2, 271u);
}

// The dashes in "FPS --.-" draw no cells, which leaves 48 of them and 576 vertices.
TEST_F(FpsOverlay, BeforeTheFirstMeasurementOnlyLettersAndPointDraw) {
    capture_overlay_state(draw_to(fb_a, 1), 3);
    draw_fps_overlay(fb_a);
    // F, P, S and the point: 14 + 15 + 15 + 4 cells.
    EXPECT_EQ(backend.vertices.size(), 2u * 48 * 6);
    EXPECT_EQ(backend.vertices[0].x, 9.0f);
}

// Marker 1 wins over the later 2 and 4 for the same framebuffer, and the captures for the other
// one do not disturb it.
TEST_F(FpsOverlay, EachFramebufferKeepsItsFirstEligibleDraw) {
    capture_overlay_state(draw_to(fb_a, 1), 3);
    capture_overlay_state(draw_to(fb_a, 2), 3);
    capture_overlay_state(draw_to(fb_b, 3), 3);
    capture_overlay_state(draw_to(fb_a, 4), 3);
    DrawStateSnapshot clear = draw_to(fb_b, 5);
    clear.clear_mode = 1;
    capture_overlay_state(clear, 3);
    draw_fps_overlay(fb_a);
    ASSERT_EQ(backend.submissions, 1);
    EXPECT_EQ(backend.record.fb_width, 1u);
    // The table is empty after every draw: the next frame starts afresh.
    draw_fps_overlay(fb_a);
    EXPECT_EQ(backend.submissions, 1);
}

// The setting is tested both on capture and on drawing. It is switched back on before each final
// check, so that an empty table, and not the setting, must be what prevents the submission.
TEST_F(FpsOverlay, NoOverlayWithoutAnEligibleCaptureOrSetting) {
    DrawStateSnapshot clear = draw_to(fb_a, 1);
    clear.clear_mode = 1;
    capture_overlay_state(clear, 3);
    capture_overlay_state(draw_to(fb_a, 2), 0);
    draw_fps_overlay(fb_a);
    EXPECT_EQ(backend.submissions, 0) << "clear-mode draws and kind 0 are not captured";

    config().display.show_fps = false;
    capture_overlay_state(draw_to(fb_a, 3), 3);
    config().display.show_fps = true;
    draw_fps_overlay(fb_a);
    EXPECT_EQ(backend.submissions, 0) << "nothing was captured while the setting was off";

    capture_overlay_state(draw_to(fb_a, 4), 3);
    config().display.show_fps = false;
    draw_fps_overlay(fb_a);
    config().display.show_fps = true;
    draw_fps_overlay(fb_a);
    EXPECT_EQ(backend.submissions, 0) << "a draw with the setting off empties the table";
}

} // namespace
} // namespace marlix

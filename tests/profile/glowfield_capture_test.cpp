// The draw capture, the guest camera and the guest-style projection.
#include "tests/profile/glowfield_scene.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace marlix {
namespace {

using ombrel::capture_table;
using test::GlowfieldScene;
using test::store_f32;

// Adds up the records of every frame buffer in the table, so a draw filed under an unexpected
// address is still counted.
std::size_t record_count() {
    std::size_t n = 0;
    for (const auto& [fb, records] : capture_table()) n += records.size();
    return n;
}

TEST(GlowfieldCapture, DrawsOfNoInterestAreNeverRecorded) {
    GlowfieldScene scene;
    DrawStateSnapshot no_fb = GlowfieldScene::scene_draw();
    // The table's key is the address & 0x1FFFF0: bit 26 and the low four bits fall away, and
    // nothing remains of this one.
    no_fb.fb_address = 0x04000008; // masks to 0
    DrawStateSnapshot through = GlowfieldScene::scene_draw();
    through.through_mode = 1;
    DrawStateSnapshot clear = GlowfieldScene::scene_draw();
    clear.clear_mode = 1;
    for (const DrawStateSnapshot& s : {no_fb, through, clear}) {
        // True tells the caller that the draw is dealt with and needs no matrices; false asks for
        // a full capture. Draws that are to be ignored therefore report true.
        EXPECT_TRUE(ombrel::glowfield_count_draw(s, 3, 1));
        GlowfieldScene::capture(1, s);
    }
    EXPECT_TRUE(ombrel::glowfield_count_draw(GlowfieldScene::scene_draw(), 0, 1));
    GlowfieldScene::capture(1, GlowfieldScene::scene_draw(), 0);
    ombrel::glowfield_settings().enabled = false;
    GlowfieldScene::capture(1);
    // Covers all five captures above: three unwanted states, a draw of no vertices and one made
    // while the feature is disabled.
    EXPECT_EQ(record_count(), 0u);
}

TEST(GlowfieldCapture, SameKeyAddsUpAndSameMatricesShareARecord) {
    GlowfieldScene scene;
    EXPECT_FALSE(ombrel::glowfield_count_draw(GlowfieldScene::scene_draw(), 3, 7)); // none open
    GlowfieldScene::capture(7);
    // The key 7 matches the capture just made, so the six vertices join its three without the
    // matrices being passed again.
    EXPECT_TRUE(ombrel::glowfield_count_draw(GlowfieldScene::scene_draw(), 6, 7));
    // Key 0 never matches an open record, so these six vertices must not appear in the totals
    // below.
    EXPECT_FALSE(ombrel::glowfield_count_draw(GlowfieldScene::scene_draw(), 6, 0)); // key 0
    GlowfieldScene::capture(8, GlowfieldScene::scene_draw(1), 5); // depth "always": total only
    // Differs from the first capture in its matrices, which is what opens a second record; a new
    // key alone does not, as key 8 shows.
    GlowfieldScene::capture(9, GlowfieldScene::scene_draw(), 4, 2.0f);
    ASSERT_EQ(record_count(), 2u);
    const auto& records = capture_table().at(GlowfieldScene::scene_fb & 0x1FFFF0);
    EXPECT_EQ(records[0].depth_func_vertices[4], 9u);
    EXPECT_EQ(records[0].depth_func_vertices[1], 0u);
    // 3 + 6 + 5 = 14, of which 3 + 6 = 9 were drawn with depth function 4.
    EXPECT_EQ(records[0].total_vertices, 14u);
    EXPECT_TRUE(records[0].camera_valid);
    EXPECT_EQ(records[0].snapshot.fb_width, 512u);
    EXPECT_EQ(records[1].total_vertices, 4u);
    // A camera state seen again keeps counting in its earlier record.
    GlowfieldScene::capture(10);
    // The three vertices of key 10 go to the first record, 14 + 3 = 17, although the second was
    // the latest in use.
    EXPECT_EQ(records[0].total_vertices, 17u);
}

TEST(GlowfieldCapture, BadMatricesDroppedAndRenderScaleMended) {
    GlowfieldScene scene;
    GlowfieldScene::capture(1, GlowfieldScene::scene_draw(), 3,
                            std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(record_count(), 0u);
    float view[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float projection[16] = {1};
    // A scale of zero or infinity is no reason to drop the draw: the record is kept and its scale
    // becomes 1.
    for (float scale : {0.0f, std::numeric_limits<float>::infinity()}) {
        // Empties the table for each scale; otherwise the second pass, with the same matrices,
        // could be checked against the first one's record.
        ombrel::reset_capture();
        const ombrel::CameraViewport viewport{1, 1, 1, 0, 0, 0, 0, 0, scale};
        ombrel::glowfield_capture_draw(view, projection, viewport, GlowfieldScene::scene_draw(), 3,
                                       1);
        ASSERT_EQ(record_count(), 1u);
        EXPECT_EQ(capture_table().begin()->second[0].viewport.render_scale, 1.0f);
    }
}

TEST(GlowfieldCapture, GuestCameraChecks) {
    GlowfieldScene scene;
    float m[12], p[3];
    // Four rows of four go in and the first three values of each come out, so the 9s are skipped:
    // m[9] = 5 is the source's element 12.
    scene.set_camera({2, 0, 0, 9, 0, 3, 0, 9, 0, 0, 4, 9, 5, 6, 7, 9}, {1, 2, 3});
    ASSERT_TRUE(ombrel::read_guest_camera(scene.rt(), m, p));
    EXPECT_EQ(m[0], 2.0f);
    EXPECT_EQ(m[4], 3.0f);
    EXPECT_EQ(m[8], 4.0f);
    EXPECT_EQ(m[9], 5.0f);
    EXPECT_EQ(m[11], 7.0f);
    EXPECT_EQ(p[2], 3.0f);
    // The second axis is all zeros, which makes the matrix unusable.
    scene.set_camera({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0});
    EXPECT_FALSE(ombrel::read_guest_camera(scene.rt(), m, p));
    // The matrix is valid here, so the rejection comes from the position's 2e6 alone.
    scene.set_camera({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {2e6f, 0, 0});
    EXPECT_FALSE(ombrel::read_guest_camera(scene.rt(), m, p));
}

TEST(GlowfieldProjection, ClipRadiusAndScreenEdges) {
    GlowfieldScene scene;
    // Identity axes at the origin: camera space equals world space, and z is directly the
    // distance.
    const float camera[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    struct Case {
        float x, y, z, size;
        bool projects;
    };
    // At z = 100 a unit is 4.8 pixels across and 2.72 down, and size 1 has radius 2.72. So x =
    // -0.5 lands at -2.4 and reaches 0.32 into the screen, and y = 100.5 lands at 273.36 and
    // reaches up to 270.64, above the bottom edge at 272.
    for (const Case& c : {
             Case{10, 10, 100, 1, true}, Case{0, 0, 1000, 1, false}, // at the far clip
             Case{0, 0, 999.9f, 1, true}, Case{0, 0, 1, 1, false},   // at near + margin
             Case{0, 0, 100, 0.01f / 2.72f, false},                  // radius 0.01
             Case{-0.5f, 0, 100, 1, true},  // centre just left, radius reaches in
             Case{-10, 0, 100, 1, false},   // wholly left
             Case{0, 100.5f, 100, 1, true}, // just below the bottom, radius reaches in
         }) {
        const float point[3] = {c.x, c.y, c.z};
        ombrel::ScreenProjection out;
        EXPECT_EQ(
            ombrel::project_to_screen(scene.rt(), GlowfieldScene::gp, camera, point, c.size, out),
            c.projects)
            << c.x << "," << c.y << "," << c.z << " size " << c.size;
    }
    const float point[3] = {10, 10, 100};
    ombrel::ScreenProjection out;
    ASSERT_TRUE(ombrel::project_to_screen(scene.rt(), GlowfieldScene::gp, camera, point, 1, out));
    // 10 * 480 / 100 = 48 across and 10 * 272 / 100 = 27.2 down. Both radii use the vertical 272 /
    // 100, so the disc stays round.
    EXPECT_FLOAT_EQ(out.x, 48.0f);
    EXPECT_FLOAT_EQ(out.y, 27.2f);
    EXPECT_FLOAT_EQ(out.radius_x, 2.72f);
    EXPECT_FLOAT_EQ(out.radius_y, 2.72f);
    EXPECT_EQ(out.depth, 100.0f);
    // With near 1 and far 1000 this is 65530 - 64939.64, cut to 590. Depth runs from 65530 at the
    // near plane down to 0 at the far one.
    EXPECT_EQ(out.z, std::trunc(65530.0f - 99.0f * 65530.0f * 1000.0f / (999.0f * 100.0f)));
    // Near margin counts; a zero field of view fails; gp outside memory fails.
    store_f32(scene.rt(), GlowfieldScene::gp - 0x0BAC, 99.5f);
    EXPECT_FALSE(ombrel::project_to_screen(scene.rt(), GlowfieldScene::gp, camera, point, 1, out));
    // Takes the margin back to zero, so that the next failure is due to the field of view.
    store_f32(scene.rt(), GlowfieldScene::gp - 0x0BAC, 0.0f);
    store_f32(scene.rt(), GlowfieldScene::gp - 0x4250, 0.0f);
    EXPECT_FALSE(ombrel::project_to_screen(scene.rt(), GlowfieldScene::gp, camera, point, 1, out));
    EXPECT_FALSE(ombrel::project_to_screen(scene.rt(), 0x00001000, camera, point, 1, out));
}

} // namespace
} // namespace marlix

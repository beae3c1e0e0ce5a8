// The per-vblank pass: time of day, traffic and blinking lights, the star field and what reaches
// the back end, with a back end that records the submitted vertices.
#include "profile/glowfield/star_field.h"
#include "profile/glowfield_frame.h"
#include "tests/profile/glowfield_scene.h"
#include "tests/support/temp_directory.h"

#include <cmath>
#include <gtest/gtest.h>

namespace marlix {
namespace {

using ombrel::LodLight;
using test::GlowfieldScene;

// The default colour is grey, neither the red nor the amber of a traffic light, so a light made
// this way follows the ordinary rules.
LodLight light_at(float z, i32 red = 200, i32 green = 200, i32 blue = 200) {
    LodLight l;
    l.x = 2;
    l.y = 2;
    l.z = z;
    l.size = 1;
    l.range = 20;
    l.red = red;
    l.green = green;
    l.blue = blue;
    l.alpha = 255;
    return l;
}

// Runs whole frames against the recording back end; the lights, the clock and the settings are
// what the tests vary.
class GlowfieldFrame : public testing::Test, public GlowfieldScene {
  protected:
    GlowfieldFrame() {
        // With the stars off, the first submission is the lights' batch, which frame() relies on.
        ombrel::glowfield_settings().stars = false;
        ombrel::lod_light_table() = {light_at(100)};
    }
    // Captures the scene and runs one pass; the vertices of the lights' batch, or none.
    std::vector<GpuVertex> frame() {
        backend.submissions.clear();
        GlowfieldScene::capture();
        // The count must rise with each pass, because a second pass for the same vblank does
        // nothing.
        ombrel::glowfield_end_frame(rt(), GlowfieldScene::gp, ++vblank, 0x04000000);
        return backend.submissions.empty() ? std::vector<GpuVertex>{}
                                           : backend.submissions[0].vertices;
    }
    // Raised before use, so the first frame runs as vblank 101 and the thirtieth as 130, the
    // number that the log test expects.
    u64 vblank = 100;
};

TEST_F(GlowfieldFrame, NightFactorByHour) {
    struct Case {
        u32 hour, minute;
        bool drawn;
        float factor;
    };
    // Nothing is drawn from 7:00 to 18:59. At 19:00 the grey is 200 * 30 / 255 = 23.5, rounded to
    // 24. At 6:59, 239 minutes after 3:00, the factor is (255 - 224.06) / 255 = 0.121, which also
    // gives 24.
    for (const Case& c : {Case{12, 0, false, 0}, Case{7, 0, false, 0}, Case{18, 59, false, 0},
                          Case{19, 0, true, 30.0f / 255}, Case{1, 0, true, 1},
                          Case{6, 59, true, (255 - 239 * 0.9375f) / 255}}) {
        set_clock(c.hour, c.minute);
        const std::vector<GpuVertex> v = frame();
        ASSERT_EQ(!v.empty(), c.drawn) << c.hour << ":" << c.minute;
        if (c.drawn) {
            // Multiplying by 0x010101 copies the one grey byte into all three colour channels
            // below the full alpha.
            EXPECT_EQ(v[0].colour, 0xFF000000u | std::lround(200 * c.factor) * 0x010101u) << c.hour;
        }
    }
}

TEST_F(GlowfieldFrame, CoronaVertices) {
    set_clock(23, 0);
    const std::vector<GpuVertex> v = frame();
    const u32 segments = ombrel::glowfield_settings().segments;
    // A fan written out as separate triangles, three vertices a segment: 12 segments make 36.
    ASSERT_EQ(v.size(), segments * 3);
    EXPECT_FLOAT_EQ(v[0].x, 2 * 480 / 100.0f);
    // The rim is black and the blend adds to the picture, so the glow fades to nothing at its
    // edge.
    EXPECT_EQ(v[1].colour, 0xFF000000u);
    EXPECT_EQ(v[0].alpha_test, 0xFF000100u);
    EXPECT_EQ(v[0].w, 1.0f);
    EXPECT_EQ(v[0].fog, 1.0f);
    EXPECT_EQ(v[0].q, 1.0f);
    EXPECT_GT(v[1].x, v[0].x); // the first rim vertex lies at angle 0
    EXPECT_EQ(v[1].y, v[0].y);
    const DrawStateSnapshot& s = backend.submissions[0].snapshot;
    EXPECT_EQ(s.prim_type, 3u);
    EXPECT_EQ(s.vertex_count, v.size());
    EXPECT_TRUE(s.through_mode);
    EXPECT_TRUE(s.blend_enable);
    EXPECT_EQ(s.blend_src, 10u);
    EXPECT_EQ(s.fix_b, 0xFFFFFFu);
    EXPECT_EQ(s.depth_func, 4u);
    // Coronas are tested against the scene's depth but leave it unchanged, so they cannot hide one
    // another.
    EXPECT_FALSE(s.depth_write_enable);
    EXPECT_EQ(s.scissor_x2, 511u);
    // The batch goes to the buffer the scene was drawn in, not to the display address 0x04000000
    // handed to the pass.
    EXPECT_EQ(s.fb_address, GlowfieldScene::scene_fb);
}

TEST_F(GlowfieldFrame, TrafficLightPhases) {
    LodLight red = light_at(100, 255, 0, 0);
    // The small size goes with the colour: together they make this a traffic light, which the
    // plain lights of the other tests are not.
    red.size = 0.45f;
    LodLight amber = light_at(100, 255, 150, 0);
    amber.size = 0.45f;
    for (u32 minute = 0; minute < 60; ++minute) {
        set_clock(21, minute);
        ombrel::lod_light_table() = {red};
        const bool red_shows = !frame().empty();
        // Red shows in minutes 10 to 18, 30 to 38 and 50 to 58; each minute ending in 9 belongs to
        // amber.
        EXPECT_EQ(red_shows, minute % 20 >= 10 && minute % 10 != 9) << minute;
        ombrel::lod_light_table() = {amber};
        EXPECT_EQ(!frame().empty(), minute % 10 == 9) << minute;
    }
    red.angle = 3.0f; // facing the other way: red in the other phase
    ombrel::lod_light_table() = {red};
    set_clock(21, 5);
    EXPECT_FALSE(frame().empty());
    // The switch removes traffic lights altogether; it does not leave them lit.
    ombrel::glowfield_settings().traffic_lights = false;
    EXPECT_TRUE(frame().empty());
}

TEST_F(GlowfieldFrame, BlinkPatternSeven) {
    LodLight blinking = light_at(100);
    blinking.blink_type = 7;
    ombrel::lod_light_table() = {blinking};
    // On for six seconds and off for four. The last row repeats the pattern: 26000 - 2 * 10000 =
    // 6000, the first dark moment.
    for (const auto& [ms, on] : {std::pair{0u, true},
                                 {5999u, true},
                                 {6000u, false},
                                 {9999u, false},
                                 {10000u, true},
                                 {26000u, false}}) {
        set_clock(22, 0, ms);
        EXPECT_EQ(!frame().empty(), on) << ms;
    }
    // Unlike the traffic switch, this one keeps the light and makes it steady: 6000 ms was dark
    // above.
    ombrel::glowfield_settings().blinking_lights = false;
    set_clock(22, 0, 6000);
    EXPECT_FALSE(frame().empty());
}

TEST_F(GlowfieldFrame, DistanceRulesAndAlwaysDraw) {
    set_clock(0, 0);
    ombrel::glowfield_settings().far_clip = 50;
    EXPECT_TRUE(frame().empty()); // 100 units away, past the far clip
    ombrel::lod_light_table()[0].always_draw = 1;
    EXPECT_FALSE(frame().empty());
    // The range is 20, so lights nearer than 10 are left out, and 5 is well inside that.
    ombrel::lod_light_table() = {light_at(5)}; // nearer than half its range
    // Moves the far clip out of the way, so that the near rule alone decides the next check.
    ombrel::glowfield_settings().far_clip = 500;
    EXPECT_TRUE(frame().empty());
    ombrel::lod_light_table()[0].always_draw = 1;
    EXPECT_FALSE(frame().empty());
}

TEST_F(GlowfieldFrame, CoronaLimitAndEmptyScene) {
    set_clock(0, 0);
    ombrel::lod_light_table() = {light_at(100), light_at(120), light_at(140)};
    // Three lights of 12 segments with three vertices each, 108 in one batch.
    EXPECT_EQ(frame().size(), 3u * 12 * 3);
    ombrel::glowfield_settings().corona_limit = 1;
    EXPECT_EQ(frame().size(), 12u * 3);
    // A scene without any depth-tested draw gets nothing.
    backend.submissions.clear();
    DrawStateSnapshot flat = GlowfieldScene::scene_draw();
    flat.depth_test_enable = 0;
    GlowfieldScene::capture(1, flat);
    // Called directly, because frame() would first capture the ordinary scene, which has
    // depth-tested draws.
    ombrel::glowfield_end_frame(rt(), GlowfieldScene::gp, ++vblank, 0);
    EXPECT_TRUE(backend.submissions.empty());
}

TEST_F(GlowfieldFrame, InactiveBackEndDropsCapturesAndVblankRunsOnce) {
    set_clock(0, 0);
    backend.is_active = false;
    EXPECT_TRUE(frame().empty());
    // The captures are thrown away even though nothing was drawn, so none are left to build up or
    // to reach a later frame.
    EXPECT_TRUE(ombrel::capture_table().empty());
    backend.is_active = true;
    EXPECT_FALSE(frame().empty());
    backend.submissions.clear();
    GlowfieldScene::capture();
    // Passes the count without raising it, so even a fresh capture must not be drawn a second
    // time.
    ombrel::glowfield_end_frame(rt(), GlowfieldScene::gp, vblank, 0); // the same vblank again
    EXPECT_TRUE(backend.submissions.empty());
}

TEST_F(GlowfieldFrame, ClockFromVblankWithoutGp) {
    // Sixty vblanks make one game minute: 72000 / 60 = 1200 minutes, which is 20:00.
    EXPECT_EQ(ombrel::read_game_clock(rt(), 0, 72000).hour, 20u);
    EXPECT_EQ(ombrel::read_game_clock(rt(), 0, 72000).milliseconds, 1200000u);
    // 1440 + 61 minutes is one full day and 1:01, so the clock has to wrap at midnight.
    const ombrel::GameClock late = ombrel::read_game_clock(rt(), 0, 60 * (1440 + 61));
    EXPECT_EQ(late.hour, 1u);
    EXPECT_EQ(late.minute, 1u);
    set_clock(25, 0); // no valid hour: the vblank count decides
    EXPECT_EQ(ombrel::read_game_clock(rt(), GlowfieldScene::gp, 72000).hour, 20u);
}

TEST_F(GlowfieldFrame, StarFade) {
    auto& s = ombrel::glowfield_settings();
    s.stars = true;
    // With the lights off, the star batch is the first submission and frame() returns its
    // vertices.
    s.lod_lights = false;
    s.stars_per_side = 20;
    // The star count is used when the field is built, so it has to be set before this call.
    ombrel::build_star_field();
    const auto star_colour = [&](u32 hour, u32 minute) -> u32 {
        set_clock(hour, minute);
        const std::vector<GpuVertex> v = frame();
        return v.empty() ? 0 : v[0].colour;
    };
    // A return of 0 means no batch at all, since even a black star would carry alpha 0xFF.
    EXPECT_EQ(star_colour(22, 0), 0u);
    EXPECT_EQ(star_colour(12, 0), 0u);
    EXPECT_EQ(star_colour(6, 0), 0u);
    // Half of the hour from 22:00 to 23:00 has passed: 255 / 2 = 127.5, rounded to 128.
    EXPECT_EQ(star_colour(22, 30), 0xFF000000u | 128 * 0x010101u);
    EXPECT_EQ(star_colour(23, 0), 0xFFFFFFFFu);
    EXPECT_EQ(star_colour(4, 59), 0xFFFFFFFFu);
    // A quarter of the hour from 5:00 to 6:00 is left: 255 / 4 = 63.75, rounded to 64.
    EXPECT_EQ(star_colour(5, 45), 0xFF000000u | 64 * 0x010101u);
}

TEST(GlowfieldStars, FieldIsDeterministicAndInBounds) {
    auto& s = ombrel::glowfield_settings();
    s = {};
    s.stars_per_side = 50;
    ombrel::build_star_field();
    // A copy, because the next build overwrites the shared field that it is compared with.
    const ombrel::StarField first = ombrel::star_field();
    ombrel::build_star_field();
    for (int side = 0; side < 5; ++side) {
        ASSERT_EQ(ombrel::star_field()[side].size(), 50u);
        for (std::size_t i = 0; i < 50; ++i) {
            const ombrel::Star& a = first[side][i];
            const ombrel::Star& b = ombrel::star_field()[side][i];
            EXPECT_EQ(a.a, b.a);
            EXPECT_EQ(a.size, b.size);
            EXPECT_GE(a.a, -95.0f);
            EXPECT_LT(a.a, 95.0f);
            EXPECT_GE(a.size, s.smallest_star_size * 0.8f);
            EXPECT_LE(a.size, s.biggest_star_size * 0.8f);
            // The lower bound on b holds for the first four sides; the fifth is not tied to it.
            if (side < 4) {
                EXPECT_GE(a.b, -33.25f);
            }
        }
    }
    s.seed = 1;
    ombrel::build_star_field();
    EXPECT_NE(ombrel::star_field()[0][0].a, first[0][0].a);
    // The settings are shared by the whole process, so the changed seed and count must not reach
    // later tests.
    s = {};
}

} // namespace
} // namespace marlix

namespace marlix {
namespace {

TEST_F(GlowfieldFrame, PerformanceLogLineAfterTheInterval) {
    test::TempDirectory dir;
    auto& s = ombrel::glowfield_settings();
    s.performance_log = true;
    s.log_interval_frames = 30;
    // Takes the path of the ini file; the log appears in the same directory under its own name.
    ombrel::open_glowfield_perf_log(dir.path() / "OmbrelNative.ini");
    set_clock(23, 0);
    for (int i = 0; i < 29; ++i) frame();
    const auto log_path = dir.path() / "OmbrelGlowfield.log";
    // After 29 of 30 frames the file holds just its header, so cutting off this length leaves the
    // one line that frame 30 adds.
    const std::size_t header = test::read_file(log_path).size();
    frame();
    // Closing the stream writes out what it still buffers before the file is read.
    ombrel::glowfield_perf_totals().log.close();
    const std::string line = test::read_file(log_path).substr(header);
    EXPECT_EQ(line.rfind("vblank=130 frames=30 gfd_cpu_ms_avg=", 0), 0u) << line;
    // One light passes each stage in every frame, so the averages are whole numbers, and 12
    // segments * 3 give the 36 vertices.
    EXPECT_NE(line.find(" lights_scanned_avg=1 lights_in_range_avg=1 lights_projected_avg=1 "
                        "lights_emitted_avg=1 light_vertices_avg=36 stars_projected_avg=0 "
                        "star_vertices_avg=0 depth_func=4 target=0x88000 display=0x0 "),
              std::string::npos)
        << line;
    // The totals start again after each line, so the next averages cover their own interval.
    EXPECT_EQ(ombrel::glowfield_perf_totals().frames, 0u);
}

} // namespace
} // namespace marlix

/*
 * Checks how screen-space draws are prepared for the GPU: the horizontal squeeze of HUD draws
 * about a centre, and the expansion of two-corner sprites into triangles. The first tests call
 * classify_hud_draw and submit_sprite_to_gpu directly on hand-made vertices. The SpriteDraw tests
 * instead write vertices into guest memory and run a whole primitive, then compare what the
 * recording back end received with the pixels the software path drew. Switches, sky settings and
 * the game clock are shared by the whole process, so that fixture puts them back after each test.
 */
#include "ge/prim/gpu_route.h"
#include "ge/prim_seam.h"
#include "ge/submit/sky_palette.h"
#include "ge/submit/submit_switches.h"
#include "runtime/config/config.h"
#include "tests/ge_geometry/geometry_fixture.h"
#include "tests/ge_submit/submit_backend.h"

#include <cmath>
#include <gtest/gtest.h>

namespace marlix {
namespace {

using test::index_base;
using test::vertex_base;

// The third vertex sits at the middle x, so the horizontal extent is exactly min_x to max_x, and
// its y of 100 gives the shape some height.
std::vector<ScreenVertex> span(float min_x, float max_x) {
    std::vector<ScreenVertex> v(3);
    v[0].x = min_x, v[1].x = max_x, v[2].x = (min_x + max_x) / 2;
    v[2].y = 100.0f;
    return v;
}

// The first rows pin the width limit: x from 20 to 451 is 431 wide and qualifies, while 432 does
// not. With a width scale of 2, a 216 wide draw counts as 432 and is refused too. A candidate is
// still left unsqueezed when the shrink factor is 1.
TEST(HudSqueeze, CandidatesAndSqueeze) {
    test::SubmitBackend backend;
    struct Case {
        const char* name;
        u32 type;
        float min_x, max_x;
        HudScale hud;
        bool depth_test, depth_write, clear;
        bool candidate, squeezed;
    } cases[] = {
        {"431 wide", 3, 20, 451, {2, 240, 1}, false, false, false, true, true},
        {"432 wide", 3, 20, 452, {2, 240, 1}, false, false, false, false, false},
        {"216 wide at width scale 2", 3, 0, 216, {2, 240, 2}, false, false, false, false, false},
        {"read-only depth test", 3, 0, 100, {2, 240, 1}, true, false, false, false, false},
        {"depth test with writes", 3, 0, 100, {2, 240, 1}, true, true, false, true, true},
        {"clear", 6, 0, 100, {2, 240, 1}, false, false, true, false, false},
        {"no squeeze asked", 3, 0, 100, {1, 240, 1}, false, false, false, true, false},
        {"points", 0, 0, 100, {2, 240, 1}, false, false, false, false, false},
        {"line strip", 2, 0, 100, {2, 240, 1}, false, false, false, false, false},
        {"sprites", 6, 0, 100, {2, 240, 1}, false, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.hud = c.hud;
        // Snapshot, raster state and vertices are rebuilt for each row because classify_hud_draw
        // changes them in place.
        DrawStateSnapshot s;
        RasterState r;
        r.scissor_x1 = 0, r.scissor_x2 = 479;
        r.depth_test = c.depth_test, r.depth_write = c.depth_write, r.clear_mode = c.clear;
        std::vector<ScreenVertex> v = span(c.min_x, c.max_x);
        classify_hud_draw(s, r, v, c.type);
        EXPECT_EQ(s.hud_candidate, c.candidate ? 1 : 0);
        EXPECT_EQ(s.hud_shrunk, c.squeezed ? 1 : 0);
        if (c.squeezed) {
            // For example, the 431 wide row starts at x = 20, which moves to 240 + (20 - 240) / 2
            // = 130.
            EXPECT_EQ(v[0].x, 240.0f + (c.min_x - 240.0f) / 2.0f);
            EXPECT_EQ(r.scissor_x1, 120); // ceil(240 - 240 / 2)
            EXPECT_EQ(r.scissor_x2, 359); // floor(240 + 239 / 2)
            // The snapshot must hold the squeezed scissor as well, since the raster state alone
            // does not travel with the GPU draw.
            EXPECT_EQ(s.scissor_x1, 120u);
            EXPECT_EQ(s.scissor_x2, 359u);
        } else {
            EXPECT_EQ(v[0].x, c.min_x);
            EXPECT_EQ(r.scissor_x2, 479);
            // The snapshot starts without these bounds, so this shows that the scissor is copied
            // into it even when nothing is squeezed.
            EXPECT_EQ(s.scissor_x2, 479u);
        }
    }
}

// A NaN factor still marks the draw as shrunk, but the scissor keeps its bounds: converting NaN to
// an integer is undefined in C++, so no edge can be derived from it.
TEST(HudSqueeze, NonFiniteShrinkLeavesTheScissor) {
    test::SubmitBackend backend;
    backend.hud = {NAN, 240, 1};
    DrawStateSnapshot s;
    RasterState r;
    r.scissor_x1 = 8, r.scissor_x2 = 400;
    std::vector<ScreenVertex> v = span(0, 100);
    classify_hud_draw(s, r, v, 3);
    EXPECT_EQ(s.hud_shrunk, 1);
    EXPECT_EQ(r.scissor_x1, 8);
    EXPECT_EQ(r.scissor_x2, 400);
}

ScreenVertex corner(float x, float y, float z, float u, float v, float fog, float q, u32 colour) {
    ScreenVertex c;
    c.x = x, c.y = y, c.z = z, c.u = u, c.v = v, c.fog = fog, c.q = q, c.colour = colour;
    return c;
}

// Corners a and b become the triangles a, (b.x, a.y), b and a, b, (a.x, b.y). The two mixed
// corners take the average of z, fog and q: z is (100 + 300) / 2 = 200 and fog is (0.5 + 1) / 2 =
// 0.75.
TEST(SpriteQuad, TwoTrianglesWithMidpointsAndSaneQ) {
    test::SubmitBackend backend;
    DrawStateSnapshot s;
    s.alpha_test_enable = 1, s.alpha_ref = 9, s.env_colour = 0x010203;
    const ScreenVertex a = corner(1, 2, 100, 0, 4, 0.5f, 2.0f, 0xFF0000FF);
    // The NaN q is replaced by 1 before averaging, so the mixed corners get (2 + 1) / 2 = 1.5
    // rather than NaN.
    const ScreenVertex b = corner(9, 7, 300, 8, 12, 1.0f, NAN, 0xFF00FF00);
    submit_sprite_to_gpu(s, a, b);
    ASSERT_EQ(backend.screen.size(), 1u);
    const std::vector<GpuVertex>& q = backend.screen[0].vertices;
    ASSERT_EQ(q.size(), 6u);
    struct Expect {
        float x, y, z, u, v, fog, q;
    } table[6] = {
        {1, 2, 100, 0, 4, 0.5f, 2.0f},  {9, 2, 200, 8, 4, 0.75f, 1.5f},
        {9, 7, 300, 8, 12, 1.0f, 1.0f}, {1, 2, 100, 0, 4, 0.5f, 2.0f},
        {9, 7, 300, 8, 12, 1.0f, 1.0f}, {1, 7, 200, 0, 12, 0.75f, 1.5f},
    };
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(q[k].x, table[k].x);
        EXPECT_EQ(q[k].y, table[k].y);
        EXPECT_EQ(q[k].z, table[k].z);
        EXPECT_EQ(q[k].u, table[k].u);
        EXPECT_EQ(q[k].v, table[k].v);
        EXPECT_EQ(q[k].fog, table[k].fog);
        EXPECT_EQ(q[k].q, table[k].q);
        EXPECT_EQ(q[k].w, 1.0f);
        EXPECT_EQ(q[k].colour, 0xFF00FF00u); // b's colour
        // The reference value 9 sits in the upper half and the enable bit in bit 0.
        EXPECT_EQ(q[k].alpha_test, 0x00090001u);
        EXPECT_EQ(q[k].env_colour, 0x010203u);
    }

    backend.screen.clear();
    // A q of zero is replaced by 1 as well, at all six vertices.
    submit_sprite_to_gpu(s, corner(0, 0, 0, 0, 0, 1, 0.0f, 0), corner(4, 4, 0, 1, 1, 1, 0.0f, 0));
    for (const GpuVertex& v : backend.screen.at(0).vertices) EXPECT_EQ(v.q, 1.0f);
}

constexpr u32 through = 1u << 23;
constexpr u32 screen_type = through | (7 << 2) | (2 << 7); // colour at 0, s16 position at 4
constexpr u32 fb_address = 0x04010000;

// Runs whole primitives over guest memory with a recording back end. The saved copies are member
// initialisers, so they are taken before a test body can change the globals, and the destructor
// restores them even when an assertion ends the test early.
class SpriteDraw : public ::testing::Test, protected test::GeometryFixture {
  protected:
    SpriteDraw() {
        state.regs[0x9C] = 0x10000;
        // The row stride in pixels, which pixel() repeats as 64 when it computes an address.
        state.regs[0x9D] = 64;
        state.regs[0xD2] = 3;
        // The scissor's last column and row, both inclusive and packed ten bits apart.
        state.regs[0xD5] = 63 | 63 << 10;
        state.regs[0x12] = screen_type;
    }
    ~SpriteDraw() override {
        submit_switches() = switches;
        config().sky_palette = sky;
        game_clock_minutes = clock;
    }
    // Colour takes 4 bytes and the three s16 coordinates 6; the 10 bytes are padded to 12 so that
    // the next colour is aligned.
    void vertex(u32 i, u32 colour, i16 x, i16 y) {
        put32(vertex_base + 12 * i, {colour});
        put16(vertex_base + 12 * i + 4, {static_cast<u16>(x), static_cast<u16>(y), 0});
    }
    bool prim(u32 type, u32 count) {
        // Counters start from zero for each draw, so a test reads the numbers of its latest call.
        stats = GeRenderStats{};
        return ge_execute_prim(*rt, state, state.transform, vertex_base, index_base,
                               type << 16 | count, &stats, &error, 1, 0, 1, 1, true);
    }
    u32 pixel(u32 x, u32 y) { return read32(*rt, fb_address + 4 * (64 * y + x)); }

    SubmitSwitches switches = submit_switches();
    SkyPaletteConfig sky = config().sky_palette;
    u32 clock = game_clock_minutes.load();
    test::SubmitBackend backend;
    GeRenderStats stats{};
    std::string error;
};

// Sprites use vertices in pairs, so with a count of 3 the last one has no partner and leaves
// neither triangles nor pixels.
TEST_F(SpriteDraw, OddVertexIgnoredAndSoftwareDrawsToo) {
    vertex(0, 0xFF000000, 2, 2);
    vertex(1, 0xFF112233, 6, 5);
    vertex(2, 0xFF445566, 30, 30);
    ASSERT_TRUE(prim(6, 3)) << error;
    ASSERT_EQ(backend.screen.size(), 1u);
    EXPECT_EQ(backend.screen[0].vertices.size(), 6u);
    EXPECT_EQ(backend.screen[0].vertices[0].colour, 0xFF112233u);
    EXPECT_EQ(stats.rectangles, 1u);
    EXPECT_EQ(pixel(3, 3), 0xFF112233u);
    EXPECT_EQ(pixel(6, 3), 0u); // the right column is exclusive
    EXPECT_EQ(pixel(30, 30), 0u);

    backend.owned = 0x10000; // the GPU owns the target: no software sprite, still counted
    vertex(1, 0xFF998877, 6, 5);
    ASSERT_TRUE(prim(6, 2)) << error;
    EXPECT_EQ(stats.rectangles, 1u);
    // The pixel still has the first draw's colour although vertex 1 has changed, which proves that
    // no software sprite was drawn.
    EXPECT_EQ(pixel(3, 3), 0xFF112233u);
    EXPECT_EQ(backend.screen.size(), 2u);
}

TEST_F(SpriteDraw, ClearSpriteOfTheFogColourTakesTheSkyTint) {
    state.regs[0xD3] = 1 | 0x100 | 0x200; // clear colour and alpha
    state.regs[0xCF] = 0x223344;
    config().sky_palette = {true, 0.75f};
    // 18:30 in minutes; the sky call below must receive it as 18.5 hours.
    game_clock_minutes = 18 * 60 + 30;
    backend.sky_result = 0x00ABCDEF;
    vertex(0, 0, 0, 0);
    vertex(1, 0x80223344, 4, 4);
    ASSERT_TRUE(prim(6, 2)) << error;
    ASSERT_EQ(backend.screen.size(), 1u);
    EXPECT_EQ(backend.screen[0].vertices[0].colour, 0x80ABCDEFu); // tinted RGB, own alpha
    // Stops the test here if no call was recorded, since the next lines index the first entry.
    ASSERT_FALSE(backend.sky_calls.empty());
    EXPECT_EQ(backend.sky_calls[0].colour, 0x223344u);
    EXPECT_EQ(backend.sky_calls[0].hour, 18.5f);
    EXPECT_EQ(backend.sky_calls[0].strength, 0.75f);
    EXPECT_EQ(pixel(1, 1), 0x80223344u); // the software clear keeps b's colour

    vertex(1, 0x80223345, 4, 4); // not the fog colour: untouched
    ASSERT_TRUE(prim(6, 2)) << error;
    EXPECT_EQ(backend.screen[1].vertices[0].colour, 0x80223345u);
}

// The same two vertices are drawn twice, first as a normal sprite and then in clear mode. The
// first turns white, while the second keeps its colour because a clear has to write the exact
// value asked for.
TEST_F(SpriteDraw, ForceWhiteSparesClearSprites) {
    submit_switches().force_white = true;
    vertex(0, 0, 0, 0);
    vertex(1, 0x80102030, 4, 4);
    ASSERT_TRUE(prim(6, 2)) << error;
    state.regs[0xD3] = 1 | 0x100;
    ASSERT_TRUE(prim(6, 2)) << error;
    ASSERT_EQ(backend.screen.size(), 2u);
    EXPECT_EQ(backend.screen[0].vertices[0].colour, 0xFFFFFFFFu);
    EXPECT_EQ(backend.screen[1].vertices[0].colour, 0x80102030u);
}

TEST_F(SpriteDraw, SqueezedTrianglesReachTheGpu) {
    backend.hud = {2, 240, 1};
    vertex(0, 0xFF0000FF, 40, 0);
    vertex(1, 0xFF0000FF, 440, 0);
    vertex(2, 0xFF0000FF, 40, 40);
    // The fixture's scissor ends at column 63, so it is widened to the full 480 columns to give
    // the expected squeezed edges 120 and 359.
    state.regs[0xD5] = 479 | 271 << 10;
    state.regs[0x9D] = 512;
    ASSERT_TRUE(prim(3, 3)) << error;
    ASSERT_EQ(backend.screen.size(), 1u);
    const test::SubmitBackend::ScreenDraw& d = backend.screen[0];
    EXPECT_EQ(d.snapshot.hud_candidate, 1);
    EXPECT_EQ(d.snapshot.hud_shrunk, 1);
    EXPECT_EQ(d.snapshot.scissor_x1, 120u);
    EXPECT_EQ(d.snapshot.scissor_x2, 359u);
    float min_x = 1e9f, max_x = -1e9f;
    for (const GpuVertex& v : d.vertices)
        min_x = std::min(min_x, v.x), max_x = std::max(max_x, v.x);
    // The triangle is 400 wide and so qualifies: 40 moves to 240 - 200 / 2 = 140 and 440 to 240 +
    // 200 / 2 = 340.
    EXPECT_EQ(min_x, 140.0f);
    EXPECT_EQ(max_x, 340.0f);
}

} // namespace
} // namespace marlix

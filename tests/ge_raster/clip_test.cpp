/*
 * Feeds single triangles to clip_and_emit_triangles and inspects the RasterTriangle records and
 * counters that come back. Clip-space input is cut against the view volume, divided by w and
 * mapped to the screen, while through-mode input is already in pixels. Both then meet the
 * degenerate, culling and scissor checks. The fixture holds the registers, raster state, counters
 * and output list that the steps of a test share, so a test must clear the list itself when it
 * wants a fresh count.
 */
#include "ge/raster/clip.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace marlix {
namespace {

// Packs a float as a 24-bit register argument by dropping its low eight mantissa bits. 100.0f is
// 0x42C80000 and becomes 0x42C800, so the viewport values used here survive exactly.
u32 float_register(float f) {
    u32 bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits >> 8;
}

// inv_w starts at 0, so a 1 found in the output must have been computed by the code under test.
ScreenVertex clip_vertex(float x, float y, float z, float w, u32 colour = 0xFFFFFFFF) {
    ScreenVertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.w = w;
    v.inv_w = 0;
    v.colour = colour;
    return v;
}

// Only x and y are set, so these vertices are meant for emit with through set, where x and y are
// used as pixels without the viewport or the divide.
ScreenVertex screen_vertex(float x, float y) {
    ScreenVertex v;
    v.x = x;
    v.y = y;
    return v;
}

// Screen x = 100 x / w + 100 and likewise y: the view volume maps onto [0, 200] on a 256-wide
// framebuffer with a scissor covering it.
class ClipTest : public ::testing::Test {
  protected:
    ClipTest() {
        ge.regs[0x42] = float_register(100);
        ge.regs[0x43] = float_register(100);
        ge.regs[0x44] = float_register(1);
        ge.regs[0x45] = float_register(100);
        ge.regs[0x46] = float_register(100);
        ge.regs[0x47] = float_register(0);
        ge.regs[0x50] = 1; // smooth
        regs_for_raster[0x9D] = 256;
        regs_for_raster[0xD5] = 255 | (255 << 10);
        raster = make_raster_state(regs_for_raster);
    }
    void emit(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
              bool through = false, bool gpu_only = false) {
        // c is passed twice; the first test reads its colour back as flat_colour. Results are
        // appended to out, which is why a second emit without a clear is found at out[1].
        clip_and_emit_triangles(ge, raster, a, b, c, c, through, &stats, out, gpu_only);
    }

    // Two register sets: changes to ge.regs take effect at the next emit, but regs_for_raster is
    // only read by make_raster_state, so raster must be rebuilt after changing it.
    GeState ge{};
    u32 regs_for_raster[256] = {};
    RasterState raster;
    GeRenderStats stats{};
    std::vector<RasterTriangle> out;
};

TEST_F(ClipTest, InsideTriangleKeepsItsWinding) {
    emit(clip_vertex(-0.5f, -0.5f, 0, 1), clip_vertex(0.5f, -0.5f, 0, 1),
         clip_vertex(0, 0.5f, 0, 1, 0x11223344));
    ASSERT_EQ(out.size(), 1u);
    const RasterTriangle& t = out[0];
    EXPECT_FLOAT_EQ(t.vertices[0].x, 50);
    EXPECT_FLOAT_EQ(t.vertices[1].x, 150);
    EXPECT_FLOAT_EQ(t.vertices[2].y, 150);
    EXPECT_FLOAT_EQ(t.vertices[0].inv_w, 1);
    // (x2 - x0)(y1 - y0) - (x1 - x0)(y2 - y0) = 50 * 0 - 100 * 100
    EXPECT_FLOAT_EQ(t.area, -10000);
    EXPECT_EQ(t.flat_colour, 0x11223344u);
    EXPECT_EQ(t.min_x, 50);
    EXPECT_EQ(t.max_x, 150);
    EXPECT_EQ(t.min_y, 50);
    EXPECT_EQ(t.max_y, 150);
    // Edge k is opposite vertex k: starts at x1, x2, x0.
    EXPECT_FLOAT_EQ(t.edge_x[0], 150);
    EXPECT_FLOAT_EQ(t.edge_x[1], 100);
    EXPECT_FLOAT_EQ(t.edge_x[2], 50);
    // Edge 0 runs from vertex 1 to vertex 2, 100 - 150 = -50. Edge 2 runs from vertex 0 to vertex
    // 1, both at y 50, so its dy is 0.
    EXPECT_FLOAT_EQ(t.edge_dx[0], -50);
    EXPECT_FLOAT_EQ(t.edge_dy[2], 0);
    EXPECT_EQ(stats.screen_vertices, 3u);
    EXPECT_FLOAT_EQ(stats.max_screen, 150);
    EXPECT_FLOAT_EQ(stats.screen_min_x, 50);
}

TEST_F(ClipTest, OneSidePlaneGivesAQuadrilateralFannedFromItsFirstVertex) {
    // b lies beyond the right plane (x = 1.5 w): the polygon is a, a-b, b-c, c.
    emit(clip_vertex(0, -0.5f, 0, 1, 0xFF000000), clip_vertex(1.5f, 0, 0, 1, 0xFF0000FF),
         clip_vertex(0, 0.5f, 0, 1, 0xFF000000));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FLOAT_EQ(out[0].vertices[0].x, 100);
    EXPECT_FLOAT_EQ(out[1].vertices[0].x, 100);
    EXPECT_FLOAT_EQ(out[0].vertices[1].x, 200); // on the right plane
    EXPECT_FLOAT_EQ(out[0].vertices[2].x, 200);
    // Edge a-b meets x = w at 1 / 1.5 = 2/3 of its length, where y is -0.5 + 0.5 * 2/3 = -1/6, or
    // 100 - 50/3 on screen.
    EXPECT_FLOAT_EQ(out[0].vertices[1].y, 100 - 50.0f / 3);
    // Colour of the new vertex: 2/3 of the way to b's red, rounded.
    EXPECT_EQ(out[0].vertices[1].colour & 0xFF, 170u);
    EXPECT_FLOAT_EQ(out[0].vertices[1].inv_w, 1);
    EXPECT_EQ(out[0].area < 0, out[1].area < 0); // the input winding in both
}

TEST_F(ClipTest, DepthClipDecidesAboutTrianglesBehindTheNearPlane) {
    // With w = 1 the near plane is z = -1, so all three vertices lie behind it. The z scale of 1
    // and offset of 0 let -2 come through unchanged when depth clipping is off.
    const ScreenVertex a = clip_vertex(-0.5f, -0.5f, -2, 1);
    const ScreenVertex b = clip_vertex(0.5f, -0.5f, -2, 1);
    const ScreenVertex c = clip_vertex(0, 0.5f, -2, 1);
    emit(a, b, c);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FLOAT_EQ(out[0].vertices[0].z, -2);
    out.clear();
    ge.regs[0x1C] = 1;
    emit(a, b, c);
    EXPECT_TRUE(out.empty());
    emit(a, b, clip_vertex(0, 0.5f, 0, 1)); // crosses the near plane: clipped, kept in part
    ASSERT_FALSE(out.empty());
    for (const RasterTriangle& t : out) {
        for (const ScreenVertex& v : t.vertices) EXPECT_GE(v.z, -1.0f - 1e-5f);
    }
}

TEST_F(ClipTest, DegenerateCulledAndClearModeTriangles) {
    ge.regs[0x1D] = 1; // cull, direction 0: area >= 0 survives
    // Tracing is on while the culled counter is checked. The flag outlives the fixture, so it must
    // be reset at the end; the loop uses EXPECT rather than ASSERT, so a failed case cannot skip
    // that reset.
    raster_trace_flag() = true;
    const ScreenVertex p0 = screen_vertex(10, 10);
    const ScreenVertex p1 = screen_vertex(20, 10);
    const ScreenVertex p2 = screen_vertex(10, 20);
    struct Case {
        const char* name;
        ScreenVertex a, b, c;
        u32 clear;
        u32 direction;
        size_t kept;
        u64 culled;
    };
    // p0, p1, p2 has area 0 * 0 - 10 * 10 = -100, and swapping the last two gives +100. The tiny
    // triangle's area is about -1e-9, which direction 0 would cull, yet culled stays 0: degenerate
    // triangles are dropped before the culling test and are not counted by it.
    const Case cases[] = {
        {"negative area culled", p0, p1, p2, 0, 0, 0, 1},
        {"positive area kept", p0, p2, p1, 0, 0, 1, 0},
        {"direction 1 keeps negative", p0, p1, p2, 0, 1, 1, 0},
        {"collinear dropped as degenerate", p0, p1, screen_vertex(30, 10), 0, 0, 0, 0},
        {"tiny area dropped", p0, screen_vertex(10.00001f, 10), screen_vertex(10, 10.0001f), 0, 0,
         0, 0},
        {"clear mode never culls", p0, p1, p2, 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        out.clear();
        stats = GeRenderStats{};
        ge.regs[ge_cmd::clearmode] = c.clear;
        ge.regs[0x9B] = c.direction;
        emit(c.a, c.b, c.c, true);
        EXPECT_EQ(out.size(), c.kept) << c.name;
        EXPECT_EQ(stats.culled, c.culled) << c.name;
    }
    raster_trace_flag() = false;
}

TEST_F(ClipTest, FlatShadingAndItsTracedCounter) {
    ge.regs[0x50] = 0;
    emit(screen_vertex(10, 10), screen_vertex(10, 20), screen_vertex(20, 10), true);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].flat);
    EXPECT_EQ(stats.flat, 0u); // not traced
    raster_trace_flag() = true;
    emit(screen_vertex(10, 10), screen_vertex(10, 20), screen_vertex(20, 10), true);
    raster_trace_flag() = false;
    EXPECT_EQ(stats.flat, 1u);
    // Clear mode overrides the flat setting, although register 0x50 is still 0.
    ge.regs[ge_cmd::clearmode] = 1;
    out.clear();
    emit(screen_vertex(10, 10), screen_vertex(10, 20), screen_vertex(20, 10), true);
    EXPECT_FALSE(out[0].flat);
}

TEST_F(ClipTest, UnusableWDropsTheWholePolygon) {
    // The first vertex sits at the origin, within -w <= x <= w, so the side planes do not reject
    // it; its w is simply too small to divide by. The second call puts a NaN in the last vertex
    // instead.
    emit(clip_vertex(0, 0, 0, 1e-13f), clip_vertex(0.5f, 0, 0, 1), clip_vertex(0, 0.5f, 0, 1));
    EXPECT_TRUE(out.empty());
    emit(clip_vertex(0, 0, 0, 1), clip_vertex(0.5f, 0, 0, 1), clip_vertex(0, 0.5f, 0, NAN));
    EXPECT_TRUE(out.empty());
}

TEST_F(ClipTest, ScissorAndInclusiveBounds) {
    emit(screen_vertex(10.2f, 5), screen_vertex(12.7f, 5.5f), screen_vertex(11, 8.1f), true);
    ASSERT_EQ(out.size(), 1u);
    // Minimums round down and maximums round up: x from 10.2 to 12.7 gives columns 10 to 13, and y
    // from 5 to 8.1 gives rows 5 to 9.
    EXPECT_EQ(out[0].min_x, 10);
    EXPECT_EQ(out[0].max_x, 13);
    EXPECT_EQ(out[0].min_y, 5);
    EXPECT_EQ(out[0].max_y, 9);

    regs_for_raster[0xD4] = 100; // scissor from column 100
    raster = make_raster_state(regs_for_raster);
    out.clear();
    emit(screen_vertex(10, 5), screen_vertex(20, 5), screen_vertex(15, 9), true);
    EXPECT_TRUE(out.empty());
    emit(screen_vertex(10, 5), screen_vertex(20, 5), screen_vertex(15, 9), true, true);
    ASSERT_EQ(out.size(), 1u); // GPU-only keeps it, with set-up defaults for the raster fields
    EXPECT_EQ(out[0].max_x, 0);
    EXPECT_FLOAT_EQ(out[0].edge_dx[0], 0);

    regs_for_raster[0x9D] = 0; // invalid raster state: nothing in either mode
    raster = make_raster_state(regs_for_raster);
    out.clear();
    emit(screen_vertex(10, 5), screen_vertex(20, 5), screen_vertex(15, 9), true, true);
    EXPECT_TRUE(out.empty());
}

TEST_F(ClipTest, TexturedAndEarlyDepthFlags) {
    // Register 0x1E turns on texturing and 0x22 the alpha test. A pixel failing the alpha test
    // must leave depth alone, so depth cannot be settled early here. Setting the clear bit in 0xD3
    // reverses both flags, and since ge.regs is untouched they follow the rebuilt raster state.
    regs_for_raster[0x1E] = 1;
    regs_for_raster[0x22] = 1;
    raster = make_raster_state(regs_for_raster);
    emit(screen_vertex(10, 10), screen_vertex(10, 20), screen_vertex(20, 10), true);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].textured);
    EXPECT_FALSE(out[0].early_depth);
    regs_for_raster[0xD3] = 1;
    raster = make_raster_state(regs_for_raster);
    emit(screen_vertex(10, 10), screen_vertex(10, 20), screen_vertex(20, 10), true);
    EXPECT_FALSE(out[1].textured);
    EXPECT_TRUE(out[1].early_depth);
}

} // namespace
} // namespace marlix

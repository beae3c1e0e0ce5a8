#include "ge/raster/colour_lerp.h"
#include "ge/raster/rasterizer.h"
#include "runtime/memory.h"
#include "tests/support/child_process.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace marlix {
namespace {

constexpr u32 fb_address = 0x04000000;
constexpr u32 depth_address = 0x04100000;
constexpr int width = 64;

ScreenVertex at(float x, float y, u32 colour = 0xFF0000FF, float z = 0) {
    ScreenVertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.colour = colour;
    return v;
}

// A 64 x 64 drawing area at the start of EDRAM, through-mode vertices, smooth shading.
class RasterTest : public ::testing::TestWithParam<u32> {
  protected:
    RasterTest() {
        ge.regs[0x9D] = width;
        ge.regs[0xD2] = GetParam();
        ge.regs[0xD5] = (width - 1) | ((width - 1) << 10);
        ge.regs[0x50] = 1;
        ge.regs[0x9E] = depth_address & 0xFFFFFF;
    }
    RasterState state() {
        RasterState s = make_raster_state(ge.regs);
        refresh_raster_views(rt, ge.regs, s);
        return s;
    }
    u32 bytes() const { return GetParam() == pixel_8888 ? 4 : 2; }
    u32 pixel(int x, int y) {
        return read_guest_pixel(rt, fb_address + (y * width + x) * bytes(), GetParam());
    }
    bool drawn(int x, int y) { return (pixel(x, y) & 0xFFFFFF) != 0; }
    void triangles(const std::vector<ScreenVertex>& v, bool strip = false) {
        const RasterState s = state();
        std::vector<RasterTriangle> list;
        for (size_t k = 0; k + 2 < v.size(); k += strip ? 1 : 3) {
            const bool odd = strip && (k & 1);
            clip_and_emit_triangles(ge, s, odd ? v[k + 1] : v[k], odd ? v[k] : v[k + 1], v[k + 2],
                                    v[k + 2], true, &stats, list, false);
        }
        raster_triangles(rt, ge, s, list, &stats);
    }
    void sprite(const ScreenVertex& a, const ScreenVertex& b) {
        const RasterState s = state();
        raster_sprite(rt, ge, s, a, b, &stats);
    }

    Runtime rt;
    GeState ge{};
    GeRenderStats stats{};
};

TEST_P(RasterTest, Triangle) {
    triangles({at(10, 10), at(30, 10), at(10, 30)});
    EXPECT_TRUE(drawn(12, 12));
    EXPECT_TRUE(drawn(10, 10));  // sample (10.5, 10.5) on the top edge belongs to the triangle
    EXPECT_TRUE(drawn(19, 10));  // sample (19.5, 10.5) is inside the diagonal x + y = 40
    EXPECT_FALSE(drawn(20, 20)); // beyond the diagonal
    EXPECT_FALSE(drawn(9, 12));
    EXPECT_FALSE(drawn(30, 10));
    EXPECT_EQ(pixel(12, 12), 0xFF0000FFu);
    EXPECT_EQ(stats.written, stats.tested);
    EXPECT_GT(stats.written, 150u);
}

TEST_P(RasterTest, StripCoversBothHalves) {
    // A quad from two strip triangles; the second is drawn with swapped winding.
    triangles({at(20, 20), at(40, 20), at(20, 40), at(40, 40)}, true);
    EXPECT_TRUE(drawn(22, 22));
    EXPECT_TRUE(drawn(38, 38));
    EXPECT_TRUE(drawn(30, 29)); // along the shared diagonal
    EXPECT_FALSE(drawn(40, 30));
    EXPECT_FALSE(drawn(30, 40));
}

TEST_P(RasterTest, SmoothColourIsInterpolated) {
    triangles({at(0, 0, 0xFF000000), at(60, 0, 0xFF0000FF), at(0, 60, 0xFF000000)});
    const u32 near_red = pixel(58, 0) & 0xFF;
    const u32 middle = pixel(30, 0) & 0xFF;
    EXPECT_GT(near_red, 230u);
    EXPECT_NEAR(static_cast<int>(middle), 130, 8);
    ge.regs[0x50] = 0; // flat: the provoking (last) vertex's colour everywhere
    triangles({at(0, 0, 0xFF0000FF), at(60, 0, 0xFF0000FF), at(0, 60, 0xFF00FF00)});
    EXPECT_EQ(pixel(58, 0) & 0xFFFF, 0xFF00u & 0xFFFF);
}

TEST_P(RasterTest, LinesAndPoints) {
    const RasterState s = state();
    ScreenVertex a = at(5, 5);
    ScreenVertex b = at(15, 5);
    raster_line(rt, ge, s, a, b, true, &stats);
    EXPECT_EQ(stats.written, 11u); // n + 1 samples
    EXPECT_TRUE(drawn(5, 5));
    EXPECT_TRUE(drawn(15, 5));
    EXPECT_FALSE(drawn(16, 5));

    ScreenVertex c = at(40.1f, 40.1f);
    ScreenVertex d = at(40.5f, 40.2f); // 0.4 pixel apart: one pixel
    raster_line(rt, ge, s, c, d, true, &stats);
    EXPECT_TRUE(drawn(40, 40));
    EXPECT_FALSE(drawn(41, 40));
    EXPECT_FALSE(drawn(40, 41));
    stats = GeRenderStats{};
    ScreenVertex e = at(50.5f, 50.5f);
    ScreenVertex f = at(50.5f, 50.5f); // no length: drawn as the point a
    raster_line(rt, ge, s, e, f, true, &stats);
    EXPECT_EQ(stats.written, 1u);

    ScreenVertex p = at(7.5f, 8.2f);
    raster_point(rt, ge, s, p, true, &stats);
    EXPECT_TRUE(drawn(7, 8));
}

TEST_P(RasterTest, ProjectedLineNeedsBothEndpointsInsideTheVolume) {
    // Viewport: screen = 32 x / w + 32.
    auto reg = [](float f) {
        u32 bits;
        std::memcpy(&bits, &f, 4);
        return bits >> 8;
    };
    ge.regs[0x42] = reg(32);
    ge.regs[0x43] = reg(32);
    ge.regs[0x44] = reg(1);
    ge.regs[0x45] = reg(32);
    ge.regs[0x46] = reg(32);
    const RasterState s = state();
    ScreenVertex a = at(-0.5f, 0, 0xFF0000FF);
    ScreenVertex outside = at(1.5f, 0);
    raster_line(rt, ge, s, a, outside, false, &stats);
    EXPECT_EQ(stats.tested, 0u);
    ScreenVertex a2 = at(-0.5f, 0, 0xFF0000FF);
    ScreenVertex b2 = at(0.5f, 0, 0xFF0000FF);
    raster_line(rt, ge, s, a2, b2, false, &stats);
    EXPECT_TRUE(drawn(16, 32));
    EXPECT_TRUE(drawn(48, 32));
    EXPECT_EQ(stats.screen_vertices, 3u); // a, then a2 and b2
}

TEST_P(RasterTest, SpriteColumnsAndRows) {
    sprite(at(10, 10), at(20, 12));
    EXPECT_TRUE(drawn(10, 10));
    EXPECT_TRUE(drawn(19, 11));
    EXPECT_FALSE(drawn(20, 10));
    EXPECT_FALSE(drawn(10, 12));
    sprite(at(30.5f, 20), at(40.5f, 21));
    EXPECT_FALSE(drawn(30, 20));
    EXPECT_TRUE(drawn(31, 20));
    EXPECT_TRUE(drawn(40, 20));
    EXPECT_FALSE(drawn(41, 20));
    stats = GeRenderStats{};
    sprite(at(0, 50), at(20, 50)); // equal y: nothing
    EXPECT_EQ(stats.tested, 0u);
}

TEST_P(RasterTest, ClearSpriteFillsColourAndDepth) {
    ge.regs[0x9F] = width;
    ge.regs[0xD3] = 1 | (1 << 8) | (1 << 9) | (1 << 10);
    sprite(at(0, 0, 0x80402010, 1234), at(64, 64, 0x80402010, 1234));
    const u32 expected =
        GetParam() == pixel_8888 ? 0x80402010u : read_guest_pixel(rt, fb_address, GetParam());
    EXPECT_EQ(pixel(63, 63), expected);
    EXPECT_EQ(load16(rt, depth_address + (63 * width + 63) * 2), 1234);
    EXPECT_EQ(stats.written, 64u * 64);
}

INSTANTIATE_TEST_SUITE_P(Formats, RasterTest, ::testing::Values(pixel_5650, pixel_8888));

class RasterDetail : public ::testing::Test {
  protected:
    RasterDetail() {
        ge.regs[0x9D] = width;
        ge.regs[0xD2] = pixel_4444;
        ge.regs[0xD5] = (width - 1) | ((width - 1) << 10);
    }
    RasterState state() {
        RasterState s = make_raster_state(ge.regs);
        refresh_raster_views(rt, ge.regs, s);
        return s;
    }
    Runtime rt;
    GeState ge{};
    GeRenderStats stats{};
};

TEST_F(RasterDetail, ClearColourOnly4444KeepsOldAlpha) {
    for (int i = 0; i < width * 8; ++i) store16(rt, fb_address + i * 2, 0x5000);
    ge.regs[0xD3] = 1 | (1 << 8);
    const RasterState s = state();
    ClearFill fill;
    EXPECT_FALSE(fast_clear_fill(s, at(0, 0), at(64, 8), fill)); // goes through sprite rows
    raster_sprite(rt, ge, s, at(0, 0, 0xFFFFFFFF), at(64, 8, 0xFFFFFFFF), &stats);
    EXPECT_EQ(load16(rt, fb_address + (7 * width + 5) * 2), 0x5FFF);
}

TEST_F(RasterDetail, FastClearChoice) {
    struct Case {
        const char* name;
        u32 format;
        u32 clear; // CLEARMODE flags above bit 0
        u32 zbwidth;
        u32 depth_test;          // 0x23
        u32 depth_write_disable; // 0xE7
        float za, zb;
        bool fast;
        bool colour_fill;
        bool depth_fill;
    };
    const u32 c = 1 << 8, a = 1 << 9, d = 1 << 10;
    const Case cases[] = {
        {"no depth buffer, nothing cleared", pixel_4444, 0, 0, 0, 0, 0, 0, true, false, false},
        {"5650 colour", pixel_5650, c, 0, 0, 0, 0, 0, true, true, false},
        {"4444 colour without alpha", pixel_4444, c, 0, 0, 0, 0, 0, false, false, false},
        {"4444 colour and alpha", pixel_4444, c | a, 0, 0, 0, 0, 0, true, true, false},
        {"alpha alone", pixel_8888, a, 0, 0, 0, 0, 0, false, false, false},
        {"depth, equal z", pixel_8888, c | a | d, 64, 0, 0, 5, 5, true, true, true},
        {"depth, different z", pixel_8888, c | a | d, 64, 0, 0, 5, 6, false, false, false},
        {"depth buffer, no depth work", pixel_8888, c | a, 64, 0, 1, 5, 6, true, true, false},
        {"depth buffer with depth writes", pixel_8888, c | a, 64, 0, 0, 5, 5, false, false, false},
        {"depth test on", pixel_8888, c | a, 64, 1, 1, 5, 5, false, false, false},
    };
    for (const Case& k : cases) {
        ge.regs[0xD2] = k.format;
        ge.regs[0xD3] = 1 | k.clear;
        ge.regs[0x9F] = k.zbwidth;
        ge.regs[0x9E] = depth_address & 0xFFFFFF;
        ge.regs[0x23] = k.depth_test;
        ge.regs[0xE7] = k.depth_write_disable;
        const RasterState s = state();
        ClearFill fill;
        const bool fast = fast_clear_fill(s, at(0, 0, 0, k.za), at(4, 4, 0, k.zb), fill);
        EXPECT_EQ(fast, k.fast) << k.name;
        if (fast) {
            EXPECT_EQ(fill.colour_fill, k.colour_fill) << k.name;
            EXPECT_EQ(fill.depth_fill, k.depth_fill) << k.name;
        }
    }
}

// A depth buffer narrower than the framebuffer whose view ends at the end of EDRAM: the fast
// clear's depth spans stop at the view's end instead of running past EDRAM.
TEST_F(RasterDetail, FastClearStaysInsideTheDepthView) {
    ge.regs[0xD2] = pixel_8888;
    ge.regs[0x9F] = 16;
    ge.regs[0xD5] = (width - 1) | (3 << 10);
    const u32 view_bytes = 16 * 4 * 2;
    ge.regs[0x9E] = (0x04200000 - view_bytes) & 0xFFFFFF;
    ge.regs[0xD3] = 1 | (1 << 8) | (1 << 9) | (1 << 10);
    const RasterState s = state();
    ClearFill fill;
    ASSERT_TRUE(fast_clear_fill(s, at(0, 0, 0, 77), at(64, 4, 0, 77), fill));
    raster_sprite(rt, ge, s, at(0, 0, 0xFFFFFFFF, 77), at(64, 4, 0xFFFFFFFF, 77), &stats);
    EXPECT_EQ(load16(rt, 0x04200000 - 2), 77); // the last cell of the view
    EXPECT_EQ(load32(rt, fb_address + (3 * width + 63) * 4), 0xFFFFFFFFu);
    // Sprite rows over the same buffers use the same cut (depth writes without a fast clear).
    ge.regs[0xD3] = 1 | (1 << 10);
    const RasterState rows = state();
    raster_sprite(rt, ge, rows, at(0, 0, 0, 5), at(64, 4, 0, 9), &stats);
    EXPECT_EQ(load16(rt, 0x04200000 - view_bytes), 5);
}

TEST(RasterSettings, ParallelPixelThreshold) {
    struct Case {
        const char* value;
        i64 expected;
    };
    const Case cases[] = {{nullptr, 2048}, {"0", 0},   {"16777216", 16777216}, {"16777217", 2048},
                          {"12ab", 2048},  {"", 2048}, {"-5", 2048},           {"4096", 4096}};
    for (const Case& c : cases) {
        EXPECT_EQ(parallel_pixel_threshold_from(c.value), c.expected)
            << (c.value ? c.value : "unset");
    }
}

// The same list drawn by raster_triangles (row bands on the pool once it reaches the threshold)
// and by one serial span walk per triangle gives the same bytes and the same counters, blending
// included, so the bands keep the list order per pixel.
class ParallelRaster : public ::testing::Test {
  protected:
    ParallelRaster() {
        ge.regs[0x9D] = width;
        ge.regs[0xD2] = pixel_8888;
        ge.regs[0xD5] = (width - 1) | ((width - 1) << 10);
        ge.regs[0x50] = 1;
        ge.regs[0x21] = 1; // source-alpha blending: order matters
        ge.regs[0xDF] = 2 | (3 << 4);
        ge.regs[0x9F] = width;
        ge.regs[0x9E] = depth_address & 0xFFFFFF;
        ge.regs[0x23] = 1;
        ge.regs[0xDE] = 7;
    }
    std::vector<u8> draw(const std::vector<RasterTriangle>& list, bool serial, GeRenderStats& st) {
        zero(rt, fb_address, width * width * 4);
        zero(rt, depth_address, width * width * 2);
        RasterState s = make_raster_state(ge.regs);
        refresh_raster_views(rt, ge.regs, s);
        if (serial) {
            for (const RasterTriangle& t : list)
                raster_triangle_spans(rt, s, t, t.min_y, t.max_y, &st);
        } else {
            raster_triangles(rt, ge, s, list, &st);
        }
        std::vector<u8> out(width * width * 4);
        copy_out(rt, fb_address, out.data(), out.size());
        return out;
    }
    void expect_identical(const std::vector<ScreenVertex>& v) {
        RasterState s = make_raster_state(ge.regs);
        std::vector<RasterTriangle> list;
        for (size_t k = 0; k + 2 < v.size(); k += 3) {
            clip_and_emit_triangles(ge, s, v[k], v[k + 1], v[k + 2], v[k + 2], true, nullptr, list,
                                    false);
        }
        GeRenderStats serial{};
        GeRenderStats parallel{};
        EXPECT_EQ(draw(list, true, serial), draw(list, false, parallel));
        EXPECT_EQ(serial.tested, parallel.tested);
        EXPECT_EQ(serial.written, parallel.written);
    }
    Runtime rt;
    GeState ge{};
};

TEST_F(ParallelRaster, ThresholdBoxesDrawTheSame) {
    // Boxes of 32 x 32 and 31 x 33 pixels (2047 in all), then 32 x 32 twice (2048).
    const ScreenVertex top[3] = {at(0.5f, 0.5f, 0x80FF0000, 100), at(31, 0.5f, 0x8000FF00, 200),
                                 at(0.5f, 31, 0xFF00FF00, 300)};
    expect_identical({top[0], top[1], top[2], at(0.5f, 31.5f, 0x800000FF, 100),
                      at(30, 31.5f, 0x80FFFFFF, 100), at(0.5f, 63, 0x40FF00FF, 100)});
    expect_identical({top[0], top[1], top[2], at(0.5f, 32.5f, 0x800000FF, 100),
                      at(31, 32.5f, 0x80FFFFFF, 100), at(0.5f, 63, 0x40FF00FF, 100)});
}

TEST_F(ParallelRaster, ManyOverlappingBlendedTriangles) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> coordinate(-8, 72);
    std::vector<ScreenVertex> v;
    for (int i = 0; i < 300; ++i) {
        v.push_back(at(coordinate(random), coordinate(random), random(),
                       static_cast<float>(random() % 65536)));
    }
    expect_identical(v);
}

// A depth buffer narrower than the drawing area puts a row's last cells into the next row's;
// such draws stay on one thread (a data race otherwise) and match the serial walk.
TEST_F(ParallelRaster, NarrowDepthBufferDrawsTheSame) {
    ge.regs[0x9F] = 32;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> coordinate(0, 64);
    std::vector<ScreenVertex> v;
    for (int i = 0; i < 60; ++i) {
        v.push_back(at(coordinate(random), coordinate(random), random(),
                       static_cast<float>(random() % 65536)));
    }
    expect_identical(v);
}

// A 16 x 16 8888 texture in RAM whose texel (x, y) is 0xFF000000 | y << 8 | x, sampled with the
// replace function so each pixel shows the texel it read.
class TexturedRaster : public RasterDetail {
  protected:
    static constexpr u32 texture_address = 0x08100000;
    TexturedRaster() {
        ge.regs[0xD2] = pixel_8888;
        for (u32 y = 0; y < 16; ++y) {
            for (u32 x = 0; x < 16; ++x)
                store32(rt, texture_address + (y * 16 + x) * 4, 0xFF000000 | y << 8 | x);
        }
        ge.regs[0x1E] = 1;
        ge.regs[0xA0] = texture_address & 0xFFFFF0;
        ge.regs[0xA8] = ((texture_address >> 8) & 0x0F0000) | 16;
        ge.regs[0xB8] = 4 | (4 << 8);
        ge.regs[0xC3] = 3;
        ge.regs[0xC9] = 3 | (1 << 8);
    }
    static ScreenVertex tv(float x, float y, float u, float v) {
        ScreenVertex p = at(x, y);
        p.u = u;
        p.v = v;
        return p;
    }
    u32 pixel(int x, int y) { return load32(rt, fb_address + (y * width + x) * 4); }
};

TEST_F(TexturedRaster, SpriteMapsTexelsOntoPixels) {
    const RasterState s = state();
    raster_sprite(rt, ge, s, tv(8, 8, 0, 0), tv(24, 24, 16, 16), &stats);
    EXPECT_EQ(pixel(8, 8), 0xFF000000u);
    EXPECT_EQ(pixel(10, 20), 0xFF000C02u);
    EXPECT_EQ(pixel(23, 23), 0xFF000F0Fu);
    EXPECT_EQ(stats.written, 256u);
}

TEST_F(TexturedRaster, TriangleTexelsFollowTheCoordinates) {
    const RasterState s = state();
    std::vector<RasterTriangle> list;
    const ScreenVertex a = tv(0, 0, 0, 0);
    const ScreenVertex b = tv(16, 0, 16, 0);
    const ScreenVertex c = tv(0, 16, 0, 16);
    const ScreenVertex d = tv(16, 16, 16, 16);
    clip_and_emit_triangles(ge, s, a, b, c, c, true, &stats, list, false);
    clip_and_emit_triangles(ge, s, c, b, d, d, true, &stats, list, false);
    raster_triangles(rt, ge, s, list, &stats);
    for (int y = 0; y < 16; y += 5) {
        for (int x = 0; x < 16; x += 3)
            EXPECT_EQ(pixel(x, y), 0xFF000000u | y << 8 | x) << x << "," << y;
    }
}

// A constant mip level samples level 1 (8x8) with the vertices' level-0 coordinates: level-0
// texel (x, y) lands on level-1 texel (x / 2, y / 2), for sprites and triangles alike.
TEST_F(TexturedRaster, ConstantLevelScalesLevelZeroCoordinates) {
    constexpr u32 level1 = texture_address + 0x1000;
    for (u32 y = 0; y < 8; ++y) {
        for (u32 x = 0; x < 8; ++x) store32(rt, level1 + (y * 8 + x) * 4, 0xFF800000 | y << 8 | x);
    }
    ge.regs[0xA1] = level1 & 0xFFFFF0;
    ge.regs[0xA9] = ((level1 >> 8) & 0x0F0000) | 8;
    ge.regs[0xB9] = 3 | (3 << 8);
    ge.regs[0xC2] = 1 << 16;         // levels 0 and 1
    ge.regs[0xC6] = 4;               // mip filter
    ge.regs[0xC8] = 1 | (16u << 16); // constant level, bias 1.0
    const RasterState s = state();
    ASSERT_EQ(s.texture.level, 1u);
    raster_sprite(rt, ge, s, tv(32, 0, 0, 0), tv(48, 16, 16, 16), &stats);
    std::vector<RasterTriangle> list;
    const ScreenVertex a = tv(0, 0, 0, 0);
    const ScreenVertex b = tv(16, 0, 16, 0);
    const ScreenVertex c = tv(0, 16, 0, 16);
    clip_and_emit_triangles(ge, s, a, b, c, c, true, &stats, list, false);
    raster_triangles(rt, ge, s, list, &stats);
    const struct {
        int x, y;
        u32 expected;
    } cases[] = {
        {32, 0, 0xFF800000}, {34, 12, 0xFF800601}, {47, 15, 0xFF800707}, // sprite
        {0, 0, 0xFF800000},  {9, 2, 0xFF800104},   {3, 11, 0xFF800501},  // triangle
    };
    for (const auto& k : cases) EXPECT_EQ(pixel(k.x, k.y), k.expected) << k.x << "," << k.y;
}

TEST_F(TexturedRaster, DepthTestKeepsTheNearerTriangle) {
    ge.regs[0x1E] = 0;
    ge.regs[0x9F] = width;
    ge.regs[0x9E] = depth_address & 0xFFFFFF;
    ge.regs[0x23] = 1;
    ge.regs[0xDE] = 4; // less: smaller depth is nearer
    const RasterState s = state();
    for (int i = 0; i < width * width; ++i) store16(rt, depth_address + i * 2, 0xFFFF);
    auto triangle = [&](u32 colour, float z) {
        std::vector<RasterTriangle> list;
        const ScreenVertex p[3] = {at(0, 0, colour, z), at(40, 0, colour, z), at(0, 40, colour, z)};
        clip_and_emit_triangles(ge, s, p[0], p[1], p[2], p[2], true, &stats, list, false);
        raster_triangles(rt, ge, s, list, &stats);
    };
    triangle(0xFF0000FF, 100);
    triangle(0xFF00FF00, 200); // behind: fails the test
    EXPECT_EQ(pixel(5, 5), 0xFF0000FFu);
    EXPECT_EQ(load16(rt, depth_address + (5 * width + 5) * 2), 100);
    triangle(0xFFFF0000, 50); // in front
    EXPECT_EQ(pixel(5, 5), 0xFFFF0000u);
}

// A feedback draw of triangles: a quad over the whole area that samples the framebuffer it
// writes upside down, so the top rows read rows that other row bands would be writing. Drawn
// twice from the same buffer, it must give the same bytes both times, and those of the serial
// walk. Run in a child process at 8 raster threads, since the pool's size is read once.
TEST_F(TexturedRaster, FeedbackTrianglesDrawAsOneSerialWalk) {
    if (std::getenv("MARLIX_RASTER_THREADS") == nullptr) GTEST_SKIP() << "run by the test below";
    ge.regs[0xA0] = fb_address & 0xFFFFF0;
    ge.regs[0xA8] = ((fb_address >> 8) & 0x0F0000) | width;
    ge.regs[0xB8] = 6 | (6 << 8);
    const RasterState s = state();
    std::vector<RasterTriangle> list;
    const ScreenVertex a = tv(0, 0, 0, width);
    const ScreenVertex b = tv(width, 0, width, width);
    const ScreenVertex c = tv(0, width, 0, 0);
    const ScreenVertex d = tv(width, width, width, 0);
    clip_and_emit_triangles(ge, s, a, b, c, c, true, nullptr, list, false);
    clip_and_emit_triangles(ge, s, c, b, d, d, true, nullptr, list, false);
    auto draw = [&](bool serial) {
        std::mt19937 random(23);
        for (int i = 0; i < width * width; ++i) store32(rt, fb_address + 4 * i, random());
        if (serial) {
            for (const RasterTriangle& t : list)
                raster_triangle_spans(rt, s, t, t.min_y, t.max_y, nullptr);
        } else {
            raster_triangles(rt, ge, s, list, nullptr);
        }
        std::vector<u8> out(width * width * 4);
        copy_out(rt, fb_address, out.data(), out.size());
        return out;
    };
    const std::vector<u8> serial = draw(true);
    EXPECT_TRUE(draw(false) == serial);
    EXPECT_TRUE(draw(false) == serial);
    // The bottom row read the untouched top row; the top row read the bottom row's new colour.
    EXPECT_EQ(pixel(5, 0), pixel(5, width - 1));
}

TEST(RasterFeedback, TrianglesAtEightThreads) {
    if (std::getenv("MARLIX_RASTER_THREADS") != nullptr) GTEST_SKIP();
    test::ChildRun run;
    run.arguments = {std::filesystem::read_symlink("/proc/self/exe").string(),
                     "--gtest_filter=TexturedRaster.FeedbackTrianglesDrawAsOneSerialWalk"};
    run.environment = {{"MARLIX_RASTER_THREADS", "8"}};
    const test::ChildResult result = test::run_child(run);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

// Lines against the drawing area: a 64 x 64 framebuffer with the scissor at x 8 .. 55 and
// y 4 .. 59, smooth colours and depth writes, so every sample shows in the buffers.
class LineArea : public RasterDetail {
  protected:
    LineArea() {
        ge.regs[0xD2] = pixel_8888;
        ge.regs[0x50] = 1;
        ge.regs[0xD4] = 8 | (4 << 10);
        ge.regs[0xD5] = 55 | (59 << 10);
        ge.regs[0x9E] = depth_address & 0xFFFFFF;
        ge.regs[0x9F] = width;
    }
    // Whether sample i of the line from a to b in n steps lands in the scissor box, from the
    // sample's position as the line walk takes it.
    static bool in_area(const ScreenVertex& a, const ScreenVertex& b, float n, int i) {
        const float h = static_cast<float>(i) / n;
        const double x = std::floor(a.x + h * (b.x - a.x));
        const double y = std::floor(a.y + h * (b.y - a.y));
        return x >= 8 && x <= 55 && y >= 4 && y <= 59;
    }
    static float steps(const ScreenVertex& a, const ScreenVertex& b) {
        return std::ceil(std::max(std::fabs(b.x - a.x), std::fabs(b.y - a.y)));
    }
    std::vector<u8> buffers() {
        std::vector<u8> out(width * width * 6);
        copy_out(rt, fb_address, out.data(), width * width * 4);
        copy_out(rt, depth_address, out.data() + width * width * 4, width * width * 2);
        return out;
    }
    void clear() {
        zero(rt, fb_address, width * width * 4);
        zero(rt, depth_address, width * width * 2);
    }
};

// The samples a line walks are exactly those whose pixel lies in the area, for lines inside
// it, across each side, reversed, steep, outside it, and far longer than the screen.
TEST_F(LineArea, WalkedSamplesAreTheOnesInTheArea) {
    struct Case {
        float ax, ay, bx, by;
        int most_steps; // the samples a walk of the whole line takes, or for long lines far fewer
    };
    const Case cases[] = {
        {10.5f, 10.5f, 40.2f, 30.7f, 31},    {0.0f, 0.0f, 63.9f, 63.9f, 65},
        {63.9f, 63.9f, 0.0f, 0.0f, 65},      {-20.3f, 30.1f, 90.6f, 33.8f, 112},
        {30.0f, -50.0f, 31.0f, 120.0f, 171}, {7.99f, 3.99f, 56.01f, 60.01f, 58},
        {100.0f, 10.0f, 200.0f, 12.0f, 0},   {10.0f, 70.0f, 50.0f, 70.0f, 0},
        {0.5f, 5.5f, 16e6f, 5.5f, 100},      {16e6f, 20.25f, -3.0f, 21.75f, 100},
        {-8e6f, -8e6f, 8e6f, 8e6f, 100},     {31.5f, 16e6f, 31.5f, -1e5f, 100},
    };
    const RasterState s = state();
    for (const Case& c : cases) {
        const ScreenVertex a = at(c.ax, c.ay);
        const ScreenVertex b = at(c.bx, c.by);
        const float n = steps(a, b);
        const LineSampleRange range = line_samples_in_area(s, a, b, n);
        SCOPED_TRACE(testing::Message() << c.ax << "," << c.ay << " to " << c.bx << "," << c.by);
        EXPECT_LE(range.last - range.first + 1, c.most_steps);
        int first = -1;
        int last = -2;
        for (int i = 0; i <= static_cast<int>(n); ++i) {
            if (!in_area(a, b, n, i)) continue;
            if (first < 0) first = i;
            ASSERT_EQ(last < 0 || last == i - 1, true) << "samples in the area not contiguous";
            last = i;
        }
        if (first < 0) {
            EXPECT_GT(range.first, range.last);
        } else {
            EXPECT_EQ(range.first, first);
            EXPECT_EQ(range.last, last);
        }
    }
}

// Random lines, most of them partly outside the area, give the buffers and counters of a walk
// over every sample of the line.
TEST_F(LineArea, LinesDrawAsAWalkOverEverySample) {
    const RasterState s = state();
    std::mt19937 random(31);
    std::uniform_real_distribution<float> coordinate(-40, 104);
    std::vector<std::pair<ScreenVertex, ScreenVertex>> lines;
    for (int k = 0; k < 300; ++k) {
        lines.emplace_back(at(coordinate(random), coordinate(random), random(), random() % 65536),
                           at(coordinate(random), coordinate(random), random(), random() % 65536));
    }
    clear();
    GeRenderStats walked{};
    for (const auto& [a, b] : lines) {
        const float n = steps(a, b);
        if (n < 1.0f) continue;
        for (int i = 0; i <= static_cast<int>(n); ++i) {
            const float h = static_cast<float>(i) / n;
            const int x = static_cast<int>(std::floor(a.x + h * (b.x - a.x)));
            const int y = static_cast<int>(std::floor(a.y + h * (b.y - a.y)));
            shade_pixel(rt, s, x, y, a.z + h * (b.z - a.z), 0, 0,
                        lerp_colour(a.colour, b.colour, h), &walked, false);
        }
    }
    const std::vector<u8> expected = buffers();
    clear();
    GeRenderStats drawn{};
    for (auto [a, b] : lines) {
        if (steps(a, b) >= 1.0f) raster_line(rt, ge, s, a, b, true, &drawn);
    }
    EXPECT_TRUE(buffers() == expected);
    EXPECT_EQ(drawn.tested, walked.tested);
    EXPECT_EQ(drawn.written, walked.written);
    EXPECT_GT(walked.written, 1000u);
}

// A line to x = 16e6 draws its pixels in the area, one sample each, and nothing outside.
TEST_F(LineArea, LineFarOffTheScreenDrawsItsPartOnIt) {
    const RasterState s = state();
    ScreenVertex a = at(0.5f, 20.5f, 0xFF00FF00);
    ScreenVertex b = at(16e6f, 20.5f, 0xFF00FF00);
    ge.regs[0x50] = 0;
    clear();
    raster_line(rt, ge, s, a, b, true, &stats);
    EXPECT_EQ(stats.written, 48u);
    for (int x = 0; x < width; ++x) {
        EXPECT_EQ(load32(rt, fb_address + (20 * width + x) * 4),
                  x >= 8 && x <= 55 ? 0xFF00FF00u : 0u)
            << x;
        EXPECT_EQ(load32(rt, fb_address + (21 * width + x) * 4), 0u) << x;
    }
}

} // namespace
} // namespace marlix

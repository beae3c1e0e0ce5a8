#include "ge/raster/raster_state.h"
#include "runtime/memory.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace marlix {
namespace {

constexpr u32 fb_address = 0x04000000;
constexpr u32 depth_address = 0x04100000;

// A 16 x 16 drawing area at the start of EDRAM with a depth buffer after it.
class PixelTest : public ::testing::Test {
  protected:
    PixelTest() {
        regs[0x9C] = 0;
        regs[0x9D] = 16;
        regs[0x9E] = depth_address & 0xFFFFFF;
        regs[0x9F] = 16;
        regs[0xD2] = pixel_8888;
        regs[0xD4] = 0;
        regs[0xD5] = 15 | (15 << 10);
    }
    RasterState state() {
        RasterState s = make_raster_state(regs);
        refresh_raster_views(rt, regs, s);
        return s;
    }
    u32 pixel(int x, int y, u32 stride = 16) {
        return load32(rt, fb_address + (y * stride + x) * 4);
    }
    u16 depth(int x, int y) { return load16(rt, depth_address + (y * 16 + x) * 2); }
    void shade(const RasterState& s, int x, int y, float z, u32 colour) {
        shade_pixel(rt, s, x, y, z, 0, 0, colour, &stats, false);
    }

    Runtime rt;
    u32 regs[256] = {};
    GeRenderStats stats{};
};

TEST_F(PixelTest, DrawingAreaAndScissorBounds) {
    regs[0xD4] = 2 | (3 << 10);
    regs[0xD5] = 100 | (9 << 10); // reaches past the framebuffer width
    const RasterState s = state();
    struct Case {
        int x, y;
        bool inside;
    };
    const Case cases[] = {{2, 3, true},   {15, 9, true},  {1, 3, false},  {2, 2, false},
                          {16, 5, false}, {5, 10, false}, {-1, 5, false}, {5, -1, false}};
    for (const Case& c : cases)
        EXPECT_EQ(pixel_in_bounds(s, c.x, c.y), c.inside) << c.x << "," << c.y;
    shade(s, 16, 5, 0, 0xFFFFFFFF);
    EXPECT_EQ(stats.tested, 0u);

    regs[0xD5] = 0xFF000000; // low 24 bits zero: the whole framebuffer width, 272 rows
    const RasterState whole = state();
    EXPECT_EQ(whole.scissor_x2, 15);
    EXPECT_EQ(whole.scissor_y2, 271);
    regs[0x9D] = 0; // no framebuffer width: nothing draws
    EXPECT_FALSE(pixel_in_bounds(state(), 0, 0));
}

TEST_F(PixelTest, DepthFunctions) {
    regs[0x23] = 1;
    // stored 100; new 99, 100, 101 against every function.
    const bool expected[8][3] = {{false, false, false}, {true, true, true},   {false, true, false},
                                 {true, false, true},   {true, false, false}, {true, true, false},
                                 {false, false, true},  {false, true, true}};
    for (u32 func = 0; func < 8; ++func) {
        regs[0xDE] = func;
        const RasterState s = state();
        for (int i = 0; i < 3; ++i) {
            store16(rt, depth_address, 100);
            const bool pass = test_and_write_depth(rt, s, 0, 0, static_cast<u16>(99 + i), false);
            EXPECT_EQ(pass, expected[func][i]) << "func " << func << " new " << 99 + i;
            EXPECT_EQ(depth(0, 0), pass ? 99 + i : 100);
        }
    }
    regs[0xE7] = 1; // depth write disabled: the test still runs, nothing is stored
    regs[0xDE] = 7;
    store16(rt, depth_address, 100);
    EXPECT_TRUE(test_and_write_depth(rt, state(), 0, 0, 200, false));
    EXPECT_EQ(depth(0, 0), 100);
    regs[0x9F] = 0; // no depth buffer at all
    regs[0xDE] = 0;
    EXPECT_TRUE(test_and_write_depth(rt, state(), 0, 0, 5, true));
    EXPECT_EQ(depth(0, 0), 100);
}

TEST_F(PixelTest, AlphaFunctionsWithMask) {
    regs[0x22] = 1;
    // reference 0x80, mask 0xF0: source alphas 0x7F, 0x8F, 0x90 compare as 0x70, 0x80, 0x90.
    const bool expected[8][3] = {{false, false, false}, {true, true, true},   {false, true, false},
                                 {true, false, true},   {true, false, false}, {true, true, false},
                                 {false, false, true},  {false, true, true}};
    const u32 alphas[3] = {0x7F, 0x8F, 0x90};
    for (u32 func = 0; func < 8; ++func) {
        regs[0xDB] = func | (0x80 << 8) | (0xF0 << 16);
        const RasterState s = state();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(alpha_test_passes(s, alphas[i] << 24), expected[func][i]) << func << " " << i;
        }
    }
}

TEST_F(PixelTest, FailedAlphaTestLeavesDepthAlone) {
    regs[0x22] = 1;
    regs[0xDB] = 0; // never
    regs[0x23] = 1;
    regs[0xDE] = 1;
    store16(rt, depth_address, 500);
    shade(state(), 0, 0, 100, 0xFFFFFFFF);
    EXPECT_EQ(depth(0, 0), 500);
    EXPECT_EQ(stats.tested, 1u);
    EXPECT_EQ(stats.written, 0u);
}

TEST_F(PixelTest, ClearModes) {
    regs[0x23] = 1;
    regs[0xDE] = 0;             // depth test "never"
    regs[0xE8] = 0xFFFFFF;      // write mask keeps every bit outside clear mode
    regs[0xD3] = 1 | (1 << 10); // clear depth only
    store32(rt, fb_address, 0x11223344);
    store16(rt, depth_address, 7);
    shade(state(), 0, 0, 1234, 0xAABBCCDD);
    EXPECT_EQ(depth(0, 0), 1234); // forced, without the test
    EXPECT_EQ(pixel(0, 0), 0x11223344u);

    regs[0xD3] = 1 | (1 << 8); // clear colour only: RGB replaced, alpha kept, mask ignored
    regs[0xDE] = 1;
    shade(state(), 0, 0, 99, 0xAABBCCDD);
    EXPECT_EQ(pixel(0, 0), 0x11BBCCDDu);
    EXPECT_EQ(depth(0, 0), 99); // without clear depth the normal test and write apply

    regs[0xD3] = 1 | (1 << 9);
    regs[0xDE] = 0;
    shade(state(), 0, 0, 5, 0xAABBCCDD);
    EXPECT_EQ(pixel(0, 0), 0x11BBCCDDu); // the depth test failed
    regs[0xDE] = 1;
    shade(state(), 0, 0, 5, 0x55000000);
    EXPECT_EQ(pixel(0, 0), 0x55BBCCDDu);
}

TEST_F(PixelTest, TextureFunctions) {
    const u32 vertex = 0x80FF4020; // R 0x20, G 0x40, B 0xFF, A 0x80
    const u32 texel = 0x40806010;  // R 0x10, G 0x60, B 0x80, A 0x40
    regs[0xCA] = 0x00FF0000;       // environment colour: blue
    struct Case {
        u32 function;
        bool texture_alpha;
        bool doubling;
        u32 expected;
    };
    auto mod = [](u32 a, u32 b) { return (a * b + 127) / 255; };
    auto rgba = [](u32 r, u32 g, u32 b, u32 a) { return r | (g << 8) | (b << 16) | (a << 24); };
    const Case cases[] = {
        {0, true, false, rgba(mod(0x10, 0x20), mod(0x60, 0x40), mod(0x80, 0xFF), mod(0x40, 0x80))},
        {0, false, false, rgba(mod(0x10, 0x20), mod(0x60, 0x40), mod(0x80, 0xFF), 0x80)},
        {1, true, false,
         rgba((0x10 * 0x40 + 0x20 * 0xBF + 127) / 255, (0x60 * 0x40 + 0x40 * 0xBF + 127) / 255,
              (0x80 * 0x40 + 0xFF * 0xBF + 127) / 255, 0x80)},
        {1, false, false, rgba(0x10, 0x60, 0x80, 0x80)},
        {2, true, false,
         rgba((0 * 0x10 + 0x20 * (255 - 0x10) + 127) / 255,
              (0 * 0x60 + 0x40 * (255 - 0x60) + 127) / 255,
              (255 * 0x80 + 0xFF * (255 - 0x80) + 127) / 255, mod(0x40, 0x80))},
        {3, true, false, texel},
        {3, false, false, (texel & 0xFFFFFF) | 0x80000000},
        {4, false, false, rgba(0x30, 0xA0, 0xFF, 0x80)},
        {4, true, false, rgba(0x30, 0xA0, 0xFF, mod(0x40, 0x80))},
        {6, false, false, texel},
        {3, true, true, rgba(0x20, 0xC0, 0xFF, 0x40)},
    };
    for (const Case& c : cases) {
        regs[0xC9] = c.function | (c.texture_alpha ? 1 << 8 : 0) | (c.doubling ? 1 << 16 : 0);
        EXPECT_EQ(apply_texture_function(vertex, texel, state()), c.expected)
            << "function " << c.function << " alpha " << c.texture_alpha;
    }
}

TEST_F(PixelTest, BlendFactorsAndEquations) {
    regs[0x21] = 1;
    regs[0xE0] = 0x000080; // fixed A: red 0x80
    regs[0xE1] = 0x400000; // fixed B: blue 0x40
    const u32 s = 0x80402010;
    const u32 d = 0x40C08060;
    struct Case {
        u32 equation, src, dst;
        u32 expected;
    };
    const Case cases[] = {
        // Source alpha over, integer: (S Sa + D (255 - Sa) + 127) / 255 per channel.
        {0, 2, 3,
         ((0x10 * 0x80 + 0x60 * 0x7F + 127) / 255) |
             (((0x20 * 0x80 + 0x80 * 0x7F + 127) / 255) << 8) |
             (((0x40 * 0x80 + 0xC0 * 0x7F + 127) / 255) << 16) |
             (((0x80 * 0x80 + 0x40 * 0x7F + 127) / 255) << 24)},
        // Source factor 0 is the destination colour, destination factor 0 the source colour.
        {0, 0, 10,
         std::min(255u, static_cast<u32>(std::round((0x10 / 255.f) * (0x60 / 255.f) * 255 +
                                                    (0x60 / 255.f) * 0)))},
        {0, 10, 0, 0},
        {3, 0, 0, 0x40402010},   // min of the unscaled colours
        {4, 0, 0, 0x80C08060},   // max
        {5, 0, 0, 0x40806050},   // |S - D|
        {1, 11, 11, 0x40000000}, // S - D, clamped at zero per channel
        {2, 11, 11, 0x00806050}, // D - S
        {6, 11, 11, 0xC0FFA070}, // 6 and 7 add
    };
    for (const Case& c : cases) {
        regs[0xDF] = c.src | (c.dst << 4) | (c.equation << 8);
        const u32 out = blend_pixel(s, d, state());
        if (c.equation == 0 && c.src == 0) {
            // R: S*D + D*fix_b.R(0) ; check only the red channel against the product.
            EXPECT_EQ(out & 0xFF, c.expected) << "src factor 0";
        } else if (c.equation == 0 && c.src == 10) {
            // R: S*fix_a.R + D*S.R
            const float r = (0x10 / 255.f) * (0x80 / 255.f) + (0x60 / 255.f) * (0x10 / 255.f);
            EXPECT_EQ(out & 0xFF, static_cast<u32>(std::round(r * 255))) << "dst factor 0";
            EXPECT_EQ(out >> 24,
                      static_cast<u32>(std::round(
                          ((0x80 / 255.f) * 1.0f + (0x40 / 255.f) * (0x80 / 255.f)) * 255)))
                << "fixed colours carry alpha factor 1";
        } else {
            EXPECT_EQ(out, c.expected) << c.equation << " " << c.src << " " << c.dst;
        }
    }
    regs[0x21] = 0;
    EXPECT_EQ(blend_pixel(s, d, state()), s);
}

TEST_F(PixelTest, DoubledAlphaFactorsSaturate) {
    regs[0x21] = 1;
    regs[0xDF] = 6 | (9 << 4); // min(2 Sa, 1) and min(2 (1 - Da), 1)
    const u32 out = blend_pixel(0xC0000080, 0x20000040, state());
    // R: 0x80 * 1 + 0x40 * 1 = 0xC0 (both factors saturate at one)
    EXPECT_EQ(out & 0xFF, 0xC0u);
}

TEST(PixelFormats, PackUnpackAndMaskedWrites) {
    u8 px[4] = {};
    write_host_pixel(px, pixel_5551, 0x80FFFFFF, 0);
    EXPECT_EQ(px[1] & 0x80, 0x80);
    write_host_pixel(px, pixel_5551, 0x7FFFFFFF, 0);
    EXPECT_EQ(px[1] & 0x80, 0);
    EXPECT_EQ(unpack_pixel(px, pixel_5551), 0x00FFFFFFu);

    // 4444 with mask 0x000000F0: the whole old red channel stays.
    write_host_pixel(px, pixel_4444, 0xFFFFFF30, 0); // red nibble 3
    write_host_pixel(px, pixel_4444, 0x112233CC, 0x000000F0);
    EXPECT_EQ(unpack_pixel(px, pixel_4444), 0x11223333u);

    write_host_pixel(px, pixel_5650, 0x12FF8040, 0);
    EXPECT_EQ(pack_pixel16(0x12FF8040, pixel_5650),
              (0x40u >> 3) | ((0x80u >> 2) << 5) | (31u << 11));
    EXPECT_EQ(unpack_pixel(px, pixel_5650), 0xFFFF8242u); // replicated low bits, alpha 0xFF

    write_host_pixel(px, pixel_8888, 0x11223344, 0);
    write_host_pixel(px, pixel_8888, 0xAABBCCDD, 0xFF00FF00);
    EXPECT_EQ(unpack_pixel(px, pixel_8888), 0x11BB33DDu);
}

TEST_F(PixelTest, FramebufferFormatsThroughShadePixel) {
    struct Case {
        u32 format;
        u32 colour;
        u32 read_back;
    };
    const Case cases[] = {{pixel_5650, 0x80FF8040, 0xFFFF8242},
                          {pixel_5551, 0x80FF8040, 0xFFFF8442},
                          {pixel_4444, 0x80FF8040, 0x88FF8844},
                          {pixel_8888, 0x80FF8040, 0x80FF8040}};
    for (const Case& c : cases) {
        regs[0xD2] = c.format;
        const RasterState s = state();
        shade(s, 3, 2, 0, c.colour);
        const u32 bytes = s.fb_bytes_per_pixel;
        const u32 address = fb_address + (2 * 16 + 3) * bytes;
        EXPECT_EQ(read_guest_pixel(rt, address, c.format), c.read_back) << c.format;
    }
}

TEST_F(PixelTest, NoHostViewGoesThroughGuestMemory) {
    regs[0xD2] = pixel_5650;
    RasterState s = state();
    s.fb_host = nullptr;
    s.depth_host = nullptr;
    shade(s, 1, 1, 0, 0xFF0000FF);
    EXPECT_EQ(load16(rt, fb_address + (16 + 1) * 2), 0x1F);
    s.fb_address = 0x0C000000 - 16; // row 1 lies outside guest memory: dropped, not a fault
    shade(s, 1, 1, 0, 0xFFFFFFFF);
    EXPECT_EQ(stats.written, 1u);
}

// A depth buffer narrower than the framebuffer whose view ends at the end of EDRAM: cells of the
// last row past the view count as outside, so the pixel passes untested and nothing is written
// beyond the buffer.
TEST_F(PixelTest, DepthCellsOutsideTheDepthViewPassUntested) {
    regs[0x9D] = 64;
    regs[0xD5] = 63 | (3 << 10);
    regs[0x9F] = 16;
    const u32 view_bytes = 16 * 4 * 2;
    regs[0x9E] = (0x04200000 - view_bytes) & 0xFFFFFF;
    regs[0x23] = 1;
    regs[0xDE] = 0; // "never": only an untested pixel can be written
    const RasterState s = state();
    ASSERT_NE(s.depth_host, nullptr);
    EXPECT_EQ(s.depth_size, view_bytes);
    shade(s, 40, 3, 1000, 0xFFFFFFFF);
    EXPECT_EQ(pixel(40, 3, 64), 0xFFFFFFFFu);
    shade(s, 2, 0, 1000, 0xFFFFFFFF); // inside the view: the test runs and fails
    EXPECT_EQ(pixel(2, 0, 64), 0u);
}

TEST_F(PixelTest, StateCacheFollowsItsRegisters) {
    const RasterState& first = prepare_raster_state(rt, regs);
    EXPECT_EQ(first.fb_stride, 16u);
    regs[0x9D] = 32;
    EXPECT_EQ(prepare_raster_state(rt, regs).fb_stride, 32u);
    regs[0x1E] = 1;
    regs[0xC3] = 3;
    regs[0xB8] = 3 | (2 << 8);
    const RasterState& textured = prepare_raster_state(rt, regs);
    EXPECT_EQ(textured.texture.width, 8u);
    EXPECT_EQ(textured.texture.height, 4u);
    EXPECT_EQ(textured.fb_size, 4u * 32 * 16);
}

} // namespace
} // namespace marlix

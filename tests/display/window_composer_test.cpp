/*
 * Checks the image composed for the window's client area, pixel by pixel in memory. Canvas
 * supplies the target, the composer fills it from a frame or, without one, from a status text, and
 * the tests compare the pixels with values worked out by hand or by a floating-point reference.
 * The last test draws text directly to check clipping and the fallback glyph.
 */
#include "host/bitmap_font.h"
#include "host/window_composer.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace marlix {
namespace {

// Pixels start as 0xDEADBEEF. Composed pixels have a zero top byte, so one that was never written
// can't be mistaken for output.
struct Canvas {
    // A pitch of 0 means rows without a tail. The parameter hides the member of the same name,
    // hence this->pitch in the size of the buffer.
    Canvas(int w, int h, int pitch = 0)
        : width(w), height(h), pitch(pitch ? pitch : w),
          pixels(static_cast<std::size_t>(this->pitch) * h, 0xDEADBEEF) {}
    TextTarget target() { return {pixels.data(), width, height, pitch}; }
    u32 at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * pitch + x]; }
    // Must stay ahead of pixels: members are initialised in declaration order, and the buffer's
    // size is computed from pitch.
    int width, height, pitch;
    std::vector<u32> pixels;
};

// A frame whose every pixel names its own position.
std::vector<u32> position_pattern(u32 w, u32 h) {
    // Column above bit 12, row below it: x 3, y 1 gives 0x3001.
    std::vector<u32> p(static_cast<std::size_t>(w) * h);
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) p[y * w + x] = (x << 12) | y;
    return p;
}

TEST(WindowComposer, FrameIsFittedOverBlackBarsWithNearestSampling) {
    const std::vector<u32> frame = position_pattern(4, 2);
    Canvas c(12, 4, 16); // pitch wider than the row: the tail stays untouched
    // The text is for windows without a frame; here it must leave no ink on the bars or the
    // picture.
    compose_client_image(c.target(), {frame.data(), 4, 2, false, false, false}, "ignored");
    // 4x2 in 12x4 is scaled by 2 into 8x4 at x 2.
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(c.at(0, y), 0u);
        EXPECT_EQ(c.at(1, y), 0u);
        EXPECT_EQ(c.at(10, y), 0u);
        EXPECT_EQ(c.at(11, y), 0u);
        EXPECT_EQ(c.at(12, y), 0xDEADBEEFu);
        for (int x = 2; x < 10; ++x)
            EXPECT_EQ(c.at(x, y), (u32((x - 2) / 2) << 12) | u32(y / 2)) << x << "," << y;
    }
}

TEST(WindowComposer, StretchFillsTheWholeArea) {
    const std::vector<u32> frame = position_pattern(2, 2);
    Canvas c(6, 2);
    compose_client_image(c.target(), {frame.data(), 2, 2, true, false, false}, "");
    EXPECT_EQ(c.at(0, 0), 0u);
    EXPECT_EQ(c.at(5, 1), (1u << 12) | 1u);
    // Column 3 of 6 samples source column 3 * 2 / 6 = 1.
    EXPECT_EQ(c.at(3, 0), 1u << 12);
}

TEST(WindowComposer, BilinearBlendsUnlessTheFrameFitsExactly) {
    const std::vector<u32> frame = {0x000000, 0xFF00FF};
    Canvas wide(4, 2);
    compose_client_image(wide.target(), {frame.data(), 2, 1, true, false, true}, "");
    // Pixel 1 lies a quarter of the way from the black texel to the magenta one.
    EXPECT_EQ(wide.at(0, 0), 0x000000u);
    // The centre of pixel 1 maps to 1.5 * 2 / 4 - 0.5 = 0.25, and 255 * 0.25 = 63.75 rounds to
    // 0x40. Pixel 2 lies at 0.75 and gives 0xBF.
    EXPECT_EQ(wide.at(1, 0), 0x400040u);
    EXPECT_EQ(wide.at(2, 0), 0xBF00BFu);
    EXPECT_EQ(wide.at(3, 0), 0xFF00FFu);

    Canvas exact(2, 1);
    compose_client_image(exact.target(), {frame.data(), 2, 1, false, false, true}, "");
    EXPECT_EQ(exact.at(0, 0), 0x000000u);
    EXPECT_EQ(exact.at(1, 0), 0xFF00FFu);

    Canvas nearest(4, 2);
    compose_client_image(nearest.target(), {frame.data(), 2, 1, true, false, false}, "");
    EXPECT_EQ(nearest.at(1, 0), 0x000000u);
    EXPECT_EQ(nearest.at(2, 0), 0xFF00FFu);
}

TEST(WindowComposer, BilinearBlendsAcrossAndDown) {
    // Black, red / blue, white, doubled: the inner pixels lie a quarter and three quarters of
    // the way between the source centres, both ways.
    const std::vector<u32> frame = {0x000000, 0xFF0000, 0x0000FF, 0xFFFFFF};
    Canvas c(4, 4);
    compose_client_image(c.target(), {frame.data(), 2, 2, true, false, true}, "");
    // At (1, 1) both weights are 0.25. Green comes from the white corner alone, 255 * 0.25 * 0.25
    // = 15.9 or 0x10, while red and blue each reach 0x40.
    const u32 expected[4][4] = {
        {0x000000, 0x400000, 0xBF0000, 0xFF0000},
        {0x000040, 0x401040, 0xBF3040, 0xFF4040},
        {0x0000BF, 0x4030BF, 0xBF8FBF, 0xFFBFBF},
        {0x0000FF, 0x4040FF, 0xBFBFFF, 0xFFFFFF},
    };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(c.at(x, y), expected[y][x]) << x << "," << y;
}

// Bilinear sampling worked out per pixel in floating point, for comparison.
u32 reference_bilinear(const std::vector<u32>& src, u32 sw, u32 sh, int x, int y, int dw, int dh) {
    const auto axis = [](int d, u32 source, int dest, u32& i0, u32& i1, double& t) {
        // Maps pixel centres to pixel centres and clamps at the borders. From 5 to 13 pixels, d =
        // 0 gives -0.31, held at 0, and d = 12 gives 4.31, held at 4.
        const double pos = std::clamp((d + 0.5) * source / dest - 0.5, 0.0, source - 1.0);
        i0 = static_cast<u32>(pos);
        // The last texel has no neighbour and is blended with itself.
        i1 = std::min(i0 + 1, source - 1);
        t = pos - i0;
    };
    u32 x0, x1, y0, y1;
    double tx, ty;
    axis(x, sw, dw, x0, x1, tx);
    axis(y, sh, dh, y0, y1, ty);
    u32 out = 0;
    // Channels are blended separately so that none carries into the next; the top byte stays 0.
    for (int shift = 0; shift <= 16; shift += 8) {
        const auto c = [&](u32 sx, u32 sy) { return double((src[sy * sw + sx] >> shift) & 0xFF); };
        const double top = c(x0, y0) + (c(x1, y0) - c(x0, y0)) * tx;
        const double bottom = c(x0, y1) + (c(x1, y1) - c(x0, y1)) * tx;
        out |= static_cast<u32>(std::lround(top + (bottom - top) * ty)) << shift;
    }
    return out;
}

TEST(WindowComposer, BilinearAtOddSizesStaysWithinAStepOfTheExactBlend) {
    const struct {
        u32 sw, sh;
        // Covers enlarging, reducing, one axis each way, and a source of a single row.
        int dw, dh;
    } cases[] = {{5, 3, 13, 7}, {13, 7, 5, 3}, {3, 5, 31, 2}, {480, 272, 37, 29}, {7, 1, 23, 9}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.sw << "x" << k.sh << " to " << k.dw << "x" << k.dh);
        std::vector<u32> src(static_cast<std::size_t>(k.sw) * k.sh);
        u32 seed = 12345;
        // A fixed seed makes a failure repeatable. The shift comes before the mask, so the
        // generator's low 8 bits, its least random ones, are discarded.
        for (u32& p : src) p = (seed = seed * 1103515245u + 12345u) >> 8 & 0xFFFFFF;
        Canvas c(k.dw, k.dh, k.dw + 3);
        compose_client_image(c.target(), {src.data(), k.sw, k.sh, true, false, true}, "");
        int worst = 0;
        for (int y = 0; y < k.dh; ++y)
            for (int x = 0; x < k.dw; ++x) {
                const u32 want = reference_bilinear(src, k.sw, k.sh, x, y, k.dw, k.dh);
                // Goes on to bit 24, so the unused top byte is compared with the reference's zero
                // too.
                for (int shift = 0; shift <= 24; shift += 8)
                    worst = std::max(worst, std::abs(int((c.at(x, y) >> shift) & 0xFF) -
                                                     int((want >> shift) & 0xFF)));
            }
        EXPECT_LE(worst, 1);
        EXPECT_EQ(c.at(k.dw, 0), 0xDEADBEEFu); // the pitch's tail is left alone
    }
}

TEST(WindowComposer, WithoutAFrameTheStatusIsCentredInLightGrey) {
    Canvas c(480, 272);
    compose_client_image(c.target(), {}, "booting");
    // The box starts inside out, so the first inked pixel sets all four sides. With no ink max_x
    // stays -1, which the assertion after the loop catches.
    int min_x = c.width, max_x = -1, min_y = c.height, max_y = -1;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const u32 p = c.at(x, y);
            ASSERT_TRUE(p == 0 || p == status_text_colour) << x << "," << y;
            if (p == 0) continue;
            min_x = std::min(min_x, x);
            max_x = std::max(max_x, x);
            min_y = std::min(min_y, y);
            max_y = std::max(max_y, y);
        }
    ASSERT_GE(max_x, 0);
    // Ink on both sides of the centre, within one font pixel of symmetric.
    const int scale = (max_y - min_y + 1) / glyph_height;
    EXPECT_GE(scale, 1);
    // For centred ink the two ends add up to width - 1. Moving the text by one font pixel changes
    // both ends by scale, hence 2 * scale.
    EXPECT_LE(std::abs((min_x + max_x) - (c.width - 1)), 2 * scale);
    EXPECT_LE(std::abs((min_y + max_y) - (c.height - 1)), 2 * scale);
    // The first letter is the font's 'b': its top-left column is inked, its top-right is not.
    EXPECT_EQ(c.at(min_x, min_y), status_text_colour);
    // One font pixel covers scale screen pixels, so this is the glyph's fifth column.
    EXPECT_EQ(c.at(min_x + 4 * scale, min_y), 0u);
}

TEST(BitmapFont, TextIsClippedToTheTarget) {
    Canvas c(8, 8);
    // Starting at x -3 puts the first three columns left of the target, so column 4 lands on x 1.
    draw_text(c.target(), "WW", -3, 5, 1, 0xFFFFFF);
    for (u32 p : c.pixels) EXPECT_TRUE(p == 0xDEADBEEF || p == 0xFFFFFF);
    EXPECT_EQ(c.at(1, 5), 0xFFFFFFu); // column 4 of the first W
    EXPECT_NE(glyph_rows('~'), glyph_rows('W'));
    EXPECT_EQ(glyph_rows('~'), glyph_rows('\x01')); // both fall back to the box
}

} // namespace
} // namespace marlix

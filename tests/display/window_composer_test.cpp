#include "host/bitmap_font.h"
#include "host/window_composer.h"

#include <gtest/gtest.h>
#include <vector>

namespace marlix {
namespace {

struct Canvas {
    Canvas(int w, int h, int pitch = 0)
        : width(w), height(h), pitch(pitch ? pitch : w),
          pixels(static_cast<std::size_t>(this->pitch) * h, 0xDEADBEEF) {}
    TextTarget target() { return {pixels.data(), width, height, pitch}; }
    u32 at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * pitch + x]; }
    int width, height, pitch;
    std::vector<u32> pixels;
};

// A frame whose every pixel names its own position.
std::vector<u32> position_pattern(u32 w, u32 h) {
    std::vector<u32> p(static_cast<std::size_t>(w) * h);
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) p[y * w + x] = (x << 12) | y;
    return p;
}

TEST(WindowComposer, FrameIsFittedOverBlackBarsWithNearestSampling) {
    const std::vector<u32> frame = position_pattern(4, 2);
    Canvas c(12, 4, 16); // pitch wider than the row: the tail stays untouched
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
    EXPECT_EQ(c.at(3, 0), 1u << 12);
}

TEST(WindowComposer, BilinearBlendsUnlessTheFrameFitsExactly) {
    const std::vector<u32> frame = {0x000000, 0xFF00FF};
    Canvas wide(4, 2);
    compose_client_image(wide.target(), {frame.data(), 2, 1, true, false, true}, "");
    // Pixel 1 lies a quarter of the way from the black texel to the magenta one.
    EXPECT_EQ(wide.at(0, 0), 0x000000u);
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

TEST(WindowComposer, WithoutAFrameTheStatusIsCentredInLightGrey) {
    Canvas c(480, 272);
    compose_client_image(c.target(), {}, "booting");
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
    EXPECT_LE(std::abs((min_x + max_x) - (c.width - 1)), 2 * scale);
    EXPECT_LE(std::abs((min_y + max_y) - (c.height - 1)), 2 * scale);
    // The first letter is the font's 'b': its top-left column is inked, its top-right is not.
    EXPECT_EQ(c.at(min_x, min_y), status_text_colour);
    EXPECT_EQ(c.at(min_x + 4 * scale, min_y), 0u);
}

TEST(BitmapFont, TextIsClippedToTheTarget) {
    Canvas c(8, 8);
    draw_text(c.target(), "WW", -3, 5, 1, 0xFFFFFF);
    for (u32 p : c.pixels) EXPECT_TRUE(p == 0xDEADBEEF || p == 0xFFFFFF);
    EXPECT_EQ(c.at(1, 5), 0xFFFFFFu); // column 4 of the first W
    EXPECT_NE(glyph_rows('~'), glyph_rows('W'));
    EXPECT_EQ(glyph_rows('~'), glyph_rows('\x01')); // both fall back to the box
}

} // namespace
} // namespace marlix

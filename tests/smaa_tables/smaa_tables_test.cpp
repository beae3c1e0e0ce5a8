// The anti-aliasing lookup tables: the coverage geometry of the area table and the search table
// as the weights pass reads it.
#include "tools/smaa_tables/smaa_tables.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace marlix::smaa {
namespace {

double total(Coverage c) {
    return c.first + c.second;
}

TEST(SmaaAreaTable, TheCoverageOfAnLineAddsUpToItsTriangle) {
    // An L of length d (crossing edge below at its left end) stands for a line from half a pixel
    // below the edge at the left end to the edge at the middle: a triangle of d / 2 by 1 / 2.
    for (const int d : {2, 10, 31}) {
        double sum = 0;
        for (int left = 0; left < d; ++left)
            sum += total(orthogonal_area(1, left, d - 1 - left, 0));
        EXPECT_NEAR(sum, d / 8.0, 1e-9) << d;
    }
    EXPECT_NEAR(orthogonal_area(1, 0, 0, 0).first, 0.125, 1e-12);
}

TEST(SmaaAreaTable, PatternsMirrorAndFlipAsTheirShapes) {
    for (int l = 0; l < 16; ++l)
        for (int r = 0; r < 16; ++r) {
            const double left = l * l, right = r * r;
            const Coverage below_left = orthogonal_area(1, left, right, 0);
            const Coverage below_right = orthogonal_area(2, right, left, 0);
            const Coverage above_left = orthogonal_area(4, left, right, 0);
            EXPECT_NEAR(below_left.first, below_right.first, 1e-12) << l << "," << r;
            EXPECT_NEAR(below_left.second, below_right.second, 1e-12);
            EXPECT_NEAR(below_left.first, above_left.second, 1e-12) << "above is the other side";
            EXPECT_NEAR(below_left.second, above_left.first, 1e-12);
            for (const int flat : {0, 5, 10, 15})
                EXPECT_EQ(total(orthogonal_area(flat, left, right, 0)), 0.0) << flat;
            for (int pattern = 0; pattern < 16; ++pattern) {
                const Coverage c = orthogonal_area(pattern, left, right, -0.375);
                EXPECT_GE(c.first, 0.0);
                EXPECT_LE(total(c), 1.0);
            }
        }
}

TEST(SmaaAreaTable, TexelsSitInTheBlockOfTheirCrossingEdges) {
    const std::vector<std::uint8_t> area = area_table();
    ASSERT_EQ(area.size(), 179200u);
    const auto texel = [&](int x, int y) { return &area[(std::size_t(y) * area_width + x) * 2]; };
    EXPECT_EQ(texel(3 * 16, 0)[0], 32) << "the shortest L below: 1/8 of the pixel";
    EXPECT_EQ(texel(1 * 16, 0)[1], 32) << "the same above";
    EXPECT_EQ(texel(0, 0)[0] + texel(0, 0)[1], 0);
    EXPECT_EQ(texel(80, 0)[0], 0) << "no diagonal patterns";
}

// The weights pass's lookup: scale and bias of a fetched pair (e.r crossing, e.g along) into
// the table, the right-hand searches reading the half from column 33, clamped to the edge as
// the point sampler does.
int lookup(const std::vector<std::uint8_t>& table, int crossing_32nds, int along_32nds,
           bool right) {
    const double x = 32.0 * crossing_32nds / 32.0 + 66.0 * (right ? 0.5 : 0.0) + 0.5;
    const double y = -32.0 * along_32nds / 32.0 + 32.5;
    const int column = std::min(int(std::floor(x)), search_width - 1);
    const int row = std::min(int(std::floor(y)), search_height - 1);
    return table[std::size_t(row) * search_width + std::size_t(column)];
}

TEST(SmaaSearchTable, TheLookupFindsHowFarTheLineGoesOn) {
    const std::vector<std::uint8_t> table = search_table();
    ASSERT_EQ(table.size(), 1024u);
    // Fetched values in 32nds: top pair a = e0 + 3 e1, bottom pair b = e2 + 3 e3, value a + 7 b.
    struct Case {
        int crossing, along, left, right;
    } cases[] = {
        {0, 21, 127, 127}, // the edge goes on in the bottom-right pixel only
        {0, 28, 254, 254}, // in both bottom pixels
        {0, 0, 0, 0},      // it ended before the pair
        {3, 28, 127, 0},   // a crossing edge at the top right: the end is the first pixel
        {1, 28, 254, 127}, // one at the top left: the end is the second pixel
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lookup(table, c.crossing, c.along, false), c.left)
            << c.crossing << "/" << c.along;
        EXPECT_EQ(lookup(table, c.crossing, c.along, true), c.right)
            << c.crossing << "/" << c.along;
    }
}

} // namespace
} // namespace marlix::smaa

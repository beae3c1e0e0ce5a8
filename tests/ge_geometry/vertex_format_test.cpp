/*
 * Checks how decode_vertex_type turns a packed 32-bit vertex type into a VertexFormat of field
 * values, byte offsets and strides. One test walks a table of layouts, one reads the fields back
 * with and without stray bits set, and one feeds a bad type after a good one to see that neither
 * the caller's struct nor the remembered result is lost.
 */
#include "ge/vertex/vertex_format.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

struct LayoutCase {
    const char* name;
    u32 vtype;
    u32 uv, colour, normal, position, stride, morph_stride;
};

TEST(VertexFormat, LaysOutAttributesInOrderWithTheirAlignments) {
    // Attributes start at a multiple of their component size, and the stride is rounded up to the
    // largest alignment used. For 0x315 the weight is at 0, uv at 1 and 2, colour moves from 3 to
    // 4, and position fills 6 to 11, giving 12. An absent attribute still gets an offset: the
    // unaligned point reached so far.
    const LayoutCase cases[] = {
        {"u8 uv, 5551, s16 pos", 0x115, 0, 2, 4, 4, 10, 10},
        {"one u8 weight first", 0x315, 1, 4, 6, 6, 12, 12},
        {"float pos after one u8 weight", 0x380, 1, 1, 1, 4, 16, 16},
        {"s8 normal then s16 pos", 0x120, 0, 0, 0, 4, 10, 10},
        {"s8 pos only: no padding", 0x080, 0, 0, 0, 0, 3, 3},
        {"565 colour then s8 pos, stride to 2", 0x090, 0, 0, 2, 2, 6, 6},
        {"everything float, eight weights, two targets",
         0x3 | 7 << 2 | 3 << 5 | 3 << 7 | 3 << 9 | 7 << 14 | 1 << 18, 32, 40, 44, 56, 68, 136},
        {"u16 uv, 8888 colour, eight morph targets", 0x2 | 7 << 2 | 2 << 7 | 7 << 18, 0, 4, 8, 8,
         16, 128},
        {"colour formats 1-3 take no bytes", 0x1 | 3 << 2 | 2 << 7, 0, 2, 2, 2, 8, 8},
    };
    for (const LayoutCase& c : cases) {
        VertexFormat f;
        std::string error;
        ASSERT_TRUE(decode_vertex_type(c.vtype, f, error)) << c.name;
        EXPECT_EQ(f.weight_offset, 0u) << c.name;
        EXPECT_EQ(f.uv_offset, c.uv) << c.name;
        EXPECT_EQ(f.colour_offset, c.colour) << c.name;
        EXPECT_EQ(f.normal_offset, c.normal) << c.name;
        EXPECT_EQ(f.position_offset, c.position) << c.name;
        EXPECT_EQ(f.stride, c.stride) << c.name;
        EXPECT_EQ(f.morph_stride, c.morph_stride) << c.name;
    }
}

TEST(VertexFormat, ExtractsEveryFieldAndIgnoresTheSpareBits) {
    // Weight and morph counts are stored minus one, so 4 << 14 reads back as five weights and 2 <<
    // 18 as three targets.
    const u32 vtype =
        0x2 | 5 << 2 | 1 << 5 | 3 << 7 | 2 << 9 | 3 << 11 | 4 << 14 | 2 << 18 | 1 << 23;
    const u32 spare = 1u << 13 | 1u << 17 | 1u << 21 | 1u << 22;
    VertexFormat f, g;
    std::string error;
    ASSERT_TRUE(decode_vertex_type(vtype, f, error));
    ASSERT_TRUE(decode_vertex_type(vtype | spare, g, error));
    EXPECT_EQ(f.vtype, vtype);
    EXPECT_EQ(f.uv_format, 2u);
    EXPECT_EQ(f.colour_format, 5u);
    EXPECT_EQ(f.normal_format, 1u);
    EXPECT_EQ(f.position_format, 3u);
    EXPECT_EQ(f.weight_format, 2u);
    EXPECT_EQ(f.index_format, 3u);
    EXPECT_EQ(f.weight_count, 5u);
    EXPECT_EQ(f.morph_count, 3u);
    EXPECT_EQ(f.through_mode, 1);
    EXPECT_EQ(g.stride, f.stride);
    EXPECT_EQ(g.position_offset, f.position_offset);
}

TEST(VertexFormat, RefusesATypeWithoutPositionAndKeepsTheCachedOne) {
    VertexFormat f;
    std::string error;
    ASSERT_TRUE(decode_vertex_type(0x115, f, error));
    VertexFormat untouched = f;
    // 0x015 is 0x115 with its position bits cleared.
    EXPECT_FALSE(decode_vertex_type(0x015, untouched, error));
    EXPECT_EQ(error, "GE vertex type has no valid position format");
    EXPECT_EQ(untouched.stride, 10u);
    // The cache still answers for the last good type.
    VertexFormat again;
    ASSERT_TRUE(decode_vertex_type(0x115, again, error));
    EXPECT_EQ(again.stride, 10u);
    EXPECT_EQ(again.weight_count, 1u);
}

} // namespace
} // namespace marlix

/*
 * Checks the bounding box test on vertices written to guest memory: the visible flag, the advanced
 * vertex or index address, and the error text. Each case sets the vertex type through register
 * 0x12 and calls ge_bbox_test through the fixture's run, which also checks success or failure.
 * Through-mode vertices are compared with the drawing region, others with the clip volume.
 */
#include "ge/prim_seam.h"
#include "tests/ge_geometry/geometry_fixture.h"

#include <cmath>
#include <gtest/gtest.h>

namespace marlix {
namespace {

using test::index_base;
using test::vertex_base;

// Bit 23 selects through mode; position format 2 in bits 7 and 8 means 16-bit coordinates.
constexpr u32 through_s16 = 1u << 23 | 2 << 7;
// Position format 3 is three floats, 12 bytes a vertex.
constexpr u32 clip_float = 3 << 7;

class Bbox : public ::testing::Test, protected test::GeometryFixture {
  protected:
    // Clears the error first, so that text from an earlier call cannot satisfy a later comparison.
    BboxResult run(u32 vtype, u32 count, bool expect_ok = true) {
        state.regs[0x12] = vtype;
        BboxResult out{};
        error.clear();
        EXPECT_EQ(
            ge_bbox_test(*rt, state, state.transform, vertex_base, index_base, count, out, error),
            expect_ok)
            << error;
        return out;
    }
    // Clip-space vertices as float positions (identity matrices keep them and give w = 1).
    void clip_vertices(std::initializer_list<float> xyz) { putf(vertex_base, xyz); }
    std::string error;
};

TEST_F(Bbox, CountZeroIsNotVisibleAndMovesNothing) {
    const BboxResult r = run(clip_float, 0);
    EXPECT_EQ(r.visible, 0);
    EXPECT_EQ(r.vaddr, vertex_base);
    EXPECT_EQ(r.iaddr, index_base);
}

TEST_F(Bbox, ThroughModeTestsTheRegionInclusively) {
    // Both corners hold x in the low ten bits and y in the next ten: the region runs from (10, 20)
    // to (100, 200).
    state.regs[0x15] = 10 | 20 << 10;
    state.regs[0x16] = 100 | 200 << 10;
    struct Case {
        i16 x, y;
        u8 visible;
    } cases[] = {{100, 200, 1}, {10, 20, 1}, {101, 50, 0}, {50, 9, 0}, {50, 201, 0}};
    for (const Case& c : cases) {
        put16(vertex_base, {static_cast<u16>(c.x), static_cast<u16>(c.y), 0});
        EXPECT_EQ(run(through_s16, 1).visible, c.visible) << c.x << "," << c.y;
    }
    state.regs[0x16] = 0; // unset region end: 1023
    put16(vertex_base, {1023, 1023, 0});
    EXPECT_EQ(run(through_s16, 1).visible, 1);
}

// A box is hidden only if all its vertices lie beyond the same plane. Vertices at x = -3, -2 and 2
// stay visible, since no single plane excludes all three.
TEST_F(Bbox, ClipSpaceTestsEachPlaneAgainstAllVertices) {
    struct Case {
        const char* name;
        std::initializer_list<float> xyz;
        u32 count;
        u8 visible;
    } cases[] = {
        {"two left of the volume, one right", {-3, 0, 0, -2, 0, 0, 2, 0, 0}, 3, 1},
        {"all left", {-3, 0, 0, -2, 0, 0, -1.5f, 0, 0}, 3, 0},
        {"all right", {3, 0, 0, 2, 0, 0}, 2, 0},
        {"all above", {0, 2, 0, 0.5f, 3, 0}, 2, 0},
        {"all below", {0, -2, 0, 0.5f, -3, 0}, 2, 0},
        {"on the plane", {1, 1, 0}, 1, 1},
        {"NaN counts as outside", {NAN, 0, 0}, 1, 0},
        {"beyond far without depth clip", {0, 0, 5}, 1, 1},
    };
    for (const Case& c : cases) {
        clip_vertices(c.xyz);
        EXPECT_EQ(run(clip_float, c.count).visible, c.visible) << c.name;
    }
    // Register 0x1C adds the depth planes: z = 5 and z = 2 are both beyond w = 1, so the box is
    // now hidden.
    state.regs[0x1C] = 1;
    clip_vertices({0, 0, 5, 0, 0, 2});
    EXPECT_EQ(run(clip_float, 2).visible, 0) << "beyond far with depth clip";
    clip_vertices({0, 0, -5, 0, 0, 5});
    EXPECT_EQ(run(clip_float, 2).visible, 1) << "straddles near and far";
}

TEST_F(Bbox, AdvancesTheVertexOrIndexAddress) {
    clip_vertices({0, 0, 0, 0, 0, 0, 0, 0, 0});
    BboxResult r = run(clip_float | 1 << 18, 3); // two morph targets: 24 bytes a vertex
    EXPECT_EQ(r.vaddr, vertex_base + 72);
    EXPECT_EQ(r.iaddr, index_base);

    put16(index_base, {2, 0, 1});
    r = run(clip_float | 2 << 11, 3);
    // With 16-bit indices only the index address moves, by 3 x 2 = 6 bytes.
    EXPECT_EQ(r.vaddr, vertex_base);
    EXPECT_EQ(r.iaddr, index_base + 6);
    EXPECT_EQ(r.visible, 1);
}

TEST_F(Bbox, ReportsBadTypesAndRanges) {
    // Type 0x1 leaves the position format bits at 0.
    run(0x1, 1, false);
    EXPECT_EQ(error, "GE vertex type has no valid position format");

    state.regs[0x12] = clip_float | 3 << 11;
    BboxResult out{};
    EXPECT_FALSE(ge_bbox_test(*rt, state, state.transform, vertex_base, 0x0BFFFFF0, 8, out, error));
    EXPECT_EQ(error, "GE BBOX index stream lies outside guest memory");

    put32(index_base, {0x01000000});
    run(clip_float | 3 << 11, 1, false);
    // Index 0x01000000 times 12 bytes is 0x0C000000, added to the vertex base.
    EXPECT_EQ(error, "GE vertex lies outside guest memory at 0x14100000");
}

} // namespace
} // namespace marlix

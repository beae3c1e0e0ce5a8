/*
 * Runs whole primitive commands through ge_execute_prim and checks the three things a draw leaves
 * behind: statistics and advanced addresses, pixels in guest video memory, and what the GPU back
 * end was told. The fixture sets up a small framebuffer and a screen-space vertex layout, so
 * vertex coordinates are pixel coordinates unless a test changes the type. A TestBackend registers
 * itself while it lives, so tests that declare one exercise the back-end path, and its answers
 * must be set before the draw. The remaining test covers the parsing of the switches that steer
 * this path.
 */
#include "ge/prim/prim_switches.h"
#include "ge/prim/skip_decision.h"
#include "ge/prim_seam.h"
#include "ge/raster/clip.h"
#include "tests/ge_geometry/geometry_fixture.h"
#include "tests/ge_geometry/test_backend.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

using test::index_base;
using test::vertex_base;

constexpr u32 through = 1u << 23;
constexpr u32 colour8888 = 7 << 2;
constexpr u32 pos_s16 = 2 << 7;
constexpr u32 pos_float = 3 << 7;
// Through-mode vertex: RGBA8 colour at 0, 16-bit position at 4, stride 12.
constexpr u32 screen_type = through | colour8888 | pos_s16;
constexpr u32 fb_offset = 0x10000; // framebuffer at 0x04010000, 64 pixels wide, 8888
constexpr u32 fb_address = 0x04000000 + fb_offset;

// The operand keeps the primitive type above the 16-bit vertex count: 0 points, 1 lines, 2 line
// strip, 3 triangles, 4 triangle strip, 5 triangle fan, 6 sprites.
u32 operand(u32 type, u32 count) {
    return type << 16 | count;
}

class PrimExecute : public ::testing::Test, protected test::GeometryFixture {
  protected:
    // The drawing area runs from (0, 0) to (63, 63) inclusive, with x in the low ten bits and y
    // above them. Its width matches the stride that pixel uses.
    PrimExecute() {
        state.regs[0x9C] = fb_offset;
        state.regs[0x9D] = 64;
        state.regs[0xD2] = 3;
        state.regs[0xD4] = 0;
        state.regs[0xD5] = 63 | 63 << 10;
        state.regs[0x12] = screen_type;
    }
    // Colour takes four bytes and the position six; the remaining two pad the vertex to 12 so that
    // the next colour is aligned.
    void screen_vertex(u32 i, u32 colour, i16 x, i16 y) {
        put32(vertex_base + 12 * i, {colour});
        put16(vertex_base + 12 * i + 4, {static_cast<u16>(x), static_cast<u16>(y), 0});
    }
    // Statistics are cleared before each draw, so expectations are per draw and not running
    // totals. The error text is not cleared here: ge_execute_prim has to do that itself. A test
    // that passes a non-zero generation must change it whenever it changes draw registers, or the
    // cached snapshot is used.
    bool prim(u32 op, u64 generation = 0) {
        stats = GeRenderStats{};
        return ge_execute_prim(*rt, state, state.transform, vertex_base, index_base, op, &stats,
                               &error, 1, generation, 1, 1, collect);
    }
    u32 pixel(u32 x, u32 y) { return read32(*rt, fb_address + 4 * (64 * y + x)); }

    GeRenderStats stats{};
    std::string error;
    bool collect = true;
};

TEST_F(PrimExecute, CountZeroDoesNothing) {
    test::TestBackend backend;
    // Type 0 has no position format and would fail a draw with vertices, so success shows that the
    // count is tested first. The draw still counts as traced.
    state.regs[0x12] = 0; // not even the vertex type is decoded
    EXPECT_TRUE(prim(operand(3, 0)));
    EXPECT_EQ(stats.traced, 1u);
    EXPECT_EQ(stats.decoded, 0u);
    EXPECT_EQ(stats.vaddr_after, vertex_base);
    EXPECT_EQ(stats.iaddr_after, index_base);
    EXPECT_TRUE(backend.noted.empty());
}

TEST_F(PrimExecute, UnsupportedPrimitivesAdvanceAndDrawNothing) {
    // An unsupported draw must still step over its data, or the next primitive would start at the
    // wrong place. Five vertices of 12 bytes move the vertex address by 60; five 16-bit indices
    // move only the index address, by 10.
    struct Case {
        const char* name;
        u32 vtype, type;
        u32 vaddr_after, iaddr_after;
    } cases[] = {
        {"type 7", screen_type, 7, vertex_base + 5 * 12, index_base},
        {"sprites outside through mode", pos_float, 6, vertex_base + 5 * 12, index_base},
        {"type 7 indexed", screen_type | 2 << 11, 7, vertex_base, index_base + 10},
    };
    for (const Case& c : cases) {
        state.regs[0x12] = c.vtype;
        // Stale text shows that a successful call clears the error.
        error = "left over";
        EXPECT_TRUE(prim(operand(c.type, 5))) << c.name;
        EXPECT_EQ(stats.unsupported, 1u) << c.name;
        EXPECT_EQ(stats.decoded, 0u) << c.name;
        EXPECT_EQ(stats.vaddr_after, c.vaddr_after) << c.name;
        EXPECT_EQ(stats.iaddr_after, c.iaddr_after) << c.name;
        EXPECT_EQ(error, "") << c.name;
    }
}

TEST_F(PrimExecute, AdvancesTheVertexOrTheIndexAddress) {
    // Six vertices are written because three morphed ones read two copies each: 3 * 24 = 72 bytes.
    for (u32 i = 0; i < 6; ++i) screen_vertex(i, 0xFF0000FF, 1, 1);
    state.regs[0x12] = screen_type | 1 << 18; // two morph targets: 24 bytes a vertex
    ASSERT_TRUE(prim(operand(0, 3))) << error;
    EXPECT_EQ(stats.vaddr_after, vertex_base + 72);
    EXPECT_EQ(stats.iaddr_after, index_base);

    // An indexed draw moves the index address by 4 * 2 = 8 bytes and leaves the vertex address
    // alone, since the indices may refer to it in any order.
    put16(index_base, {0, 1, 2, 3});
    state.regs[0x12] = screen_type | 2 << 11;
    ASSERT_TRUE(prim(operand(0, 4))) << error;
    EXPECT_EQ(stats.vaddr_after, vertex_base);
    EXPECT_EQ(stats.iaddr_after, index_base + 8);
}

TEST_F(PrimExecute, BadRangesFailBeforeDrawing) {
    test::TestBackend backend;
    screen_vertex(0, 0xFF0000FF, 2, 2);

    // Eight 32-bit indices from 0x0BFFFFF0 would end at 0x0C000010, past the end of guest memory
    // at 0x0C000000. A failed draw leaves both addresses where they were.
    state.regs[0x12] = screen_type | 3 << 11;
    EXPECT_FALSE(ge_execute_prim(*rt, state, state.transform, vertex_base, 0x0BFFFFF0,
                                 operand(0, 8), &stats, &error, 1, 0, 0, 0, true));
    EXPECT_EQ(error, "GE index stream lies outside guest memory");
    EXPECT_EQ(stats.decoded, 0u) << "no vertex read before the index check";
    EXPECT_EQ(stats.iaddr_after, 0x0BFFFFF0u);
    EXPECT_EQ(backend.noted.size(), 1u) << "the draw was already announced";

    // Here the index stream is valid but the vertex it names is not: 0x00800000 * 12 = 0x06000000,
    // added to the vertex base, gives 0x0E100000.
    put32(index_base, {0x00800000});
    EXPECT_FALSE(prim(operand(0, 1)));
    EXPECT_EQ(error, "GE vertex lies outside guest memory at 0x0E100000");
    EXPECT_EQ(stats.iaddr_after, index_base);
    EXPECT_EQ(pixel(2, 2), 0u);

    // The start address is inside memory, but 12 bytes from 0x0BFFFFF8 end four bytes too far, so
    // the whole vertex has to be checked.
    state.regs[0x12] = screen_type;
    EXPECT_FALSE(ge_execute_prim(*rt, state, state.transform, 0x0BFFFFF8, index_base, operand(0, 1),
                                 &stats, &error, 1, 0, 0, 0, true));
    EXPECT_EQ(error, "GE vertex lies outside guest memory at 0x0BFFFFF8");
    EXPECT_EQ(stats.vaddr_after, 0x0BFFFFF8u);

    state.regs[0x12] = through;
    EXPECT_FALSE(prim(operand(0, 1)));
    EXPECT_EQ(error, "GE vertex type has no valid position format");
}

TEST_F(PrimExecute, CountsEachPrimitiveTypeAsItRoutesIt) {
    // Seven vertices fit none of the list types evenly, so leftovers must be dropped: 7 / 2 gives
    // 3 lines or sprites and 7 / 3 gives 2 triangles. Strips give 7 - 1 = 6 lines or 7 - 2 = 5
    // triangles.
    const i16 xy[7][2] = {{1, 1}, {20, 1}, {1, 20}, {20, 20}, {30, 5}, {5, 30}, {40, 40}};
    for (u32 i = 0; i < 7; ++i) screen_vertex(i, 0xFF00FF00, xy[i][0], xy[i][1]);
    struct Case {
        u32 type;
        u64 points, lines, triangles, rectangles;
    } cases[] = {
        {0, 7, 0, 0, 0}, {1, 0, 3, 0, 0}, {2, 0, 6, 0, 0}, {3, 0, 0, 2, 0},
        {4, 0, 0, 5, 0}, {5, 0, 0, 5, 0}, {6, 0, 0, 0, 3},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(prim(operand(c.type, 7))) << error;
        EXPECT_EQ(stats.points, c.points) << c.type;
        EXPECT_EQ(stats.lines, c.lines) << c.type;
        EXPECT_EQ(stats.triangles, c.triangles) << c.type;
        EXPECT_EQ(stats.rectangles, c.rectangles) << c.type;
        EXPECT_EQ(stats.decoded, 7u) << c.type;
        EXPECT_GE(stats.screen_vertices, 7u) << c.type;
    }
    // With collection off the zeros mean not counted, as prim has just cleared the statistics.
    collect = false;
    ASSERT_TRUE(prim(operand(3, 7)));
    EXPECT_EQ(stats.traced, 0u);
    EXPECT_EQ(stats.triangles, 0u);
    EXPECT_EQ(stats.decoded, 0u);
    EXPECT_GE(stats.screen_vertices, 7u) << "screen statistics are kept always";
}

TEST_F(PrimExecute, DrawsInSoftware) {
    // A sprite is given by two opposite corners; (3, 3) lies between them and (7, 7) outside.
    screen_vertex(0, 0xFF0000FF, 2, 2);
    screen_vertex(1, 0xFF0000FF, 6, 6);
    ASSERT_TRUE(prim(operand(6, 2))) << error;
    EXPECT_EQ(pixel(3, 3), 0xFF0000FFu);
    EXPECT_EQ(pixel(7, 7), 0u);

    screen_vertex(0, 0xFF00FF00, 10, 10);
    screen_vertex(1, 0xFF00FF00, 30, 10);
    screen_vertex(2, 0xFF00FF00, 10, 30);
    ASSERT_TRUE(prim(operand(3, 3))) << error;
    EXPECT_EQ(pixel(12, 12), 0xFF00FF00u);

    // A line strip: the shared middle vertex must reach both segments unprojected.
    state.regs[0x12] = colour8888 | pos_float;
    float p[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) state.transform.projection[i] = test::float_bits(p[i]);
    // Identity matrices leave w at 1, so screen x is 32x + 2080 - 2048 = 32x + 32, and y is the
    // same with the sign of the scale turned. The three points land on (16, 16), (48, 16) and (48,
    // 48).
    set_float(0x42, 32), set_float(0x43, -32), set_float(0x45, 2048 + 32),
        set_float(0x46, 2048 + 32);
    // The screen offset has four fractional bits, hence the shift.
    state.regs[0x4C] = 2048 << 4;
    state.regs[0x4D] = 2048 << 4;
    for (u32 i = 0; i < 3; ++i) put32(vertex_base + 16 * i, {0xFFFF0000});
    putf(vertex_base + 4, {-0.5f, 0.5f, 0.0f});
    putf(vertex_base + 20, {0.5f, 0.5f, 0.0f});
    putf(vertex_base + 36, {0.5f, -0.5f, 0.0f});
    ASSERT_TRUE(prim(operand(2, 3))) << error;
    EXPECT_EQ(pixel(40, 16), 0xFFFF0000u) << "first segment";
    EXPECT_EQ(pixel(48, 40), 0xFFFF0000u) << "second segment starts at the shared vertex";
}

// Each index of an indexed draw is decoded once; its repeats must still be drawn and counted.
TEST_F(PrimExecute, RepeatedIndicesReachEveryPrimitive) {
    screen_vertex(0, 0xFF0000FF, 1, 1);
    screen_vertex(1, 0xFF00FF00, 3, 1);
    screen_vertex(2, 0xFFFF0000, 5, 1);
    screen_vertex(3, 0xFFFFFFFF, 7, 1);
    state.regs[0x12] = screen_type | 1 << 11; // 8-bit indices
    // Words are little-endian, so the bytes read 1, 0, 2, 1, 2. The decoded count follows the five
    // references, not the three distinct vertices.
    put32(index_base, {0x01020001, 0x00000002});
    ASSERT_TRUE(prim(operand(0, 5))) << error; // points 1, 0, 2, 1, 2
    EXPECT_EQ(stats.decoded, 5u);
    EXPECT_EQ(stats.points, 5u);
    EXPECT_EQ(stats.screen_vertices, 5u);
    EXPECT_EQ(pixel(1, 1), 0xFF0000FFu);
    EXPECT_EQ(pixel(3, 1), 0xFF00FF00u);
    EXPECT_EQ(pixel(5, 1), 0xFFFF0000u);
    EXPECT_EQ(pixel(7, 1), 0u) << "vertex 3 is never named";

    // A repeat of a good vertex before a bad one: the bad one still fails the draw.
    put32(index_base, {0xFF000000 | 0x010001});
    EXPECT_FALSE(ge_execute_prim(*rt, state, state.transform, 0x0BFFF800, index_base, operand(0, 4),
                                 &stats, &error, 1, 0, 0, 0, true));
    EXPECT_EQ(error, "GE vertex lies outside guest memory at 0x0C0003F4");
}

TEST_F(PrimExecute, SkipDecisionMatrix) {
    test::TestBackend backend;
    const u32 target = fb_offset;
    // A draw may be skipped only with an active back end, and then if the pending readback is for
    // this framebuffer, or if it is the displayed target and the swapchain has presented. Targets
    // are compared as video memory offsets, not full addresses.
    struct Case {
        const char* name;
        bool active;
        u32 readback, display;
        bool presented;
        bool skip;
    } cases[] = {
        {"inactive back end", false, target, target, true, false},
        {"owned by a pending readback", true, target, 0, false, true},
        {"another readback, not presented", true, 0x20000, target, false, false},
        {"displayed through the swapchain", true, 0, target, true, true},
        {"displayed elsewhere", true, 0, 0x20000, true, false},
        {"nothing displayed", true, 0, 0, true, false},
    };
    for (const Case& c : cases) {
        backend.is_active = c.active;
        backend.readback = c.readback;
        backend.display = c.display;
        backend.presented = c.presented;
        EXPECT_EQ(may_skip_software_raster(state), c.skip) << c.name;
    }
}

TEST_F(PrimExecute, SkippedDrawsLeaveTrianglesAndSpritesToTheGpuButNotPoints) {
    test::TestBackend backend;
    // A pending readback of this framebuffer is enough to make the draw skippable. Points are the
    // exception: they must still reach guest memory, as the last check shows.
    backend.readback = fb_offset;
    screen_vertex(0, 0xFF0000FF, 10, 10);
    screen_vertex(1, 0xFF0000FF, 30, 10);
    screen_vertex(2, 0xFF0000FF, 10, 30);
    ASSERT_TRUE(prim(operand(3, 3))) << error;
    EXPECT_EQ(stats.triangles, 1u) << "still clipped and set up";
    EXPECT_EQ(pixel(12, 12), 0u);
    ASSERT_TRUE(prim(operand(6, 2))) << error;
    EXPECT_EQ(stats.rectangles, 1u);
    EXPECT_EQ(pixel(12, 12), 0u);
    ASSERT_TRUE(prim(operand(0, 1))) << error;
    EXPECT_EQ(pixel(10, 10), 0xFF0000FFu);
}

TEST_F(PrimExecute, AnnouncesTheDrawWithItsSnapshot) {
    test::TestBackend backend;
    screen_vertex(0, 0xFF0000FF, 10, 10);
    screen_vertex(1, 0xFF0000FF, 30, 10);
    screen_vertex(2, 0xFF0000FF, 10, 30);
    // Each draw below passes a new generation because registers change in between; with the old
    // number the previous snapshot would be reused.
    ASSERT_TRUE(prim(operand(3, 3), 5)) << error;
    ASSERT_EQ(backend.noted.size(), 1u);
    const DrawStateSnapshot& s = backend.noted.back();
    EXPECT_EQ(s.prim_type, 3u);
    EXPECT_EQ(s.vertex_count, 3u);
    EXPECT_EQ(s.fb_address, fb_address);
    // No texture is enabled, yet the key must be non-zero.
    EXPECT_NE(s.texture_key, 0u);
    EXPECT_EQ(s.texture_alias_key, s.texture_key);
    EXPECT_EQ(backend.cameras, 0u) << "through mode records no camera";

    state.regs[0x12] = colour8888 | pos_float;
    ASSERT_TRUE(prim(operand(3, 3), 6));
    EXPECT_EQ(backend.cameras, 1u);
    state.regs[0xD3] = 1;
    ASSERT_TRUE(prim(operand(3, 3), 7));
    EXPECT_EQ(backend.cameras, 1u) << "clear mode records no camera";
    EXPECT_EQ(backend.noted.size(), 3u);
}

TEST_F(PrimExecute, SnapshotFollowsTheDrawStateGeneration) {
    test::TestBackend backend;
    GeStateGenerations generations{1, 1, 1};
    screen_vertex(0, 0xFF0000FF, 1, 1);
    // record_ge_command takes the register number from the top byte, stores the word and moves the
    // draw-state generation, which makes the next draw build a new snapshot.
    record_ge_command(state, generations, 0xCA << 24 | 0x123456);
    ASSERT_TRUE(prim(operand(0, 1), generations.draw_state));
    record_ge_command(state, generations, 0xCA << 24 | 0x654321);
    ASSERT_TRUE(prim(operand(0, 1), generations.draw_state));
    ASSERT_EQ(backend.noted.size(), 2u);
    EXPECT_EQ(backend.noted[0].env_colour, 0x123456u);
    EXPECT_EQ(backend.noted[1].env_colour, 0x654321u);
    // A register changed without moving the generation is not seen: the cache answers.
    state.regs[0xCA] = 0xCA000000 | 0x777777;
    ASSERT_TRUE(prim(operand(0, 1), generations.draw_state));
    EXPECT_EQ(backend.noted[2].env_colour, 0x654321u);
}

TEST_F(PrimExecute, UploadsAMissingTexture) {
    test::TestBackend backend;
    // Two questions gate the upload. The last part of the test turns only the second to false, and
    // that alone must stop it.
    backend.texture_missing_answer = true;
    backend.draw_texture_missing_answer = true;
    state.regs[0x1E] = 1;
    state.regs[0xC3] = 3; // 8888
    state.regs[0xA0] = 0x500000;
    // The low part is the buffer width of 8 texels; the upper part completes the address begun in
    // 0xA0.
    state.regs[0xA8] = 0x080000 | 8;
    // Sizes are stored as powers of two: 2^3 by 2^2 texels of four bytes make 128 bytes.
    state.regs[0xB8] = 3 | 2 << 8; // 8 x 4
    screen_vertex(0, 0xFF0000FF, 1, 1);
    ASSERT_TRUE(prim(operand(0, 1))) << error;
    ASSERT_EQ(backend.uploads.size(), 1u);
    EXPECT_EQ(backend.uploads[0].width, 8u);
    EXPECT_EQ(backend.uploads[0].height, 4u);
    EXPECT_EQ(backend.uploads[0].size, 8u * 4 * 4);
    EXPECT_NE(backend.noted[0].texture_hash, 0u);

    // A level the back end cannot take: the empty upload, and the draw goes on.
    state.regs[0xB8] = 12 | 12 << 8; // 4096 x 4096
    ASSERT_TRUE(prim(operand(0, 1))) << error;
    ASSERT_EQ(backend.uploads.size(), 2u);
    EXPECT_EQ(backend.uploads[1].width, 0u);
    EXPECT_EQ(backend.uploads[1].size, 0u);

    backend.draw_texture_missing_answer = false;
    ASSERT_TRUE(prim(operand(0, 1)));
    EXPECT_EQ(backend.uploads.size(), 2u);
}

TEST_F(PrimExecute, RestoresTheTraceFlagOnEveryExit) {
    // The flag is shared by the whole process. Each draw starts with it opposite to collect, so a
    // draw that left its own setting behind would be noticed, on the successful exit and on the
    // failing one.
    raster_trace_flag() = false;
    screen_vertex(0, 0xFF0000FF, 1, 1);
    ASSERT_TRUE(prim(operand(0, 1)));
    EXPECT_FALSE(raster_trace_flag());
    raster_trace_flag() = true;
    collect = false;
    state.regs[0x12] = 0;
    EXPECT_FALSE(prim(operand(0, 1)));
    EXPECT_TRUE(raster_trace_flag());
    // Put back to false so that later tests do not inherit it.
    raster_trace_flag() = false;
}

TEST(PrimSwitches, ParseTheirValues) {
    // The value "01" separates the parsers: the first two go by the leading 0 and read it as off,
    // while hw_lit is off only for an empty value or exactly "0". Unset and empty also differ,
    // except for skip_all, which reports both as no choice made.
    struct Case {
        const char* value;
        std::optional<bool> skip_all;
        bool default_on, hw_lit;
    } cases[] = {
        {nullptr, std::nullopt, true, true},
        {"", std::nullopt, false, false},
        {"0", false, false, false},
        {"01", false, false, true},
        {"1", true, true, true},
        {"yes", true, true, true},
    };
    for (const Case& c : cases) {
        const char* shown = c.value ? c.value : "(unset)";
        EXPECT_EQ(skip_all_switch_from(c.value), c.skip_all) << shown;
        EXPECT_EQ(default_on_switch_from(c.value), c.default_on) << shown;
        EXPECT_EQ(hw_lit_switch_from(c.value), c.hw_lit) << shown;
    }
    EXPECT_TRUE(skip_all_rule(true));
    EXPECT_FALSE(skip_all_rule(false));
    EXPECT_FALSE(skip_all_rule(std::nullopt)) << "configuration not loaded";
}

} // namespace
} // namespace marlix

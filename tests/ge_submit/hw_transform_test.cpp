/*
 * Checks the path that hands model-space vertices to the GPU and leaves the transform to it. Each
 * test writes vertices, indices and registers into the guest state, runs a primitive through
 * ge_execute_prim, and inspects the draw the recording back end received. Draws arrive either
 * decoded, in backend.hw, or as raw guest bytes of vertex type 0x115, in backend.packed. Other
 * tests cover index remapping, the parameter block, lighting folded into a scale and offset,
 * decoding over several threads and refusal of addresses outside memory. The software transform
 * and lighting functions serve as the reference for the numbers.
 */
#include "ge/hw_transform/vertex_set.h"
#include "ge/lighting/light_state.h"
#include "ge/prim/gpu_route.h"
#include "ge/prim_seam.h"
#include "ge/submit/submit_switches.h"
#include "ge/vertex/vertex_reader.h"
#include "ge/vertex/vertex_transform.h"
#include "runtime/format.h"
#include "tests/ge_geometry/geometry_fixture.h"
#include "tests/ge_submit/submit_backend.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numeric>

namespace marlix {
namespace {

using test::float_bits;
using test::index_base;
using test::vertex_base;

constexpr u32 colour8888 = 7 << 2;
constexpr u32 pos_float = 3 << 7;
constexpr u32 normal_float = 3 << 5;
constexpr u32 index16 = 2 << 11;
// RGBA8 colour at 0, float position at 4: stride 16.
constexpr u32 mesh_type = colour8888 | pos_float;
// Used both as the frame buffer register value and as the target the back end claims to own; the
// two must match for software raster to be skipped.
constexpr u32 fb_key = 0x10000;

// Packs a primitive command: type from bit 16 up, vertex count in the low 16 bits, so a count must
// stay below 65536.
u32 operand(u32 type, u32 count) {
    return type << 16 | count;
}

// Turns the hardware transform on for each test and restores the switches afterwards. The saved
// copy is a member initialiser, so it is taken before the constructor body changes the switch.
class HwTransform : public ::testing::Test, protected test::GeometryFixture {
  protected:
    HwTransform() {
        submit_switches().hw_transform = true;
        backend.owned = fb_key; // the GPU owns the target, so software raster is skipped
        state.regs[0x9C] = fb_key;
        state.regs[0x9D] = 64;
        state.regs[0x12] = mesh_type;
        state.regs[0x50] = 1; // smooth shading
    }
    ~HwTransform() override { submit_switches() = saved; }

    void mesh_vertex(u32 i, u32 colour, float x, float y, float z) {
        put32(vertex_base + 16 * i, {colour});
        putf(vertex_base + 16 * i + 4, {x, y, z});
    }
    // Writes the 10-byte layout of type 0x115: two texture bytes, a 16-bit colour at 2 and three
    // s16 coordinates at 4. No normal is stored.
    void vertex_0115(u32 address, u8 u, u8 v, u16 colour, i16 x, i16 y, i16 z) {
        put8(address, {u, v});
        put16(address + 2, {colour, static_cast<u16>(x), static_cast<u16>(y), static_cast<u16>(z)});
    }
    bool prim(u32 op, u32 vaddr = vertex_base, u32 merged = 1) {
        // Resets the counters so that a test sees the figures of one draw.
        stats = GeRenderStats{};
        return ge_execute_prim(*rt, state, state.transform, vaddr, index_base, op, &stats, &error,
                               merged, 0, 1, 0, true);
    }
    void indices16(const std::vector<u16>& values) {
        for (size_t i = 0; i < values.size(); ++i) put16(index_base + 2 * i, {values[i]});
    }
    // Enable and type take one register per light, whereas the vector and the colours take three
    // per light, hence the two kinds of offset.
    void directional_light(u32 k, float x, float y, float z) {
        state.regs[0x18 + k] = 1;
        state.regs[0x5F + k] = 0; // ambient + diffuse, directional
        set_float(0x63 + 3 * k, x);
        set_float(0x64 + 3 * k, y);
        set_float(0x65 + 3 * k, z);
        state.regs[0x8F + 3 * k] = 0x202020;
        state.regs[0x90 + 3 * k] = 0xC0A080;
    }
    void lighting_on() {
        state.regs[0x17] = 1;
        state.regs[0x53] = 3; // ambient and diffuse from the vertex colour
        state.regs[0x54] = 0x100804;
        state.regs[0x5C] = 0x303030;
        state.regs[0x5D] = 0xFF;
    }

    SubmitSwitches saved = submit_switches();
    test::SubmitBackend backend;
    GeRenderStats stats{};
    std::string error;
};

// Covers the choice between decoding a whole index range and gathering distinct vertices. With
// three indices, a span of 64 is decoded whole and a span of 65 is not. In a range, a position is
// the index minus the first: {5, 3, 5, 4} gives 2, 0, 2, 1. Otherwise, distinct indices are
// numbered in ascending order, so 10 becomes 0 and 9000 becomes 1, and repeats share a slot.
TEST(VertexSet, DenseAndSparseIndexSets) {
    struct Case {
        std::vector<u32> raw;
        bool sequential;
        u32 first, count;
        std::vector<u32> positions;
    } cases[] = {
        {{0, 5000, 70000}, false, 0, 3, {0, 1, 2}},
        {{0, 40, 63}, true, 0, 64, {0, 40, 63}},
        {{0, 40, 64}, false, 0, 3, {0, 1, 2}},
        {{7, 7, 7}, true, 7, 1, {0, 0, 0}},
        {{5, 3, 5, 4}, true, 3, 3, {2, 0, 2, 1}},
        {{9000, 10, 9000, 10}, false, 0, 2, {1, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        VertexSet set;
        set.raw = c.raw;
        build_indexed_vertex_set(set);
        SCOPED_TRACE(testing::PrintToString(c.raw));
        EXPECT_EQ(set.sequential, c.sequential);
        EXPECT_EQ(set.count, c.count);
        // The first index has a meaning just for a contiguous range, so it is not compared for
        // gathered sets.
        if (c.sequential) {
            EXPECT_EQ(set.first, c.first);
        }
        for (u32 i = 0; i < c.raw.size(); ++i) EXPECT_EQ(set.position(i), c.positions[i]);
    }
}

TEST_F(HwTransform, DenseIndexedListDecodesOnlyItsRange) {
    std::vector<u16> raw(64);
    std::iota(raw.begin(), raw.end(), u16{100});
    std::reverse(raw.begin(), raw.begin() + 40); // out of order
    // After the rotation the list begins at 122, so taking the first index as the lowest, instead
    // of searching for 100, would fail.
    std::rotate(raw.begin(), raw.begin() + 17, raw.end());
    // Vertices outside 100 to 163 are valid too, so a decode that ran too wide would show up as a
    // wrong count rather than as an error.
    for (u32 i = 0; i < 200; ++i) mesh_vertex(i, 0xFF000000 | i, float(i), -float(i), 0.5f);
    state.regs[0x12] = mesh_type | index16;
    indices16(raw);
    ASSERT_TRUE(prim(operand(3, 64))) << error;
    ASSERT_EQ(backend.hw.size(), 1u);
    const test::SubmitBackend::HwDraw& d = backend.hw[0];
    EXPECT_EQ(d.params.vertex_count, 64u);
    EXPECT_EQ(d.params.saved_vertices, 0u);
    EXPECT_EQ(d.params.merged_prims, 1u);
    EXPECT_EQ(d.params.prim_type, 3u);
    ASSERT_EQ(d.vertices.size(), 64u);
    for (u32 i = 0; i < 64; ++i) {
        EXPECT_EQ(d.vertices[i].x, float(100 + i));
        EXPECT_EQ(d.vertices[i].colour, 0xFF000000 | (100 + i));
        EXPECT_EQ(d.vertices[i].w, 1.0f);
    }
    ASSERT_EQ(d.indices.size(), 63u); // the 64th index completes no triangle
    // Indices are rebased to the uploaded range: guest index 100 becomes 0 and 163 becomes 63.
    for (u32 k = 0; k < 63; ++k) EXPECT_EQ(d.indices[k], raw[k] - 100u);
    EXPECT_EQ(stats.decoded, 64u);
    EXPECT_EQ(stats.triangles, 21u);
    // The index address moves past all 64 two-byte indices, including the unused last one, while
    // an indexed draw leaves the vertex address alone.
    EXPECT_EQ(stats.iaddr_after, index_base + 128);
    EXPECT_EQ(stats.vaddr_after, vertex_base);
}

TEST_F(HwTransform, SparseIndicesAreRemappedAndMergedCountKept) {
    state.regs[0x12] = mesh_type | (3 << 11); // 32-bit indices
    // The indices span 70001 vertices but name just three, so these are gathered and renumbered.
    put32(index_base, {0, 5000, 70000});
    mesh_vertex(0, 0xFF000001, 1, 0, 0);
    mesh_vertex(5000, 0xFF000002, 2, 0, 0);
    mesh_vertex(70000, 0xFF000003, 3, 0, 0);
    ASSERT_TRUE(prim(operand(3, 3), vertex_base, 4)) << error;
    ASSERT_EQ(backend.hw.size(), 1u);
    const test::SubmitBackend::HwDraw& d = backend.hw[0];
    EXPECT_EQ(d.params.vertex_count, 3u);
    EXPECT_EQ(d.params.merged_prims, 4u);
    ASSERT_EQ(d.vertices.size(), 3u);
    EXPECT_EQ(d.vertices[2].x, 3.0f);
    EXPECT_EQ(d.indices, (std::vector<u32>{0, 1, 2}));
}

// Five vertices are drawn as a list, a strip and a fan. The list uses the first three and drops
// the incomplete rest. In the strip, every second triangle swaps its first two vertices, giving 2,
// 1, 3, to keep the winding the same. In the fan, vertex 0 starts each triangle.
TEST_F(HwTransform, StripsAndFansArriveAsTriangleLists) {
    for (u32 i = 0; i < 5; ++i) mesh_vertex(i, 0xFF000000 | i, float(i), 0, 0);
    struct Case {
        u32 type;
        std::vector<u32> indices;
    } cases[] = {
        {3, {0, 1, 2}},
        {4, {0, 1, 2, 2, 1, 3, 2, 3, 4}},
        {5, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
    };
    for (const Case& c : cases) {
        backend.hw.clear();
        ASSERT_TRUE(prim(operand(c.type, 5))) << error;
        ASSERT_EQ(backend.hw.size(), 1u);
        EXPECT_EQ(backend.hw[0].indices, c.indices) << c.type;
        EXPECT_EQ(backend.hw[0].params.prim_type, 3u) << c.type;
        // The address advances over all five vertices, even in the list case that draws three of
        // them.
        EXPECT_EQ(stats.vaddr_after, vertex_base + 5 * 16);
    }
}

// Vertices 0 and 2 belong to both triangles but need a different colour in each, so sharing is
// given up: four guest vertices become six, indexed in order.
TEST_F(HwTransform, FlatShadingCopiesTheLastVertexColour) {
    state.regs[0x50] = 0;
    for (u32 i = 0; i < 4; ++i) mesh_vertex(i, 0xFF000010 + i, float(i), 0, 0);
    ASSERT_TRUE(prim(operand(5, 4))) << error; // fan: (0,1,2), (0,2,3)
    ASSERT_EQ(backend.hw.size(), 1u);
    const test::SubmitBackend::HwDraw& d = backend.hw[0];
    ASSERT_EQ(d.vertices.size(), 6u);
    EXPECT_EQ(d.indices, (std::vector<u32>{0, 1, 2, 3, 4, 5}));
    const float xs[6] = {0, 1, 2, 0, 2, 3};
    for (u32 k = 0; k < 6; ++k) {
        EXPECT_EQ(d.vertices[k].x, xs[k]);
        // The first triangle ends at vertex 2, colour ...12, and the second at vertex 3, colour
        // ...13.
        EXPECT_EQ(d.vertices[k].colour, k < 3 ? 0xFF000012u : 0xFF000013u);
        EXPECT_EQ(d.vertices[k].flags & 1, 1u); // converted
    }
}

TEST_F(HwTransform, ParameterBlockCarriesTheMatricesAndSettings) {
    set_matrix(state.transform.world, {0, 1, 0, -1, 0, 0, 0, 0, 2, 5, 6, 7});
    set_matrix(state.transform.view, {1, 0, 0, 0, 0.5f, 0, 0, 0, 1, 1, -2, -10});
    const float projection[16] = {1.5f, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, -1, 0, 0, -0.2f, 0};
    // The transform state keeps matrices as raw 32-bit patterns, so floats are stored by their
    // bits.
    for (int k = 0; k < 16; ++k) state.transform.projection[k] = float_bits(projection[k]);
    const float viewport[6] = {240, -136, 32000, 2048, 2048, 32000};
    for (int k = 0; k < 6; ++k) set_float(0x42 + k, viewport[k]);
    state.regs[0x4C] = 1808 << 4;
    // Offsets are in sixteenths, so 1912 is stored shifted left by 4. The extra upper bits must be
    // ignored, or the result would no longer be 1912.
    state.regs[0x4D] = (1912 << 4) | 0xFF0000;
    set_float(0x48, 2.0f), set_float(0x49, 0.5f), set_float(0x4A, 0.25f), set_float(0x4B, 1.0f);
    set_float(0xCD, 100.0f), set_float(0xCE, 0.125f);
    state.regs[0x1C] = 1;
    state.regs[0x1D] = 1; // culling asked, but the GPU-cull switch is off
    state.regs[0x9B] = 1;
    const float p[3] = {0.5f, -2.0f, 3.0f};
    mesh_vertex(0, 0xFF000000, p[0], p[1], p[2]);
    mesh_vertex(1, 0xFF000000, 1, 1, 1);
    mesh_vertex(2, 0xFF000000, 2, 1, 0);
    ASSERT_TRUE(prim(operand(3, 3))) << error;
    ASSERT_EQ(backend.hw.size(), 1u);
    const HwDrawParams& r = backend.hw[0].params;

    ScreenVertex clip;
    // The software transform of the same guest vertex supplies the expected clip position.
    ASSERT_TRUE(decode_transform_vertex(
        *rt, vertex_base, VertexFormat{mesh_type, 0, 7, 0, 3, 0, 0, 1, 1, 0, 0, 0, 0, 4, 16, 16, 0},
        state, state.transform, clip, error));
    float out[4];
    // Multiplies by hand in the layout the block uses: four values per column, with the
    // translation in elements 12 to 15.
    for (int row = 0; row < 4; ++row)
        out[row] = r.clip_matrix[row] * p[0] + r.clip_matrix[4 + row] * p[1] +
                   r.clip_matrix[8 + row] * p[2] + r.clip_matrix[12 + row];
    // A small tolerance is needed because the combined matrix rounds differently from applying
    // world, view and projection one after another.
    EXPECT_NEAR(out[0], clip.x, 1e-4);
    EXPECT_NEAR(out[1], clip.y, 1e-4);
    EXPECT_NEAR(out[2], clip.z, 1e-4);
    EXPECT_NEAR(out[3], clip.w, 1e-4);

    float world[12], view[12];
    matrix_floats(state.transform.world, world, 12);
    matrix_floats(state.transform.view, view, 12);
    const Vec3 eye = transform_point(view, transform_point(world, {p[0], p[1], p[2]}));
    // This row alone yields the eye-space depth from a model-space position, and must agree with
    // going through world and view in turn.
    const float eye_z =
        r.eye_z_row[0] * p[0] + r.eye_z_row[1] * p[1] + r.eye_z_row[2] * p[2] + r.eye_z_row[3];
    EXPECT_NEAR(eye_z, eye[2], 1e-4);

    for (int k = 0; k < 6; ++k) EXPECT_EQ(r.viewport[k], viewport[k]);
    EXPECT_EQ(r.screen_offset[0], 1808.0f);
    EXPECT_EQ(r.screen_offset[1], 1912.0f);
    EXPECT_EQ(r.texture_scale[0], 2.0f);
    EXPECT_EQ(r.texture_scale[1], 0.5f);
    EXPECT_EQ(r.texture_offset[0], 0.25f);
    EXPECT_EQ(r.texture_offset[1], 1.0f);
    EXPECT_EQ(r.fog_range[0], 100.0f);
    EXPECT_EQ(r.fog_range[1], 0.125f);
    EXPECT_EQ(r.depth_clip, 1);
    EXPECT_EQ(r.gpu_cull, 0);
    EXPECT_EQ(r.cull_direction, 1);
    EXPECT_EQ(r.prelit, 0);
    EXPECT_EQ(backend.hw[0].vertices[0].x, p[0]); // model space, untransformed
    EXPECT_EQ(backend.hw[0].vertices[0].flags, 1u | 4u | 8u);

    // The cull register is still 1 from the first draw, so this switch is what turns gpu_cull on.
    submit_switches().hw_cull = true;
    state.regs[0xC0] = 1; // texture matrix: scale and offset no longer apply
    // Clearing the list ends the life of the draw that r refers to, so the second draw is read
    // through a new reference, g.
    backend.hw.clear();
    ASSERT_TRUE(prim(operand(3, 3))) << error;
    const HwDrawParams& g = backend.hw[0].params;
    EXPECT_EQ(g.gpu_cull, 1);
    EXPECT_EQ(backend.hw[0].vertices[0].flags, 15u);
    EXPECT_EQ(g.texture_scale[0], 1.0f);
    EXPECT_EQ(g.texture_offset[1], 0.0f);
}

// Sets up three vertices of the 10-byte type, with values at the ends of their ranges such as 255,
// 32767 and -32768 to exercise the scaling.
class Packed : public HwTransform {
  protected:
    Packed() {
        // The value combines 8-bit texture coordinates (1), 5551 colour (5 << 2) and s16 positions
        // (2 << 7).
        state.regs[0x12] = 0x115;
        vertex_0115(vertex_base, 64, 128, 0x801F, 16384, -16384, 0);
        vertex_0115(vertex_base + 10, 0, 255, 0x03E0, 0, 32767, 8192);
        vertex_0115(vertex_base + 20, 32, 16, 0x7C00, -32768, 0, -8192);
    }
    std::vector<u8> guest_bytes(u32 n) {
        std::vector<u8> bytes(n);
        copy_out(*rt, vertex_base, bytes.data(), n);
        return bytes;
    }
};

// The packed route skips decoding: the back end gets the same 30 bytes that lie in guest memory,
// 10 for each vertex. The counters still report three decoded vertices and one triangle.
TEST_F(Packed, GuestBytesGoAsTheyAre) {
    ASSERT_TRUE(prim(operand(3, 3))) << error;
    ASSERT_EQ(backend.packed.size(), 1u);
    EXPECT_TRUE(backend.hw.empty());
    EXPECT_EQ(backend.packed[0].bytes, guest_bytes(30));
    EXPECT_EQ(backend.packed[0].vertex_count, 3u);
    EXPECT_EQ(backend.packed[0].indices, (std::vector<u32>{0, 1, 2}));
    EXPECT_EQ(stats.decoded, 3u);
    EXPECT_EQ(stats.triangles, 1u);
    EXPECT_EQ(stats.vaddr_after, vertex_base + 30);

    submit_switches().direct_nonindexed = true; // drawn in order: no index list
    backend.packed.clear();
    ASSERT_TRUE(prim(operand(3, 3))) << error;
    ASSERT_EQ(backend.packed.size(), 1u);
    EXPECT_TRUE(backend.packed[0].indices.empty());
}

// Separates a draw refused by the back end, which was offered once, from draws ruled out
// beforehand, which are never offered. In all three cases the vertices must then arrive decoded in
// backend.hw.
TEST_F(Packed, RefusedOrMissingTextureFallsBackToDecoded) {
    struct Case {
        const char* name;
        bool accept, textured, held, switch_on;
        u32 offers;
    } cases[] = {
        {"back end refuses", false, false, true, true, 1},
        {"texture missing on the GPU", true, true, false, true, 0},
        {"packed switch off", true, false, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.accept_packed = c.accept;
        backend.texture_held = c.held;
        submit_switches().packed_0115 = c.switch_on;
        state.regs[0x1E] = c.textured;
        backend.packed_offers = 0;
        backend.hw.clear();
        ASSERT_TRUE(prim(operand(3, 3))) << error;
        EXPECT_EQ(backend.packed_offers, c.offers);
        ASSERT_EQ(backend.hw.size(), 1u);
        const std::vector<GpuVertex>& v = backend.hw[0].vertices;
        ASSERT_EQ(v.size(), 3u);
        EXPECT_EQ(backend.hw[0].indices, (std::vector<u32>{0, 1, 2}));
        // Texture bytes are divided by 128, so 64 gives 0.5, and positions by 32768, so 16384
        // gives 0.5 and -8192 gives -0.25.
        EXPECT_EQ(v[0].u, 0.5f);
        EXPECT_EQ(v[0].v, 1.0f);
        EXPECT_EQ(v[1].v, 255.0f / 128.0f);
        EXPECT_EQ(v[0].x, 0.5f);
        EXPECT_EQ(v[0].y, -0.5f);
        EXPECT_EQ(v[2].x, -1.0f);
        EXPECT_EQ(v[2].z, -0.25f);
        if (!c.textured) {
            EXPECT_EQ(v[0].colour, 0xFF0000FFu); // 5551: red and the alpha bit
            // 0x03E0 is full green with the alpha bit clear, so five set bits widen to 255 and
            // alpha becomes 0.
            EXPECT_EQ(v[1].colour, 0x0000FF00u);
            EXPECT_EQ(v[2].colour, 0x00FF0000u);
        }
        EXPECT_EQ(stats.decoded, 3u);
    }
}

// Colour = vertex * scale + offset, as the back end applies a prelit draw.
u32 apply_prelight(u32 colour, const HwDrawParams& r) {
    u32 out = 0;
    for (int k = 0; k < 4; ++k) {
        const float c = static_cast<float>((colour >> (8 * k)) & 0xFF) / 255.0f;
        const float v = std::round((c * r.light_scale[k] + r.light_offset[k]) * 255.0f);
        // Clamped before the cast, since scale and offset can push a channel outside 0 to 255 and
        // converting a negative float to unsigned is undefined.
        out |= static_cast<u32>(std::clamp(v, 0.0f, 255.0f)) << (8 * k);
    }
    return out;
}

int channel_distance(u32 a, u32 b) {
    int worst = 0;
    // Channels are compared as signed ints, so a lower value minus a higher one does not wrap
    // round.
    for (int k = 0; k < 4; ++k)
        worst = std::max(worst, std::abs(int((a >> (8 * k)) & 0xFF) - int((b >> (8 * k)) & 0xFF)));
    return worst;
}

// Type 0x115 has no normals, so all vertices share one, and directional lights do not depend on
// position. Lighting is then the same scale and offset for each vertex colour, which lets the raw
// bytes go out with prelit set. Five colours are compared with the per-vertex result.
TEST_F(Packed, DirectionalLightsArePrelitLikePerVertexLighting) {
    lighting_on();
    directional_light(0, 0.3f, 0.2f, 1.0f);
    directional_light(1, -1.0f, 0.0f, 0.2f);
    state.regs[0x5F + 1] = 1; // ambient, diffuse and specular
    state.regs[0x57] = 0x8080FF;
    set_float(0x5B, 8.0f);
    set_matrix(state.transform.world, {0.8f, 0.6f, 0, -0.6f, 0.8f, 0, 0, 0, 1, 3, 4, 5});
    ASSERT_TRUE(prim(operand(3, 3))) << error;
    ASSERT_EQ(backend.packed.size(), 1u);
    const HwDrawParams& r = backend.packed[0].params;
    ASSERT_EQ(r.prelit, 1);

    GeLightState lights;
    prepare_light_state(lights, true, state);
    float world[12];
    matrix_floats(state.transform.world, world, 12);
    // The comparison uses the normal (0, 0, 1), turned into world space like the lights.
    const Vec3 n = transform_direction(world, {0, 0, 1});
    for (u32 colour : {0xFF808080u, 0x40FF2010u, 0xFFFFFFFFu, 0x00000000u, 0xC0103070u}) {
        float normal[3] = {n[0], n[1], n[2]};
        // Any position will do here, because directional lights ignore it.
        const float position[3] = {1, 2, 3};
        const u32 expected = light_vertex(colour, position, normal, lights, false);
        // One step of difference per channel is allowed, as the two ways of computing round at
        // different points.
        EXPECT_LE(channel_distance(apply_prelight(colour, r), expected), 1)
            << hex32(colour) << " " << hex32(expected);
    }
}

// A point light's effect changes with position, so no single scale and offset can stand for it.
// The vertices are therefore lit on the CPU and the packed route is not offered.
TEST_F(Packed, PointLightIsLitOnTheCpuInWorldSpace) {
    lighting_on();
    directional_light(0, 0, 0, 1);
    // Must follow directional_light, which sets the type to directional; the vector given there
    // then serves as the light's position.
    state.regs[0x5F] = 1 << 8; // point light
    set_float(0x7B, 1.0f);     // constant attenuation
    set_matrix(state.transform.world, {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30});
    ASSERT_TRUE(prim(operand(3, 3))) << error;
    EXPECT_EQ(backend.packed_offers, 0u);
    ASSERT_EQ(backend.hw.size(), 1u);
    const test::SubmitBackend::HwDraw& d = backend.hw[0];
    EXPECT_EQ(d.params.prelit, 0);
    EXPECT_EQ(d.vertices[0].x, 10.5f); // world space
    EXPECT_EQ(d.vertices[0].y, 19.5f);
    EXPECT_EQ(d.params.clip_matrix[12], 0.0f); // no world translation left in the matrix

    GeLightState lights;
    prepare_light_state(lights, true, state);
    float normal[3] = {0, 0, 1};
    // Model position (0.5, -0.5, 0) plus the translation (10, 20, 30).
    const float position[3] = {10.5f, 19.5f, 30.0f};
    // Equality is exact because vertex colour, position and normal are the very inputs the draw
    // should have used.
    EXPECT_EQ(d.vertices[0].colour, light_vertex(0xFF0000FF, position, normal, lights, false));
}

// 3000 vertices exceed the threshold of 256, so the decode is split up. Each vertex carries its
// own number in x and colour, so a block written to the wrong place is noticed.
TEST_F(HwTransform, LargeDrawsDecodeOverThePoolInPlace) {
    constexpr u32 n = 3000;
    for (u32 i = 0; i < n; ++i) mesh_vertex(i, 0xFF000000 | i, float(i), 1, 2);
    submit_switches().parallel_threshold = 256;
    ASSERT_TRUE(prim(operand(3, n))) << error;
    ASSERT_EQ(backend.hw.size(), 1u);
    const std::vector<GpuVertex>& v = backend.hw[0].vertices;
    ASSERT_EQ(v.size(), n);
    for (u32 i = 0; i < n; ++i) {
        // Stops at the first mismatch instead of reporting thousands.
        ASSERT_EQ(v[i].x, float(i)) << i;
        ASSERT_EQ(v[i].colour, 0xFF000000 | i) << i;
    }
    EXPECT_EQ(stats.triangles, n / 3);
}

// Vertex 0 ends at ram_end - 8, where vertex 1 starts and needs 16 bytes. For type 0x115 two
// vertices fit and the third starts at ram_end - 5 but needs 10 bytes. A threshold of 0 sends even
// three vertices down the parallel path, which must name the same lowest failing address as the
// serial one.
TEST_F(HwTransform, VertexOutsideMemoryFailsTheDrawSeriallyAndInParallel) {
    const u32 vaddr = ram_end - 24; // vertex 0 fits, vertex 1 runs past the end of RAM
    struct Case {
        const char* name;
        u32 vtype, threshold;
        u32 bad;
    } cases[] = {
        {"serial", mesh_type, 1000, ram_end - 8},
        {"parallel", mesh_type, 0, ram_end - 8},
        {"type 0x115", 0x115, 1000, ram_end - 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.regs[0x12] = c.vtype;
        submit_switches().parallel_threshold = c.threshold;
        EXPECT_FALSE(prim(operand(3, 3), c.vtype == 0x115 ? ram_end - 25 : vaddr));
        EXPECT_EQ(error,
                  "GE hardware-transform vertex lies outside guest memory at " + hex32(c.bad));
        EXPECT_TRUE(backend.hw.empty());
        EXPECT_TRUE(backend.packed.empty());
        // After a failed draw, the reported vertex address is still the starting one.
        EXPECT_EQ(stats.vaddr_after, c.vtype == 0x115 ? ram_end - 25 : vaddr);
    }
}

// Calls execute_hw_transform_draw directly, so its own check of the index range is what gets
// tested. Three 16-bit indices need 6 bytes, but just 2 remain before the end of RAM.
TEST_F(HwTransform, IndexRangeOutsideMemoryIsRefusedOnEntry) {
    VertexFormat format;
    ASSERT_TRUE(decode_vertex_type(mesh_type | index16, format, error));
    DrawStateSnapshot snapshot;
    // The fields are filled by position, so their order must follow the declaration of
    // HwTransformDraw.
    const HwTransformDraw draw{
        rt.get(), &state, &state.transform, &format, &snapshot, vertex_base, ram_end - 2, 3, 3,
        0,        true,   &stats,           &error,  1};
    EXPECT_FALSE(execute_hw_transform_draw(draw));
    EXPECT_EQ(error, "GE index stream lies outside guest memory");
    EXPECT_TRUE(backend.hw.empty());
}

} // namespace
} // namespace marlix

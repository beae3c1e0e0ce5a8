/*
 * Checks how one guest vertex becomes a ScreenVertex, from reading its packed fields to skinning,
 * morphing, transformation, texture coordinate generation, fog and lighting. Tests write bytes at
 * vertex_base, set registers and matrices, and call decode, which turns the type word into a
 * VertexFormat and then runs the general path. Inputs are mostly chosen to be exact in binary, so
 * results can be compared with equality. The last test uses that general path as the reference for
 * a special routine for vertex type 0x115, which must agree bit for bit.
 */
#include "ge/vertex/vertex_reader.h"
#include "ge/vertex/vertex_transform.h"
#include "tests/ge_geometry/geometry_fixture.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace marlix {
namespace {

using test::vertex_base;

constexpr u32 pos_float = 3 << 7;
constexpr u32 pos_s16 = 2 << 7;
constexpr u32 pos_s8 = 1 << 7;
constexpr u32 through = 1u << 23;

class VertexDecode : public ::testing::Test, protected test::GeometryFixture {
  protected:
    // A type that cannot be decoded is reported by the expectation, but the test carries on with
    // whatever the format then holds.
    VertexFormat format(u32 vtype) {
        VertexFormat f;
        std::string error;
        EXPECT_TRUE(decode_vertex_type(vtype, f, error)) << error;
        return f;
    }
    // Vertices outside guest memory fail the expectation here, so tests of refusal call
    // decode_transform_vertex themselves.
    ScreenVertex decode(u32 vtype, u32 address = vertex_base) {
        ScreenVertex v;
        std::string error;
        EXPECT_TRUE(
            decode_transform_vertex(*rt, address, format(vtype), state, state.transform, v, error))
            << error;
        return v;
    }
};

TEST_F(VertexDecode, DecodesEveryColourFormat) {
    // Narrow channels widen by repeating their high bits, so full scale becomes 255 and 0x0821, a
    // one in each channel, gives red 8, green 4 and blue 8. Format 4 has no alpha and reads as
    // opaque; format 5 has one alpha bit; format 6 doubles each digit, so 0x1234 becomes
    // 0x11223344.
    struct Case {
        u32 format;
        u32 stored;
        u32 expected;
    } cases[] = {
        {4, 0xFFFF, 0xFFFFFFFF},     {4, 0x001F, 0xFF0000FF}, {4, 0x07E0, 0xFF00FF00},
        {4, 0x0821, 0xFF080408},     {5, 0x7FFF, 0x00FFFFFF}, {5, 0x8000, 0xFF000000},
        {5, 0x801F, 0xFF0000FF},     {6, 0xF00F, 0xFF0000FF}, {6, 0x1234, 0x11223344},
        {7, 0x80402010, 0x80402010},
    };
    for (const Case& c : cases) {
        put32(vertex_base, {c.stored});
        EXPECT_EQ(decode_colour(*rt, vertex_base, c.format), c.expected)
            << "format " << c.format << " value " << std::hex << c.stored;
    }
    EXPECT_EQ(decode_colour(*rt, vertex_base, 2), 0xFFFFFFFFu);
}

TEST_F(VertexDecode, VertexWithoutColourTakesMaterialAmbientAndAlpha) {
    // Formats 0 to 3 carry no colour. The top byte of the material colour, 0x12, is ignored in
    // favour of the separate alpha.
    for (u32 colour_format : {0u, 1u, 2u, 3u}) {
        const VertexFormat f = format(colour_format << 2 | pos_s16);
        EXPECT_EQ(read_vertex_colour(*rt, vertex_base, f, state.transform, 0x12AABBCC, 0x40),
                  0x40AABBCCu)
            << colour_format;
    }
}

TEST_F(VertexDecode, ScalesTextureCoordinatesAndComponentsByFormat) {
    // The same bytes are read two ways: texture coordinates are unsigned, so 128 is 1.0 after
    // division by 128, while components are signed, so 0x80 is -1.0. The flag passed as true asks
    // for raw through-mode values, so 200 stays 200.
    put8(vertex_base, {200, 128, 0x80, 0x7F});
    float u, v;
    read_vertex_texcoords(*rt, vertex_base, 1, true, u, v);
    EXPECT_EQ(u, 200.0f);
    EXPECT_EQ(v, 128.0f);
    read_vertex_texcoords(*rt, vertex_base, 1, false, u, v);
    EXPECT_EQ(u, 1.5625f);
    EXPECT_EQ(v, 1.0f);
    const Vec3 s8 = read_vertex_vec3(*rt, vertex_base + 1, 1);
    EXPECT_EQ(s8[0], -1.0f);
    EXPECT_EQ(s8[1], -1.0f);
    EXPECT_EQ(s8[2], 127.0f / 128.0f);

    // The 16-bit formats divide by 32768 and make the same distinction between unsigned
    // coordinates and signed components.
    put16(vertex_base, {32768, 0x8000, 0x4000, 0xFFFF});
    read_vertex_texcoords(*rt, vertex_base, 2, false, u, v);
    EXPECT_EQ(u, 1.0f);
    const Vec3 s16 = read_vertex_vec3(*rt, vertex_base + 2, 2);
    EXPECT_EQ(s16[0], -1.0f);
    EXPECT_EQ(s16[1], 0.5f);
    EXPECT_EQ(s16[2], -1.0f / 32768.0f);

    putf(vertex_base, {3.5f, -2.0f});
    read_vertex_texcoords(*rt, vertex_base, 3, false, u, v);
    EXPECT_EQ(u, 3.5f);
    EXPECT_EQ(v, -2.0f);
    read_vertex_texcoords(*rt, vertex_base, 0, false, u, v);
    EXPECT_EQ(u, 0.0f);
}

TEST_F(VertexDecode, ThroughModeKeepsScreenCoordinates) {
    // u8 texture coordinates, 16-bit position: x, y signed, depth unsigned.
    put8(vertex_base, {200, 10});
    // 0xFFF6 is -10 as a signed x, but 0xFFFF in the depth field must read as 65535 and not -1.
    put16(vertex_base + 2, {0xFFF6, 300, 0xFFFF});
    ScreenVertex v = decode(through | pos_s16 | 1);
    EXPECT_EQ(v.u, 200.0f);
    EXPECT_EQ(v.v, 10.0f);
    EXPECT_EQ(v.x, -10.0f);
    EXPECT_EQ(v.y, 300.0f);
    EXPECT_EQ(v.z, 65535.0f);
    EXPECT_EQ(v.w, 1.0f);
    EXPECT_EQ(v.inv_w, 1.0f);
    EXPECT_EQ(v.fog, 1.0f);

    // Float depth is limited to 0..65535, so -7 gives 0 and, below, 70000 gives 65535; x keeps its
    // fraction.
    putf(vertex_base, {12.5f, -3.0f, -7.0f});
    v = decode(through | pos_float);
    EXPECT_EQ(v.x, 12.5f);
    EXPECT_EQ(v.z, 0.0f);
    putf(vertex_base + 8, {70000.0f});
    EXPECT_EQ(decode(through | pos_float).z, 65535.0f);

    // Through mode does not use 8-bit positions: the bytes are non-zero, yet the result is the
    // origin.
    put8(vertex_base, {50, 60, 70});
    v = decode(through | pos_s8);
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.z, 0.0f);
}

TEST_F(VertexDecode, ThroughModeIgnoresLightingFogAndTextureScale) {
    // These settings would alter an ordinary vertex: lighting, fog, a coordinate scale of 4 and
    // environment mapping.
    state.regs[0x17] = 1;
    state.regs[0x1F] = 1;
    set_float(0x48, 4.0f);
    state.regs[0xC0] = 2;
    put8(vertex_base, {20, 30});
    put16(vertex_base + 2, {0x001F, 5, 6, 7});
    const ScreenVertex v = decode(through | pos_s16 | 4 << 2 | 1);
    EXPECT_EQ(v.colour, 0xFF0000FFu);
    EXPECT_EQ(v.u, 20.0f);
    EXPECT_EQ(v.fog, 1.0f);
}

TEST_F(VertexDecode, TransformsThroughWorldViewAndProjection) {
    // A 4x3 matrix is three basis rows followed by the translation. World turns (1, 2, 3) into (3,
    // 4, 6), and view then moves z to -4.
    set_matrix(state.transform.world, {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 0, 0});
    set_matrix(state.transform.view, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -10});
    // Projection rows: x -> x, y -> y, z -> z, w = -z.
    float p[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) state.transform.projection[i] = test::float_bits(p[i]);
    putf(vertex_base, {1.0f, 2.0f, 3.0f});
    const ScreenVertex v = decode(pos_float);
    EXPECT_EQ(v.x, 3.0f);
    EXPECT_EQ(v.y, 4.0f);
    EXPECT_EQ(v.z, -4.0f);
    EXPECT_EQ(v.w, 4.0f);
    // The result is still in clip space, with w = 4 not yet divided out, so inv_w stays 0 at this
    // stage.
    EXPECT_EQ(v.inv_w, 0.0f);
    EXPECT_EQ(v.q, 1.0f);
    EXPECT_EQ(v.colour, 0u) << "no vertex colour: the (zero) material colour";
}

TEST_F(VertexDecode, SkinsWithUnnormalisedWeights) {
    // Two u8 weights then a float position at offset 4.
    const u32 vtype = pos_float | 1 << 9 | 1 << 14;
    set_matrix(state.transform.bone, {1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 0});
    set_matrix(state.transform.bone + 12, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 4, 0});
    putf(vertex_base + 4, {1.0f, 1.0f, 1.0f});

    // A u8 weight of 64 is 0.5. The bones move the point to (3, 1, 1) and (1, 5, 1), and half of
    // each adds up to (2, 3, 1).
    put8(vertex_base, {64, 64});
    ScreenVertex v = decode(vtype);
    EXPECT_EQ(v.x, 2.0f);
    EXPECT_EQ(v.y, 3.0f);
    EXPECT_EQ(v.z, 1.0f);

    // Without normalisation, weights that sum to 0 collapse the point to the origin; dividing by
    // the sum would fail here.
    put8(vertex_base, {0, 0});
    v = decode(vtype);
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.z, 0.0f);
}

TEST_F(VertexDecode, MorphsPositionColourAndTextureCoordinates) {
    // Two targets of (u8 uv, 8888 colour, float position): stride 20.
    const u32 vtype = pos_float | 7 << 2 | 1 | 1 << 18;
    ASSERT_EQ(format(vtype).stride, 20u);
    // Each attribute is the weighted sum of its two copies: x is 0.25 * 4 = 1, z is 0.75 * 4 = 3
    // and v is 0.75 * 0.5 = 0.375.
    state.transform.morph_weights[0] = test::float_bits(0.25f);
    state.transform.morph_weights[1] = test::float_bits(0.75f);
    // The coordinate scales start at 0, which would wipe out u and v. The texture size register is
    // still 0, meaning 1 x 1, so it does not change them.
    set_float(0x48, 1.0f);
    set_float(0x49, 1.0f);
    put8(vertex_base, {128, 0});
    put32(vertex_base + 4, {0xFF000064});
    putf(vertex_base + 8, {4.0f, 8.0f, 0.0f});
    put8(vertex_base + 20, {0, 64});
    put32(vertex_base + 24, {0x000000CB});
    putf(vertex_base + 28, {0.0f, 0.0f, 4.0f});
    const ScreenVertex v = decode(vtype);
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.y, 2.0f);
    EXPECT_EQ(v.z, 3.0f);
    // Red 0.25 * 100 + 0.75 * 203 = 177.25 truncates to 177; alpha 63.75 to 63.
    EXPECT_EQ(v.colour, 0x3F0000B1u);
    EXPECT_EQ(v.u, 0.25f);
    EXPECT_EQ(v.v, 0.375f);
}

TEST_F(VertexDecode, GeneratesTextureCoordinates) {
    state.regs[0xB8] = 2 | 3 << 8; // 4 x 8 texels
    put8(vertex_base, {64, 32});   // (0.5, 0.25) scaled
    putf(vertex_base + 4, {0.25f, 0.5f, 2.0f});
    const u32 uv_pos = pos_float | 1;

    set_float(0x48, 2.0f);
    set_float(0x49, 1.0f);
    set_float(0x4A, 0.5f);
    set_float(0x4B, 0.0f);
    ScreenVertex v = decode(uv_pos);
    EXPECT_EQ(v.u, 6.0f); // (0.5 * 2 + 0.5) * 4
    EXPECT_EQ(v.v, 2.0f); // 0.25 * 8
    EXPECT_EQ(decode(pos_float).u, 0.0f) << "no coordinates: stay zero";
    state.regs[0xC0] = 3; // treated as 0
    EXPECT_EQ(decode(uv_pos).u, 6.0f);

    // Texture matrix from the model-space position, and from (u, v, 0).
    set_matrix(state.transform.texgen, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0.5f});
    // The position (0.25, 0.5, 2) passes through the matrix and is then scaled by the texture
    // size: u = 0.25 * 4, v = 0.5 * 8 and q = 2 + 0.5.
    state.regs[0xC0] = 1;
    v = decode(uv_pos);
    EXPECT_EQ(v.u, 1.0f);
    EXPECT_EQ(v.v, 4.0f);
    EXPECT_EQ(v.q, 2.5f);
    // The second byte selects the source. The scale and offset registers do not apply in this
    // mode: u is 0.5 * 4 = 2, not the 6 seen above.
    state.regs[0xC0] = 1 | 1 << 8;
    v = decode(uv_pos);
    EXPECT_EQ(v.u, 2.0f);
    EXPECT_EQ(v.v, 2.0f);
    EXPECT_EQ(v.q, 0.5f);
}

TEST_F(VertexDecode, TextureMatrixFromNormals) {
    state.regs[0xB8] = 0; // 1 x 1
    // Float normal (3, 0, 4) then float position.
    const u32 vtype = pos_float | 3 << 5;
    putf(vertex_base, {3.0f, 0.0f, 4.0f, 0.0f, 0.0f, 0.0f});
    // Source 2 normalises the normal, so (3, 0, 4) becomes (0.6, 0, 0.8); source 3 uses it as
    // stored.
    state.regs[0xC0] = 1 | 2 << 8;
    ScreenVertex v = decode(vtype);
    EXPECT_FLOAT_EQ(v.u, 0.6f);
    EXPECT_FLOAT_EQ(v.q, 0.8f);
    state.regs[0xC0] = 1 | 3 << 8;
    v = decode(vtype);
    EXPECT_EQ(v.u, 3.0f);
    EXPECT_EQ(v.q, 4.0f);
    putf(vertex_base, {0.0f, 0.0f, 0.0f});
    state.regs[0xC0] = 1 | 2 << 8;
    EXPECT_EQ(decode(vtype).q, 0.0f) << "degenerate normal gives zero, not +z";
}

TEST_F(VertexDecode, EnvironmentMapFromTwoLights) {
    state.regs[0xB8] = 4 | 4 << 8; // 16 x 16
    state.regs[0xC0] = 2;
    // The low byte names the light that gives u, the next the light that gives v. Lighting itself
    // is off, so the light vectors must be read regardless of that switch.
    state.regs[0xC1] = 1 | 2 << 8;
    // A length of 5 shows that the direction is normalised; otherwise u would be (5 + 1) / 2 * 16
    // = 48.
    set_float(0x66, 5.0f); // light 1 towards +x
    set_float(0x6A, 2.0f); // light 2 towards +y (0x69 + 1)
    const u32 vtype = pos_float | 3 << 5;
    putf(vertex_base, {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    ScreenVertex v = decode(vtype);
    EXPECT_EQ(v.u, 16.0f); // (1 + 1) / 2 * 16
    EXPECT_EQ(v.v, 8.0f);  // (0 + 1) / 2 * 16
    // Reversal makes the dot product with light 1 equal to -1, and (-1 + 1) / 2 is 0.
    state.regs[0x51] = 1;  // reversed normals
    v = decode(vtype);
    EXPECT_EQ(v.u, 0.0f);
}

TEST_F(VertexDecode, FogFactor) {
    // With view z at -5 the factor is (end + z) * slope, limited to 0..1: (10 - 5) * 0.0625 =
    // 0.3125. Disabled fog and a NaN slope give 1, meaning no fog.
    set_matrix(state.transform.view, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -5});
    putf(vertex_base, {0.0f, 0.0f, 0.0f});
    struct Case {
        u32 enable;
        float end, slope, expected;
    } cases[] = {
        {1, 10.0f, 0.0625f, 0.3125f}, {1, 10.0f, 1.0f, 1.0f}, {1, 0.0f, 1.0f, 0.0f},
        {0, 10.0f, 0.0625f, 1.0f},    {1, 10.0f, NAN, 1.0f},  {1, INFINITY, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        state.regs[0x1F] = c.enable;
        set_float(0xCD, c.end);
        set_float(0xCE, c.slope);
        EXPECT_EQ(decode(pos_float).fog, c.expected) << c.end << " " << c.slope;
    }
}

// Lighting replaces a zero normal by +z, unlike texture generation, which leaves it at zero.
TEST_F(VertexDecode, ZeroNormalLightsLikePlusZ) {
    state.regs[0x17] = 1;
    state.regs[0x18] = 1;  // light 0 directional, ambient + diffuse
    set_float(0x65, 1.0f); // towards +z
    state.regs[0x90] = 0x808080;
    state.regs[0x56] = 0xFFFFFF; // material diffuse
    const u32 vtype = pos_float | 3 << 5;
    putf(vertex_base, {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f});
    const u32 with_z = decode(vtype).colour;
    // Only the normal is overwritten; the position behind it stays as before.
    putf(vertex_base, {0.0f, 0.0f, 0.0f});
    EXPECT_EQ(decode(vtype).colour, with_z);
    EXPECT_EQ(with_z & 0xFFFFFF, 0x808080u);
}

TEST_F(VertexDecode, RefusesAVertexOutsideGuestMemory) {
    VertexFormat f = format(pos_float);
    ScreenVertex v;
    std::string error;
    EXPECT_FALSE(decode_transform_vertex(*rt, 0x0BFFFFF8, f, state, state.transform, v, error));
    EXPECT_EQ(error, "GE vertex lies outside guest memory at 0x0BFFFFF8");
    // Morph targets count: the second target's copy must lie in memory too.
    f = format(pos_float | 1 << 18);
    // One copy would fit, but two take 24 bytes and end at 0x0C000008. Eight bytes lower they end
    // exactly at 0x0C000000, which must be accepted.
    EXPECT_FALSE(decode_transform_vertex(*rt, 0x0BFFFFF0, f, state, state.transform, v, error));
    EXPECT_EQ(error, "GE vertex lies outside guest memory at 0x0BFFFFF0");
    EXPECT_TRUE(decode_transform_vertex(*rt, 0x0BFFFFE8, f, state, state.transform, v, error));
}

TEST_F(VertexDecode, ReadsIndicesFromAViewOrGuestMemory) {
    put16(test::index_base, {7, 0xFFFF, 3});
    // A null view makes the reader go through guest memory; both routes must give the same
    // indices, with 0xFFFF read as unsigned.
    for (const u8* view :
         {static_cast<const u8*>(nullptr), host_pointer_const(*rt, test::index_base, 6)}) {
        const IndexReader r{rt.get(), view, test::index_base, 2};
        EXPECT_EQ(read_vertex_index(r, 0), 7u);
        EXPECT_EQ(read_vertex_index(r, 1), 0xFFFFu);
        EXPECT_EQ(read_vertex_index(r, 2), 3u);
    }
    put32(test::index_base, {0x12345678});
    EXPECT_EQ(read_vertex_index(IndexReader{rt.get(), nullptr, test::index_base, 3}, 0),
              0x12345678u);
    // Byte 1 of the little-endian word 0x12345678 is 0x56. Format 0 below means no indices, so the
    // position in the draw is itself the index and the address is not needed.
    EXPECT_EQ(read_vertex_index(IndexReader{rt.get(), nullptr, test::index_base, 1}, 1), 0x56u);
    EXPECT_EQ(read_vertex_index(IndexReader{rt.get(), nullptr, 0, 0}, 41), 41u);
}

TEST_F(VertexDecode, ReadsVerticesInEdram) {
    // Vertices may also lie in video memory, not just main memory.
    put8(0x04000010, {0x10, 0x00, 0x20, 0x00, 0x30, 0x00});
    const ScreenVertex v = decode(through | pos_s16, 0x04000010);
    EXPECT_EQ(v.x, 16.0f);
    EXPECT_EQ(v.z, 48.0f);
}

} // namespace
} // namespace marlix

namespace marlix {
namespace {

TEST_F(VertexDecode, PlainSceneTypeMatchesTheGeneralPath) {
    // A fixed seed gives the same rounds on each run, so a failing round number can be reproduced.
    std::mt19937 rng(115);
    auto random_float = [&] { return std::uniform_real_distribution<float>(-4.0f, 4.0f)(rng); };
    for (int round = 0; round < 200; ++round) {
        for (u32& m : state.transform.world) m = test::float_bits(random_float());
        for (u32& m : state.transform.view) m = test::float_bits(random_float());
        for (u32& m : state.transform.projection) m = test::float_bits(random_float());
        state.regs[0x1F] = rng() & 1;
        // Modes 0 and 3 both mean plain scaled coordinates, so the special routine has to accept
        // either.
        state.regs[0xC0] = round % 2 ? 3 : 0;
        state.regs[0xB8] = rng() & 0x0F0F;
        for (u32 r : {0x48u, 0x49u, 0x4Au, 0x4Bu, 0xCDu, 0xCEu}) set_float(r, random_float());
        // Type 0x115 takes ten bytes: two u8 coordinates, a 5551 colour and three 16-bit position
        // components.
        for (u32 b = 0; b < 10; ++b) store8(*rt, vertex_base + b, static_cast<u8>(rng()));

        const VertexFormat f = format(0x115);
        ASSERT_TRUE(plain_0115_draw(f, state.regs));
        ScreenVertex general, plain;
        std::string error;
        ASSERT_TRUE(
            decode_transform_vertex(*rt, vertex_base, f, state, state.transform, general, error));
        ASSERT_TRUE(decode_transform_0115(*rt, vertex_base, draw_matrices(state.transform),
                                          state.regs, plain, error));
        // Comparing bytes is stricter than comparing floats: it tells 0 from -0 and still works if
        // a result is NaN. A change in the order of the arithmetic in either path may break it.
        EXPECT_EQ(std::memcmp(&general, &plain, sizeof general), 0) << "round " << round;
    }
    // Each check turns on one feature the special routine does not handle, lighting, generated
    // coordinates or through mode, and the previous one is switched off first so that it cannot be
    // the cause.
    state.regs[0x17] = 1;
    EXPECT_FALSE(plain_0115_draw(format(0x115), state.regs)) << "lit draws take the general path";
    state.regs[0x17] = 0;
    state.regs[0xC0] = 1;
    EXPECT_FALSE(plain_0115_draw(format(0x115), state.regs));
    state.regs[0xC0] = 0;
    EXPECT_FALSE(plain_0115_draw(format(0x115 | 1u << 23), state.regs));

    ScreenVertex v;
    std::string error;
    // Ten bytes from here end two past guest memory, and the message must match that of the
    // general path.
    EXPECT_FALSE(decode_transform_0115(*rt, 0x0BFFFFF8, draw_matrices(state.transform), state.regs,
                                       v, error));
    EXPECT_EQ(error, "GE vertex lies outside guest memory at 0x0BFFFFF8");
}

} // namespace
} // namespace marlix

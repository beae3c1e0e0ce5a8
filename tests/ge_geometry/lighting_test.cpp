/*
 * Checks the lighting arithmetic rule by rule: tests write raw light registers, light one vertex
 * and compare the packed colour, red in the low byte. The fixture leaves only light 0's own
 * colours black, so a test sets few registers and its sum can be worked out by hand. Register
 * writes reach the result through lit, which prepares a new light state on each call; two tests
 * also prepare one themselves to look inside it. Floats lose their low eight bits on the way into
 * a register, which is why some comparisons allow a difference of one.
 */
#include "ge/lighting/light_state.h"
#include "tests/ge_geometry/geometry_fixture.h"

#include <cmath>
#include <gtest/gtest.h>

namespace marlix {
namespace {

using test::float_reg;

// Lighting on, material colours white, global ambient and emissive black; light 0 enabled with
// the kind and components given, its colours black until a test sets one.
class Lighting : public ::testing::Test, protected test::GeometryFixture {
  protected:
    // Register 0x5D, the global ambient alpha, stays 0, so a lit colour has alpha 0 until a test
    // sets it. Comparisons of lit colours therefore often mask the top byte.
    Lighting() {
        state.regs[0x17] = 1;
        state.regs[0x55] = state.regs[0x56] = state.regs[0x57] = 0xFFFFFF;
        state.regs[0x58] = 0xFF;
        state.regs[0x18] = 1;
    }
    // Kind 0 is directional, 1 point and 2 spot. For kind 0 the vector points towards the light
    // and need not have unit length; for the others it is a position.
    void light0(u32 kind, u32 components, float x, float y, float z) {
        state.regs[0x5F] = components | kind << 8;
        set_float(0x63, x), set_float(0x64, y), set_float(0x65, z);
    }
    void attenuation0(float a, float b, float c) {
        set_float(0x7B, a), set_float(0x7C, b), set_float(0x7D, c);
    }
    void spot0(float dx, float dy, float dz, float cutoff, float exponent) {
        set_float(0x6F, dx), set_float(0x70, dy), set_float(0x71, dz);
        set_float(0x8B, cutoff), set_float(0x87, exponent);
    }
    // Preparing the state here, not once per test, lets a loop change registers between calls. The
    // default position is the origin, so a light at (0, 0, 10) is 10 away along +z.
    u32 lit(u32 colour, std::array<float, 3> normal, bool has_colour = false,
            std::array<float, 3> position = {0, 0, 0}) {
        GeLightState ls;
        prepare_light_state(ls, has_colour, state);
        return light_vertex(colour, position.data(), normal.data(), ls, false);
    }
};

TEST_F(Lighting, DisabledLeavesTheColourAlone) {
    state.regs[0x17] = 0;
    EXPECT_EQ(lit(0x12345678, {0, 0, 1}), 0x12345678u);
    // Light 0 is enabled by the fixture, so a zero here can only come from the lighting switch.
    GeLightState ls;
    prepare_light_state(ls, true, state);
    EXPECT_EQ(ls.lights[0].enabled, 0) << "nothing is filled while lighting is off";
}

TEST_F(Lighting, GlobalAmbientScalesTheVertexColour) {
    state.regs[0x18] = 0;
    // Source bit 1 takes the ambient material from the vertex. Red is then 200 * 128 / 255 =
    // 100.4, which rounds to 100, and alpha is 77 * 255 / 255 = 77.
    state.regs[0x53] = 1;
    state.regs[0x5C] = 0x808080;
    state.regs[0x5D] = 0xFF;
    const u32 colour = 0x4D3264C8; // r 200, g 100, b 50, a 77
    const u32 expected_r = static_cast<u32>(std::lround(200 * 128 / 255.0));
    const u32 expected_g = static_cast<u32>(std::lround(100 * 128 / 255.0));
    const u32 expected_b = static_cast<u32>(std::lround(50 * 128 / 255.0));
    EXPECT_EQ(lit(colour, {0, 0, 1}, true),
              expected_r | expected_g << 8 | expected_b << 16 | 77u << 24);
    // Without a vertex colour the sources fall back to the material.
    EXPECT_EQ(lit(colour, {0, 0, 1}, false), 0xFF808080u);
}

TEST_F(Lighting, PointLightAttenuation) {
    // At distance 10 the factor is 1 / (a + 10b + 100c), limited to 0..1.
    light0(1, 0, 0, 0, 10);
    state.regs[0x8F] = 0xFFFFFF; // ambient only
    struct Case {
        float a, b, c;
        u32 red;
    } cases[] = {
        {0.5f, 0, 0, 255},  // 2 clamped to 1
        {0, 0, 0, 0},       // no attenuation sum: the light adds nothing
        {2, 0, 0, 128},     // 127.5 rounds away from zero
        {0, 0.2f, 0, 128},  // 1 / (0.2 x 10) = 0.5 (0.2 as a GE float is a little under)
        {0, 0, 0.02f, 128}, // 1 / (0.02 x 100)
        {-1, 0, 0, 0},      // negative sum
    };
    for (const Case& c : cases) {
        attenuation0(c.a, c.b, c.c);
        EXPECT_NEAR(static_cast<double>(lit(0, {0, 0, 1}) & 0xFF), c.red, 1.0) << c.a << c.b << c.c;
    }
    attenuation0(2, 0, 0);
    EXPECT_EQ(lit(0, {0, 0, 1}) & 0xFF, 128u) << "halves round away from zero";
}

TEST_F(Lighting, SpotCone) {
    // The spot factor is s to the power of the exponent, where s is the dot product of the spot
    // direction and L. For 0.866 and exponent 2 that is 0.75, or 191 of 255.
    light0(2, 0, 0, 0, 10); // L from the vertex at the origin is +z
    attenuation0(1, 0, 0);
    state.regs[0x8F] = 0xFFFFFF; // ambient only: the red channel is the spot factor
    struct Case {
        const char* name;
        float dx, dy, dz, cutoff, exponent;
        u32 red;
    } cases[] = {
        {"outside the cutoff (0.866 < 0.9)", 0.5f, 0, 0.866f, 0.9f, 0, 0},
        {"inside, exponent 0", 0, 0, 1, 0.9f, 0, 255},
        {"inside, exponent 2 at s = 0.866", 0.5f, 0, 0.866f, 0.5f, 2, 191},
        {"negative exponent reads as 0", 0.5f, 0, 0.866f, 0.5f, -3, 255},
        {"NaN cutoff reads as 0", 0, 0, 1, NAN, 0, 255},
        {"behind the light with a cutoff below zero", 0, 0, -1, -2, 1, 0},
    };
    for (const Case& c : cases) {
        spot0(c.dx, c.dy, c.dz, c.cutoff, c.exponent);
        const u32 red = lit(0, {0, 0, 1}) & 0xFF;
        EXPECT_NEAR(static_cast<double>(red), c.red, 1.0) << c.name;
    }
}

TEST_F(Lighting, ComponentModesAndSpecularPower) {
    state.regs[0x90] = 0x0000FF; // diffuse red
    state.regs[0x91] = 0x00FF00; // specular green
    struct Case {
        const char* name;
        u32 components;
        float power;
        std::array<float, 3> normal;
        u32 rgb;
    } cases[] = {
        {"ambient+diffuse: facing", 0, 8, {0, 0, 1}, 0x0000FF},
        {"ambient+diffuse: turned away", 3, 8, {0, 0, -1}, 0x000000},
        {"full: facing, half vector on the normal", 1, 8, {0, 0, 1}, 0x00FFFF},
        {"full: power 0 gives specular at n.l = 0", 1, 0, {1, 0, 0}, 0x00FF00},
        {"full: turned away has no specular", 1, 0, {0, 0, -1}, 0x000000},
        {"powered diffuse: power 0 lights faces turned away", 2, 0, {0, 0, -1}, 0x0000FF},
        {"powered diffuse: n.l^2 at 60 degrees", 2, 2, {0.8660254f, 0, 0.5f}, 0x000040},
        {"powered diffuse: no specular", 2, 8, {0, 0, 1}, 0x0000FF},
    };
    // With L on +z, n.l is simply the normal's z. At 60 degrees, powered diffuse gives 0.5^2 * 255
    // = 63.75, rounded to 0x40.
    for (const Case& c : cases) {
        light0(0, c.components, 0, 0, 3); // directional, normalised to +z
        set_float(0x5B, c.power);
        EXPECT_EQ(lit(0, c.normal) & 0xFFFFFF, c.rgb) << c.name;
    }
}

TEST_F(Lighting, MaterialSourcesAndEmissive) {
    light0(0, 1, 0, 0, 1);
    state.regs[0x8F] = state.regs[0x90] = state.regs[0x91] = 0xFFFFFF;
    // With black materials, each source bit switches in one product of vertex colour and white
    // light. Sources 7 thus add 0x204000 three times, giving 0x60C000 plus the emissive 0x10.
    state.regs[0x55] = state.regs[0x56] = state.regs[0x57] = 0;
    state.regs[0x54] = 0x000010; // emissive red 16
    set_float(0x5B, 1);
    const u32 vertex = 0xFF204000; // green 0x40, blue 0x20
    struct Case {
        u32 sources;
        u32 rgb;
    } cases[] = {
        {0, 0x000010}, {1, 0x204010}, {2, 0x204010}, {4, 0x204010}, {3, 0x408010}, {7, 0x60C010},
    };
    for (const Case& c : cases) {
        state.regs[0x53] = c.sources;
        EXPECT_EQ(lit(vertex, {0, 0, 1}, true) & 0xFFFFFF, c.rgb) << c.sources;
    }
}

TEST_F(Lighting, DegenerateInputsAreReplaced) {
    light0(0, 0, 0, 0, 0); // zero direction: +z
    state.regs[0x90] = 0xFFFFFF;
    EXPECT_EQ(lit(0, {0, 0, 1}) & 0xFF, 255u);
    EXPECT_EQ(lit(0, {0, 0, 0}) & 0xFF, 255u) << "zero normal reads as +z";
    light0(0, 0, NAN, 0, 0);
    EXPECT_EQ(lit(0, {0, 0, 1}) & 0xFF, 255u) << "non-finite direction reads as +z";
    // Distance 0 gives a factor of 1 / a = 1, but L has no length and must be replaced by +z for
    // the diffuse term to reach 255.
    light0(1, 0, 0, 0, 0); // point light on the vertex
    attenuation0(1, 0, 0);
    EXPECT_EQ(lit(0, {0, 0, 1}) & 0xFF, 255u);
    set_float(0x5B, -4);
    GeLightState ls;
    prepare_light_state(ls, false, state);
    EXPECT_EQ(ls.specular_power, 0.0f);
}

TEST_F(Lighting, FourLightsAddUpAndDisabledOnesDoNot) {
    // Enable and kind registers step by one per light, vectors and colours by three. Four times 64
    // is 256, which must saturate at 255 and not wrap to 0.
    for (u32 k = 0; k < 4; ++k) {
        state.regs[0x18 + k] = 1;
        state.regs[0x5F + k] = 0;
        set_float(0x65 + 3 * k, 1);
        state.regs[0x90 + 3 * k] = 0x000040; // diffuse red 64 each
    }
    EXPECT_EQ(lit(0, {0, 0, 1}) & 0xFF, 255u);
    state.regs[0x19] = 0;
    state.regs[0x1A] = 0;
    EXPECT_EQ(lit(0, {0, 0, 1}) & 0xFF, 128u);
    EXPECT_EQ(lit(0, {0, 0, 1}) >> 24, 0u) << "alpha: material alpha x global ambient alpha (0)";
}

} // namespace
} // namespace marlix

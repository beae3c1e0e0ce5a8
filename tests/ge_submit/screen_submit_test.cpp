/*
 * Builds small synthetic triangles and draw states, sends them through screen-space submission,
 * and checks the vertices and state that come out at a recording back end. Constructing a
 * SubmitBackend installs it as the current back end for the test, so the submit and fog functions
 * reach it without being handed it. Its recorded vectors are then compared with hand-worked words.
 * Tests that change the switches, palette settings or clock hold a SubmitScope, because that state
 * is global and would leak into later tests. The last test calls the sky recolouring directly and
 * needs no back end.
 */
#include "ge/prim/gpu_route.h"
#include "ge/submit/gpu_words.h"
#include "ge/submit/sky_palette.h"
#include "ge/submit/submit_switches.h"
#include "runtime/config/config.h"
#include "tests/ge_submit/submit_backend.h"

#include <cmath>
#include <gtest/gtest.h>

namespace marlix {
namespace {

// Most fields depend on the vertex index k, so a swapped vertex or a misplaced field shows up as a
// wrong number. Colours count up from colour0: 0xFF000010 gives 0xFF000010, 0xFF000011 and
// 0xFF000012.
RasterTriangle triangle(u32 colour0, bool flat, u32 flat_colour) {
    RasterTriangle t;
    for (int k = 0; k < 3; ++k) {
        ScreenVertex& v = t.vertices[k];
        v.x = 10.0f * k;
        v.y = 20.0f + k;
        v.z = 1000.0f * k;
        v.w = 2.0f + k;
        v.u = 3.5f * k;
        v.v = 7.0f;
        v.q = 0.5f + k;
        v.fog = 0.25f * k;
        v.colour = colour0 + k;
    }
    t.flat = flat;
    t.flat_colour = flat_colour;
    return t;
}

// The alpha test fields all differ, so their places in a packed word can be told apart.
DrawStateSnapshot fogged_snapshot() {
    DrawStateSnapshot s;
    s.alpha_test_enable = 1;
    s.alpha_func = 5;
    s.alpha_ref = 0x80;
    s.alpha_mask = 0xFE;
    s.env_colour = 0x332211;
    s.fog_enable = 1;
    s.fog_colour = 0x405060;
    return s;
}

// Restores the switches and the sky palette settings a test changes.
struct SubmitScope {
    // These initialisers take the copies, so the scope must be declared before the test's first
    // change. Restoring in the destructor also covers a failed ASSERT, which returns early from
    // the test body.
    SubmitSwitches saved = submit_switches();
    SkyPaletteConfig sky = config().sky_palette;
    u32 clock = game_clock_minutes.load();
    ~SubmitScope() {
        submit_switches() = saved;
        config().sky_palette = sky;
        game_clock_minutes = clock;
    }
};

TEST(ScreenSubmit, TrianglesBecomeVertexTriplesWithTheDrawWords) {
    SubmitScope scope;
    test::SubmitBackend backend;
    // With the palette on, the back end's recoloured value would replace the snapshot's 0x405060
    // in the fog word checked below.
    config().sky_palette.enabled = false;
    const DrawStateSnapshot s = fogged_snapshot();
    submit_triangles_to_gpu(
        s, {triangle(0xFF000010, false, 0), triangle(0x80000020, true, 0x11223344)});
    // Both triangles travel in one submission of six vertices, the second triangle at indices 3 to
    // 5. The size checks are ASSERTs because the indexing below would read out of bounds on a
    // shorter result.
    ASSERT_EQ(backend.screen.size(), 1u);
    const std::vector<GpuVertex>& v = backend.screen[0].vertices;
    ASSERT_EQ(v.size(), 6u);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(v[k].x, 10.0f * k);
        EXPECT_EQ(v[k].y, 20.0f + k);
        EXPECT_EQ(v[k].z, 1000.0f * k);
        EXPECT_EQ(v[k].w, 2.0f + k);
        EXPECT_EQ(v[k].u, 3.5f * k);
        EXPECT_EQ(v[k].q, 0.5f + k);
        EXPECT_EQ(v[k].fog, 0.25f * k);
        EXPECT_EQ(v[k].colour, 0xFF000010u + k);
        EXPECT_EQ(v[k + 3].colour, 0x11223344u); // flat triangles take the flat colour
        // From the top byte down: mask 0xFE, reference 0x80, function 5, enable 1.
        EXPECT_EQ(v[k].alpha_test, 0xFE800501u);
        EXPECT_EQ(v[k].backend_word, 0u);
        EXPECT_EQ(v[k].env_colour, 0x332211u);
        // The top byte is 0xFF while fog is enabled and the low 24 bits are the colour;
        // last_fog_colour, checked after the loop, holds the colour without that byte.
        EXPECT_EQ(v[k].fog_colour, 0xFF405060u);
        EXPECT_EQ(v[k].flags, 0u);
    }
    EXPECT_EQ(last_fog_colour.load(), 0x405060u);
}

// An empty list is tried while the back end is active, then a real triangle while it is inactive.
// Neither may record a draw, so one check at the end covers both.
TEST(ScreenSubmit, NothingWhenInactiveOrEmpty) {
    test::SubmitBackend backend;
    submit_triangles_to_gpu(fogged_snapshot(), {});
    backend.is_active = false;
    submit_triangles_to_gpu(fogged_snapshot(), {triangle(0, false, 0)});
    EXPECT_TRUE(backend.screen.empty());
}

TEST(ScreenSubmit, ClearModeOverrides) {
    test::SubmitBackend backend;
    DrawStateSnapshot s = fogged_snapshot();
    // The enables start at 1, alpha test and fog through fogged_snapshot, so the zeros found later
    // must come from the clear mode override and not from defaults.
    s.texture_enable = s.blend_enable = s.depth_test_enable = 1;
    s.depth_write_enable = 1;
    s.colour_mask = 0x12345678;
    s.fix_a = 0xABCDEF;
    s.clear_mode = 1;
    struct Case {
        u8 colour, alpha, depth;
        // Set mask bits mark what the clear leaves alone. Clearing colour without alpha gives
        // 0xFF000000, alpha without colour gives 0x00FFFFFF, and neither gives all ones.
        u32 mask;
    } cases[] = {{1, 1, 0, 0}, {1, 0, 1, 0xFF000000}, {0, 1, 1, 0x00FFFFFF}, {0, 0, 0, 0xFFFFFFFF}};
    for (const Case& c : cases) {
        s.clear_colour = c.colour, s.clear_alpha = c.alpha, s.clear_depth = c.depth;
        // Without this, screen[0] would still be the first case's draw.
        backend.screen.clear();
        submit_triangles_to_gpu(s, {triangle(0xFF000000, false, 0)});
        ASSERT_EQ(backend.screen.size(), 1u);
        const DrawStateSnapshot& got = backend.screen[0].snapshot;
        EXPECT_EQ(got.texture_enable, 0);
        EXPECT_EQ(got.blend_enable, 0);
        EXPECT_EQ(got.alpha_test_enable, 0);
        EXPECT_EQ(got.depth_test_enable, 0);
        EXPECT_EQ(got.fog_enable, 0);
        // Depth writing follows the clear's own depth flag, even though the draw had it on and the
        // depth test is forced off.
        EXPECT_EQ(got.depth_write_enable, c.depth);
        EXPECT_EQ(got.colour_mask, c.mask);
        EXPECT_EQ(got.fix_a, 0xABCDEFu); // everything else is the draw's
        // The vertex words must be built from the overridden state too: the alpha test enable bit
        // and the fog enable byte are both zero.
        EXPECT_EQ(backend.screen[0].vertices[0].alpha_test & 1, 0u);
        EXPECT_EQ(backend.screen[0].vertices[0].fog_colour >> 24, 0u);
    }
}

TEST(ScreenSubmit, DiagnosticColourModes) {
    SubmitScope scope;
    test::SubmitBackend backend;
    DrawStateSnapshot s;
    s.texture_enable = 1;
    s.texture_address = 0x04100000;
    s.texture_format = 3;
    s.texture_buffer_width = 256;
    s.texture_function = 0;
    backend.texture_held = false;

    // The expected values are derived from this tint, so the test fixes how it is combined with
    // the vertex colour, not which colour it is.
    const u32 tint = missing_texture_colour(s, 0xFF000000);
    // Modulation works per channel as (tint * vertex + 127) / 255 in integers. A tint channel of
    // 0x48 (72) under grey 0x80 (128) gives 9343 / 255 = 36, while white (255) returns the channel
    // unchanged. Alpha stays 0xFF whatever the vertex alpha is. A vertex as dark as 0x040404
    // counts as black and takes the tint whole, since modulating would hide it.
    struct Case {
        const char* name;
        bool held;
        u32 colour, function, expected;
    } cases[] = {
        {"held texture keeps the colour", true, 0x80102030, 0, 0x80102030},
        {"black vertex shows the tint unmodulated", false, 0x00040404, 0, tint},
        {"replace shows the tint unmodulated", false, 0x80FFFFFF, 3, tint},
        {"white modulates to the tint", false, 0x80FFFFFF, 0, tint},
        {"grey halves the tint", false, 0x10808080, 0,
         0xFF000000u | ((tint & 0xFF) * 128 + 127) / 255 |
             (((tint >> 8 & 0xFF) * 128 + 127) / 255) << 8 |
             (((tint >> 16 & 0xFF) * 128 + 127) / 255) << 16},
    };
    for (const Case& c : cases) {
        backend.texture_held = c.held;
        s.texture_function = c.function;
        backend.screen.clear();
        // The triangle is flat with the same colour in both places, so vertex 0 starts from the
        // case's colour by either route.
        submit_triangles_to_gpu(s, {triangle(c.colour, true, c.colour)});
        ASSERT_EQ(backend.screen.size(), 1u) << c.name;
        EXPECT_EQ(backend.screen[0].vertices[0].colour, c.expected) << c.name;
    }
    // Red, green and blue each have a floor of 0x48, which keeps the tint visible.
    for (int k = 0; k < 3; ++k) EXPECT_GE((tint >> (8 * k)) & 0xFF, 0x48u);

    submit_switches().debug_colours = true;
    const u32 debug = geometry_debug_colour(s);
    // Alpha is full and bits 4 and 5 of each channel are set, so no channel falls below 0x30.
    EXPECT_EQ(debug & 0xFF303030u, 0xFF303030u);
    EXPECT_EQ(apply_colour_modes(s, 0x12345678, true), debug);
    s.vertex_count = 7; // the draw's shape enters the hash
    EXPECT_NE(geometry_debug_colour(s), debug);
    // debug_colours is still on here, so a white result proves the order of the two switches.
    submit_switches().force_white = true; // first in priority
    EXPECT_EQ(apply_colour_modes(s, 0x12345678, true), 0xFFFFFFFFu);
}

TEST(FogWord, SkyPaletteAtASetClock) {
    SubmitScope scope;
    test::SubmitBackend backend;
    DrawStateSnapshot s = fogged_snapshot();
    config().sky_palette = {false, 0.5f};
    // 1110 minutes, which the back end must receive as hour 18.5.
    game_clock_minutes = 18 * 60 + 30;
    EXPECT_EQ(fog_word(s), 0xFF405060u); // palette off
    s.fog_enable = 0;
    EXPECT_EQ(fog_word(s), 0x00405060u);
    // A disabled palette must not consult the back end at all, with fog on or off.
    EXPECT_TRUE(backend.sky_calls.empty());

    config().sky_palette = {true, 0.5f};
    s.fog_enable = 1;
    // The low 24 bits are the back end's sky_result; the 0xFF enable byte is added after
    // recolouring. The back end was handed the plain fog colour without that byte.
    EXPECT_EQ(fog_word(s), 0xFF123456u);
    ASSERT_EQ(backend.sky_calls.size(), 1u);
    EXPECT_EQ(backend.sky_calls[0].colour, 0x405060u);
    EXPECT_EQ(backend.sky_calls[0].hour, 18.5f);
    EXPECT_EQ(backend.sky_calls[0].strength, 0.5f);
    EXPECT_EQ(fog_word(s), 0xFF123456u);
    EXPECT_EQ(backend.sky_calls.size(), 1u); // the same inputs hit the thread's cache
    // Only the clock changes, so a second call shows that the time is part of what the cache
    // compares.
    game_clock_minutes = 6 * 60;
    fog_word(s);
    ASSERT_EQ(backend.sky_calls.size(), 2u);
    EXPECT_EQ(backend.sky_calls[1].hour, 6.0f);
    game_clock_minutes = 0xFFFFFFFF; // time of day unknown: no tint
    EXPECT_EQ(fog_word(s), 0xFF405060u);
    EXPECT_EQ(backend.sky_calls.size(), 2u);
}

// Zero strength and a NaN hour both return the input untouched.
TEST(SkyPalette, KeepsAlphaAndStrengthZeroAndBadInput) {
    EXPECT_EQ(sky_palette_recolour(0x80405060, 12.0f, 0.0f, 0), 0x80405060u);
    EXPECT_EQ(sky_palette_recolour(0x80405060, NAN, 1.0f, 0), 0x80405060u);
    // Starting from black at full strength, noon and midnight are compared with each other, so the
    // palette's actual colours can change without breaking the test.
    const u32 noon = sky_palette_recolour(0x80000000, 12.0f, 1.0f, 0);
    const u32 midnight = sky_palette_recolour(0x80000000, 0.0f, 1.0f, 0);
    EXPECT_EQ(noon >> 24, 0x80u);
    EXPECT_NE(noon, midnight);
    EXPECT_EQ(sky_palette_recolour(0x80000000, 24.0f, 1.0f, 0), midnight); // the day wraps
}

} // namespace
} // namespace marlix

// The triangle span walk (row spans cut to the edges, four or eight pixels a step) against a
// reference walk that tests every pixel of the bounding box one at a time: random triangles, thin,
// huge, off-screen, nearly degenerate and with w or q near zero, under several pixel paths, must
// give the same colour and depth bytes and the same counters.
#include "ge/raster/rasterizer.h"
#include "runtime/memory.h"
#include "tests/support/test_name.h"

#include <cmath>
#include <gtest/gtest.h>
#include <immintrin.h>
#include <limits>
#include <random>
#include <vector>

namespace marlix {
namespace {

constexpr u32 fb_address = 0x04000000;
constexpr u32 depth_address = 0x04100000;
constexpr u32 texture_address = 0x08100000;
constexpr u32 clut_address = 0x08180000;
constexpr int width = 64;

// The reference: every pixel of the box, its edge functions and interpolants computed alone.
struct ReferenceLanes {
    __m128 colour[3];
    __m128 quv1[3];
    __m128 inv_w[3];
};

__m128 reference_sum(const __m128* b, const __m128* x, const __m128* inv_w) {
    const __m128 p0 = _mm_mul_ps(_mm_mul_ps(b[0], x[0]), inv_w[0]);
    const __m128 p1 = _mm_mul_ps(_mm_mul_ps(b[1], x[1]), inv_w[1]);
    const __m128 p2 = _mm_mul_ps(_mm_mul_ps(b[2], x[2]), inv_w[2]);
    return _mm_add_ps(_mm_add_ps(p0, p1), p2);
}

u32 reference_colour(const ReferenceLanes& lanes, const __m128* b, float w) {
    const __m128 value = _mm_div_ps(reference_sum(b, lanes.colour, lanes.inv_w), _mm_set1_ps(w));
    const __m128 clamped = _mm_min_ps(_mm_max_ps(value, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    __m128i whole = _mm_cvttps_epi32(clamped);
    const __m128 fraction = _mm_sub_ps(clamped, _mm_cvtepi32_ps(whole));
    whole = _mm_sub_epi32(whole, _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f))));
    const __m128i zero = _mm_setzero_si128();
    return static_cast<u32>(
        _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(whole, zero), zero)));
}

bool reference_usable(float f) {
    return std::isfinite(f) && std::fabs(f) >= 1e-20f;
}

void reference_spans(Runtime& rt, const RasterState& s, const RasterTriangle& t,
                     GeRenderStats* stats) {
    ReferenceLanes tl;
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < 3; ++k) {
        const ScreenVertex& v = t.vertices[k];
        const __m128i c = _mm_cvtsi32_si128(static_cast<int>(v.colour));
        tl.colour[k] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(c, zero), zero));
        tl.quv1[k] = _mm_setr_ps(v.q, v.u, v.v, 1.0f);
        tl.inv_w[k] = _mm_set1_ps(v.inv_w);
    }
    const bool positive = t.area > 0.0f;
    for (int y = t.min_y; y <= t.max_y; ++y) {
        const __m128 row = _mm_mul_ps(
            _mm_sub_ps(_mm_set1_ps(static_cast<float>(y) + 0.5f), _mm_load_ps(t.edge_y.v)),
            _mm_load_ps(t.edge_dx.v));
        for (int x = t.min_x; x <= t.max_x; ++x) {
            const __m128 lanes =
                _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(_mm_set1_ps(static_cast<float>(x) + 0.5f),
                                                 _mm_load_ps(t.edge_x.v)),
                                      _mm_load_ps(t.edge_dy.v)),
                           row);
            const __m128 inside = positive ? _mm_cmpge_ps(lanes, _mm_setzero_ps())
                                           : _mm_cmple_ps(lanes, _mm_setzero_ps());
            if ((_mm_movemask_ps(inside) & 7) != 7) continue;
            const __m128 weights = _mm_div_ps(lanes, _mm_set1_ps(t.area));
            const __m128 b[3] = {_mm_shuffle_ps(weights, weights, 0x00),
                                 _mm_shuffle_ps(weights, weights, 0x55),
                                 _mm_shuffle_ps(weights, weights, 0xAA)};
            alignas(16) float quvw[4];
            _mm_store_ps(quvw, reference_sum(b, tl.quv1, tl.inv_w));
            const float w = quvw[3];
            if (!reference_usable(w)) continue;
            float u = 0.0f;
            float tv = 0.0f;
            if (t.textured) {
                if (!reference_usable(quvw[0])) continue;
                u = quvw[1] / quvw[0];
                tv = quvw[2] / quvw[0];
            }
            const float z = _mm_cvtss_f32(b[0]) * t.vertices[0].z +
                            _mm_cvtss_f32(b[1]) * t.vertices[1].z +
                            _mm_cvtss_f32(b[2]) * t.vertices[2].z;
            if (t.early_depth) {
                if (!pixel_in_bounds(s, x, y)) continue;
                if (stats != nullptr) ++stats->tested;
                if (!test_and_write_depth(rt, s, x, y, depth_from_z(z),
                                          s.clear_mode && s.clear_depth)) {
                    continue;
                }
            }
            const u32 colour = t.flat ? t.flat_colour : reference_colour(tl, b, w);
            shade_pixel(rt, s, x, y, z, u, tv, colour, stats, t.early_depth);
        }
    }
}

// One pixel path: the registers that differ from the fixture's opaque, depth-tested 8888 set-up.
struct PathCase {
    const char* name;
    std::vector<std::pair<u32, u32>> registers;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

const PathCase path_cases[] = {
    {"untextured direct", {}},
    {"flat, depth off", {{0x50, 0}, {0x23, 0}}},
    {"swizzled clut4 bilinear, modulate", {{0x1E, 1}}},
    {"swizzled clut4 bilinear, modulate, vertex alpha", {{0x1E, 1}, {0xC9, 0}}},
    {"swizzled clut4 nearest, clamped, doubled",
     {{0x1E, 1}, {0xC6, 0}, {0xC7, 0x101}, {0xC9, 1 << 16}}},
    {"swizzled clut4 bilinear, clamped, modulate", {{0x1E, 1}, {0xC7, 0x101}}},
    {"8888 texture nearest, modulate", {{0x1E, 1}, {0xC3, 3}, {0xC2, 0}, {0xC6, 0}}},
    {"8888 texture nearest, clamped, modulate, vertex alpha",
     {{0x1E, 1}, {0xC3, 3}, {0xC2, 0}, {0xC6, 0}, {0xC7, 0x101}, {0xC9, 0}}},
    {"8888 texture, decal, blended",
     {{0x1E, 1}, {0xC3, 3}, {0xC2, 0}, {0xC9, 3}, {0x21, 1}, {0xDF, 2 | 3 << 4}}},
    {"alpha test, late depth", {{0x22, 1}, {0xDB, 6 | 0x40 << 8 | 0xFF << 16}}},
    {"5650 framebuffer", {{0xD2, pixel_5650}}},
    {"scissor past the stride", {{0xD5, 100 | 63 << 10}}},
    {"depth never", {{0xDE, 0}}},
    {"depth always", {{0xDE, 1}}},
    {"depth equal", {{0xDE, 2}}},
    {"depth not equal", {{0xDE, 3}}},
    {"depth less", {{0xDE, 4}}},
    {"depth greater, no depth writes", {{0xDE, 6}, {0xE7, 1}}},
    {"depth greater or equal", {{0xDE, 7}}},
    {"depth buffer narrower than the area", {{0x9F, 36}}},
    // Depth cells of x + 1 .. x + 3 on the colour of pixel x near x = 20, in every row.
    {"depth buffer inside the framebuffer", {{0x9E, (fb_address + 40) & 0xFFFFFF}, {0x9F, 128}}},
    {"scissor inside the area", {{0xD4, 9 | 5 << 10}, {0xD5, 50 | 40 << 10}}},
    {"clear mode", {{0xD3, 1 | 1 << 8 | 1 << 10}}},
};

class TriangleSpans : public ::testing::TestWithParam<PathCase> {
  protected:
    TriangleSpans() {
        ge.regs[0x9D] = width;
        ge.regs[0xD2] = pixel_8888;
        ge.regs[0xD5] = (width - 1) | ((width - 1) << 10);
        ge.regs[0x50] = 1;
        ge.regs[0x9F] = width;
        ge.regs[0x9E] = depth_address & 0xFFFFFF;
        ge.regs[0x23] = 1;
        ge.regs[0xDE] = 5; // less or equal
        // A 32 x 32 swizzled 4-bit texture with a 16-entry 8888 palette.
        ge.regs[0xA0] = texture_address & 0xFFFFF0;
        ge.regs[0xA8] = ((texture_address >> 8) & 0x0F0000) | 32;
        ge.regs[0xB8] = 5 | (5 << 8);
        ge.regs[0xC3] = 4;
        ge.regs[0xC2] = 1;
        ge.regs[0xB0] = clut_address & 0xFFFFF0;
        ge.regs[0xB1] = (clut_address >> 8) & 0x0F0000;
        ge.regs[0xC5] = 3 | (0xFF << 8);
        ge.regs[0xC6] = 1 << 8; // bilinear
        ge.regs[0xC9] = 1 << 8; // modulate with the texel's alpha
        for (u32 i = 0; i < 32 * 32 * 4; ++i)
            store8(rt, texture_address + i, static_cast<u8>(i * 37 + (i >> 5)));
        for (u32 i = 0; i < 16; ++i) store32(rt, clut_address + 4 * i, 0x0F1F2F3Fu * (i + 1));
        for (const auto& [reg, value] : GetParam().registers) ge.regs[reg] = value;
    }

    RasterState state() {
        RasterState s = make_raster_state(ge.regs);
        refresh_raster_views(rt, ge.regs, s);
        return s;
    }

    // Clears both buffers to a pattern, draws the list with `reference` or the span walk, and
    // returns colour then depth bytes.
    enum class Walk { reference, spans, bands };
    std::vector<u8> draw(const std::vector<RasterTriangle>& list, Walk walk,
                         GeRenderStats& counted) {
        for (u32 i = 0; i < width * width; ++i) {
            store32(rt, fb_address + 4 * i, 0x80402010u ^ i);
            store16(rt, depth_address + 2 * i, static_cast<u16>(0x8000 + 13 * i));
        }
        const RasterState s = state();
        if (walk == Walk::bands) raster_triangles(rt, ge, s, list, &counted);
        for (const RasterTriangle& t : list) {
            if (walk == Walk::reference) reference_spans(rt, s, t, &counted);
            if (walk == Walk::spans) raster_triangle_spans(rt, s, t, t.min_y, t.max_y, &counted);
        }
        std::vector<u8> out(width * width * 6);
        copy_out(rt, fb_address, out.data(), width * width * 4);
        copy_out(rt, depth_address, out.data() + width * width * 4, width * width * 2);
        return out;
    }

    void expect_same(const std::vector<RasterTriangle>& list, Walk walk = Walk::spans) {
        GeRenderStats reference{};
        GeRenderStats drawn{};
        const std::vector<u8> expected = draw(list, Walk::reference, reference);
        EXPECT_EQ(draw(list, walk, drawn), expected);
        EXPECT_EQ(drawn.tested, reference.tested);
        EXPECT_EQ(drawn.written, reference.written);
    }

    Runtime rt;
    GeState ge{};
};

ScreenVertex random_vertex(std::mt19937& random, float low, float high) {
    std::uniform_real_distribution<float> coordinate(low, high);
    std::uniform_real_distribution<float> unit(0, 1);
    ScreenVertex v;
    v.x = coordinate(random);
    v.y = coordinate(random);
    v.z = unit(random) * 70000 - 2000;
    v.colour = static_cast<u32>(random());
    v.u = unit(random) * 80 - 20;
    v.v = unit(random) * 80 - 20;
    return v;
}

// Random triangles of every kind, set up as the pipeline does; w and q are perturbed after the
// set-up's through-mode defaults, some towards zero.
std::vector<RasterTriangle> random_triangles(const GeState& ge, const RasterState& s, int seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0, 1);
    std::vector<RasterTriangle> list;
    for (int i = 0; i < 400; ++i) {
        ScreenVertex v[3];
        switch (i % 5) {
        case 0: // on screen
            for (ScreenVertex& p : v) p = random_vertex(random, -4, 68);
            break;
        case 1: // huge
            for (ScreenVertex& p : v) p = random_vertex(random, -1e6f, 1e6f);
            break;
        case 2: // thin: the third vertex close to the line through the other two
            v[0] = random_vertex(random, -10, 74);
            v[1] = random_vertex(random, -10, 74);
            v[2] = v[1];
            v[2].x = v[0].x + (v[1].x - v[0].x) * 0.5f + unit(random) * 0.3f;
            v[2].y = v[0].y + (v[1].y - v[0].y) * 0.5f + unit(random) * 0.3f;
            break;
        case 3: // partly or wholly off screen
            for (ScreenVertex& p : v) p = random_vertex(random, -200, 260);
            break;
        default: // sub-pixel sized
            v[0] = random_vertex(random, 0, 64);
            v[1] = v[0];
            v[2] = v[0];
            v[1].x += unit(random) * 2;
            v[2].y += unit(random) * 2;
            break;
        }
        for (ScreenVertex& p : v) {
            const float r = unit(random);
            p.inv_w = r < 0.2f ? r * 1e-19f : (r < 0.3f ? 1e19f * r : 0.25f + r);
            p.q = unit(random) < 0.1f ? 1e-22f : 0.5f + unit(random);
        }
        clip_and_emit_triangles(ge, s, v[0], v[1], v[2], v[2], true, nullptr, list, false);
    }
    return list;
}

// Both walks: eight pixels a step (where the processor has the lanes) and four.
TEST_P(TriangleSpans, RandomTrianglesMatchThePixelByPixelWalk) {
    const RasterState s = state();
    for (bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "eight a step" : "four a step");
        set_wide_triangle_rows(wide);
        for (int seed : {1, 2, 3}) {
            const std::vector<RasterTriangle> list = random_triangles(ge, s, seed);
            ASSERT_GT(list.size(), 100u);
            expect_same(list);
        }
    }
    set_wide_triangle_rows(true);
}

// Vertices on pixel centres and corners, so that edges run through pixel centres and a row's
// first and last covered pixels have edge values of exactly zero: the span's ends must keep them.
TEST_P(TriangleSpans, EdgesThroughPixelCentresMatchThePixelByPixelWalk) {
    const RasterState s = state();
    std::mt19937 random(5);
    std::uniform_int_distribution<int> half_pixels(-8, 136);
    std::vector<RasterTriangle> list;
    for (int i = 0; i < 300; ++i) {
        ScreenVertex v[3];
        for (ScreenVertex& p : v) {
            p = random_vertex(random, 0, 1);
            p.x = static_cast<float>(half_pixels(random)) * 0.5f;
            p.y = static_cast<float>(half_pixels(random)) * 0.5f;
            p.inv_w = 0.5f + static_cast<float>(i % 7) * 0.125f;
            p.q = 1.0f;
        }
        clip_and_emit_triangles(ge, s, v[0], v[1], v[2], v[2], true, nullptr, list, false);
    }
    ASSERT_GT(list.size(), 200u);
    for (bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "eight a step" : "four a step");
        set_wide_triangle_rows(wide);
        expect_same(list);
    }
    set_wide_triangle_rows(true);
}

// Edges from a vertex far off the screen that pass within a hundred-thousandth of a pixel of
// many pixel centres: there the edge values' rounding (hundreds of units, with products near
// 1e10) decides which of those pixels are covered, so a span must reach as far as the rounding
// bound allows past each crossing, not only to the exact crossing.
TEST_P(TriangleSpans, FarVerticesGrazingPixelCentresMatchThePixelByPixelWalk) {
    const RasterState s = state();
    std::mt19937 random(11);
    std::uniform_int_distribution<int> centre(0, 63);
    std::uniform_int_distribution<int> lean(-3, 3);
    std::vector<RasterTriangle> list;
    for (int i = 0; i < 200; ++i) {
        ScreenVertex v[3];
        for (ScreenVertex& p : v) {
            p = random_vertex(random, 0, 1);
            p.inv_w = 0.5f + static_cast<float>(i % 5) * 0.25f;
            p.q = 1.0f;
        }
        v[0].x = static_cast<float>(centre(random)) + 0.5f;
        v[0].y = static_cast<float>(centre(random)) + 0.5f;
        // Far along a slope of about one column a row (or one row a column), off by 1e-5.
        const float far = (i % 2 == 0 ? 1.0f : -1.0f) * 100000.0f;
        const float off = far + static_cast<float>(lean(random));
        for (int k = 1; k < 3; ++k) {
            const bool steep = (i + k) % 3 == 0;
            v[k].x = v[0].x + (steep ? off : far) * (k == 1 ? 1.0f : -1.0f);
            v[k].y = v[0].y + (steep ? far : off) * (k == 1 ? 1.0f : 0.5f);
        }
        clip_and_emit_triangles(ge, s, v[0], v[1], v[2], v[2], true, nullptr, list, false);
    }
    ASSERT_GT(list.size(), 100u);
    for (bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "eight a step" : "four a step");
        set_wide_triangle_rows(wide);
        expect_same(list);
    }
    set_wide_triangle_rows(true);
}

// The same list over the raster pool's row bands (a quad's depth cells are written back whole,
// so a quad reaching into another band's row would race).
TEST_P(TriangleSpans, RowBandsDrawWhatThePixelByPixelWalkDraws) {
    const RasterState s = state();
    expect_same(random_triangles(ge, s, 4), Walk::bands);
}

// Edge inputs that are not finite (which set-up does not produce) leave the row to the
// pixel-by-pixel test: such a triangle covers nothing or what the reference covers.
TEST_P(TriangleSpans, NonFiniteEdgesMatchThePixelByPixelWalk) {
    const RasterState s = state();
    std::vector<RasterTriangle> base = random_triangles(ge, s, 9);
    base.resize(40);
    const float bad[] = {std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN(), 3e38f};
    std::vector<RasterTriangle> list;
    for (size_t i = 0; i < base.size(); ++i) {
        RasterTriangle t = base[i];
        const float value = bad[i % 4];
        switch (i / 4 % 4) {
        case 0: t.edge_x.v[i % 3] = value; break;
        case 1: t.edge_dy.v[i % 3] = value; break;
        case 2: t.edge_dx.v[i % 3] = value; break;
        default: t.edge_y.v[i % 3] = value; break;
        }
        list.push_back(t);
    }
    for (bool wide : {true, false}) {
        set_wide_triangle_rows(wide);
        expect_same(list);
    }
    set_wide_triangle_rows(true);
}

INSTANTIATE_TEST_SUITE_P(Paths, TriangleSpans, ::testing::ValuesIn(path_cases),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             return test::test_name_from(info.param.name);
                         });

} // namespace
} // namespace marlix

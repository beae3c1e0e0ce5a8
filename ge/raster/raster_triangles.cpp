#include "ge/phase_timers.h"
#include "ge/raster/rasterizer.h"
#include "ge/raster/row_bands.h"
#include "ge/raster/texture/texture_lanes.h"
#include "runtime/compiler.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

namespace marlix {
namespace {

// A triangle's constants for four pixels of a row at once, one pixel per lane: every value
// broadcast, so that each lane does the per-pixel operations in the per-pixel order and gives
// the bits a pixel-by-pixel walk would.
struct TriangleQuad {
    __m128 edge_x[3];
    __m128 edge_dy[3];
    __m128 area;
    __m128 q[3];
    __m128 u[3];
    __m128 v[3];
    __m128 inv_w[3];
    __m128 z[3];
    __m128 colour[4][3]; // channel c of vertex k
    bool positive;
    bool textured;
    bool smooth;
};

TriangleQuad triangle_quad(const RasterTriangle& t) {
    TriangleQuad k;
    k.area = _mm_set1_ps(t.area);
    k.positive = t.area > 0.0f;
    k.textured = t.textured;
    k.smooth = !t.flat;
    for (int i = 0; i < 3; ++i) {
        const ScreenVertex& v = t.vertices[i];
        k.edge_x[i] = _mm_set1_ps(t.edge_x[i]);
        k.edge_dy[i] = _mm_set1_ps(t.edge_dy[i]);
        k.q[i] = _mm_set1_ps(v.q);
        k.u[i] = _mm_set1_ps(v.u);
        k.v[i] = _mm_set1_ps(v.v);
        k.inv_w[i] = _mm_set1_ps(v.inv_w);
        k.z[i] = _mm_set1_ps(v.z);
        for (int c = 0; c < 4; ++c)
            k.colour[c][i] = _mm_set1_ps(static_cast<float>((v.colour >> (8 * c)) & 0xFF));
    }
    return k;
}

// Sum over k of (b_k * x_k) * inv_w_k, added k = 0, 1, 2.
__m128 weighted_sum(const __m128* b, const __m128* x, const __m128* inv_w) {
    const __m128 p0 = _mm_mul_ps(_mm_mul_ps(b[0], x[0]), inv_w[0]);
    const __m128 p1 = _mm_mul_ps(_mm_mul_ps(b[1], x[1]), inv_w[1]);
    const __m128 p2 = _mm_mul_ps(_mm_mul_ps(b[2], x[2]), inv_w[2]);
    return _mm_add_ps(_mm_add_ps(p0, p1), p2);
}

// Finite and not below 1e-20 in size (a NaN lane is not usable).
__m128 usable(__m128 f) {
    const __m128 size = _mm_andnot_ps(_mm_set1_ps(-0.0f), f);
    return _mm_and_ps(_mm_cmplt_ps(size, _mm_set1_ps(INFINITY)),
                      _mm_cmpge_ps(size, _mm_set1_ps(1e-20f)));
}

// Each channel sum / w rounded half away from zero, saturated to 0..255: NaN and everything not
// above 0 give 0; from 254.5 up the rounding gives 255. The sums start from the first term, not
// from 0, which changes nothing but the sign of a zero. Lane i is the RGBA8 colour of pixel i.
__m128i interpolate_colours(const TriangleQuad& k, const __m128* b, __m128 w) {
    __m128i out = _mm_setzero_si128();
    for (int c = 0; c < 4; ++c) {
        const __m128 value = _mm_div_ps(weighted_sum(b, k.colour[c], k.inv_w), w);
        const __m128 clamped = _mm_min_ps(_mm_max_ps(value, _mm_setzero_ps()), _mm_set1_ps(255.0f));
        __m128i whole = _mm_cvttps_epi32(clamped);
        const __m128 fraction = _mm_sub_ps(clamped, _mm_cvtepi32_ps(whole));
        const __m128i up = _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f)));
        whole = _mm_sub_epi32(whole, up); // a true lane is -1
        out = _mm_or_si128(out, _mm_slli_epi32(whole, 8 * c));
    }
    return out;
}

// Four pixels x .. x + 3 of a row: which are covered with usable w (and q when textured), and
// their depth, texture coordinates and colour.
struct PixelQuad {
    int live = 0; // bit i for pixel x + i
    alignas(16) float z[4];
    alignas(16) float u[4];
    alignas(16) float v[4];
    alignas(16) u32 colour[4];
};

// `row` holds the row's constant products (py - edge_y) * edge_dx, one edge a vector.
void quad_pixels(const TriangleQuad& k, const __m128* row, int x, PixelQuad& out) {
    const __m128 px =
        _mm_add_ps(_mm_cvtepi32_ps(_mm_setr_epi32(x, x + 1, x + 2, x + 3)), _mm_set1_ps(0.5f));
    __m128 b[3];
    __m128 inside = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (int i = 0; i < 3; ++i) {
        const __m128 e = _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(px, k.edge_x[i]), k.edge_dy[i]), row[i]);
        // A NaN edge value is never covered.
        const __m128 side =
            k.positive ? _mm_cmpge_ps(e, _mm_setzero_ps()) : _mm_cmple_ps(e, _mm_setzero_ps());
        inside = _mm_and_ps(inside, side);
        b[i] = e;
    }
    if (_mm_movemask_ps(inside) == 0) {
        out.live = 0;
        return;
    }
    for (int i = 0; i < 3; ++i) b[i] = _mm_div_ps(b[i], k.area);
    const __m128 ones[3] = {_mm_set1_ps(1.0f), _mm_set1_ps(1.0f), _mm_set1_ps(1.0f)};
    const __m128 w = weighted_sum(b, ones, k.inv_w);
    __m128 live = _mm_and_ps(inside, usable(w));
    if (k.textured) {
        const __m128 q = weighted_sum(b, k.q, k.inv_w);
        live = _mm_and_ps(live, usable(q));
        _mm_store_ps(out.u, _mm_div_ps(weighted_sum(b, k.u, k.inv_w), q));
        _mm_store_ps(out.v, _mm_div_ps(weighted_sum(b, k.v, k.inv_w), q));
    } else {
        _mm_store_ps(out.u, _mm_setzero_ps());
        _mm_store_ps(out.v, _mm_setzero_ps());
    }
    out.live = _mm_movemask_ps(live);
    if (out.live == 0) return;
    const __m128 z = _mm_add_ps(_mm_add_ps(_mm_mul_ps(b[0], k.z[0]), _mm_mul_ps(b[1], k.z[1])),
                                _mm_mul_ps(b[2], k.z[2]));
    _mm_store_ps(out.z, z);
    if (k.smooth)
        _mm_store_si128(reinterpret_cast<__m128i*>(out.colour), interpolate_colours(k, b, w));
}

bool all_finite(const float* v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// The row spans of a triangle. Edge k's test computes e = ((px + 0.5 - x) * dy) - r in floats;
// its exact value E is linear in px with slope dy and zero at px* = x - 0.5 + r / dy. Each of
// the three rounded operations is off by at most 2^-24 of its result's size, so |e - E| stays
// below bound = 2^-21 (|px + 0.5 - x| |dy| + |r|), and where E is beyond the bound e has its
// sign. The test can therefore only cover pixels within bound / |dy| of px* on the covered side;
// a pixel more is allowed for working px* out in doubles. A span may hold pixels the test
// rejects: the lanes' own test drops them. The constants of the three edges are worked out once
// per triangle.
// Every member is set by edge_spans (the fourth lanes to zero), which leaves out the zeroing of
// the whole record that default values would cost every triangle.
struct EdgeSpans {
    bool finite; // every edge input is finite; otherwise rows keep the whole box
    bool positive;
    float dy[3];
    // One edge a lane (the fourth is unused), so that the eight-pixel walk works them out at once.
    alignas(32) double start[4]; // x - 0.5
    alignas(32) double inv_dy[4];
    alignas(32) double inv_size_dy[4];
    alignas(32) double base[4]; // the bound's part from |px + 0.5 - x| |dy| over the box, plus a
                                // floor
    bool covered_from[3];       // covered from about px* on (else up to it)
    // For the eight-pixel walk: all ones in lane k where edge k's crossing may cut the span's
    // first column (dy != 0, covered from px* on), or its last (dy != 0, covered up to px*);
    // and the edges with dy = 0, which cover a row whole or not at all.
    alignas(32) u64 cuts_first[4];
    alignas(32) u64 cuts_last[4];
    u32 level_edges;
};

EdgeSpans edge_spans(const RasterTriangle& t) {
    EdgeSpans e;
    e.finite = all_finite(t.edge_x.v) && all_finite(t.edge_dy.v);
    e.positive = t.area > 0.0f;
    e.level_edges = 0;
    for (int k = 0; k < 3; ++k) {
        const double x = t.edge_x[k];
        const double dy = t.edge_dy[k];
        const double reach = std::max(std::fabs(t.min_x + 0.5 - x), std::fabs(t.max_x + 0.5 - x));
        e.dy[k] = t.edge_dy[k];
        e.start[k] = x - 0.5;
        e.inv_dy[k] = dy != 0.0 ? 1.0 / dy : 0.0;
        e.inv_size_dy[k] = std::fabs(e.inv_dy[k]);
        e.base[k] = reach * std::fabs(dy) * 0x1p-21 + 1e-30;
        e.covered_from[k] = (dy > 0.0) == e.positive;
        e.cuts_first[k] = dy != 0.0 && e.covered_from[k] ? ~u64{0} : 0;
        e.cuts_last[k] = dy != 0.0 && !e.covered_from[k] ? ~u64{0} : 0;
        if (dy == 0.0) e.level_edges |= 1u << k;
    }
    e.start[3] = e.inv_dy[3] = e.inv_size_dy[3] = e.base[3] = 0.0;
    e.cuts_first[3] = e.cuts_last[3] = 0;
    return e;
}

// floor and ceiling of values well inside the int range.
inline int floor_int(double v) {
    const int whole = static_cast<int>(v);
    return whole > v ? whole - 1 : whole;
}
inline int ceil_int(double v) {
    const int whole = static_cast<int>(v);
    return whole < v ? whole + 1 : whole;
}

// Edge k's own test of the pixel at column x, with the lanes' operations in their order.
[[gnu::always_inline]] inline bool edge_covers(const RasterTriangle& t, const EdgeSpans& e, int k,
                                               float r, int x) {
    const float px = static_cast<float>(x) + 0.5f;
    const float value = (px - t.edge_x[k]) * t.edge_dy[k] - r;
    return e.positive ? value >= 0.0f : value <= 0.0f;
}

// The columns of a row the triangle can cover, from `row`, the row's products r of the three
// edges: the bounding box cut to the edges' spans. Along a row an edge's value is a chain of
// rounded operations each monotonic in px, so the pixels its test covers are one run of
// columns; where an edge's cut is used, the few columns between the bound and the run's end are
// tested here (when they are few), so that the walk's steps start on a pixel that edge covers.
[[gnu::always_inline]] inline void row_span(const RasterTriangle& t, const EdgeSpans& e,
                                            const float* row, int& first, int& last) {
    first = t.min_x;
    last = t.max_x;
    if (!e.finite || !all_finite(row)) return;
    for (int k = 0; k < 3; ++k) {
        const float r = row[k];
        if (e.dy[k] == 0.0f) {
            if (e.positive ? r > 0.0f : r < 0.0f) last = first - 1;
            continue;
        }
        const double slack =
            (e.base[k] + std::fabs(static_cast<double>(r)) * 0x1p-21) * e.inv_size_dy[k] + 1.0;
        const double cross = e.start[k] + r * e.inv_dy[k];
        if (!(slack < 1e7) || !(std::fabs(cross) < 1e8)) continue; // no useful cut
        if (e.covered_from[k]) {
            first = std::max(first, floor_int(cross - slack));
            if (slack > 8.0) continue;
            const int end = std::min(last, ceil_int(cross + slack));
            while (first <= end && !edge_covers(t, e, k, r, first)) ++first;
        } else {
            last = std::min(last, ceil_int(cross + slack));
            if (slack > 8.0) continue;
            const int end = std::max(first, floor_int(cross - slack));
            while (last >= end && !edge_covers(t, e, k, r, last)) --last;
        }
    }
}

// The common pixel path, chosen once per triangle: early depth, no clear mode and no alpha test,
// opaque unmasked writes into a host 8888 framebuffer view and the depth test (if any) through
// the host depth view. It does what shade_pixel does for such a pixel, without its branches.
bool direct_path(const RasterState& s, const RasterTriangle& t) {
    return t.early_depth && !s.clear_mode && !s.alpha_test_enable && s.valid &&
           s.fb_host != nullptr && s.fb_format == pixel_8888 && !s.blend_enable &&
           s.write_mask == 0 && (s.depth_stride == 0 || s.depth_host != nullptr);
}

// test_and_write_depth through the host view, without forced writes.
bool direct_depth(const RasterState& s, int x, int y, u16 depth) {
    if (s.depth_stride == 0) return true;
    const u64 index = static_cast<u64>(y) * s.depth_stride + static_cast<u64>(x);
    const i64 offset = view_offset(index, 2, s.depth_size);
    if (offset < 0) return true; // outside the depth buffer: no test, no write
    u8* cell = s.depth_host + offset;
    if (s.depth_test && !test_compare(s.depth_func, depth, cell[0] | u32{cell[1]} << 8)) {
        return false;
    }
    if (s.depth_write) {
        cell[0] = static_cast<u8>(depth);
        cell[1] = static_cast<u8>(depth >> 8);
    }
    return true;
}

// apply_texture_function's modulate without colour doubling, the four channels in 16-bit lanes:
// (p + 127) / 255 for a product p is (y + 1 + (y >> 8)) >> 8 with y = p + 127, for every
// product of two bytes, with no lane above 65407.
u32 modulate(u32 colour, u32 texel, bool texture_alpha) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i c = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(colour)), zero);
    const __m128i t = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(texel)), zero);
    const __m128i y = _mm_add_epi16(_mm_mullo_epi16(c, t), _mm_set1_epi16(127));
    const __m128i q =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(y, _mm_set1_epi16(1)), _mm_srli_epi16(y, 8)), 8);
    const u32 out = static_cast<u32>(_mm_cvtsi128_si32(_mm_packus_epi16(q, zero)));
    return texture_alpha ? out : (out & 0x00FFFFFF) | (colour & 0xFF000000);
}

// modulate for four pixels at once, pixel i in 32-bit lane i.
[[gnu::always_inline]] inline __m128i modulate_quad(__m128i colours, __m128i texels,
                                                    bool texture_alpha) {
    const __m128i zero = _mm_setzero_si128();
    auto half = [&](__m128i c, __m128i t) {
        const __m128i y = _mm_add_epi16(_mm_mullo_epi16(c, t), _mm_set1_epi16(127));
        return _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(y, _mm_set1_epi16(1)), _mm_srli_epi16(y, 8)), 8);
    };
    const __m128i low = half(_mm_unpacklo_epi8(colours, zero), _mm_unpacklo_epi8(texels, zero));
    const __m128i high = half(_mm_unpackhi_epi8(colours, zero), _mm_unpackhi_epi8(texels, zero));
    const __m128i out = _mm_packus_epi16(low, high);
    if (texture_alpha) return out;
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000));
    return _mm_or_si128(_mm_andnot_si128(alpha, out), _mm_and_si128(alpha, colours));
}

// The rest of shade_pixel for a pixel on the direct path whose depth test passed, given its
// texel when the draw is textured.
void direct_write(const RasterState& s, int x, int y, u32 texel, u32 colour, GeRenderStats* stats) {
    u32 source = colour;
    if (s.texture_enable) {
        source = s.texture_function == 0 && !s.colour_doubling
                     ? modulate(colour, texel, s.texture_alpha)
                     : apply_texture_function(colour, texel, s);
    }
    const u64 index = static_cast<u64>(y) * s.fb_stride + static_cast<u64>(x);
    const i64 offset = view_offset(index, 4, s.fb_size);
    if (offset < 0) return;
    // One little-endian store, as guest memory's own host accesses are.
    std::memcpy(s.fb_host + offset, &source, 4);
    if (stats != nullptr) ++stats->written;
}

// Whether the host depth view shares no byte with the framebuffer view or the texture's views,
// so that the depths of a quad may be tested before its colours are written and its texels read.
bool depth_apart(const RasterState& s) {
    auto apart = [&](const u8* p, u64 size) {
        const auto a = reinterpret_cast<std::uintptr_t>(s.depth_host);
        const auto b = reinterpret_cast<std::uintptr_t>(p);
        return p == nullptr || a + s.depth_size <= b || b + size <= a;
    };
    return s.depth_host != nullptr && apart(s.fb_host, s.fb_size) &&
           (!s.texture_enable || (apart(s.texture.data, s.texture.data_size) &&
                                  apart(s.texture.clut, s.texture.clut_size)));
}

// Whether the framebuffer view shares no byte with the texture's views, so that the texels of a
// quad may be read before any of its colours is written.
bool colour_apart(const RasterState& s) {
    auto apart = [&](const u8* p, u64 size) {
        const auto a = reinterpret_cast<std::uintptr_t>(s.fb_host);
        const auto b = reinterpret_cast<std::uintptr_t>(p);
        return p == nullptr || a + s.fb_size <= b || b + size <= a;
    };
    return !s.texture_enable || (apart(s.texture.data, s.texture.data_size) &&
                                 apart(s.texture.clut, s.texture.clut_size));
}

// Set bits of a lane mask of four.
int lane_count(u32 lanes) {
    static constexpr u8 counts[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    return counts[lanes & 15];
}

// direct_depth for the live lanes of four pixels x .. x + 3 of row y at once, when their cells
// lie in one row of the depth view; false leaves them to direct_depth one by one. `passed`
// gets the lanes that pass; lanes that are not live keep their stored depth.
[[gnu::always_inline]] inline bool direct_depth_quad(const RasterState& s, int x, int y,
                                                     const float* z, u32 live, u32& passed) {
    if (x < 0 || static_cast<u64>(x) + 3 >= s.depth_stride) return false;
    const u64 index = static_cast<u64>(y) * s.depth_stride + static_cast<u64>(x);
    if (index * 2 + 8 > s.depth_size) return false;
    u8* cells = s.depth_host + index * 2;
    const __m128i zero = _mm_setzero_si128();
    // depth_from_z: NaN and everything not above 0 give 0, 65535 and up give 65535.
    const __m128i depth = _mm_cvttps_epi32(
        _mm_min_ps(_mm_max_ps(_mm_loadu_ps(z), _mm_setzero_ps()), _mm_set1_ps(65535.0f)));
    const __m128i stored =
        _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cells)), zero);
    const __m128i all = _mm_set1_epi32(-1);
    __m128i pass = all;
    if (s.depth_test) {
        switch (s.depth_func & 7) {
        case 0: pass = zero; break;
        case 1: break;
        case 2: pass = _mm_cmpeq_epi32(depth, stored); break;
        case 3: pass = _mm_xor_si128(_mm_cmpeq_epi32(depth, stored), all); break;
        case 4: pass = _mm_cmplt_epi32(depth, stored); break;
        case 5: pass = _mm_xor_si128(_mm_cmpgt_epi32(depth, stored), all); break;
        case 6: pass = _mm_cmpgt_epi32(depth, stored); break;
        default: pass = _mm_xor_si128(_mm_cmplt_epi32(depth, stored), all); break;
        }
    }
    passed = static_cast<u32>(_mm_movemask_ps(_mm_castsi128_ps(pass))) & live;
    if (s.depth_write && passed != 0) {
        const __m128i lanes = _mm_setr_epi32(1, 2, 4, 8);
        const __m128i chosen =
            _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(passed)), lanes), lanes);
        const __m128i merged =
            _mm_or_si128(_mm_and_si128(chosen, depth), _mm_andnot_si128(chosen, stored));
        // Whole numbers 0..65535 to 16 bits without the signed pack's saturation.
        const __m128i signed16 = _mm_srai_epi32(_mm_slli_epi32(merged, 16), 16);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cells), _mm_packs_epi32(signed16, zero));
    }
    return true;
}

struct QuadWalk {
    Runtime& rt;
    const RasterState& s;
    const RasterTriangle& t;
    bool batch_depth;  // the direct path may test a quad's depths before its colours
    bool batch_colour; // and read a quad's texels before it writes any of its colours
    GeRenderStats* stats;
};

// The direct path for a quad whose four colour cells lie in one row of the framebuffer view
// (and depth cells in one row of the depth view) when the views are apart: depths tested in
// lanes, then the texels of the passing pixels read, modulated in lanes and stored. The same
// pixels as direct_pixels one by one, since nothing a pixel writes is read by another of the
// quad. False leaves the quad to the pixel-by-pixel form.
// Wide: called from the eight-pixel walk, with its instruction set.
template <bool Wide>
[[gnu::always_inline]] inline bool direct_quad(const QuadWalk& w, const PixelQuad& quad, int x,
                                               int y, u32 live) {
    const RasterState& s = w.s;
    if (!w.batch_colour || x < 0 || static_cast<u64>(x) + 3 >= s.fb_stride) return false;
    const u64 index = static_cast<u64>(y) * s.fb_stride + static_cast<u64>(x);
    if (index * 4 + 16 > s.fb_size) return false;
    u32 passed = live;
    if (s.depth_stride != 0 && !direct_depth_quad(s, x, y, quad.z, live, passed)) return false;
    if (w.stats != nullptr) w.stats->tested += lane_count(live);
    if (passed == 0) return true;
    const __m128i colours = w.t.flat
                                ? _mm_set1_epi32(static_cast<int>(w.t.flat_colour))
                                : _mm_load_si128(reinterpret_cast<const __m128i*>(quad.colour));
    alignas(16) u32 out[4];
    if (s.texture_enable) {
        TextureQuad coordinates;
        alignas(16) u32 texels[4] = {};
        const bool in_lanes =
            Wide ? texture_quad_coordinates_wide(s.texture, quad.u, quad.v, coordinates)
                 : texture_quad_coordinates(s.texture, quad.u, quad.v, coordinates);
        if (in_lanes) {
            if (Wide) {
                sample_texture_lanes_wide(w.rt, s.texture, coordinates, passed, texels);
            } else {
                sample_texture_lanes(w.rt, s.texture, coordinates, passed, texels);
            }
        } else {
            for (u32 lanes = passed; lanes != 0; lanes &= lanes - 1) {
                const int i = std::countr_zero(lanes);
                texels[i] = sample_texture(w.rt, s.texture, quad.u[i], quad.v[i]);
            }
        }
        if (s.texture_function == 0 && !s.colour_doubling) {
            _mm_store_si128(reinterpret_cast<__m128i*>(out),
                            modulate_quad(colours,
                                          _mm_load_si128(reinterpret_cast<__m128i*>(texels)),
                                          s.texture_alpha));
        } else {
            alignas(16) u32 vertex[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(vertex), colours);
            for (int i = 0; i < 4; ++i) out[i] = apply_texture_function(vertex[i], texels[i], s);
        }
    } else {
        _mm_store_si128(reinterpret_cast<__m128i*>(out), colours);
    }
    u8* cells = s.fb_host + index * 4;
    if (passed == 15) {
        std::memcpy(cells, out, 16);
    } else {
        for (u32 lanes = passed; lanes != 0; lanes &= lanes - 1) {
            const int i = std::countr_zero(lanes);
            std::memcpy(cells + 4 * i, &out[i], 4);
        }
    }
    if (w.stats != nullptr) w.stats->written += lane_count(passed);
    return true;
}

// The direct path for the live lanes of a quad at x of row y, pixel by pixel.
void direct_pixels_alone(const QuadWalk& w, const PixelQuad& quad, int x, int y, u32 live) {
    const RasterState& s = w.s;
    if (w.stats != nullptr) w.stats->tested += lane_count(live);
    TextureQuad texels;
    const bool texels_in_lanes =
        s.texture_enable && texture_quad_coordinates(s.texture, quad.u, quad.v, texels);
    u32 passed = live;
    const bool depth_done =
        s.depth_stride == 0 || (w.batch_depth && direct_depth_quad(s, x, y, quad.z, live, passed));
    for (; live != 0; live &= live - 1) {
        const int i = std::countr_zero(live);
        if (depth_done ? (passed >> i & 1) == 0
                       : !direct_depth(s, x + i, y, depth_from_z(quad.z[i]))) {
            continue;
        }
        u32 texel = 0;
        if (texels_in_lanes) {
            texel = sample_texture_quad(w.rt, s.texture, texels, i);
        } else if (s.texture_enable) {
            texel = sample_texture(w.rt, s.texture, quad.u[i], quad.v[i]);
        }
        direct_write(s, x + i, y, texel, w.t.flat ? w.t.flat_colour : quad.colour[i], w.stats);
    }
}

// The direct path for the live lanes of a quad at x of row y.
template <bool Wide>
[[gnu::always_inline]] inline void direct_pixels(const QuadWalk& w, const PixelQuad& quad, int x,
                                                 int y, u32 live) {
    if (direct_quad<Wide>(w, quad, x, y, live)) return;
    direct_pixels_alone(w, quad, x, y, live);
}

// Every other path: the early depth test, then shade_pixel, lane by lane.
void shaded_pixels(const QuadWalk& w, const PixelQuad& quad, int x4, int y, u32 live) {
    const RasterState& s = w.s;
    for (; live != 0; live &= live - 1) {
        const int i = std::countr_zero(live);
        const int x = x4 + i;
        const float z = quad.z[i];
        if (w.t.early_depth) {
            if (!pixel_in_bounds(s, x, y)) continue;
            if (w.stats != nullptr) ++w.stats->tested;
            if (!test_and_write_depth(w.rt, s, x, y, depth_from_z(z),
                                      s.clear_mode && s.clear_depth)) {
                continue;
            }
        }
        const u32 colour = w.t.flat ? w.t.flat_colour : quad.colour[i];
        shade_pixel(w.rt, s, x, y, z, quad.u[i], quad.v[i], colour, w.stats, w.t.early_depth);
    }
}

// The rows y0 .. y1 of a triangle, cut to the drawing area's columns area_x1 .. area_x2.
struct TriangleRows {
    int y0;
    int y1;
    int area_x1;
    int area_x2;
    bool direct; // direct_path holds
};

// The edge functions' second products of row y, constant along the row, and the columns
// first .. last the triangle can cover there.
[[gnu::always_inline]] inline void row_products(const RasterTriangle& t, const EdgeSpans& e, int y,
                                                float* row_lanes, int& first, int& last) {
    const float py = static_cast<float>(y) + 0.5f;
    _mm_store_ps(row_lanes, _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(py), _mm_load_ps(t.edge_y.v)),
                                       _mm_load_ps(t.edge_dx.v)));
    row_span(t, e, row_lanes, first, last);
}

// The row loop of raster_triangle_spans, four pixels a step.
void triangle_rows(const QuadWalk& w, const TriangleRows& rows) {
    const RasterTriangle& t = w.t;
    const TriangleQuad k = triangle_quad(t);
    const EdgeSpans spans = edge_spans(t);
    PixelQuad quad;
    for (int y = rows.y0; y <= rows.y1; ++y) {
        alignas(16) float row_lanes[4];
        int first = 0;
        int last = 0;
        row_products(t, spans, y, row_lanes, first, last);
        first = std::max(first, rows.area_x1);
        last = std::min(last, rows.area_x2);
        const __m128 row[3] = {_mm_set1_ps(row_lanes[0]), _mm_set1_ps(row_lanes[1]),
                               _mm_set1_ps(row_lanes[2])};
        for (int x4 = first; x4 <= last; x4 += 4) {
            quad_pixels(k, row, x4, quad);
            if (quad.live == 0) continue;
            // The live lanes that lie in the span, in x order.
            const u32 live = quad.live & ((1u << std::min(4, last - x4 + 1)) - 1);
            if (rows.direct) {
                direct_pixels<false>(w, quad, x4, y, live);
            } else {
                shaded_pixels(w, quad, x4, y, live);
            }
        }
    }
}

// The same walk eight pixels a step on processors with 256-bit lanes: each half of an eight is
// the quad the four-lane walk takes at its x (both walks step from the span's first pixel), with
// its lanes computed by the same operations in the same order, so the pixels and their order are
// those of the four-lane walk. Built for that instruction set only; chosen at run time.
#define MARLIX_WIDE MARLIX_TARGET_WIDE_LANES

struct TriangleOct {
    __m256 edge_x[3];
    __m256 edge_dy[3];
    __m256 area;
    __m256 q[3];
    __m256 u[3];
    __m256 v[3];
    __m256 inv_w[3];
    __m256 z[3];
    __m256 colour[4][3];
};

MARLIX_WIDE void triangle_oct(const RasterTriangle& t, TriangleOct& k) {
    k.area = _mm256_set1_ps(t.area);
    for (int i = 0; i < 3; ++i) {
        const ScreenVertex& v = t.vertices[i];
        k.edge_x[i] = _mm256_set1_ps(t.edge_x[i]);
        k.edge_dy[i] = _mm256_set1_ps(t.edge_dy[i]);
        k.q[i] = _mm256_set1_ps(v.q);
        k.u[i] = _mm256_set1_ps(v.u);
        k.v[i] = _mm256_set1_ps(v.v);
        k.inv_w[i] = _mm256_set1_ps(v.inv_w);
        k.z[i] = _mm256_set1_ps(v.z);
        for (int c = 0; c < 4; ++c)
            k.colour[c][i] = _mm256_set1_ps(static_cast<float>((v.colour >> (8 * c)) & 0xFF));
    }
}

MARLIX_WIDE inline __m256 weighted_sum8(const __m256* b, const __m256* x, const __m256* inv_w) {
    const __m256 p0 = _mm256_mul_ps(_mm256_mul_ps(b[0], x[0]), inv_w[0]);
    const __m256 p1 = _mm256_mul_ps(_mm256_mul_ps(b[1], x[1]), inv_w[1]);
    const __m256 p2 = _mm256_mul_ps(_mm256_mul_ps(b[2], x[2]), inv_w[2]);
    return _mm256_add_ps(_mm256_add_ps(p0, p1), p2);
}

// b * 1 * inv_w is b * inv_w: multiplying by one changes no bit.
MARLIX_WIDE inline __m256 weight_sum8(const __m256* b, const __m256* inv_w) {
    const __m256 p0 = _mm256_mul_ps(b[0], inv_w[0]);
    const __m256 p1 = _mm256_mul_ps(b[1], inv_w[1]);
    const __m256 p2 = _mm256_mul_ps(b[2], inv_w[2]);
    return _mm256_add_ps(_mm256_add_ps(p0, p1), p2);
}

MARLIX_WIDE inline __m256 usable8(__m256 f) {
    const __m256 size = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), f);
    return _mm256_and_ps(_mm256_cmp_ps(size, _mm256_set1_ps(INFINITY), _CMP_LT_OQ),
                         _mm256_cmp_ps(size, _mm256_set1_ps(1e-20f), _CMP_GE_OQ));
}

// The loops over channels and edges of a step are unrolled, so that their shifts are constants
// and their lanes stay in registers (left as loops they go through the stack).
MARLIX_WIDE inline __m256i interpolate_colours8(const TriangleOct& k, const __m256* b, __m256 w) {
    __m256i out = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
        const __m256 value = _mm256_div_ps(weighted_sum8(b, k.colour[c], k.inv_w), w);
        const __m256 clamped =
            _mm256_min_ps(_mm256_max_ps(value, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
        // For every float v in 0..255, v plus the float just below one half, truncated, is v
        // rounded half up (checked for all of them): the sum can reach the next whole number
        // only from a fraction of at least one half.
        const __m256i whole =
            _mm256_cvttps_epi32(_mm256_add_ps(clamped, _mm256_set1_ps(0x1.fffffep-2f)));
        out = _mm256_or_si256(out, _mm256_slli_epi32(whole, 8 * c));
    }
    return out;
}

// quad_pixels for the quads at x and x + 4 at once, kept in lanes: pixel x + i in lane i. Worked
// out in two parts: which pixels are covered and their depths, then (for pixels that may be drawn)
// their texture coordinates and colours.
struct OctLanes {
    int live; // bit i for pixel x + i
    __m256 b[3];
    __m256 w;
    __m256 q;
    __m256 z;
    __m256 u;
    __m256 v;
    __m256i colour; // when smooth
};

MARLIX_WIDE [[gnu::always_inline]] inline void oct_cover(const TriangleOct& k, bool positive,
                                                         bool textured, const __m256* row, int x,
                                                         OctLanes& out) {
    const __m256 px =
        _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(
                          _mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))),
                      _mm256_set1_ps(0.5f));
    __m256 inside = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    // e <= 0 is -e >= 0 for every e, zeros and NaN included, so one compare serves both windings.
    const __m256 flip = positive ? _mm256_setzero_ps() : _mm256_set1_ps(-0.0f);
#pragma GCC unroll 4
    for (int i = 0; i < 3; ++i) {
        const __m256 e =
            _mm256_sub_ps(_mm256_mul_ps(_mm256_sub_ps(px, k.edge_x[i]), k.edge_dy[i]), row[i]);
        inside = _mm256_and_ps(
            inside, _mm256_cmp_ps(_mm256_xor_ps(e, flip), _mm256_setzero_ps(), _CMP_GE_OQ));
        out.b[i] = e;
    }
    out.live = 0;
    out.w = _mm256_setzero_ps();
    out.q = _mm256_setzero_ps();
    out.z = _mm256_setzero_ps();
    out.u = _mm256_setzero_ps();
    out.v = _mm256_setzero_ps();
    out.colour = _mm256_setzero_si256();
    if (_mm256_movemask_ps(inside) == 0) return;
#pragma GCC unroll 4
    for (int i = 0; i < 3; ++i) out.b[i] = _mm256_div_ps(out.b[i], k.area);
    out.w = weight_sum8(out.b, k.inv_w);
    __m256 live = _mm256_and_ps(inside, usable8(out.w));
    if (textured) {
        out.q = weighted_sum8(out.b, k.q, k.inv_w);
        live = _mm256_and_ps(live, usable8(out.q));
    }
    out.live = _mm256_movemask_ps(live);
    if (out.live == 0) return;
    out.z = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(out.b[0], k.z[0]), _mm256_mul_ps(out.b[1], k.z[1])),
        _mm256_mul_ps(out.b[2], k.z[2]));
}

MARLIX_WIDE [[gnu::always_inline]] inline void oct_shade(const TriangleOct& k, bool textured,
                                                         bool smooth, OctLanes& out) {
    if (textured) {
        out.u = _mm256_div_ps(weighted_sum8(out.b, k.u, k.inv_w), out.q);
        out.v = _mm256_div_ps(weighted_sum8(out.b, k.v, k.inv_w), out.q);
    }
    if (smooth) out.colour = interpolate_colours8(k, out.b, out.w);
}

// The lanes of an eight as the quads at x and x + 4, into out[0] and out[1].
MARLIX_WIDE [[gnu::always_inline]] inline void oct_quads(const OctLanes& lanes, bool smooth,
                                                         PixelQuad* out) {
    out[0].live = lanes.live & 15;
    out[1].live = lanes.live >> 4;
    _mm_store_ps(out[0].u, _mm256_castps256_ps128(lanes.u));
    _mm_store_ps(out[1].u, _mm256_extractf128_ps(lanes.u, 1));
    _mm_store_ps(out[0].v, _mm256_castps256_ps128(lanes.v));
    _mm_store_ps(out[1].v, _mm256_extractf128_ps(lanes.v, 1));
    _mm_store_ps(out[0].z, _mm256_castps256_ps128(lanes.z));
    _mm_store_ps(out[1].z, _mm256_extractf128_ps(lanes.z, 1));
    if (smooth) {
        _mm_store_si128(reinterpret_cast<__m128i*>(out[0].colour),
                        _mm256_castsi256_si128(lanes.colour));
        _mm_store_si128(reinterpret_cast<__m128i*>(out[1].colour),
                        _mm256_extracti128_si256(lanes.colour, 1));
    }
}

// Whether a triangle's eights may take direct_oct: the direct path with its views apart, and a
// texture (if any) modulated without doubling from a level the eight-pixel reader takes.
struct OctPlan {
    bool on = false;
    TextureOctPlan texture;
};

OctPlan oct_plan(const QuadWalk& w, bool direct) {
    OctPlan p;
    const RasterState& s = w.s;
    if (!direct || !w.batch_colour || (s.depth_stride != 0 && !w.batch_depth)) return p;
    if (s.texture_enable) {
        if (s.texture_function != 0 || s.colour_doubling) return p;
        p.texture = texture_oct_plan(s.texture);
        if (p.texture.reader == TextureOctReader::none) return p;
        // Modulating without the texture's alpha keeps the vertex colour's.
        p.texture.alpha = s.texture_alpha;
    }
    p.on = true;
    return p;
}

// modulate's channel products of 16-bit lanes: y / 255 is (y * 0x8081) >> 23 for every y up to
// 65535, so for y = p + 127 it is the high half of the product shifted by 7.
MARLIX_WIDE [[gnu::always_inline]] inline __m256i modulate16(__m256i c, __m256i t) {
    const __m256i y = _mm256_add_epi16(_mm256_mullo_epi16(c, t), _mm256_set1_epi16(127));
    return _mm256_srli_epi16(_mm256_mulhi_epu16(y, _mm256_set1_epi16(static_cast<short>(0x8081))),
                             7);
}

// modulate_quad for eight pixels; every operation works within 128-bit halves.
MARLIX_WIDE [[gnu::always_inline]] inline __m256i modulate_oct(__m256i colours, __m256i texels,
                                                               bool texture_alpha) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low =
        modulate16(_mm256_unpacklo_epi8(colours, zero), _mm256_unpacklo_epi8(texels, zero));
    const __m256i high =
        modulate16(_mm256_unpackhi_epi8(colours, zero), _mm256_unpackhi_epi8(texels, zero));
    const __m256i out = _mm256_packus_epi16(low, high);
    if (texture_alpha) return out;
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000));
    return _mm256_or_si256(_mm256_andnot_si256(alpha, out), _mm256_and_si256(alpha, colours));
}

// direct_depth_quad for eight pixels x .. x + 7 of row y, whose cells lie in one row of the
// depth view.
MARLIX_WIDE [[gnu::always_inline]] inline u32 direct_depth_oct(const RasterState& s, u8* cells,
                                                               __m256 z, u32 live) {
    const __m256i depth = _mm256_cvttps_epi32(
        _mm256_min_ps(_mm256_max_ps(z, _mm256_setzero_ps()), _mm256_set1_ps(65535.0f)));
    const __m256i stored =
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells)));
    const __m256i all = _mm256_set1_epi32(-1);
    __m256i pass = all;
    if (s.depth_test) {
        switch (s.depth_func & 7) {
        case 0: pass = _mm256_setzero_si256(); break;
        case 1: break;
        case 2: pass = _mm256_cmpeq_epi32(depth, stored); break;
        case 3: pass = _mm256_xor_si256(_mm256_cmpeq_epi32(depth, stored), all); break;
        case 4: pass = _mm256_cmpgt_epi32(stored, depth); break;
        case 5: pass = _mm256_xor_si256(_mm256_cmpgt_epi32(depth, stored), all); break;
        case 6: pass = _mm256_cmpgt_epi32(depth, stored); break;
        default: pass = _mm256_xor_si256(_mm256_cmpgt_epi32(stored, depth), all); break;
        }
    }
    const u32 passed = static_cast<u32>(_mm256_movemask_ps(_mm256_castsi256_ps(pass))) & live;
    if (s.depth_write && passed != 0) {
        const __m256i lanes = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
        const __m256i chosen = _mm256_cmpeq_epi32(
            _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(passed)), lanes), lanes);
        const __m256i merged = _mm256_blendv_epi8(stored, depth, chosen);
        // Whole numbers 0..65535, which the unsigned pack keeps as they are.
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(cells),
            _mm_packus_epi32(_mm256_castsi256_si128(merged), _mm256_extracti128_si256(merged, 1)));
    }
    return passed;
}

// The direct path for the live lanes of the eight pixels x .. x + 7 of row y at once, when their
// colour cells lie in one row of the framebuffer view and their depth cells in one row of the
// depth view: the same pixels as direct_quad for the two quads, since nothing a pixel writes is
// read by another. False leaves the eight to the quads.
// The pixels direct_oct tested and wrote, added to the walk's statistics once per triangle
// (counted in registers, where counts in the statistics record would be read and written back
// around every eight's stores).
struct OctCounts {
    u64 tested = 0;
    u64 written = 0;
};

MARLIX_WIDE [[gnu::always_inline]] inline bool direct_oct(const QuadWalk& w, const OctPlan& plan,
                                                          const TriangleOct& k, OctLanes& lanes,
                                                          int x, int y, u32 live,
                                                          OctCounts& counts) {
    const RasterState& s = w.s;
    if (x < 0 || static_cast<u64>(x) + 7 >= s.fb_stride) return false;
    const u64 index = static_cast<u64>(y) * s.fb_stride + static_cast<u64>(x);
    if (index * 4 + 32 > s.fb_size) return false;
    u32 passed = live;
    if (s.depth_stride != 0) {
        if (static_cast<u64>(x) + 7 >= s.depth_stride) return false;
        const u64 depth_index = static_cast<u64>(y) * s.depth_stride + static_cast<u64>(x);
        if (depth_index * 2 + 16 > s.depth_size) return false;
        passed = direct_depth_oct(s, s.depth_host + depth_index * 2, lanes.z, live);
    }
    counts.tested += std::popcount(live);
    if (passed == 0) return true;
    oct_shade(k, w.t.textured, !w.t.flat, lanes);
    const __m256i colours =
        w.t.flat ? _mm256_set1_epi32(static_cast<int>(w.t.flat_colour)) : lanes.colour;
    __m256i out = colours;
    if (s.texture_enable) {
        out = modulate_oct(colours, sample_texture_oct(plan.texture, lanes.u, lanes.v),
                           s.texture_alpha);
    }
    u8* cells = s.fb_host + index * 4;
    if (passed == 255) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells), out);
    } else {
        const __m256i lanes = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
        const __m256i chosen = _mm256_cmpeq_epi32(
            _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(passed)), lanes), lanes);
        _mm256_maskstore_epi32(reinterpret_cast<int*>(cells), chosen, out);
    }
    counts.written += std::popcount(passed);
    return true;
}

// Edge k's own test of the columns x .. x + 7, with the lanes' operations in their order: bit i
// is set where it covers column x + i.
MARLIX_WIDE [[gnu::always_inline]] inline u32 edge_covers8(const TriangleOct& k, bool positive,
                                                           int edge, float r, int x) {
    const __m256 px =
        _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(
                          _mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))),
                      _mm256_set1_ps(0.5f));
    const __m256 value = _mm256_sub_ps(
        _mm256_mul_ps(_mm256_sub_ps(px, k.edge_x[edge]), k.edge_dy[edge]), _mm256_set1_ps(r));
    const __m256 side = positive ? _mm256_cmp_ps(value, _mm256_setzero_ps(), _CMP_GE_OQ)
                                 : _mm256_cmp_ps(value, _mm256_setzero_ps(), _CMP_LE_OQ);
    return static_cast<u32>(_mm256_movemask_ps(side));
}

// The largest and the smallest of four lanes.
MARLIX_WIDE [[gnu::always_inline]] inline int lanes_max(__m128i v) {
    const __m128i m = _mm_max_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_cvtsi128_si32(_mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1))));
}
MARLIX_WIDE [[gnu::always_inline]] inline int lanes_min(__m128i v) {
    const __m128i m = _mm_min_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_cvtsi128_si32(_mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1))));
}

// row_span cut to the drawing area's columns area_x1 .. area_x2, with the three edges'
// crossings and bounds worked out in lanes and the cuts chosen by masks. The bound here is the
// rounding bound itself, with a margin only for the doubles' own rounding (far below a pixel,
// where row_span allows a whole pixel more), so a cut is almost always the first or last column
// the edge's test covers: between crossing - bound and crossing + bound there is rarely a whole
// column. Only where the bound is wider than half a column are the columns near a cut tested,
// eight at a time, and only when the span is longer than one step, since they could only save a
// step. It gives the same kind of span: every column of the area the triangle covers. A row
// product that is not finite needs no test of its own:
// its crossing and bound are then not finite either, so its edge makes no cut, and an edge with
// dy = 0 and an infinite product covers no pixel of the row, as its sign says.
MARLIX_WIDE [[gnu::always_inline]] inline void
row_span_wide(const RasterTriangle& t, const TriangleOct& k, const EdgeSpans& e, const float* row,
              const TriangleRows& rows, int& first, int& last) {
    first = std::max(t.min_x, rows.area_x1);
    last = std::min(t.max_x, rows.area_x2);
    if (!e.finite) return;
    for (u32 level = e.level_edges; level != 0; level &= level - 1) {
        const int i = std::countr_zero(level);
        if (e.positive ? row[i] > 0.0f : row[i] < 0.0f) {
            last = first - 1;
            return;
        }
    }
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d r = _mm256_cvtps_pd(_mm_load_ps(row));
    const __m256d start = _mm256_load_pd(e.start);
    const __m256d offset = _mm256_mul_pd(r, _mm256_load_pd(e.inv_dy));
    const __m256d cross = _mm256_add_pd(start, offset);
    // The crossing in doubles is off by a few units of 2^-53 of |start| + |offset|, and the
    // bound by a few of its own; 2^-30 of the first and 2^-20 of a column cover both.
    const __m256d margin = _mm256_add_pd(
        _mm256_mul_pd(_mm256_add_pd(_mm256_andnot_pd(sign, start), _mm256_andnot_pd(sign, offset)),
                      _mm256_set1_pd(0x1p-30)),
        _mm256_set1_pd(0x1p-20));
    const __m256d slack = _mm256_add_pd(
        _mm256_mul_pd(_mm256_add_pd(_mm256_load_pd(e.base), _mm256_mul_pd(_mm256_andnot_pd(sign, r),
                                                                          _mm256_set1_pd(0x1p-21))),
                      _mm256_load_pd(e.inv_size_dy)),
        margin);
    // No useful cut where the bound is huge or the crossing far away (or either is NaN).
    const __m256d size_cross = _mm256_andnot_pd(sign, cross);
    const __m256d useful =
        _mm256_and_pd(_mm256_cmp_pd(slack, _mm256_set1_pd(1e7), _CMP_LT_OQ),
                      _mm256_cmp_pd(size_cross, _mm256_set1_pd(1e8), _CMP_LT_OQ));
    // The columns the edge's test can cover begin at low_cut (or end at high_cut).
    const __m256d low_cut = _mm256_ceil_pd(_mm256_sub_pd(cross, slack));
    const __m256d high_cut = _mm256_floor_pd(_mm256_add_pd(cross, slack));
    // Lanes that make no cut (the fourth among them) give a column far outside every span.
    const __m256d cut_first =
        _mm256_and_pd(useful, _mm256_load_pd(reinterpret_cast<const double*>(e.cuts_first)));
    const __m256d cut_last =
        _mm256_and_pd(useful, _mm256_load_pd(reinterpret_cast<const double*>(e.cuts_last)));
    first = std::max(first, lanes_max(_mm256_cvttpd_epi32(
                                _mm256_blendv_pd(_mm256_set1_pd(-1e9), low_cut, cut_first))));
    last = std::min(last, lanes_min(_mm256_cvttpd_epi32(
                              _mm256_blendv_pd(_mm256_set1_pd(1e9), high_cut, cut_last))));
    if (last - first < 8) return;
    const __m256d wide = _mm256_and_pd(_mm256_cmp_pd(slack, _mm256_set1_pd(0.5), _CMP_GE_OQ),
                                       _mm256_cmp_pd(slack, _mm256_set1_pd(8.0), _CMP_LE_OQ));
    u32 refine = static_cast<u32>(
        _mm256_movemask_pd(_mm256_and_pd(_mm256_or_pd(cut_first, cut_last), wide)));
    if (refine == 0) return;
    alignas(16) i32 low[4];
    alignas(16) i32 high[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(low), _mm256_cvttpd_epi32(low_cut));
    _mm_store_si128(reinterpret_cast<__m128i*>(high), _mm256_cvttpd_epi32(high_cut));
    for (; refine != 0; refine &= refine - 1) {
        const int i = std::countr_zero(refine);
        const float ri = row[i];
        if (e.covered_from[i]) {
            // The first covered column up to end, or end + 1.
            const int end = std::min(last, high[i]);
            for (int x = first; x <= end; x += 8) {
                const u32 lanes =
                    edge_covers8(k, e.positive, i, ri, x) & ((2u << std::min(7, end - x)) - 1);
                if (lanes != 0) {
                    first = x + std::countr_zero(lanes);
                    break;
                }
                first = std::min(x + 8, end + 1);
            }
        } else {
            // The last covered column down to end, or end - 1.
            const int end = std::max(first, low[i]);
            for (int x = last - 7; x + 7 >= end; x -= 8) {
                const u32 keep = x >= end ? 255u : 255u & (255u << (end - x));
                const u32 lanes = edge_covers8(k, e.positive, i, ri, x) & keep;
                if (lanes != 0) {
                    last = x + 31 - std::countl_zero(lanes);
                    break;
                }
                last = std::max(x - 1, end - 1);
            }
        }
    }
}

// The row loop of raster_triangle_spans, eight pixels a step.
MARLIX_WIDE void triangle_rows_wide(const QuadWalk& w, const TriangleRows& rows) {
    const RasterTriangle& t = w.t;
    alignas(32) TriangleOct k;
    triangle_oct(t, k);
    const EdgeSpans spans = edge_spans(t);
    const OctPlan plan = oct_plan(w, rows.direct);
    const bool positive = t.area > 0.0f;
    const bool smooth = !t.flat;
    PixelQuad quads[2];
    OctCounts counts;
    for (int y = rows.y0; y <= rows.y1; ++y) {
        const float py = static_cast<float>(y) + 0.5f;
        alignas(16) float row_lanes[4];
        _mm_store_ps(row_lanes, _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(py), _mm_load_ps(t.edge_y.v)),
                                           _mm_load_ps(t.edge_dx.v)));
        int first = 0;
        int last = 0;
        row_span_wide(t, k, spans, row_lanes, rows, first, last);
        const __m256 row[3] = {_mm256_set1_ps(row_lanes[0]), _mm256_set1_ps(row_lanes[1]),
                               _mm256_set1_ps(row_lanes[2])};
        for (int x8 = first; x8 <= last; x8 += 8) {
            OctLanes lanes;
            oct_cover(k, positive, t.textured, row, x8, lanes);
            if (lanes.live == 0) continue;
            // The live lanes that lie in the span.
            const u32 live = static_cast<u32>(lanes.live) & ((2u << std::min(7, last - x8)) - 1);
            if (plan.on && direct_oct(w, plan, k, lanes, x8, y, live, counts)) continue;
            oct_shade(k, t.textured, smooth, lanes);
            oct_quads(lanes, smooth, quads);
            for (int half = 0; half < 2; ++half) {
                const int x4 = x8 + 4 * half;
                if (quads[half].live == 0 || x4 > last) continue;
                const u32 quad_live = quads[half].live & ((1u << std::min(4, last - x4 + 1)) - 1);
                if (rows.direct) {
                    direct_pixels<true>(w, quads[half], x4, y, quad_live);
                } else {
                    shaded_pixels(w, quads[half], x4, y, quad_live);
                }
            }
        }
    }
    if (w.stats != nullptr) {
        w.stats->tested += counts.tested;
        w.stats->written += counts.written;
    }
}

#undef MARLIX_WIDE

std::atomic<bool>& wide_rows_wanted() {
    static std::atomic<bool> wanted{true};
    return wanted;
}

} // namespace

bool wide_triangle_rows() {
    static const bool available = marlix_cpu_has_wide_lanes();
    return available && wide_rows_wanted().load(std::memory_order_relaxed);
}

void set_wide_triangle_rows(bool on) {
    wide_rows_wanted().store(on, std::memory_order_relaxed);
}

void raster_triangle_spans(Runtime& rt, const RasterState& s, const RasterTriangle& t,
                           int first_row, int last_row, GeRenderStats* stats) {
    // A pixel outside the drawing area (pixel_in_bounds) has no effect on any path, so rows and
    // spans are cut to the area first.
    if (!s.valid) return;
    const int y0 = std::max({first_row, t.min_y, s.scissor_y1, 0});
    const int y1 = std::min(last_row, std::min(t.max_y, s.scissor_y2));
    const int area_x1 = std::max(s.scissor_x1, 0);
    const int area_x2 = std::min(s.scissor_x2, static_cast<int>(s.fb_stride) - 1);
    if (y0 > y1 || t.min_x > t.max_x) return;
    const bool direct = direct_path(s, t);
    const bool batch_depth = direct && depth_apart(s);
    const bool batch_colour = direct && colour_apart(s) && (s.depth_stride == 0 || batch_depth);
    const QuadWalk walk{rt, s, t, batch_depth, batch_colour, stats};
    const TriangleRows rows{y0, y1, area_x1, area_x2, direct};
    if (wide_triangle_rows()) {
        triangle_rows_wide(walk, rows);
    } else {
        triangle_rows(walk, rows);
    }
}

void draw_triangle_rows(Runtime& rt, const RasterState& s, const std::vector<RasterTriangle>& list,
                        int first_row, int last_row, GeRenderStats* stats) {
    for (const RasterTriangle& t : list) {
        if (t.min_y <= last_row && t.max_y >= first_row) {
            raster_triangle_spans(rt, s, t, first_row, last_row, stats);
        }
    }
}

void raster_triangles(Runtime& rt, const GeState& ge, const RasterState& s,
                      const std::vector<RasterTriangle>& list, GeRenderStats* stats) {
    if (list.empty()) return;
    const TriangleListExtent extent = extent_of(list);
    const int first = extent.first_row, last = extent.last_row;
    const i64 pixels = extent.pixels;
    const bool timed = ge_phase_diag_enabled();
    if (timed) ge_frame_stats().triangles += list.size();
    u64 start = 0;
    if (timed) raster_timer_start(start);
    if (use_row_bands(s, pixels, first, last,
                      std::min<i64>(extent.last_column, i64{s.fb_stride} - 1))) {
        run_row_bands(first, last, pixels, stats, [&](int r0, int r1, GeRenderStats* worker) {
            draw_triangle_rows(rt, s, list, r0, r1, worker);
        });
    } else {
        for (const RasterTriangle& t : list)
            raster_triangle_spans(rt, s, t, t.min_y, t.max_y, stats);
    }
    if (timed) raster_timer_stop(start);
}

} // namespace marlix

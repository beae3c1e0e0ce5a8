#include "ge/phase_timers.h"
#include "ge/raster/rasterizer.h"
#include "ge/raster/row_bands.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>

namespace marlix {
namespace {

bool usable(float f) {
    return std::isfinite(f) && std::fabs(f) >= 1e-20f;
}

u32 round_channel(float value) {
    const float r = std::round(value);
    if (!(r > 0.0f)) return 0;
    return r >= 255.0f ? 255 : static_cast<u32>(r);
}

u32 interpolate_colour(const RasterTriangle& t, const float* b, float w) {
    u32 out = 0;
    for (u32 shift = 0; shift < 32; shift += 8) {
        float sum = 0.0f;
        for (int k = 0; k < 3; ++k) {
            const float c = static_cast<float>((t.vertices[k].colour >> shift) & 0xFF);
            sum += b[k] * c * t.vertices[k].inv_w;
        }
        out |= round_channel(sum / w) << shift;
    }
    return out;
}

void draw_rows(Runtime& rt, const RasterState& s, const std::vector<RasterTriangle>& list,
               int first_row, int last_row, GeRenderStats* stats) {
    for (const RasterTriangle& t : list) {
        if (t.min_y <= last_row && t.max_y >= first_row) {
            raster_triangle_spans(rt, s, t, first_row, last_row, stats);
        }
    }
}

} // namespace

void raster_triangle_spans(Runtime& rt, const RasterState& s, const RasterTriangle& t,
                           int first_row, int last_row, GeRenderStats* stats) {
    const int y0 = std::max(first_row, t.min_y);
    const int y1 = std::min(last_row, t.max_y);
    if (y0 > y1 || t.min_x > t.max_x) return;
    const bool positive = t.area > 0.0f;
    const ScreenVertex* v = t.vertices;
    // The three edge functions in one vector: e = (px - edge_x) * edge_dy - (py - edge_y) *
    // edge_dx, the second product constant along a row.
    const __m128 edge_x = _mm_load_ps(t.edge_x.v);
    const __m128 edge_dy = _mm_load_ps(t.edge_dy.v);
    const __m128 zero = _mm_setzero_ps();
    for (int y = y0; y <= y1; ++y) {
        const float py = static_cast<float>(y) + 0.5f;
        const __m128 row = _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(py), _mm_load_ps(t.edge_y.v)),
                                      _mm_load_ps(t.edge_dx.v));
        for (int x = t.min_x; x <= t.max_x; ++x) {
            const float px = static_cast<float>(x) + 0.5f;
            const __m128 lanes =
                _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(_mm_set1_ps(px), edge_x), edge_dy), row);
            // Covered when no edge function has the wrong sign (a NaN lane is never covered).
            const __m128 inside = positive ? _mm_cmpge_ps(lanes, zero) : _mm_cmple_ps(lanes, zero);
            if ((_mm_movemask_ps(inside) & 7) != 7) continue;
            alignas(16) float e[4];
            _mm_store_ps(e, lanes);
            float b[3];
            float bw[3];
            for (int k = 0; k < 3; ++k) {
                b[k] = e[k] / t.area;
                bw[k] = b[k] * v[k].inv_w;
            }
            const float w = bw[0] + bw[1] + bw[2];
            if (!usable(w)) continue;
            float u = 0.0f;
            float tv = 0.0f;
            if (t.textured) {
                const float q = b[0] * v[0].q * v[0].inv_w + b[1] * v[1].q * v[1].inv_w +
                                b[2] * v[2].q * v[2].inv_w;
                if (!usable(q)) continue;
                u = (b[0] * v[0].u * v[0].inv_w + b[1] * v[1].u * v[1].inv_w +
                     b[2] * v[2].u * v[2].inv_w) /
                    q;
                tv = (b[0] * v[0].v * v[0].inv_w + b[1] * v[1].v * v[1].inv_w +
                      b[2] * v[2].v * v[2].inv_w) /
                     q;
            }
            const float z = b[0] * v[0].z + b[1] * v[1].z + b[2] * v[2].z;
            if (t.early_depth) {
                if (!pixel_in_bounds(s, x, y)) continue;
                if (stats != nullptr) ++stats->tested;
                if (!test_and_write_depth(rt, s, x, y, depth_from_z(z),
                                          s.clear_mode && s.clear_depth)) {
                    continue;
                }
            }
            const u32 colour = t.flat ? t.flat_colour : interpolate_colour(t, b, w);
            shade_pixel(rt, s, x, y, z, u, tv, colour, stats, t.early_depth);
        }
    }
}

void raster_triangles(Runtime& rt, const GeState& ge, const RasterState& s,
                      const std::vector<RasterTriangle>& list, GeRenderStats* stats) {
    if (list.empty()) return;
    int first = list.front().min_y;
    int last = list.front().max_y;
    int last_column = list.front().max_x;
    i64 pixels = 0;
    for (const RasterTriangle& t : list) {
        last_column = std::max(last_column, t.max_x);
        first = std::min(first, t.min_y);
        last = std::max(last, t.max_y);
        pixels += (i64{t.max_y} - t.min_y + 1) * (i64{t.max_x} - t.min_x + 1);
    }
    const bool timed = ge_phase_diag_enabled();
    if (timed) ge_frame_stats().triangles += list.size();
    u64 start = 0;
    if (timed) raster_timer_start(start);
    if (use_row_bands(s, pixels, first, last, std::min<i64>(last_column, i64{s.fb_stride} - 1))) {
        run_row_bands(first, last, stats, [&](int r0, int r1, GeRenderStats* worker) {
            draw_rows(rt, s, list, r0, r1, worker);
        });
    } else {
        for (const RasterTriangle& t : list)
            raster_triangle_spans(rt, s, t, t.min_y, t.max_y, stats);
    }
    if (timed) raster_timer_stop(start);
}

} // namespace marlix

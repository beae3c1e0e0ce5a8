/*
 * Turns one transformed triangle into zero or more RasterTriangle entries appended to the caller's
 * list. A through-mode triangle goes straight to set-up; other triangles are copied into a
 * per-thread buffer, cut plane by plane if a corner lies outside, projected in place and split
 * into a fan. Projection must finish for the whole polygon before set-up starts, because set-up
 * works in screen coordinates and one unusable vertex drops the whole triangle. Statistics are
 * optional, and a null pointer turns them off.
 */
#include "ge/raster/clip.h"

#include "ge/raster/colour_lerp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace marlix {
namespace {

// A convex polygon gains at most one vertex per plane, so a triangle cut by six planes needs 9
// places. The capacity tests in clip_against_plane still bound the writes when rounding or odd
// input breaks convexity.
constexpr int polygon_capacity = 16;

struct Polygon {
    ScreenVertex v[polygon_capacity];
    u64 count = 0;
};

struct ClipBuffers {
    Polygon input;
    Polygon output;
    Polygon result;
};

// Each clipped triangle on this thread overwrites these buffers, so nothing may keep a pointer
// into them. setup_triangle copies the vertices it emits.
ClipBuffers& clip_buffers() {
    thread_local ClipBuffers buffers;
    return buffers;
}

// Comparisons with NaN are false, so a NaN coordinate counts as outside and sends the triangle
// through the clipper. A negative w fails too, since no x can lie between -w and w.
bool inside_volume(const ScreenVertex& v, bool depth_clip) {
    const bool xy = -v.w <= v.x && v.x <= v.w && -v.w <= v.y && v.y <= v.w;
    return xy && (!depth_clip || (-v.w <= v.z && v.z <= v.w));
}

// Signed distance to plane k: left, right, bottom, top, near, far.
float plane_distance(const ScreenVertex& v, int plane) {
    // Zero or more means inside. The left and right distances add up to 2w, so passing both also
    // rules out a negative w.
    switch (plane) {
    case 0: return v.x + v.w;
    case 1: return v.w - v.x;
    case 2: return v.y + v.w;
    case 3: return v.w - v.y;
    case 4: return v.z + v.w;
    default: return v.w - v.z;
    }
}

float lerp(float a, float b, float t) {
    return a + t * (b - a);
}

ScreenVertex intersect(const ScreenVertex& prev, const ScreenVertex& cur, float d_prev,
                       float d_cur) {
    const float denominator = d_prev - d_cur;
    // The crossing lies where the distance reaches zero: from 3 to -1, t = 3 / 4 = 0.75 of the way
    // from prev to cur. A nearly zero denominator would blow up the quotient, so prev is used
    // instead.
    float t = std::fabs(denominator) < 1e-20f ? 0.0f : d_prev / denominator;
    t = std::clamp(t, 0.0f, 1.0f);
    // std::clamp lets NaN through, which infinite distances can produce, so it is caught
    // separately.
    if (std::isnan(t)) t = 0.0f;
    ScreenVertex v = prev;
    v.u = lerp(prev.u, cur.u, t);
    v.v = lerp(prev.v, cur.v, t);
    v.q = lerp(prev.q, cur.q, t);
    v.x = lerp(prev.x, cur.x, t);
    v.y = lerp(prev.y, cur.y, t);
    v.z = lerp(prev.z, cur.z, t);
    v.w = lerp(prev.w, cur.w, t);
    v.fog = lerp(prev.fog, cur.fog, t);
    v.colour = lerp_colour(prev.colour, cur.colour, t);
    // Only a placeholder: project_vertex sets the real reciprocal once the clipped w is known.
    v.inv_w = 1.0f;
    return v;
}

// Walks the edges prev to cur, beginning with the closing edge from the last vertex to the first.
// `in` and `out` must be different polygons, since `out` is filled while `in` is still being read.
void clip_against_plane(const Polygon& in, Polygon& out, int plane) {
    out.count = 0;
    if (in.count == 0) return;
    const ScreenVertex* prev = &in.v[in.count - 1];
    float d_prev = plane_distance(*prev, plane);
    for (u64 i = 0; i < in.count; ++i) {
        const ScreenVertex& cur = in.v[i];
        const float d_cur = plane_distance(cur, plane);
        const bool prev_inside = d_prev >= 0.0f;
        const bool cur_inside = d_cur >= 0.0f;
        // The crossing point goes out before cur, which keeps the polygon's winding and therefore
        // the sign of the area used for culling.
        if (prev_inside != cur_inside && out.count < polygon_capacity) {
            out.v[out.count++] = intersect(*prev, cur, d_prev, d_cur);
        }
        if (cur_inside && out.count < polygon_capacity) out.v[out.count++] = cur;
        prev = &cur;
        d_prev = d_cur;
    }
}

bool finite(float f) {
    return std::isfinite(f);
}

} // namespace

float ge_register_float(u32 word) {
    // The low 24 bits of the word become the top 24 bits of an IEEE single, and the word's own top
    // byte is dropped. For example 0x3F8000 becomes 0x3F800000, which is 1.0.
    const u32 bits = (word & 0xFFFFFF) << 8;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

ScreenMapping screen_mapping(const u32* regs) {
    return ScreenMapping{ge_register_float(regs[0x42]),
                         ge_register_float(regs[0x43]),
                         ge_register_float(regs[0x44]),
                         ge_register_float(regs[0x45]),
                         ge_register_float(regs[0x46]),
                         ge_register_float(regs[0x47]),
                         static_cast<float>(regs[0x4C] & 0xFFFF) / 16.0f,
                         static_cast<float>(regs[0x4D] & 0xFFFF) / 16.0f};
}

bool project_vertex(const ScreenMapping& m, ScreenVertex& v) {
    if (!finite(v.w) || std::fabs(v.w) < 1e-12f) return false;
    const float r = 1.0f / v.w;
    const float x = v.x * r * m.scale_x + m.centre_x - m.offset_x;
    const float y = v.y * r * m.scale_y + m.centre_y - m.offset_y;
    const float z = v.z * r * m.scale_z + m.centre_z;
    if (!finite(x) || !finite(y) || !finite(z)) return false;
    // The vertex is changed only after every check has passed, so a failed call leaves it in clip
    // space.
    v.x = x;
    v.y = y;
    v.z = z;
    v.inv_w = r;
    return true;
}

void record_screen_vertex(GeRenderStats* stats, const ScreenVertex& v) {
    if (stats == nullptr || !finite(v.x) || !finite(v.y)) return;
    ++stats->screen_vertices;
    stats->max_screen = std::max({stats->max_screen, std::fabs(v.x), std::fabs(v.y)});
    // The first vertex seeds both ends of the box; taking the minimum with unset bounds would mix
    // in stale values.
    if (!stats->screen_box_valid) {
        stats->screen_min_x = stats->screen_max_x = v.x;
        stats->screen_min_y = stats->screen_max_y = v.y;
        stats->screen_box_valid = 1;
        return;
    }
    stats->screen_min_x = std::min(stats->screen_min_x, v.x);
    stats->screen_min_y = std::min(stats->screen_min_y, v.y);
    stats->screen_max_x = std::max(stats->screen_max_x, v.x);
    stats->screen_max_y = std::max(stats->screen_max_y, v.y);
}

bool& raster_trace_flag() {
    thread_local bool traced = false;
    return traced;
}

void setup_triangle(const TriangleSetup& closure, const ScreenVertex& a, const ScreenVertex& b,
                    const ScreenVertex& c) {
    std::vector<RasterTriangle>& out = *closure.out;
    const u32* regs = closure.ge->regs;
    const RasterState& raster = *closure.raster;
    GeRenderStats* stats = closure.stats;
    const bool traced = raster_trace_flag() && stats != nullptr;
    // Recorded before any rejection, so the statistics include vertices of culled and degenerate
    // triangles, and a vertex shared within a fan counts once per piece.
    record_screen_vertex(stats, a);
    record_screen_vertex(stats, b);
    record_screen_vertex(stats, c);

    // Twice the signed area. With a = (0,0), b = (4,0), c = (0,4) it is 0 * 0 - 4 * 4 = -16, and
    // swapping b and c gives +16.
    const float area = (c.x - a.x) * (b.y - a.y) - (b.x - a.x) * (c.y - a.y);
    if (!finite(area) || std::fabs(area) < 1e-8f) return;
    if (closure.gpu_only && !raster.valid) return;
    const bool clear = regs[ge_cmd::clearmode] & 1;
    bool flat = false;
    if (!clear) {
        // Bit 0 of 0x9B chooses the side that is dropped: set drops areas of zero or more, clear
        // drops negative ones. Clear mode skips both culling and flat shading.
        if ((regs[0x1D] & 1) && (area >= 0.0f) == ((regs[0x9B] & 1) != 0)) {
            if (traced) ++stats->culled;
            return;
        }
        flat = (regs[0x50] & 1) == 0;
        if (flat && traced) ++stats->flat;
    }
    if (!raster.valid) return;

    RasterTriangle t;
    t.vertices[0] = a;
    t.vertices[1] = b;
    t.vertices[2] = c;
    // Taken from the caller's own vertex, not from a, b or c, whose colours may have been
    // interpolated by clipping.
    t.flat_colour = closure.colour_source->colour;
    t.area = area;
    t.flat = flat;
    if (closure.gpu_only) {
        out.push_back(t);
        return;
    }
    // The bounds stay in double until the empty check below. A far-away triangle, say from x =
    // 1e12, then gives min_x > max_x and returns before a cast to i32 could overflow.
    const auto low = [](float a, float b, float c, i32 bound) {
        return std::max(std::floor(static_cast<double>(std::min({a, b, c}))),
                        static_cast<double>(bound));
    };
    const auto high = [](float a, float b, float c, i32 bound) {
        return std::min(std::ceil(static_cast<double>(std::max({a, b, c}))),
                        static_cast<double>(bound));
    };
    const double min_x = low(a.x, b.x, c.x, raster.scissor_x1);
    const double max_x = high(a.x, b.x, c.x, raster.scissor_x2);
    const double min_y = low(a.y, b.y, c.y, raster.scissor_y1);
    const double max_y = high(a.y, b.y, c.y, raster.scissor_y2);
    if (min_x > max_x || min_y > max_y) return;
    t.min_x = static_cast<i32>(min_x);
    t.max_x = static_cast<i32>(max_x);
    t.min_y = static_cast<i32>(min_y);
    t.max_y = static_cast<i32>(max_y);
    t.textured = raster.texture_enable && !raster.clear_mode;
    // Depth may be settled before texturing when no alpha test can still reject the pixel;
    // shade_pixel uses the same condition.
    t.early_depth = raster.clear_mode || !raster.alpha_test_enable;
    // Lane k holds the edge from vertex k + 1 to vertex k + 2, counted modulo 3. For a = (0,0), b
    // = (4,0), c = (0,4) the x starts are 4, 0, 0 and the x steps -4, 0, 4.
    t.edge_x = Lanes4{{b.x, c.x, a.x, 0}};
    t.edge_y = Lanes4{{b.y, c.y, a.y, 0}};
    t.edge_dx = Lanes4{{c.x - b.x, a.x - c.x, b.x - a.x, 0}};
    t.edge_dy = Lanes4{{c.y - b.y, a.y - c.y, b.y - a.y, 0}};
    out.push_back(t);
}

void clip_and_emit_triangles(const GeState& ge, const RasterState& raster, const ScreenVertex& a,
                             const ScreenVertex& b, const ScreenVertex& c,
                             const ScreenVertex& colour_source, bool through_mode,
                             GeRenderStats* stats, std::vector<RasterTriangle>& out,
                             bool gpu_only) {
    const TriangleSetup closure{&out, gpu_only, &ge, &raster, &colour_source, stats};
    if (through_mode) {
        setup_triangle(closure, a, b, c);
        return;
    }
    const bool depth_clip = ge.regs[0x1C] & 1;
    ClipBuffers& buffers = clip_buffers();
    // Works on copies because clipping and projection overwrite the vertices; the caller's stay in
    // clip space.
    Polygon* polygon = &buffers.result;
    polygon->v[0] = a;
    polygon->v[1] = b;
    polygon->v[2] = c;
    polygon->count = 3;
    if (!inside_volume(a, depth_clip) || !inside_volume(b, depth_clip) ||
        !inside_volume(c, depth_clip)) {
        Polygon* from = &buffers.input;
        Polygon* to = &buffers.output;
        *from = *polygon;
        const int planes = depth_clip ? 6 : 4;
        // The two buffers trade roles after each plane, so `from` holds the latest polygon when
        // the loop ends, also when it ends early because nothing is left.
        for (int plane = 0; plane < planes && from->count > 0; ++plane) {
            clip_against_plane(*from, *to, plane);
            std::swap(from, to);
        }
        polygon = from;
    }
    if (polygon->count < 3) return;
    const ScreenMapping mapping = screen_mapping(ge.regs);
    for (u64 i = 0; i < polygon->count; ++i) {
        if (!project_vertex(mapping, polygon->v[i])) return;
    }
    // A polygon of five vertices gives the triangles 0-1-2, 0-2-3 and 0-3-4, all with the
    // polygon's winding.
    for (u64 k = 2; k < polygon->count; ++k) {
        setup_triangle(closure, polygon->v[0], polygon->v[k - 1], polygon->v[k]);
    }
}

} // namespace marlix

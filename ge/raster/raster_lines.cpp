#include "ge/raster/rasterizer.h"

#include "ge/raster/colour_lerp.h"

#include <algorithm>
#include <cmath>

namespace marlix {
namespace {

// Lines longer than this many samples come only from malformed coordinates; they are dropped
// rather than walked for minutes.
constexpr float max_line_samples = 16'777'216.0f;

bool finite(float f) {
    return std::isfinite(f);
}

// Projects a point or line endpoint: no clipping, a vertex outside the view volume drops it.
bool project_endpoint(const GeState& ge, ScreenVertex& v, bool through, GeRenderStats* stats) {
    if (through) return true;
    if (!finite(v.w) || !(v.w > 0.0f) || v.w < 1e-12f) return false;
    const bool depth_clip = ge.regs[0x1C] & 1;
    if (!(-v.w <= v.x && v.x <= v.w && -v.w <= v.y && v.y <= v.w)) return false;
    if (depth_clip && !(-v.w <= v.z && v.z <= v.w)) return false;
    if (!project_vertex(screen_mapping(ge.regs), v)) return false;
    record_screen_vertex(stats, v);
    return true;
}

// floor() of a screen coordinate as a pixel index; far-off values land on a far-off pixel that
// the bounds test then drops.
int pixel_index(float c) {
    if (!(c > -1.0e9f && c < 1.0e9f)) return -1;
    return static_cast<int>(std::floor(c));
}

bool textured(const GeState& ge) {
    return (ge.regs[0x1E] & 1) && !(ge.regs[ge_cmd::clearmode] & 1);
}

} // namespace

void raster_point(Runtime& rt, const GeState& ge, const RasterState& s, ScreenVertex& v,
                  bool through, GeRenderStats* stats) {
    if (!project_endpoint(ge, v, through, stats)) return;
    float q = 1.0f;
    if (textured(ge)) {
        q = v.q;
        if (!finite(q) || std::fabs(q) < 1e-20f) return;
    }
    shade_pixel(rt, s, pixel_index(v.x), pixel_index(v.y), v.z, v.u / q, v.v / q, v.colour, stats,
                false);
}

void raster_line(Runtime& rt, const GeState& ge, const RasterState& s, ScreenVertex& a,
                 ScreenVertex& b, bool through, GeRenderStats* stats) {
    if (!project_endpoint(ge, a, through, stats) || !project_endpoint(ge, b, through, stats)) {
        return;
    }
    const float n = std::ceil(std::max(std::fabs(b.x - a.x), std::fabs(b.y - a.y)));
    if (!finite(n) || n > max_line_samples) return;
    if (n < 1.0f) {
        raster_point(rt, ge, s, a, true, stats);
        return;
    }
    const bool clear = ge.regs[ge_cmd::clearmode] & 1;
    const bool smooth = (ge.regs[0x50] & 1) || clear;
    if (!smooth && stats != nullptr) ++stats->flat;
    const bool tex = textured(ge);
    const int samples = static_cast<int>(n);
    for (int i = 0; i <= samples; ++i) {
        const float h = static_cast<float>(i) / n;
        const float l = 1.0f - h;
        const float m = tex ? a.inv_w * (l * a.q) + b.inv_w * (h * b.q) : l * a.inv_w + h * b.inv_w;
        if (!finite(m) || std::fabs(m) < 1e-20f) continue;
        const u32 colour = smooth ? lerp_colour(a.colour, b.colour, h) : b.colour;
        const int x = pixel_index(a.x + h * (b.x - a.x));
        const int y = pixel_index(a.y + h * (b.y - a.y));
        const float z = a.z + h * (b.z - a.z);
        const float u = (a.inv_w * l * a.u + b.inv_w * h * b.u) / m;
        const float v = (a.inv_w * l * a.v + b.inv_w * h * b.v) / m;
        shade_pixel(rt, s, x, y, z, u, v, colour, stats, false);
    }
}

} // namespace marlix

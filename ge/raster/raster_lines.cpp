#include "ge/raster/colour_lerp.h"
#include "ge/raster/rasterizer.h"

#include <algorithm>
#include <cmath>

namespace marlix {
namespace {

// Lines of more samples than a float counts exactly come only from malformed coordinates; they
// are dropped.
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

// Sample i's position along a line of n steps, and one coordinate there: the walk and the
// search for its samples in the drawing area use these same operations, so they agree bit for
// bit.
float line_fraction(int i, float n) {
    return static_cast<float>(i) / n;
}
float line_coordinate(float from, float to, float h) {
    return from + h * (to - from);
}

// The first i in [first, last + 1] at which `rises` turns true, for a predicate that is false
// up to some i and true from there on.
template <class Rises> int first_rise(int first, int last, const Rises& rises) {
    int low = first;
    int high = last + 1;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (rises(middle))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

// Narrows `range` to the samples whose coordinate on one axis, from `from` to `to`, lies in
// [low, high + 1), the pixels low .. high. The coordinate is monotonic in i (each rounded
// operation of it is), so those samples are an interval, found by bisection.
void narrow_to_axis(float from, float to, float n, int low, int high, LineSampleRange& range) {
    const int samples = static_cast<int>(n);
    auto at = [&](int i) {
        return static_cast<double>(line_coordinate(from, to, line_fraction(i, n)));
    };
    const double below = low;
    const double above = static_cast<double>(high) + 1;
    int first = 0;
    int last = 0;
    if (to >= from) {
        first = first_rise(0, samples, [&](int i) { return at(i) >= below; });
        last = first_rise(0, samples, [&](int i) { return at(i) >= above; }) - 1;
    } else {
        first = first_rise(0, samples, [&](int i) { return at(i) < above; });
        last = first_rise(0, samples, [&](int i) { return at(i) < below; }) - 1;
    }
    range.first = std::max(range.first, first);
    range.last = std::min(range.last, last);
}

} // namespace

LineSampleRange line_samples_in_area(const RasterState& s, const ScreenVertex& a,
                                     const ScreenVertex& b, float n) {
    LineSampleRange range{0, static_cast<int>(n)};
    const int x1 = std::max(s.scissor_x1, 0);
    const int x2 = std::min<i64>(s.scissor_x2, i64{s.fb_stride} - 1);
    const int y1 = std::max(s.scissor_y1, 0);
    const int y2 = s.scissor_y2;
    if (!s.valid || x1 > x2 || y1 > y2) return LineSampleRange{};
    narrow_to_axis(a.x, b.x, n, x1, x2, range);
    narrow_to_axis(a.y, b.y, n, y1, y2, range);
    return range;
}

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
    // Samples outside the drawing area have no effect, so a line that runs far off the screen
    // costs no more than its part on it.
    const LineSampleRange range = line_samples_in_area(s, a, b, n);
    for (int i = range.first; i <= range.last; ++i) {
        const float h = line_fraction(i, n);
        const float l = 1.0f - h;
        const float m = tex ? a.inv_w * (l * a.q) + b.inv_w * (h * b.q) : l * a.inv_w + h * b.inv_w;
        if (!finite(m) || std::fabs(m) < 1e-20f) continue;
        const u32 colour = smooth ? lerp_colour(a.colour, b.colour, h) : b.colour;
        const int x = pixel_index(line_coordinate(a.x, b.x, h));
        const int y = pixel_index(line_coordinate(a.y, b.y, h));
        const float z = a.z + h * (b.z - a.z);
        const float u = (a.inv_w * l * a.u + b.inv_w * h * b.u) / m;
        const float v = (a.inv_w * l * a.v + b.inv_w * h * b.v) / m;
        shade_pixel(rt, s, x, y, z, u, v, colour, stats, false);
    }
}

} // namespace marlix

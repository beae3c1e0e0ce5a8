// HUD classification and squeeze of through-mode draws. A through-mode draw narrower than the
// screen that does not depend on a read-only depth test looks like part of the head-up display:
// it is marked a HUD candidate for the back end and, when the back end asks for a squeeze (the
// game stretched to a wider window keeps its HUD at the original proportions), pulled toward the
// back end's centre line, vertices and scissor alike. Only the draw's own copies change.
#include "ge/ge_backend.h"
#include "ge/prim/gpu_route.h"
#include "ge/submit/submit_switches.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

namespace marlix {

namespace {

constexpr float wide_draw_width = 432.0f;
constexpr u32 hud_diag_line_limit = 80;

std::atomic<u32> hud_diag_count{0};

struct Extent {
    float min_x, max_x, max_y;
};

Extent measure(const std::vector<ScreenVertex>& vertices) {
    Extent e{vertices[0].x, vertices[0].x, vertices[0].y};
    for (const ScreenVertex& v : vertices) {
        e.min_x = std::min(e.min_x, v.x);
        e.max_x = std::max(e.max_x, v.x);
        e.max_y = std::max(e.max_y, v.y);
    }
    return e;
}

void diag_line(const DrawStateSnapshot& s, const Extent& e, u32 prim_type, float shrink) {
    if (!submit_switches().hud_diag || !(e.max_x > 481.0f || e.max_y > 273.0f)) return;
    if (hud_diag_count.fetch_add(1, std::memory_order_relaxed) >= hud_diag_line_limit) return;
    std::fprintf(stderr,
                 "[hud] through prim=%u min=(%.1f,%.1f) max=(%.1f,%.1f) tex=%d w=%u h=%u "
                 "shrink=%.3f\n",
                 prim_type, e.min_x, 0.0, e.max_x, e.max_y, static_cast<int>(s.texture_enable),
                 s.texture_width, s.texture_height, shrink);
}

// A squeezed scissor edge as an integer; an edge that is not a finite number keeps its value.
i32 squeezed_edge(float edge, i32 keep) {
    if (!std::isfinite(edge)) return keep;
    return static_cast<i32>(std::clamp(edge, -1.0e9f, 1.0e9f));
}

} // namespace

void classify_hud_draw(DrawStateSnapshot& snapshot, RasterState& raster,
                       std::vector<ScreenVertex>& vertices, u32 prim_type) {
    if (vertices.empty()) return;
    const Extent e = measure(vertices);
    const HudScale hud = vulkan_ge_hud_scale(snapshot);
    diag_line(snapshot, e, prim_type, hud.shrink);

    const float width = (e.max_x - e.min_x) * hud.width_scale;
    const bool wide = width >= wide_draw_width || raster.clear_mode;
    const bool depth_ok = !(raster.depth_test && !raster.depth_write);
    const bool shape = prim_type >= 3 && depth_ok && !wide;
    snapshot.hud_candidate = shape ? 1 : 0;
    if (!shape || hud.shrink == 1.0f) return;

    const float s = hud.shrink;
    const float c = hud.centre_x;
    for (ScreenVertex& v : vertices) v.x = c + (v.x - c) / s;
    const float x1 = std::ceil(c + (static_cast<float>(raster.scissor_x1) - c) / s);
    const float x2 = std::floor(c + (static_cast<float>(raster.scissor_x2) - c) / s);
    raster.scissor_x1 = squeezed_edge(x1, raster.scissor_x1);
    raster.scissor_x2 = squeezed_edge(x2, raster.scissor_x2);
    snapshot.scissor_x1 = static_cast<u32>(raster.scissor_x1);
    snapshot.scissor_x2 = static_cast<u32>(raster.scissor_x2);
    snapshot.hud_shrunk = 1;
}

} // namespace marlix

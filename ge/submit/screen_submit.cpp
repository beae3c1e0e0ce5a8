/*
 * Packs triangles already clipped on the CPU into one flat GpuVertex array and hands it to the
 * Vulkan back end. submit_triangles_to_gpu works out the draw-wide words once, from the adjusted
 * copy of the snapshot, fills the thread's staging array and passes both to
 * submit_screen_vertices, where an installed capture sees the draw before the back end does.
 */
#include "ge/submit/screen_submit.h"

#include "ge/ge_backend.h"
#include "ge/prim/draw_observers.h"
#include "ge/prim/gpu_route.h"
#include "ge/submit/gpu_words.h"

#include <vector>

namespace marlix {

namespace {

thread_local std::vector<GpuVertex> staging;

} // namespace

GpuVertex screen_gpu_vertex(const ScreenVertex& v, u32 colour, u32 alpha_word, u32 env_colour,
                            u32 fog) {
    GpuVertex g;
    g.x = v.x;
    g.y = v.y;
    g.z = v.z;
    g.w = v.w;
    g.colour = colour;
    g.u = v.u;
    g.v = v.v;
    g.alpha_test = alpha_word;
    g.backend_word = 0;
    g.env_colour = env_colour;
    // The parameter `fog` is the draw-wide word and goes to fog_colour; this field takes the
    // vertex's own factor.
    g.fog = v.fog;
    g.fog_colour = fog;
    g.q = v.q;
    g.flags = 0;
    return g;
}

void submit_screen_vertices(const DrawStateSnapshot& copy, const GpuVertex* vertices, u64 count) {
    if (auto capture = draw_observers().capture_overlay_state)
        capture(copy, static_cast<u32>(count));
    vulkan_ge_submit_screen_space(copy, vertices, count);
}

void submit_triangles_to_gpu(const DrawStateSnapshot& snapshot,
                             const std::vector<RasterTriangle>& triangles) {
    if (!vulkan_ge_active() || triangles.empty()) return;
    const DrawStateSnapshot copy = gpu_draw_copy(snapshot);
    const bool missing = gpu_texture_missing(copy);
    const u32 alpha_word = alpha_test_word(copy);
    const u32 fog = fog_word(copy);
    // Clearing keeps the capacity, so later draws on this thread reuse the storage.
    staging.clear();
    staging.reserve(3 * triangles.size());
    for (const RasterTriangle& t : triangles) {
        for (const ScreenVertex& v : t.vertices) {
            // A flat triangle gives its one colour to all three vertices, so interpolation across
            // it cannot change the colour.
            const u32 colour = apply_colour_modes(copy, t.flat ? t.flat_colour : v.colour, missing);
            staging.push_back(screen_gpu_vertex(v, colour, alpha_word, copy.env_colour, fog));
        }
    }
    submit_screen_vertices(copy, staging.data(), staging.size());
}

} // namespace marlix

// Sprites on the GPU: each pair of through-mode corners becomes one screen-space quad of two
// triangles, built on the stack and copied by the back end. A clear sprite whose colour is the
// fog colour is the sky: under the sky palette it takes the time-of-day tint, keeping its alpha.
#include "ge/prim/gpu_route.h"
#include "ge/submit/gpu_words.h"
#include "ge/submit/screen_submit.h"
#include "ge/submit/sky_palette.h"

#include <cmath>

namespace marlix {

namespace {

float sanitised_q(float q) {
    return std::isfinite(q) && std::fabs(q) >= 1e-20f ? q : 1.0f;
}

u32 clear_sprite_colour(const DrawStateSnapshot& s, u32 colour) {
    const u32 rgb = colour & 0xFFFFFF;
    if (!s.clear_colour || rgb != (s.fog_colour & 0xFFFFFF)) return colour;
    const SkyTint tint = current_sky_tint();
    if (!tint.on) return colour;
    return (cached_sky_recolour(rgb, tint) & 0xFFFFFF) | (colour & 0xFF000000);
}

struct Corner {
    float x, y, z, u, v, fog, q;
};

} // namespace

void submit_sprite_to_gpu(const DrawStateSnapshot& snapshot, const ScreenVertex& a,
                          const ScreenVertex& b) {
    const DrawStateSnapshot copy = gpu_draw_copy(snapshot);
    const bool missing = gpu_texture_missing(copy);
    const u32 colour = snapshot.clear_mode ? clear_sprite_colour(snapshot, b.colour)
                                           : apply_colour_modes(copy, b.colour, missing);
    const float qa = sanitised_q(a.q);
    const float qb = sanitised_q(b.q);
    const float zm = (a.z + b.z) / 2.0f;
    const float fm = (a.fog + b.fog) / 2.0f;
    const float qm = sanitised_q((qa + qb) / 2.0f);
    const Corner corners[6] = {
        {a.x, a.y, a.z, a.u, a.v, a.fog, qa}, {b.x, a.y, zm, b.u, a.v, fm, qm},
        {b.x, b.y, b.z, b.u, b.v, b.fog, qb}, {a.x, a.y, a.z, a.u, a.v, a.fog, qa},
        {b.x, b.y, b.z, b.u, b.v, b.fog, qb}, {a.x, b.y, zm, a.u, b.v, fm, qm},
    };
    const u32 alpha_word = alpha_test_word(copy);
    const u32 fog = fog_word(copy);
    GpuVertex quad[6];
    for (int k = 0; k < 6; ++k) {
        const Corner& c = corners[k];
        ScreenVertex v;
        v.x = c.x, v.y = c.y, v.z = c.z, v.w = 1.0f, v.u = c.u, v.v = c.v, v.fog = c.fog;
        v.q = c.q;
        quad[k] = screen_gpu_vertex(v, colour, alpha_word, copy.env_colour, fog);
    }
    submit_screen_vertices(copy, quad, 6);
}

} // namespace marlix

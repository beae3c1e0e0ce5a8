// Optional vertex staging: the decoded vertices of a triangle draw converted into GPU vertices
// and dropped, so the phase timers show what that conversion costs on its own.
#include "ge/ge_backend.h"
#include "ge/phase_timers.h"
#include "ge/prim/gpu_route.h"
#include "ge/submit/gpu_words.h"
#include "ge/submit/screen_submit.h"
#include "ge/submit/submit_switches.h"

namespace marlix {

namespace {

thread_local std::vector<GpuVertex> staged;

} // namespace

void stage_gpu_vertices(const DrawStateSnapshot& snapshot,
                        const std::vector<ScreenVertex>& vertices, u32 prim_type) {
    if (!submit_switches().stage_vertices || !vulkan_ge_active() || prim_type < 3 ||
        prim_type > 5 || snapshot.clear_mode)
        return;
    GePhaseScope timer(ge_frame_stats().stage_ns);
    const u32 alpha_word = alpha_test_word(snapshot);
    const u32 fog = fog_word(snapshot);
    staged.clear();
    staged.reserve(vertices.size());
    for (const ScreenVertex& v : vertices)
        staged.push_back(screen_gpu_vertex(v, v.colour, alpha_word, snapshot.env_colour, fog));
    staged.clear();
}

} // namespace marlix

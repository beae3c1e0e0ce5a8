// Screen-space submission: triangles that clipping and set-up produced on the CPU reach the GPU
// back end as GpuVertex triples (three per triangle) with the draw's snapshot, clear overrides
// applied. Positions are GE frame pixels, z the depth 0..65535, w the vertex's clip w, u and v in
// texels. The staging array is per thread and reused; the back end copies what it keeps.
#pragma once

#include "ge/prim/draw_state_snapshot.h"
#include "ge/prim/gpu_vertex.h"
#include "ge/vertex/screen_vertex.h"

namespace marlix {

// A screen-space GpuVertex from a set-up or through-mode vertex with the draw's words.
GpuVertex screen_gpu_vertex(const ScreenVertex& v, u32 colour, u32 alpha_word, u32 env_colour,
                            u32 fog);

// The overlay capture (when installed) and then the back end's screen-space submission.
void submit_screen_vertices(const DrawStateSnapshot& copy, const GpuVertex* vertices, u64 count);

} // namespace marlix

// The parameter block of one hardware-transform draw: what the GPU needs besides the untransformed
// vertices to carry them to the screen the way the GE would. A plain value passed by reference to
// the back end, which copies what it keeps.
#pragma once

#include "runtime/types.h"

namespace marlix {

struct HwDrawParams {
    // projection . view . world, column-major; world is the identity when the vertices arrive in
    // world space (lit on the CPU).
    float clip_matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Row 2 of view . world (same rule): eye z = row . (x, y, z, 1), for the fog factor.
    float eye_z_row[4] = {0, 0, 1, 0};
    // x, y, z scale, then x, y, z centre.
    float viewport[6] = {};
    float screen_offset[2] = {};
    // Applied to the vertices' u, v by the back end: (u * scale + offset).
    float texture_scale[2] = {1, 1};
    float texture_offset[2] = {};
    // Fog end and fog slope.
    float fog_range[2] = {};
    u8 depth_clip = 0;
    u8 gpu_cull = 0;
    u8 cull_direction = 0;
    // 3 triangle list (fans arrive as lists), 4 strip.
    u32 prim_type = 3;
    // When 1, colour = vertex colour * light_scale + light_offset (lighting folded into the draw).
    u8 prelit = 0;
    float light_scale[4] = {1, 1, 1, 1};
    float light_offset[4] = {};
    u32 merged_prims = 1;
    // Vertices in the submitted set, and how many fewer than the draw's count that is.
    u32 vertex_count = 0;
    u32 saved_vertices = 0;
};

// The back ends' name for the same record: what the GE hands over per hardware-transform draw.
using HwTransformInput = HwDrawParams;

} // namespace marlix

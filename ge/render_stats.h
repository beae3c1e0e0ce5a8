// Statistics of one executed PRIM: zero-filled by the display-list interpreter before the draw,
// filled by primitive execution and the rasterizer, read back by the interpreter for its trace
// and diagnostic lines and for the vertex and index addresses after the draw.
#pragma once

#include "runtime/types.h"

namespace marlix {

struct GeRenderStats {
    u64 traced;
    u64 points;
    u64 lines;
    u64 triangles;
    u64 rectangles;
    u64 skin;
    u64 morph;
    u64 lit;
    u64 uvgen;
    u64 culled;
    u64 flat;
    u64 tested;
    u64 written;
    u64 unsupported;
    u64 decoded;
    u64 nonfinite;
    u64 screen_vertices;
    u8 clip_box_valid;
    u8 screen_box_valid;
    float clip_min[4];
    float clip_max[4];
    float screen_min_x;
    float screen_min_y;
    float screen_max_x;
    float screen_max_y;
    float min_abs_w;
    float max_screen;
    u32 vaddr_after;
    u32 iaddr_after;
};

} // namespace marlix

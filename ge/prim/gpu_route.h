// The GPU side of a draw: screen-space triangles, HUD squeeze and sprite quads, and the
// hardware-transform path, as the draw path calls them. Their bodies belong to the GPU
// submission code; until it is linked, gpu_route_pending.cpp provides bodies that submit
// nothing and never choose the hardware-transform path, so every draw is drawn in software.
#pragma once

#include "ge/ge_state.h"
#include "ge/prim/draw_state_snapshot.h"
#include "ge/raster/clip.h"
#include "ge/raster/raster_state.h"
#include "ge/render_stats.h"
#include "ge/vertex/screen_vertex.h"
#include "ge/vertex/vertex_format.h"
#include "runtime/runtime.h"

#include <string>
#include <vector>

namespace marlix {

// Set-up triangles of one draw as screen-space GPU vertices.
void submit_triangles_to_gpu(const DrawStateSnapshot& snapshot,
                             const std::vector<RasterTriangle>& triangles);

// HUD classification and squeeze of a through-mode draw; may move the vertices and the raster
// state's and the snapshot's scissor x.
void classify_hud_draw(DrawStateSnapshot& snapshot, RasterState& raster,
                       std::vector<ScreenVertex>& vertices, u32 prim_type);
// Optional staging of the decoded vertices as GPU vertices (a diagnostic of the submission cost).
void stage_gpu_vertices(const DrawStateSnapshot& snapshot,
                        const std::vector<ScreenVertex>& vertices, u32 prim_type);

// One sprite (corners a, b) as a screen-space quad.
void submit_sprite_to_gpu(const DrawStateSnapshot& snapshot, const ScreenVertex& a,
                          const ScreenVertex& b);

// MARLIX_GE_GPU_HW_TRANSFORM as its reader decides it.
bool hw_transform_enabled();

struct HwTransformDraw {
    Runtime* runtime;
    GeState* state;
    const GeTransformState* transform;
    const VertexFormat* format;
    DrawStateSnapshot* snapshot;
    u32 vaddr, iaddr, count, prim_type;
    u64 lighting_generation;
    bool collect;
    GeRenderStats* stats;
    std::string* error;
    // PRIM words merged into this draw (the interpreter's count, at least 1).
    u32 merged = 1;
};

// Decodes, transforms on the GPU and submits the draw; false with `error` set when its vertex
// decoding fails. Advances `stats->vaddr_after`/`iaddr_after` itself.
bool execute_hw_transform_draw(const HwTransformDraw& draw);

} // namespace marlix

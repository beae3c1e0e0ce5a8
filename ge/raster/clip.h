// Clipping and triangle set-up: from three transformed vertices to the rasterizer's triangles.
//
// `clip_and_emit_triangles` clips one triangle in homogeneous clip space against the view volume
// (four side planes, plus near and far when depth clipping is on), projects the surviving polygon
// to the screen with the viewport registers, fans it and hands each piece to `setup_triangle`,
// which drops degenerate, back-facing and off-scissor triangles and appends a `RasterTriangle`
// with inclusive pixel bounds and its edge functions. Through-mode vertices are already on the
// screen and skip clipping and projection. In GPU-only set-up only what the GPU back end reads is
// filled in.
//
// The clip buffers are thread-local, so any thread may clip at the same time without a lock.
#pragma once

#include "ge/ge_state.h"
#include "ge/raster/raster_state.h"
#include "ge/render_stats.h"
#include "ge/vertex/screen_vertex.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace marlix {

struct alignas(16) Lanes4 {
    float v[4] = {0, 0, 0, 0};
    float operator[](int k) const { return v[k]; }
};

struct RasterTriangle {
    ScreenVertex vertices[3];
    u32 flat_colour = 0xFFFFFFFF;
    float area = 0;
    i32 min_x = 0;
    i32 max_x = 0;
    i32 min_y = 0;
    i32 max_y = 0;
    u8 textured = 0;
    u8 early_depth = 0;
    u8 flat = 0;
    Lanes4 edge_x; // x1, x2, x0: start of the edge opposite vertex k
    Lanes4 edge_y;
    Lanes4 edge_dx; // x2 - x1, x0 - x2, x1 - x0
    Lanes4 edge_dy;
};

// The rows, the last column and the bounding pixels of a non-empty list of triangles: what
// decides how a list's drawing is shared out.
struct TriangleListExtent {
    int first_row = INT_MAX;
    int last_row = INT_MIN;
    int last_column = INT_MIN;
    i64 pixels = 0;
};
inline TriangleListExtent extent_of(const std::vector<RasterTriangle>& list) {
    TriangleListExtent e;
    for (const RasterTriangle& t : list) {
        e.first_row = std::min(e.first_row, t.min_y);
        e.last_row = std::max(e.last_row, t.max_y);
        e.last_column = std::max(e.last_column, t.max_x);
        e.pixels += (i64{t.max_y} - t.min_y + 1) * (i64{t.max_x} - t.min_x + 1);
    }
    return e;
}

// The viewport mapping of the registers 0x42-0x47 and the screen offsets 0x4C, 0x4D.
struct ScreenMapping {
    float scale_x, scale_y, scale_z;
    float centre_x, centre_y, centre_z;
    float offset_x, offset_y; // pixels
};

float ge_register_float(u32 word);
ScreenMapping screen_mapping(const u32* regs);
// Maps a clip-space vertex to the screen; false when w or the result is not usable.
bool project_vertex(const ScreenMapping& m, ScreenVertex& v);
// Adds a vertex with finite screen x and y to the screen statistics.
void record_screen_vertex(GeRenderStats* stats, const ScreenVertex& v);

// True while the current draw collects statistics (set by the PRIM executor around a draw):
// the `culled` and `flat` counters count only then.
bool& raster_trace_flag();

struct TriangleSetup {
    std::vector<RasterTriangle>* out;
    bool gpu_only;
    const GeState* ge;
    const RasterState* raster;
    const ScreenVertex* colour_source;
    GeRenderStats* stats;
};

void setup_triangle(const TriangleSetup& closure, const ScreenVertex& a, const ScreenVertex& b,
                    const ScreenVertex& c);

void clip_and_emit_triangles(const GeState& ge, const RasterState& raster, const ScreenVertex& a,
                             const ScreenVertex& b, const ScreenVertex& c,
                             const ScreenVertex& colour_source, bool through_mode,
                             GeRenderStats* stats, std::vector<RasterTriangle>& out, bool gpu_only);

} // namespace marlix

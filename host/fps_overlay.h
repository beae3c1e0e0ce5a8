// The FPS overlay: the measured frame rate drawn into the top-left corner of the displayed
// frame on the GPU path, as flat quads of a 5 x 7 bitmap font with a one-unit black shadow.
//
// The overlay must render with the state of the framebuffer it is drawn into, so during a
// frame the GE hands every eligible draw's snapshot to `capture_overlay_state`, which keeps the
// first one per framebuffer (up to 16); at the vblank `draw_fps_overlay` picks the snapshot of
// the framebuffer the GPU back end presented, empties the table and submits one screen-space
// draw into that framebuffer's batch. Coordinates are in the PSP's 480 x 272 screen space.
//
// Threads: captures come from the thread that runs display lists, the draw from the main
// thread under `render_mutex`, which the GE worker also holds around each list, so the table
// is never used by both at once. The vertex array is per thread.
#pragma once

#include "ge/prim/draw_state_snapshot.h"
#include "ge/prim/gpu_vertex.h"
#include "runtime/types.h"

#include <string>
#include <vector>

namespace marlix {

// The frame rate measured by the frame path over windows of at least half a second.
struct FpsMeasure {
    u64 window_start_ns = 0;
    u32 window_frames = 0;
    double measured_fps = 0.0;
};
extern FpsMeasure fps_measure;

void capture_overlay_state(const DrawStateSnapshot& snapshot, u32 primitive_kind);
void draw_fps_overlay(u32 key);
// Connects the capture to the GE's draw observers; only while no display list runs.
void install_fps_overlay();

// "FPS 59.9", at most 999.9; "FPS --.-" before the first measurement.
std::string fps_overlay_text(double fps);
void draw_overlay_text(std::vector<GpuVertex>& vertices, const std::string& text, float x, float y,
                       float scale, u32 colour);
void emit_overlay_quad(std::vector<GpuVertex>& vertices, float x0, float y0, float x1, float y1,
                       u32 colour);

} // namespace marlix

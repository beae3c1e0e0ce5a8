// The per-vblank pass behind `glowfield_end_frame`: it picks the frame's captured 3D scene, reads
// the game's clock and adds two additive, depth-tested batches of screen triangles to the scene's
// framebuffer through the GE back end: LOD-light coronas and, at night, the stars.
#pragma once

#include "ge/prim/gpu_vertex.h"
#include "profile/glowfield/capture.h"
#include "profile/glowfield/perf_log.h"

#include <vector>

namespace ombrel {

using marlix::GpuVertex;
using marlix::i32;

struct GameClock {
    u32 hour = 0;
    u32 minute = 0;
    u32 milliseconds = 0;
};

struct FrameView {
    Runtime& rt;
    u32 gp;
    const CapturedDrawState& scene;
    const float* camera;   // 12 values
    const float* position; // 3 values
    GameClock clock;
    GlowfieldFrameCounters& counters;
};

GameClock read_game_clock(Runtime& rt, u32 gp, u64 vblank);
// The vblank number that the next pass must differ from; all bits set before the first.
void forget_last_vblank();

void render_lod_lights(const FrameView& frame);
void render_stars(const FrameView& frame);

struct CoronaColour {
    i32 red, green, blue;
    float brightness;
};
void emit_corona(std::vector<GpuVertex>& batch, const ScreenProjection& at, float radius_x,
                 float radius_y, const CoronaColour& colour, u32 segments);
bool submit_corona_vertices(const CapturedDrawState& scene, const std::vector<GpuVertex>& batch);

} // namespace ombrel

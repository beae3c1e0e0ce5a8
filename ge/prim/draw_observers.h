// Who else watches a draw before it is drawn: the game profile's light capture (count a draw
// for the open capture, or record its camera) and the FPS overlay's state capture. Each is a
// hook installed by its owner when it starts; an empty hook means the feature is not running,
// which is what the draw path then assumes (nothing to capture).
#pragma once

#include "ge/prim/draw_state_snapshot.h"
#include "runtime/types.h"

namespace marlix {

struct LightCaptureCamera {
    const float* view;       // 12 values
    const float* projection; // 16 values
    float scale[3];
    float centre[3];
    float offset_x, offset_y;
    float one;
};

struct DrawObservers {
    // True when the draw needs no capture (feature off, or counted into the open capture).
    bool (*light_count_draw)(const DrawStateSnapshot&, u32 vertex_count,
                             u64 camera_generation) = nullptr;
    void (*light_capture_draw)(const LightCaptureCamera&, const DrawStateSnapshot&,
                               u32 vertex_count, u64 camera_generation) = nullptr;
    void (*capture_overlay_state)(const DrawStateSnapshot&, u32 vertex_count) = nullptr;
};

// Installed only while no display list runs.
DrawObservers& draw_observers();

} // namespace marlix

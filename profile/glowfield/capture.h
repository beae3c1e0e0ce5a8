// The draw capture: which framebuffer holds the frame's 3D scene, which depth function it uses
// and where the game's camera is, learnt from the transformed triangle draws of the frame; and
// the game's own sprite projection, by which lights and stars become screen coronas.
//
// The GE calls `glowfield_count_draw` for each scene draw, and `glowfield_capture_draw` (with the
// matrices, which are costly to gather) only when the count answered false. The table lives
// from the first draw of a frame to the next vblank's pass. It has no lock: the display-list
// thread fills it, and the main thread reads and empties it only after the GE has gone idle.
#pragma once

#include "ge/prim/draw_state_snapshot.h"
#include "runtime/runtime.h"

#include <unordered_map>
#include <vector>

namespace ombrel {

using marlix::DrawStateSnapshot;
using marlix::Runtime;
using marlix::u32;
using marlix::u64;
using marlix::u8;

struct CameraViewport {
    float scale_x = 0, scale_y = 0, scale_z = 0;
    float centre_x = 0, centre_y = 0, centre_z = 0;
    float offset_x = 0, offset_y = 0;
    float render_scale = 1.0f;
};

struct CapturedDrawState {
    float view[12] = {};
    float projection[16] = {};
    float camera_matrix[12] = {}; // four rows of three
    float camera_position[3] = {};
    CameraViewport viewport;
    DrawStateSnapshot snapshot;
    u64 depth_func_vertices[8] = {};
    u64 total_vertices = 0;
    u8 camera_valid = 0;
    u8 captured = 0;
};

struct ScreenProjection {
    float x = 0, y = 0, z = 0;
    float radius_x = 0, radius_y = 0;
    float depth = 0;
};

using CaptureTable = std::unordered_map<u32, std::vector<CapturedDrawState>>;

CaptureTable& capture_table();
// Empties the table and forgets the current capture.
void reset_capture();
// The runtime the capture reads the guest camera through; null reads none.
void set_capture_runtime(Runtime* rt);

void init_captured_draw_state(CapturedDrawState& state);

// True when the draw is handled here (counted, or of no interest).
bool glowfield_count_draw(const DrawStateSnapshot& snapshot, u32 vertex_count, u64 camera_key);
void glowfield_capture_draw(const float view[12], const float projection[16],
                            const CameraViewport& viewport, const DrawStateSnapshot& snapshot,
                            u32 vertex_count, u64 camera_key);

bool read_guest_camera(Runtime& rt, float matrix[12], float position[3]);
bool project_to_screen(Runtime& rt, u32 gp, const float camera[12], const float point[3],
                       float size, ScreenProjection& out);

} // namespace ombrel

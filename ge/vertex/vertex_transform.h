// The software transform: one guest vertex decoded and carried to a `ScreenVertex`.
//
// Through-mode vertices come out in screen space as stored. Others are morphed, skinned, taken
// through world, view and projection, lit when lighting (or environment mapping) needs it, given
// their fog factor and their texture coordinates (scaled, from the texture matrix or from the
// environment map) in texels of texture level 0. Clipping and the viewport come later.
#pragma once

#include "ge/ge_state.h"
#include "ge/lighting/light_state.h"
#include "ge/vertex/screen_vertex.h"
#include "ge/vertex/vertex_format.h"
#include "ge/vertex/vertex_reader.h"
#include "runtime/runtime.h"

#include <string>

namespace marlix {

struct DrawMatrices {
    float world[12];
    float view[12];
    float projection[16];
};

// What every vertex of one draw shares, worked out once per draw from the registers and the
// matrices: the same values the per-vertex path would compute, so results stay bit for bit.
struct VertexDrawSetup {
    u32 uvgen = 0; // 3 folded into 0
    u32 projection_mode = 0;
    bool lighting = false;
    bool need_normal = false;
    DrawMatrices matrices{};
    GeLightState lights;
    float tw = 1.0f, th = 1.0f; // texture level 0 size
    float uv_scale[2] = {}, uv_offset[2] = {};
    float texgen[12] = {};
    Vec3 env_a{}, env_b{}; // environment-map light directions
};
VertexDrawSetup vertex_draw_setup(const VertexFormat& format, const GeState& state,
                                  const GeTransformState& transform);

struct PreparedDraw {
    const VertexFormat& format;
    const GeState& state;
    const GeTransformState& transform;
    const VertexDrawSetup& setup;
};

// `out` holds a default ScreenVertex on entry; fields a path does not set keep it. False with
// `error` set when the vertex with all its morph targets is not wholly in guest memory.
bool decode_transform_vertex(Runtime& rt, u32 address, const VertexFormat& format,
                             const GeState& state, const GeTransformState& transform,
                             ScreenVertex& out, std::string& error);
// The same with the draw's set-up already made (`vertex_draw_setup` of the same state).
bool decode_transform_prepared(Runtime& rt, u32 address, const PreparedDraw& draw,
                               ScreenVertex& out, std::string& error);

// The most common scene type, 0x115 (8-bit texture coordinates, 5551 colour, 16-bit position,
// one target), unlit and without texture-coordinate generation, decoded without the general
// path's per-vertex set-up; same results as `decode_transform_vertex`.
bool plain_0115_draw(const VertexFormat& format, const u32* regs);
DrawMatrices draw_matrices(const GeTransformState& transform);
bool decode_transform_0115(Runtime& rt, u32 address, const DrawMatrices& m, const u32* regs,
                           ScreenVertex& out, std::string& error);

} // namespace marlix

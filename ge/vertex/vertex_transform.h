// The software transform: one guest vertex decoded and carried to a `ScreenVertex`.
//
// Through-mode vertices come out in screen space as stored. Others are morphed, skinned, taken
// through world, view and projection, lit when lighting (or environment mapping) needs it, given
// their fog factor and their texture coordinates (scaled, from the texture matrix or from the
// environment map) in texels of texture level 0. Clipping and the viewport come later.
#pragma once

#include "ge/ge_state.h"
#include "ge/vertex/screen_vertex.h"
#include "ge/vertex/vertex_format.h"
#include "runtime/runtime.h"

#include <string>

namespace marlix {

// `out` holds a default ScreenVertex on entry; fields a path does not set keep it. False with
// `error` set when the vertex with all its morph targets is not wholly in guest memory.
bool decode_transform_vertex(Runtime& rt, u32 address, const VertexFormat& format,
                             const GeState& state, const GeTransformState& transform,
                             ScreenVertex& out, std::string& error);

// The most common scene type, 0x115 (8-bit texture coordinates, 5551 colour, 16-bit position,
// one target), unlit and without texture-coordinate generation, decoded without the general
// path's per-vertex set-up; same results as `decode_transform_vertex`.
struct DrawMatrices {
    float world[12];
    float view[12];
    float projection[16];
};
bool plain_0115_draw(const VertexFormat& format, const u32* regs);
DrawMatrices draw_matrices(const GeTransformState& transform);
bool decode_transform_0115(Runtime& rt, u32 address, const DrawMatrices& m, const u32* regs,
                           ScreenVertex& out, std::string& error);

} // namespace marlix

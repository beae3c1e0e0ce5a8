// Reading guest vertices: indices and the attribute readers shared by the software transform
// and the GPU vertex decoder.
//
// The readers take addresses whose whole vertex (all morph targets) the caller has already
// checked with `valid_range`; reads go straight to the host copy of RAM when they fit in it and
// through the memory accessors otherwise (EDRAM).
#pragma once

#include "ge/ge_state.h"
#include "ge/vertex/vertex_format.h"
#include "runtime/runtime.h"

#include <array>

namespace marlix {

using Vec3 = std::array<float, 3>;

struct IndexReader {
    Runtime* runtime = nullptr;
    const u8* view = nullptr; // host view of the index buffer, or null
    u32 address = 0;          // IADDR
    u32 index_format = 0;
};

u8 vertex_load8(Runtime& rt, u32 address);
u16 vertex_load16(Runtime& rt, u32 address);
u32 vertex_load32(Runtime& rt, u32 address);
float vertex_load_float(Runtime& rt, u32 address);

// The i-th index, or i itself without an index format.
u32 read_vertex_index(const IndexReader& reader, u32 i);

// Unless `raw`, 8-bit values are scaled by 1/128 and 16-bit ones by 1/32768.
void read_vertex_texcoords(Runtime& rt, u32 address, u32 uv_format, bool raw, float& u, float& v);
// Position or normal: signed 8-bit / 128, signed 16-bit / 32768, or floats.
Vec3 read_vertex_vec3(Runtime& rt, u32 address, u32 format);
// One three-component attribute summed over the morph targets with their weights; zero when the
// format has none.
Vec3 morphed_vec3(Runtime& rt, u32 address, u32 offset, u32 format, const VertexFormat& f,
                  const GeTransformState& transform);
u32 decode_colour(Runtime& rt, u32 address, u32 colour_format);
// The vertex colour blended over the morph targets, or the material colour (registers 0x55 and
// 0x58) when the format has none.
u32 read_vertex_colour(Runtime& rt, u32 vertex_address, const VertexFormat& format,
                       const GeTransformState& transform, u32 material_ambient_word,
                       u32 material_alpha_word);
// The weighted sum of the bone matrices (identity without weights; no normalisation).
void blend_bone_matrix(float out[12], Runtime& rt, u32 vertex_address, const VertexFormat& format,
                       const GeTransformState& transform);

// A 4x3 matrix (four rows of three, the last the translation) on a point or a direction.
Vec3 transform_point(const float m[12], const Vec3& p);
Vec3 transform_direction(const float m[12], const Vec3& d);
void matrix_floats(const u32* bits, float* out, int count);

} // namespace marlix

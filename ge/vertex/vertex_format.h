// Vertex formats: the layout the vertex-type register (command 0x12) gives a guest vertex.
//
// A vertex holds, in this order and each aligned to its own component size, skinning weights,
// texture coordinates, colour, normal and position; `stride` is one morph target's copy of it,
// rounded to the largest alignment, and the `morph_count` copies follow one another
// (`morph_stride`). `decode_vertex_type` keeps the last type it decoded per thread, so a run of
// draws with one type decodes it once.
#pragma once

#include "runtime/types.h"

#include <string>

namespace marlix {

struct VertexFormat {
    u32 vtype = 0;
    u32 uv_format = 0;
    u32 colour_format = 0;
    u32 normal_format = 0;
    u32 position_format = 0;
    u32 weight_format = 0;
    u32 index_format = 0;
    u32 weight_count = 1;
    u32 morph_count = 1;
    u32 weight_offset = 0;
    u32 uv_offset = 0;
    u32 colour_offset = 0;
    u32 normal_offset = 0;
    u32 position_offset = 0;
    u32 stride = 0;
    u32 morph_stride = 0;
    u8 through_mode = 0;
};

// Byte sizes of one element by format code.
inline constexpr u32 uv_size_table[4] = {0, 2, 4, 8};
inline constexpr u32 colour_size_table[8] = {0, 0, 0, 0, 2, 2, 2, 4};
inline constexpr u32 vec3_size_table[4] = {0, 3, 6, 12};
inline constexpr u32 weight_size_table[4] = {0, 1, 2, 4};
inline constexpr u32 index_size_table[4] = {0, 1, 2, 4};

// `vtype` is the low 24 bits of register 0x12.
bool decode_vertex_type(u32 vtype, VertexFormat& out, std::string& error);

} // namespace marlix

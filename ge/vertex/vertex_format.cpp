/*
 * Turns a vertex-type word into the byte offsets and strides of a vertex's components.
 * decode_vertex_type answers from a one-entry cache per thread when the word repeats; otherwise it
 * checks the position field, has lay_out compute the layout and stores it. A rejected word leaves
 * both the cache and the caller's format untouched.
 */
#include "ge/vertex/vertex_format.h"

#include <algorithm>

namespace marlix {

namespace {

constexpr u32 component_align_table[4] = {1, 1, 2, 4};
constexpr u32 colour_align_table[8] = {1, 1, 1, 1, 2, 2, 2, 4};

u32 align(u32 x, u32 a) {
    return a < 2 ? x : (x + a - 1) / a * a;
}

struct TypeCache {
    u32 key = 0;
    VertexFormat value;
    bool valid = false;
};

thread_local TypeCache type_cache;

VertexFormat lay_out(u32 vtype) {
    VertexFormat f;
    f.vtype = vtype;
    f.uv_format = vtype & 3;
    f.colour_format = (vtype >> 2) & 7;
    f.normal_format = (vtype >> 5) & 3;
    f.position_format = (vtype >> 7) & 3;
    f.weight_format = (vtype >> 9) & 3;
    f.index_format = (vtype >> 11) & 3;
    // The count fields hold one less than the count, so 0 to 7 means 1 to 8.
    f.weight_count = ((vtype >> 14) & 7) + 1;
    f.morph_count = ((vtype >> 18) & 7) + 1;
    f.through_mode = (vtype >> 23) & 1;

    const u32 weight_bytes =
        f.weight_format ? f.weight_count * weight_size_table[f.weight_format] : 0;
    const u32 uv_align = component_align_table[f.uv_format];
    const u32 colour_align = colour_align_table[f.colour_format];
    const u32 normal_align = component_align_table[f.normal_format];
    const u32 position_align = component_align_table[f.position_format];
    const u32 weight_align = component_align_table[f.weight_format];

    // Each offset is the end of the previous component rounded up to the alignment of its own.
    // Type 0x115 gives u, v at 0, colour at 2, position at 4 and a stride of 10. An absent
    // component has size 0 and alignment 1, so it adds no bytes or padding.
    f.weight_offset = 0;
    f.uv_offset = align(weight_bytes, uv_align);
    f.colour_offset = align(f.uv_offset + uv_size_table[f.uv_format], colour_align);
    f.normal_offset = align(f.colour_offset + colour_size_table[f.colour_format], normal_align);
    f.position_offset = align(f.normal_offset + vec3_size_table[f.normal_format], position_align);
    const u32 largest =
        std::max({uv_align, colour_align, normal_align, position_align, weight_align});
    f.stride = align(f.position_offset + vec3_size_table[f.position_format], largest);
    f.morph_stride = f.stride * f.morph_count;
    return f;
}

} // namespace

bool decode_vertex_type(u32 vtype, VertexFormat& out, std::string& error) {
    // The valid flag matters because an unused entry has key 0 and would otherwise answer type 0
    // with an empty layout.
    if (type_cache.valid && type_cache.key == vtype) {
        out = type_cache.value;
        return true;
    }
    if (((vtype >> 7) & 3) == 0) {
        error = "GE vertex type has no valid position format";
        return false;
    }
    type_cache.value = lay_out(vtype);
    type_cache.key = vtype;
    type_cache.valid = true;
    out = type_cache.value;
    return true;
}

} // namespace marlix

// The bounding-box test behind BBOX and the conditional jump: are any of the box's vertices
// inside the drawing region (through mode) or not all beyond one plane of the view volume?
#include "ge/prim_seam.h"
#include "ge/vertex/vertex_reader.h"
#include "ge/vertex/vertex_transform.h"
#include "runtime/memory.h"

#include <vector>

namespace marlix {

namespace {

// Each corner register packs x in its low 10 bits and y in the next 10. All four edges are
// inclusive, one vertex inside is enough, and a NaN coordinate fails the comparisons.
bool inside_region(const u32* regs, const std::vector<ScreenVertex>& vertices) {
    const float x1 = static_cast<float>(regs[0x15] & 0x3FF);
    const float y1 = static_cast<float>((regs[0x15] >> 10) & 0x3FF);
    float x2 = static_cast<float>(regs[0x16] & 0x3FF);
    float y2 = static_cast<float>((regs[0x16] >> 10) & 0x3FF);
    // A second corner of zero stands for the largest one, 1023, which is the most 10 bits can
    // hold.
    if ((regs[0x16] & 0xFFFFFF) == 0) x2 = y2 = 1023.0f;
    for (const ScreenVertex& v : vertices)
        if (x1 <= v.x && v.x <= x2 && y1 <= v.y && v.y <= y2) return true;
    return false;
}

// True when every vertex lies outside one plane; a comparison with NaN counts as outside.
template <typename Inside>
bool all_outside(const std::vector<ScreenVertex>& vertices, Inside inside) {
    for (const ScreenVertex& v : vertices)
        if (inside(v)) return false;
    return true;
}

// Works on clip coordinates without dividing by w. The box is rejected only when all its vertices
// fail the same plane: with w 1, vertices at x -2 and x 2 each fail a different plane, so the box
// still counts as visible.
bool inside_view_volume(const u32* regs, const std::vector<ScreenVertex>& vs) {
    if (all_outside(vs, [](const ScreenVertex& v) { return v.x + v.w >= 0.0f; }) ||
        all_outside(vs, [](const ScreenVertex& v) { return v.w - v.x >= 0.0f; }) ||
        all_outside(vs, [](const ScreenVertex& v) { return v.y + v.w >= 0.0f; }) ||
        all_outside(vs, [](const ScreenVertex& v) { return v.w - v.y >= 0.0f; }))
        return false;
    // Depth can reject a box only when bit 0 of register 0x1C is set.
    if (!(regs[0x1C] & 1)) return true;
    return !all_outside(vs, [](const ScreenVertex& v) { return v.z + v.w >= 0.0f; }) &&
           !all_outside(vs, [](const ScreenVertex& v) { return v.w - v.z >= 0.0f; });
}

} // namespace

bool ge_bbox_test(Runtime& rt, const GeState& state, const GeTransformState& transform, u32 vaddr,
                  u32 iaddr, u32 count, BboxResult& out, std::string& error) {
    // The result is filled in first, so a count of zero succeeds with nothing visible and both
    // addresses unmoved.
    out = BboxResult{0, vaddr, iaddr};
    if (count == 0) return true;
    VertexFormat format;
    if (!decode_vertex_type(state.regs[0x12] & 0xFFFFFF, format, error)) return false;

    IndexReader reader{&rt, nullptr, iaddr, format.index_format};
    if (format.index_format != 0) {
        const u64 bytes = static_cast<u64>(count) * index_size_table[format.index_format];
        // An indexed test moves only the index address, past the indices it used: 8 indices of
        // format 2 advance it by 16 bytes. Without indices the vertex address moves instead, past
        // count whole vertices including their morph copies.
        out.iaddr = iaddr + static_cast<u32>(bytes);
        // The whole stream is checked here because read_vertex_index reads through the view
        // without any bounds check.
        if (!valid_range(rt, iaddr, bytes)) {
            error = "GE BBOX index stream lies outside guest memory";
            return false;
        }
        reader.view = host_pointer_const(rt, iaddr, bytes);
    } else {
        out.vaddr = vaddr + count * format.morph_stride;
    }

    thread_local std::vector<ScreenVertex> vertices;
    vertices.clear();
    vertices.reserve(count);
    for (u32 i = 0; i < count; ++i) {
        ScreenVertex v;
        // Without an index format read_vertex_index returns i itself, so the same line walks
        // consecutive vertices.
        const u32 address = vaddr + read_vertex_index(reader, i) * format.morph_stride;
        if (!decode_transform_vertex(rt, address, format, state, transform, v, error)) return false;
        vertices.push_back(v);
    }
    out.visible = format.through_mode ? inside_region(state.regs, vertices)
                                      : inside_view_volume(state.regs, vertices);
    return true;
}

} // namespace marlix

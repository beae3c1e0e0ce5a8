// The hardware-transform path of a 3D triangle draw: the vertices go to the GPU untransformed
// with the draw's matrices and settings. Type 0x115 vertices may go as the guest's own bytes
// (packed); when the back end refuses them, or for any other format, every vertex of the draw's
// vertex set is decoded into a GpuVertex and submitted with a u32 index list.
//
// Nothing reaches the GPU before every vertex decoded, and the vertex or index address moves
// only on success.
#include "ge/ge_backend.h"
#include "ge/hw_transform/vertex_set.h"
#include "ge/phase_timers.h"
#include "ge/prim/gpu_route.h"
#include "ge/raster/raster_pool.h"
#include "ge/submit/gpu_words.h"
#include "ge/submit/hw_vertex.h"
#include "ge/submit/submit_switches.h"
#include "ge/vertex/vertex_reader.h"
#include "runtime/memory.h"

#include <algorithm>
#include <cmath>

namespace marlix {

namespace {

// Light state kept between draws. The lighting generation alone is not enough as a key, because
// the result also depends on whether the vertices carry a colour.
struct LightCache {
    u64 key = 0;
    bool has_colour = false;
    bool valid = false;
    GeLightState lights;
};

// Working arrays of one draw, kept per thread so that their capacity is reused.
// execute_hw_transform_draw clears them first, and the helpers below append to them or read them
// directly.
struct HwArrays {
    VertexSet set;
    std::vector<GpuVertex> decoded;
    std::vector<GpuVertex> flat;
    std::vector<u32> indices;
};

thread_local LightCache light_cache;
thread_local HwArrays hw_arrays;

// The reference points into thread-local storage and holds until the next call on the same thread.
// Generation 0 means no caching: the state is rebuilt and the entry is left invalid. An unlit draw
// gets a default state and leaves the cache alone.
const GeLightState& draw_lights(const HwTransformDraw& d, bool lit) {
    static thread_local GeLightState unlit;
    if (!lit) {
        unlit = GeLightState{};
        return unlit;
    }
    const bool has_colour = d.format->colour_format >= 4;
    LightCache& c = light_cache;
    if (d.lighting_generation != 0 && c.valid && c.key == d.lighting_generation &&
        c.has_colour == has_colour)
        return c.lights;
    prepare_light_state(c.lights, has_colour, *d.state);
    c.valid = d.lighting_generation != 0;
    c.key = d.lighting_generation;
    c.has_colour = has_colour;
    return c.lights;
}

bool read_vertex_set(const HwTransformDraw& d, VertexSet& set) {
    GePhaseScope timer(ge_frame_stats().vdecode_ns);
    const u32 index_format = d.format->index_format;
    if (index_format == 0) {
        build_sequential_vertex_set(set, d.count);
        return true;
    }
    // The PRIM path checked the range already; the check is repeated so that no caller can make
    // the index reads leave guest memory.
    const u64 bytes = static_cast<u64>(d.count) * index_size_table[index_format];
    if (!valid_range(*d.runtime, d.iaddr, bytes)) {
        *d.error = "GE index stream lies outside guest memory";
        return false;
    }
    IndexReader reader{d.runtime, host_pointer_const(*d.runtime, d.iaddr, bytes), d.iaddr,
                       index_format};
    set.raw.resize(d.count);
    for (u32 i = 0; i < d.count; ++i) set.raw[i] = read_vertex_index(reader, i);
    build_indexed_vertex_set(set);
    return true;
}

// Host pointer to the guest's own vertex bytes, or null when the format, uvgen or the vertex order
// rules that out. A vertex set starting at index 4 begins 40 bytes after vaddr.
const u8* packed_view(const HwTransformDraw& d, const VertexSet& set, u32 uvgen) {
    const VertexFormat& f = *d.format;
    if (f.vtype != packed_vertex_type || f.morph_count != 1 || f.weight_format != 0 ||
        f.normal_format != 0 || uvgen != 0 || f.stride != 10 || !set.sequential)
        return nullptr;
    // Summed in 64 bits so that a start beyond the 32-bit address space is seen instead of
    // wrapping.
    const u64 start = d.vaddr + static_cast<u64>(set.first) * 10;
    if (start > 0xFFFFFFFFu) return nullptr;
    return host_pointer_const(*d.runtime, static_cast<u32>(start),
                              10 * static_cast<u64>(set.count));
}

// Advances by the draw's full count, not by the number of distinct vertices: six indices of two
// bytes move iaddr by 12. An indexed draw leaves the vertex address alone.
void advance_addresses(const HwTransformDraw& d) {
    if (d.format->index_format == 0)
        d.stats->vaddr_after = d.vaddr + d.count * d.format->morph_stride;
    else
        d.stats->iaddr_after = d.iaddr + d.count * index_size_table[d.format->index_format];
}

// The index list of a packed submission (empty when the back end draws the vertices in order)
// and its triangle count.
u64 packed_indices(const HwTransformDraw& d, const VertexSet& set, std::vector<u32>& out) {
    // The output list must arrive empty, since the counts come from its size. A direct draw needs
    // vertex k of the draw to sit at position k of the set.
    const u32 n = d.count;
    const bool direct =
        direct_nonindexed_draw_enabled() && set.count == n && (!set.indexed || set.identity(n));
    if (d.prim_type == 3) {
        if (direct && n % 3 == 0) return n / 3;
        // A partial last triangle is dropped: seven vertices give six indices and two triangles.
        for (u32 k = 0; k + 2 < n; k += 3)
            out.insert(out.end(), {set.position(k), set.position(k + 1), set.position(k + 2)});
        return out.size() / 3;
    }
    if (d.prim_type == 4) {
        if (!direct)
            for (u32 k = 0; k < n; ++k) out.push_back(set.position(k));
        return n > 2 ? n - 2 : 0;
    }
    // A fan always gets a list because plan_draw submits it as type 3: five vertices give (0,1,2),
    // (0,2,3) and (0,3,4).
    for (u32 k = 1; k + 1 < n; ++k)
        out.insert(out.end(), {set.position(0), set.position(k), set.position(k + 1)});
    return out.size() / 3;
}

bool decode_set(const HwTransformDraw& d, const HwDecodeClosure& closure, bool heavy) {
    RasterPool& pool = ensure_raster_pool();
    const SubmitSwitches& sw = submit_switches();
    const u32 count = hw_arrays.set.count;
    const u32 participants = parallel_decode_participants(
        count, heavy,
        {sw.parallel_decode, sw.parallel_threshold, sw.parallel_max_workers, pool.worker_count()});
    // Zero participants selects the serial loop below. The parallel call is given count - 1, so
    // this branch relies on a set that is not empty.
    if (participants != 0) {
        HwDecodeJob job;
        job.closure = &closure;
        if (parallel_decode_hw_vertices(count - 1, job, participants)) return true;
        *d.error = first_decode_error(job);
        return false;
    }
    for (u32 i = 0; i < count; ++i)
        if (!decode_hw_vertex(closure, i, *d.error)) return false;
    return true;
}

void emit_triangles(const HwTransformDraw& d, const HwEmitClosure& emit) {
    const VertexSet& set = hw_arrays.set;
    const u32 n = d.count;
    auto tri = [&](u32 a, u32 b, u32 c) {
        emit_hw_triangle(emit, set.position(a), set.position(b), set.position(c));
    };
    if (d.prim_type == 3) {
        for (u32 k = 0; k + 2 < n; k += 3) tri(k, k + 1, k + 2);
    } else if (d.prim_type == 4) {
        // Every second strip triangle swaps its first two vertices to keep the winding: k = 1
        // gives (2,1,3).
        for (u32 k = 0; k + 2 < n; ++k)
            if (k % 2 == 0)
                tri(k, k + 1, k + 2);
            else
                tri(k + 1, k, k + 2);
    } else {
        for (u32 k = 1; k + 1 < n; ++k) tri(0, k, k + 1);
    }
}

struct DrawPlan {
    DrawStateSnapshot copy;
    bool texture_present = false;
    bool cpu_lit = false;
    bool flat = false;
    const u8* view = nullptr;
    float normal[3] = {0.0f, 0.0f, 1.0f};
    bool has_normal = false;
    u32 uvgen = 0;
    HwDrawParams params;
};

bool colour_modes_on() {
    return force_white_vertex_enabled() || geometry_debug_colours_enabled();
}

bool texture_ready(const DrawPlan& p) {
    return !p.copy.texture_enable || p.texture_present;
}

// The packed format carries no normal, so one normal serves the whole draw: the z axis turned by
// the world matrix, and negated when bit 0 of register 0x51 is set.
void constant_normal(const HwTransformDraw& d, DrawPlan& p) {
    float world[12];
    matrix_floats(d.transform->world, world, 12);
    const float z[3] = {0.0f, 0.0f, 1.0f};
    rotate_vec3(p.normal, world, z);
    if (d.state->regs[0x51] & 1)
        for (float& c : p.normal) c = -c;
    normalise_or_z(p.normal);
    p.has_normal = true;
}

// Needs the vertex set already read. The view is settled first because the constant normal is only
// made for packed vertices, and prelighting in turn needs that normal.
void plan_draw(const HwTransformDraw& d, const GeLightState& lights, bool lit, DrawPlan& p) {
    const u32* regs = d.state->regs;
    const VertexSet& set = hw_arrays.set;
    p.uvgen = regs[0xC0] & 3;
    p.view = packed_view(d, set, p.uvgen);
    if (p.view != nullptr && lit) constant_normal(d, p);
    p.copy = *d.snapshot;
    p.texture_present = p.copy.texture_enable && vulkan_ge_touch_texture(p.copy);
    HwDrawParams& r = p.params;
    bool prelit = false;
    // On success the lighting is folded into a scale and an offset in the parameters, so the draw
    // can stay packed; otherwise a lit draw has its vertices lit on the CPU.
    if (p.view != nullptr && p.has_normal && !colour_modes_on() && texture_ready(p))
        prelit = prelight_constant_normal(lights, p.normal, r.light_scale, r.light_offset);
    p.cpu_lit = lit && !prelit;
    p.flat = !(regs[0x50] & 1);
    build_hw_draw_params(r, *d.state, *d.transform, p.cpu_lit, p.uvgen == 1 || p.uvgen == 2);
    // Fans are turned into triangle lists on both routes; strips keep type 4 until submit_decoded
    // has to build a list.
    r.prim_type = d.prim_type == 5 ? 3 : d.prim_type;
    r.prelit = prelit ? 1 : 0;
    r.merged_prims = std::max<u32>(d.merged, 1);
    r.vertex_count = set.count;
    // Six indices over four distinct vertices save two; the comparison keeps the unsigned
    // difference from wrapping.
    r.saved_vertices = set.count < d.count ? d.count - set.count : 0;
}

// False is no error: the caller then decodes the vertices instead.
bool try_packed(const HwTransformDraw& d, const DrawPlan& p) {
    if (!dx12_packed_0115_enabled() || p.view == nullptr || p.cpu_lit || p.flat ||
        colour_modes_on() || !texture_ready(p))
        return false;
    const VertexSet& set = hw_arrays.set;
    std::vector<u32>& indices = hw_arrays.indices;
    const u64 triangles = packed_indices(d, set, indices);
    bool ok;
    {
        GePhaseScope timer(ge_frame_stats().accum_ns);
        ok = vulkan_ge_submit_hw_transform_packed(p.copy, p.params, {p.view, 10ull * set.count},
                                                  set.count, indices.data(), indices.size());
    }
    if (!ok) {
        // submit_decoded appends to the same array, so refused indices must not remain.
        indices.clear();
        return false;
    }
    if (d.collect) {
        d.stats->decoded += set.count;
        d.stats->triangles += triangles;
    }
    return true;
}

bool submit_decoded(const HwTransformDraw& d, const GeLightState& lights, const DrawPlan& p) {
    HwArrays& a = hw_arrays;
    const VertexSet& set = a.set;
    resize_gpu_vertices(a.decoded, set.count);
    {
        GePhaseScope timer(ge_frame_stats().vdecode_ns);
        const HwDecodeClosure closure{
            set.sequential, set.first,       set.unique.data(), p.view,
            d.runtime,      d.vaddr,         d.format,          d.transform,
            d.state,        p.cpu_lit,       &lights,           p.has_normal ? p.normal : nullptr,
            p.uvgen,        a.decoded.data()};
        if (!decode_set(d, closure, d.format->weight_format != 0 || p.cpu_lit)) return false;
        if (d.collect) d.stats->decoded += set.count;
    }
    const HwDrawParams& r = p.params;
    // The last member packs flags with bit 0 always set: culling on, direction 0 and depth clip 1
    // give 1 + 2 + 8 = 11.
    const HwConvertClosure convert{
        &p.copy, p.texture_present, alpha_test_word(p.copy), fog_word(p.copy),
        1u | u32{r.gpu_cull} << 1 | u32{r.cull_direction} << 2 | u32{r.depth_clip} << 3};
    if (!p.flat) {
        // Converted in place, once every vertex has decoded. Flat draws skip this and pass the
        // closure to emit_triangles, along with a separate vertex array.
        for (GpuVertex& v : a.decoded) convert_hw_vertex(convert, v, v);
        if (direct_nonindexed_draw_enabled() && d.format->index_format == 0 && d.prim_type == 3 &&
            d.count % 3 == 0 && a.decoded.size() == d.count) {
            if (d.collect) d.stats->triangles += d.count / 3;
            GePhaseScope timer(ge_frame_stats().accum_ns);
            vulkan_ge_submit_hw_transform(p.copy, r, a.decoded.data(), a.decoded.size(), nullptr,
                                          0);
            return true;
        }
    }
    const u64 triangles = d.prim_type == 3 ? d.count / 3 : (d.count > 2 ? d.count - 2 : 0);
    a.indices.reserve(3 * triangles);
    if (p.flat) a.flat.reserve(3 * triangles);
    emit_triangles(d, {p.flat, &convert, &a.decoded, &a.flat, &a.indices, d.stats, d.collect});
    // emit_triangles has written strips and fans out as separate triangles, so the type becomes 3,
    // on a copy because the plan is const.
    HwDrawParams list = r;
    list.prim_type = 3;
    const std::vector<GpuVertex>& vertices = p.flat ? a.flat : a.decoded;
    GePhaseScope timer(ge_frame_stats().accum_ns);
    vulkan_ge_submit_hw_transform(p.copy, list, vertices.data(), vertices.size(), a.indices.data(),
                                  a.indices.size());
    return true;
}

} // namespace

bool execute_hw_transform_draw(const HwTransformDraw& d) {
    const bool lit = d.state->regs[0x17] & 1;
    const GeLightState& lights = draw_lights(d, lit);
    HwArrays& a = hw_arrays;
    a.set.clear();
    a.decoded.clear();
    a.flat.clear();
    a.indices.clear();
    if (!read_vertex_set(d, a.set)) return false;
    DrawPlan plan;
    plan_draw(d, lights, lit, plan);
    // The packed route is tried first and decoding only runs when it declines. A decoding error
    // returns before the addresses move.
    if (!try_packed(d, plan) && !submit_decoded(d, lights, plan)) return false;
    advance_addresses(d);
    return true;
}

} // namespace marlix

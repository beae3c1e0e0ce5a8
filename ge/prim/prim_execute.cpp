// One PRIM: decode the vertex type, announce the draw to the GPU back end (snapshot, hashes,
// texture upload, camera, captures), then decode and transform every vertex on the CPU and route
// the primitives to the software rasterizer and to the GPU submission. The vertex and index
// ranges come from guest registers and are checked before anything is read.
#include "ge/ge_backend.h"
#include "ge/phase_timers.h"
#include "ge/prim/draw_observers.h"
#include "ge/prim/draw_snapshot.h"
#include "ge/prim/gpu_route.h"
#include "ge/prim/prim_switches.h"
#include "ge/prim/skip_decision.h"
#include "ge/prim/texture_upload.h"
#include "ge/prim_seam.h"
#include "ge/raster/clip.h"
#include "ge/raster/raster_batch.h"
#include "ge/raster/rasterizer.h"
#include "ge/vertex/ge_float.h"
#include "ge/vertex/vertex_reader.h"
#include "ge/vertex/vertex_transform.h"
#include "runtime/memory.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace marlix {

namespace {

// The values are the three type bits of the PRIM operand, and their order matters. Range tests
// rely on points and lines coming first, the three triangle kinds lying side by side and sprites
// coming last. The seventh value has no name here, and execute passes over it as unsupported.
enum PrimType : u32 {
    prim_points = 0,
    prim_lines = 1,
    prim_line_strip = 2,
    prim_triangles = 3,
    prim_triangle_strip = 4,
    prim_triangle_fan = 5,
    prim_sprites = 6,
};

// Guest address of three consecutive words handed to the back end with the camera. record_camera
// checks the 12-byte range before each use.
constexpr u32 camera_position_address = 0x08BC87E0;

// Restores the rasterizer's "draw is traced" flag on every way out of a draw.
class TraceFlagScope {
  public:
    // The old value is saved before the draw's own is stored, so nested scopes unwind to what each
    // of them found.
    explicit TraceFlagScope(bool collect) : saved_(raster_trace_flag()) {
        raster_trace_flag() = collect;
    }
    ~TraceFlagScope() { raster_trace_flag() = saved_; }
    // Copying is forbidden because a second destructor would write the saved value back at the
    // wrong moment.
    TraceFlagScope(const TraceFlagScope&) = delete;
    TraceFlagScope& operator=(const TraceFlagScope&) = delete;

  private:
    bool saved_;
};

// Per-thread storage reused from draw to draw (cleared, never freed).
struct DrawArrays {
    std::vector<ScreenVertex> vertices;
    std::vector<RasterTriangle> list;
    std::vector<RasterTriangle> strip;
    std::vector<RasterTriangle> fan;
    std::vector<ScreenVertex> sprite_corners;
    // One entry per vertex of the draw, in draw order, while slots has one entry per index value
    // between the lowest and the highest.
    std::vector<u32> indices;
    std::vector<u32> slots;
};
// Being per thread, the arrays need no lock, but their contents last only until the next draw on
// the same thread clears or resizes them.
thread_local DrawArrays draw_arrays;

// Everything the steps of one draw share. It holds references to the caller's objects, so it must
// not outlive ge_execute_prim, which fills it by position: a field added or moved here must be
// added or moved in that braced list as well.
struct Draw {
    Runtime& rt;
    GeState& state;
    const GeTransformState& transform;
    VertexFormat format;
    u32 vaddr, iaddr, count, type;
    GeRenderStats& stats;
    std::string& error;
    u32 merged;
    bool collect;
    // Read from the back end once in execute, so that the steps of a draw mostly agree on whether
    // it takes part.
    bool active = false;
    // Stays false without an active back end, which is what keeps the software rasterizer drawing
    // in that case.
    bool skip = false;
    bool defer = false; // its pixels may wait in the list's raster batch
    DrawStateSnapshot snapshot;
};

bool is_triangle_type(u32 type) {
    return type >= prim_triangles && type <= prim_triangle_fan;
}

// Whether the draw's triangles or sprites may wait in the list's raster batch: nobody reads its
// statistics, no GPU back end takes its part (which reads textures and vertices as they are
// now), and its vertices and indices are read from RAM, which no draw writes.
bool may_defer(const Draw& d) {
    // The test reads d.active, so it gives a meaningful answer only after execute has set that
    // field.
    if (!raster_batch_open() || d.collect || d.active || d.type < prim_triangles) return false;
    // The index address counts only for indexed draws, since a plain vertex run never reads
    // through it.
    return reads_stay_in_ram(d.vaddr) && (d.format.index_format == 0 || reads_stay_in_ram(d.iaddr));
}

u32 index_size(const VertexFormat& f) {
    return index_size_table[f.index_format];
}

// Leaves the addresses where the next PRIM continues. Only one of them moves: 6 unindexed vertices
// with a stride of 24 move the vertex address by 144 bytes, whereas an indexed draw moves the
// index address and leaves the vertex address alone.
void advance_addresses(const Draw& d) {
    if (d.format.index_format == 0)
        d.stats.vaddr_after = d.vaddr + d.count * d.format.morph_stride;
    else
        d.stats.iaddr_after = d.iaddr + d.count * index_size(d.format);
}

void record_camera(const Draw& d) {
    const u32* regs = d.state.regs;
    float view[12], projection[16];
    matrix_floats(d.transform.view, view, 12);
    matrix_floats(d.transform.projection, projection, 16);
    // The last two values are fixed point with four fraction bits in the low 16 bits of their
    // registers: 0x7100 is 28928, which becomes 1808.0.
    const float viewport[6] = {ge_float(regs[0x42]),          ge_float(regs[0x43]),
                               ge_float(regs[0x45]),          ge_float(regs[0x46]),
                               (regs[0x4C] & 0xFFFF) / 16.0f, (regs[0x4D] & 0xFFFF) / 16.0f};
    // The position stays at zero when guest memory does not cover the range, and the camera is
    // recorded all the same.
    u32 camera[3] = {0, 0, 0};
    if (valid_range(d.rt, camera_position_address, 12))
        for (u32 i = 0; i < 3; ++i) camera[i] = read32(d.rt, camera_position_address + 4 * i);
    vulkan_ge_record_camera(view, projection, viewport, camera, d.snapshot, d.count);
}

void offer_light_capture(const Draw& d, u64 camera_generation) {
    const DrawObservers& observers = draw_observers();
    // The order of these tests matters: the counting observer sees the draw even when no capture
    // observer is set, and a true result from it ends the work before any matrix is converted.
    if (observers.light_count_draw == nullptr ||
        observers.light_count_draw(d.snapshot, d.count, camera_generation) ||
        observers.light_capture_draw == nullptr)
        return;
    const u32* regs = d.state.regs;
    float view[12], projection[16];
    matrix_floats(d.transform.view, view, 12);
    matrix_floats(d.transform.projection, projection, 16);
    const LightCaptureCamera camera{
        view,
        projection,
        {ge_float(regs[0x42]), ge_float(regs[0x43]), ge_float(regs[0x44])},
        {ge_float(regs[0x45]), ge_float(regs[0x46]), ge_float(regs[0x47])},
        (regs[0x4C] & 0xFFFF) / 16.0f,
        (regs[0x4D] & 0xFFFF) / 16.0f,
        1.0f};
    observers.light_capture_draw(camera, d.snapshot, d.count, camera_generation);
}

// What the back end learns of a draw before it is drawn.
void gpu_preamble(Draw& d, u64 draw_generation, u64 camera_generation) {
    DrawStateSnapshot& s = d.snapshot;
    // This assignment replaces the whole snapshot, so the per-draw fields must be filled in after
    // it.
    s = cached_draw_snapshot(d.state.regs, draw_generation);
    s.prim_type = d.type;
    s.vertex_count = d.count;
    // The texture key also covers the CLUT, so the CLUT hash is set before the keys are filled.
    s.clut_hash = clut_hash(d.rt, s);
    fill_texture_keys(s);
    // Zero stands for a hash that was not computed. Hashing reads the texture's levels from guest
    // memory, so it is done only when the back end reports the texture as missing.
    s.texture_hash = 0;
    if (s.texture_enable && vulkan_ge_texture_missing(s))
        s.texture_hash = texture_hash(d.rt, d.state.regs, s, vulkan_ge_gpu_only_texture(s));
    vulkan_ge_note_draw(s);

    // Through-mode vertices are already in screen space and clears show no scene, so neither says
    // anything about the camera or the lights.
    const bool scene_triangles = !s.through_mode && is_triangle_type(d.type) && !s.clear_mode;
    if (scene_triangles) record_camera(d);
    if (!s.clear_mode && d.type >= prim_triangles && d.type <= prim_sprites &&
        draw_observers().capture_overlay_state != nullptr)
        draw_observers().capture_overlay_state(s, d.count);
    if (scene_triangles) offer_light_capture(d, camera_generation);
}

// The counters are weighted by vertices, not draws: a lit, skinned draw of 300 vertices adds 300
// to both skin and lit.
void count_features(const Draw& d) {
    if (!d.collect) return;
    if (d.format.weight_format) d.stats.skin += d.count;
    if (d.format.morph_count >= 2) d.stats.morph += d.count;
    // Through-mode draws bypass the transform, so their lighting and texture-generation registers
    // are not counted.
    if (d.format.through_mode) return;
    const u32* regs = d.state.regs;
    if (regs[0x17] & 1) d.stats.lit += d.count;
    const u32 uvgen = regs[0xC0] & 3;
    if (uvgen == 1 || uvgen == 2) d.stats.uvgen += d.count;
}

// The hardware path leaves no software pixels behind, so it is considered only when skip already
// holds. A lit draw also needs the hw_lit switch and a morph count of exactly 1; an unlit one
// passes that part whatever its morph count.
bool hw_transform_chosen(const Draw& d) {
    const u32* regs = d.state.regs;
    const bool lighting_allows =
        !(regs[0x17] & 1) || (prim_switches().hw_lit && d.format.morph_count == 1);
    return d.skip && vulkan_ge_active() && hw_transform_enabled() && is_triangle_type(d.type) &&
           !d.format.through_mode && !(regs[0xD3] & 1) && lighting_allows &&
           d.format.position_format != 0;
}

void record_vertex_stats(const Draw& d, const ScreenVertex& v) {
    GeRenderStats& st = d.stats;
    if (d.collect) {
        ++st.decoded;
        const float clip[4] = {v.x, v.y, v.z, v.w};
        // One infinite or NaN component keeps the whole vertex out of the box, because it would
        // spoil the minimum and maximum for the rest of the draw.
        if (!std::all_of(clip, clip + 4, [](float c) { return std::isfinite(c); })) {
            ++st.nonfinite;
        } else if (!st.clip_box_valid) {
            // The first finite vertex seeds the box. Starting from zeros instead would stretch a
            // box of x 5 to 9 into 0 to 9.
            std::copy_n(clip, 4, st.clip_min);
            std::copy_n(clip, 4, st.clip_max);
            st.min_abs_w = std::fabs(v.w);
            st.clip_box_valid = 1;
        } else {
            for (int c = 0; c < 4; ++c) {
                st.clip_min[c] = std::min(st.clip_min[c], clip[c]);
                st.clip_max[c] = std::max(st.clip_max[c], clip[c]);
            }
            st.min_abs_w = std::min(st.min_abs_w, std::fabs(v.w));
        }
    }
    // Screen bounds of through-mode vertices are recorded whether or not the draw is traced.
    if (d.format.through_mode) record_screen_vertex(&st, v);
}

// Slot of each index of an indexed draw in its decoded vertices (`no_slot` until decoded),
// relative to the draw's smallest index.
constexpr u32 no_slot = 0xFFFFFFFF;
// Caps the slot table at 65536 entries, since a span of this size or more is refused.
constexpr u32 max_shared_index_span = 1u << 16;

// Borrows the thread's index and slot arrays. While shared is false, slots may still hold an
// earlier draw's entries and must not be read.
struct SharedVertices {
    std::vector<u32>& indices;
    std::vector<u32>& slots;
    u32 lowest = 0;
    bool shared = false;
};

// Reads every index up front, because the lowest and highest must be known before the slot table
// can be sized. The caller must already have checked the index range.
SharedVertices read_indices(const Draw& d) {
    SharedVertices s{draw_arrays.indices, draw_arrays.slots};
    IndexReader reader{&d.rt, nullptr, d.iaddr, d.format.index_format};
    if (d.format.index_format != 0)
        reader.view =
            host_pointer_const(d.rt, d.iaddr, static_cast<u64>(d.count) * index_size(d.format));
    s.indices.resize(d.count);
    for (u32 i = 0; i < d.count; ++i) s.indices[i] = read_vertex_index(reader, i);
    // Without an index stream, or with a single vertex, there are no repeats to save.
    if (d.format.index_format == 0 || d.count < 2) return s;
    const auto [low, high] = std::minmax_element(s.indices.begin(), s.indices.end());
    // A table far wider than the draw would cost more to clear than the repeats save.
    const u32 span = *high - *low;
    // For 100 indices the limit is 656: values from 10 to 600 span 590 and share, while 10 to 700
    // span 690 and each index is decoded separately.
    if (span >= max_shared_index_span || span > 4 * d.count + 256) return s;
    s.lowest = *low;
    s.shared = true;
    s.slots.assign(*high - *low + 1, no_slot);
    return s;
}

// An indexed draw names most vertices several times; a vertex's decode depends only on its
// address and the draw's state, so each index is decoded once and its repeats are copies.
bool decode_vertices(const Draw& d, std::vector<ScreenVertex>& out) {
    GePhaseScope timer(ge_frame_stats().vdecode_ns);
    out.clear();
    out.reserve(d.count);
    const SharedVertices shared = read_indices(d);
    // Draws of the plain kind need only the matrices and the others only the general setup. Either
    // is prepared once here, outside the vertex loop.
    const bool plain = plain_0115_draw(d.format, d.state.regs);
    const DrawMatrices matrices = plain ? draw_matrices(d.transform) : DrawMatrices{};
    VertexDrawSetup setup;
    if (!plain) setup = vertex_draw_setup(d.format, d.state, d.transform);
    const PreparedDraw prepared{d.format, d.state, d.transform, setup};
    for (u32 i = 0; i < d.count; ++i) {
        const u32 index = shared.indices[i];
        // For indices 7, 8, 9, 9, 8, 10 the lowest is 7 and there are four slots. The second 9
        // finds slot 2 holding position 2 and copies that vertex; 10 is new and its slot records
        // position 5.
        u32* slot = shared.shared ? &shared.slots[index - shared.lowest] : nullptr;
        if (slot != nullptr && *slot != no_slot) {
            const ScreenVertex v = out[*slot];
            // Repeats are counted like fresh decodes, so the statistics do not depend on whether
            // sharing was possible.
            record_vertex_stats(d, v);
            out.push_back(v);
            continue;
        }
        const u32 address = d.vaddr + index * d.format.morph_stride;
        ScreenVertex v;
        const bool ok =
            plain ? decode_transform_0115(d.rt, address, matrices, d.state.regs, v, d.error)
                  : decode_transform_prepared(d.rt, address, prepared, v, d.error);
        // The output then holds only the vertices before the failing one. software_path returns at
        // once, so none of them is drawn.
        if (!ok) return false;
        record_vertex_stats(d, v);
        // Taken before the push, when the size is still the position this vertex is about to get.
        if (slot != nullptr) *slot = static_cast<u32>(out.size());
        out.push_back(v);
    }
    return true;
}

struct TriangleSink {
    const Draw& draw;
    const RasterState& raster;
    std::vector<RasterTriangle>& out;

    void emit(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
              const ScreenVertex& colour_source) {
        clip_and_emit_triangles(draw.state, raster, a, b, c, colour_source,
                                draw.format.through_mode, &draw.stats, out, draw.skip);
        // Counts triangles as the primitive names them, before clipping drops or splits any.
        if (draw.collect) ++draw.stats.triangles;
    }
};

// Everything other than a list or a strip gets the fan array, so this must be called for triangle
// types only.
std::vector<RasterTriangle>& triangle_array(u32 type) {
    if (type == prim_triangles) return draw_arrays.list;
    return type == prim_triangle_strip ? draw_arrays.strip : draw_arrays.fan;
}

void route_triangles(const Draw& d, const RasterState& raster, const std::vector<ScreenVertex>& v) {
    const size_t n = v.size();
    std::vector<RasterTriangle>& out = triangle_array(d.type);
    out.clear();
    // Only a starting capacity: clipping may emit more triangles than this, and the vector then
    // grows.
    out.reserve(d.type == prim_triangles ? n / 3 + 2 : n + 2);
    {
        GePhaseScope timer(ge_frame_stats().triprep_ns);
        TriangleSink sink{d, raster, out};
        if (d.type == prim_triangles) {
            // Incomplete triples at the end are dropped: 8 vertices give 2 triangles. Adding to k
            // rather than subtracting from n keeps the unsigned test right when n is below 2.
            for (size_t k = 0; k + 2 < n; k += 3) sink.emit(v[k], v[k + 1], v[k + 2], v[k + 2]);
        } else if (d.type == prim_triangle_strip) {
            for (size_t k = 0; k + 2 < n; ++k) {
                // Every second triangle swaps its first two corners so the whole strip keeps one
                // winding. Vertices 0 to 4 give (0,1,2), (2,1,3) and (2,3,4).
                if (k % 2 == 0)
                    sink.emit(v[k], v[k + 1], v[k + 2], v[k + 2]);
                else
                    sink.emit(v[k + 1], v[k], v[k + 2], v[k + 2]);
            }
        } else {
            // All triangles share vertex 0: five vertices give (0,1,2), (0,2,3) and (0,3,4).
            for (size_t k = 1; k + 1 < n; ++k) sink.emit(v[0], v[k], v[k + 1], v[k + 1]);
        }
    }
    if (d.active) {
        GePhaseScope timer(ge_frame_stats().accum_ns);
        submit_triangles_to_gpu(d.snapshot, out);
    }
    // The rasterizer would leave skipped draws to the GPU anyway; not calling it says so here.
    if (!d.skip && !(d.defer && batch_triangles(d.rt, raster, out)))
        raster_triangles(d.rt, d.state, raster, out, &d.stats);
}

// The sprites the software rasterizer draws go to it as one batch after the loop, so that small
// sprites together can fill the raster pool.
void route_sprites(const Draw& d, const RasterState& raster, const std::vector<ScreenVertex>& v) {
    std::vector<ScreenVertex>& batch = draw_arrays.sprite_corners;
    batch.clear();
    // Corners are taken in pairs and an odd last vertex is ignored, so 5 vertices make 2 sprites.
    for (size_t k = 0; 2 * k + 1 < v.size(); ++k) {
        const ScreenVertex& a = v[2 * k];
        const ScreenVertex& b = v[2 * k + 1];
        if (d.active && vulkan_ge_active()) submit_sprite_to_gpu(d.snapshot, a, b);
        record_screen_vertex(&d.stats, a);
        record_screen_vertex(&d.stats, b);
        // Both corners go in together, which keeps half the batch size equal to the number of
        // sprites.
        if (raster.valid && !may_skip_software_raster(d.state)) {
            batch.push_back(a);
            batch.push_back(b);
        }
        if (d.collect) ++d.stats.rectangles;
    }
    if (batch.empty()) return;
    // A batch that is not deferred, or that the raster batch does not accept, is drawn
    // immediately.
    if (!(d.defer && batch_sprites(d.rt, raster, batch.data(), batch.size() / 2)))
        raster_sprites(d.rt, d.state, raster, batch.data(), batch.size() / 2, &d.stats);
}

// Points and lines are projected by the rasterizer in place, so each call gets its own copies:
// a vertex shared by two segments of a strip must reach both in clip space.
void route_points_and_lines(const Draw& d, const RasterState& raster,
                            const std::vector<ScreenVertex>& v) {
    const bool through = d.format.through_mode;
    const size_t n = v.size();
    if (d.type == prim_points) {
        for (ScreenVertex p : v) {
            raster_point(d.rt, d.state, raster, p, through, &d.stats);
            if (d.collect) ++d.stats.points;
        }
        return;
    }
    // Lines use each vertex once and strips share the inner ones: 4 vertices make 2 separate lines
    // or 3 joined segments.
    const size_t step = d.type == prim_lines ? 2 : 1;
    for (size_t k = 0; k + 1 < n; k += step) {
        ScreenVertex a = v[k];
        ScreenVertex b = v[k + 1];
        raster_line(d.rt, d.state, raster, a, b, through, &d.stats);
        if (d.collect) ++d.stats.lines;
    }
}

bool software_path(Draw& d) {
    RasterState raster;
    {
        GePhaseScope timer(ge_frame_stats().setup_ns);
        raster = prepare_raster_state(d.rt, d.state.regs);
        // Preparing reads the palette, which kept draws may be about to write.
        if (d.defer && raster_batch_writes_into(raster)) {
            // The flush writes the waiting pixels out, and the second preparation is what picks
            // them up.
            flush_raster_batch();
            raster = prepare_raster_state(d.rt, d.state.regs);
        }
    }
    std::vector<ScreenVertex>& v = draw_arrays.vertices;
    if (!decode_vertices(d, v)) return false;
    // Classification may move vertices and the scissor, so it has to run after decoding and before
    // anything is staged or routed.
    if (d.format.through_mode && d.active && !v.empty())
        classify_hud_draw(d.snapshot, raster, v, d.type);
    if (d.active) stage_gpu_vertices(d.snapshot, v, d.type);

    if (d.type <= prim_line_strip)
        route_points_and_lines(d, raster, v);
    else if (d.type == prim_sprites)
        route_sprites(d, raster, v);
    else
        route_triangles(d, raster, v);
    return true;
}

bool execute(Draw& d, u32 operand, u64 draw_generation, u64 camera_generation,
             u64 lighting_generation) {
    // An operand of 0x00040006 is a triangle strip (type 4) of 6 vertices.
    d.count = operand & 0xFFFF;
    d.type = (operand >> 16) & 7;
    // An empty draw succeeds before the vertex type is decoded or the raster batch is flushed, and
    // both addresses stay put.
    if (d.count == 0) return true;
    if (!decode_vertex_type(d.state.regs[0x12] & 0xFFFFFF, d.format, d.error)) return false;
    if (ge_phase_diag_enabled()) {
        ge_frame_stats().draws += 1;
        ge_frame_stats().vertices += d.count;
    }

    d.active = vulkan_ge_active();
    d.defer = may_defer(d);
    // Earlier pixels must land before a draw that cannot wait, or it would read or paint over an
    // unfinished picture.
    if (!d.defer) flush_raster_batch();
    if (d.active) {
        GePhaseScope timer(ge_frame_stats().setup_ns);
        gpu_preamble(d, draw_generation, camera_generation);
    }

    // Must come before read_indices, which takes a host view of these same bytes. On failure the
    // addresses are not advanced.
    if (d.format.index_format != 0 &&
        !valid_range(d.rt, d.iaddr, static_cast<u64>(d.count) * index_size(d.format))) {
        d.error = "GE index stream lies outside guest memory";
        return false;
    }
    // Such a draw counts as done: the addresses still advance, so a following PRIM that continues
    // from them starts at its own data.
    if (d.type == 7 || (d.type == prim_sprites && !d.format.through_mode)) {
        if (d.collect) ++d.stats.unsupported;
        advance_addresses(d);
        d.error.clear();
        return true;
    }
    count_features(d);

    if (d.active) {
        d.skip = may_skip_software_raster(d.state);
        // Uploading comes before either drawing path, so the texture is offered to the back end
        // before the vertices that use it. Textures that exist only on the GPU have no guest copy
        // worth decoding.
        if (d.snapshot.texture_enable && vulkan_ge_draw_texture_missing(d.snapshot) &&
            !vulkan_ge_gpu_only_texture(d.snapshot))
            upload_draw_texture(d.rt, d.state.regs, d.snapshot);
    }
    if (hw_transform_chosen(d)) {
        // This path advances the addresses itself, so advance_addresses must not run after it.
        return execute_hw_transform_draw(HwTransformDraw{
            &d.rt, &d.state, &d.transform, &d.format, &d.snapshot, d.vaddr, d.iaddr, d.count,
            d.type, lighting_generation, d.collect, &d.stats, &d.error, d.merged});
    }
    if (!software_path(d)) return false;
    advance_addresses(d);
    return true;
}

} // namespace

bool ge_execute_prim(Runtime& rt, GeState& state, const GeTransformState& transform, u32 vaddr,
                     u32 iaddr, u32 operand, GeRenderStats* stats, std::string* error, u32 merged,
                     u64 draw_generation, u64 camera_generation, u64 lighting_generation,
                     bool collect) {
    TraceFlagScope trace(collect);
    GeRenderStats local_stats{};
    std::string local_error;
    GeRenderStats& st = stats ? *stats : local_stats;
    if (collect) st.traced = 1;
    // Both start at the input addresses, so an empty or failed draw on the software path reports
    // no movement.
    st.vaddr_after = vaddr;
    st.iaddr_after = iaddr;
    // The count and type are placeholders until execute decodes the operand, and the three false
    // values are active, skip and defer.
    Draw d{rt,
           state,
           transform,
           {},
           vaddr,
           iaddr,
           0,
           0,
           st,
           error ? *error : local_error,
           std::max<u32>(merged, 1),
           collect,
           false,
           false,
           false,
           {}};
    return execute(d, operand, draw_generation, camera_generation, lighting_generation);
}

} // namespace marlix

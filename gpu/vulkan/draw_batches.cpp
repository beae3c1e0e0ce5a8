/*
 * Records the game's draws into per-framebuffer batches of vertices, indices and draw records.
 * Each submit checks the draw, resolves its texture and pipeline, and only then appends, so a
 * dropped draw leaves no data in a batch. Screen-space draws are stored as plain triangles, while
 * hardware-transform draws add a push block whose matrix already contains the viewport. Counters
 * in the shared state are updated along the way, and coalesce_draws can later merge neighbouring
 * screen-space records.
 */
#include "gpu/vulkan/draw_batches.h"

#include "ge/prim/draw_state_snapshot.h"
#include "ge/submit/sky_palette.h"
#include "gpu/vulkan/pipelines.h"
#include "gpu/vulkan/sky_time.h"
#include "gpu/vulkan/texture_images.h"
#include "runtime/config/config.h"
#include "runtime/config/environment.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unordered_set>

namespace marlix {

namespace {

constexpr u32 prim_strip = 4;

// A zero key means it has yet to be computed. That is done on a copy, because the caller's
// snapshot is const and must stay unchanged.
u64 texture_key_of(const DrawStateSnapshot& snapshot) {
    if (snapshot.texture_key != 0) return snapshot.texture_key;
    DrawStateSnapshot keyed = snapshot;
    texture_key(keyed);
    return keyed.texture_key;
}

// The bounds are inclusive: x1 equal to x2 still covers one column, so only a reversed pair is
// empty.
bool scissor_empty(const DrawStateSnapshot& s) {
    return s.scissor_x2 < s.scissor_x1 || s.scissor_y2 < s.scissor_y1;
}

DrawScissor scissor_of(const DrawStateSnapshot& s) {
    return {static_cast<i32>(s.scissor_x1), static_cast<i32>(s.scissor_y1),
            static_cast<i32>(s.scissor_x2), static_cast<i32>(s.scissor_y2)};
}

// The draw's texture set: the white dummy for untextured draws, null when the texture is missing.
VkDescriptorSet texture_set_of(VulkanGeState& state, const DrawStateSnapshot& snapshot) {
    if (!snapshot.texture_enable) return state.dummy_texture.set;
    const auto found = find_texture(state, texture_key_of(snapshot));
    if (found == state.texture_cache.end()) {
        // The null set makes both submit paths drop the draw, and this counter records that it
        // happened.
        state.unbound_textured_draws += 1;
        return VK_NULL_HANDLE;
    }
    state.textured_game_draws += 1;
    return found->second.set;
}

GeBatch& batch_of(VulkanGeState& state, const DrawStateSnapshot& snapshot) {
    // The mask drops the low four bits and everything above bit 20, so addresses 0x04088000 and
    // 0x44088000 share the batch with key 0x088000.
    const u32 key = snapshot.fb_address & 0x1FFFF0;
    for (GeBatch& batch : state.batches)
        if (batch.key == key) return batch;
    GeBatch& batch = state.batches.emplace_back();
    batch.key = key;
    return batch;
}

void count_state(VulkanGeState& state, const DrawStateSnapshot& s) {
    state.depth_tested_game_draws += s.depth_test_enable ? 1 : 0;
    state.depth_writing_game_draws += s.depth_write_enable ? 1 : 0;
    state.alpha_tested_game_draws += s.alpha_test_enable ? 1 : 0;
    state.fogged_game_draws += s.fog_enable ? 1 : 0;
}

// Overwrites backend_word in the newly appended copies only. The source must not point into `out`,
// since the insertion may reallocate it.
void append_shaded(std::vector<GpuVertex>& out, const GpuVertex* vertices, u64 count, u32 word) {
    const std::size_t first = out.size();
    out.insert(out.end(), vertices, vertices + count);
    for (std::size_t i = first; i < out.size(); ++i) out[i].backend_word = word;
}

bool switch_on(const char* name) {
    return env_present(name);
}

// Per-vblank counts of HUD candidates, excluded through-mode draws and world draws.
struct HudDiag {
    bool started = false;
    u64 vblank = 0;
    u64 hud = 0, excluded = 0, world = 0;
};

// Prints a vblank's totals when the first screen-space draw of another vblank arrives, so a vblank
// without such draws gets no line and the newest totals wait for a later draw. HUD candidates are
// tested first, so one in through mode counts only as HUD.
void hud_diagnostic(const VulkanGeState& state, const DrawStateSnapshot& s) {
    static const bool on = switch_on("MARLIX_HUD_DIAG");
    if (!on) return;
    static HudDiag diag;
    if (diag.started && diag.vblank != state.current_vblank) {
        std::fprintf(
            stderr, "[hud-diag] frame=%llu hud_candidate=%llu through_excluded=%llu world=%llu\n",
            static_cast<unsigned long long>(diag.vblank), static_cast<unsigned long long>(diag.hud),
            static_cast<unsigned long long>(diag.excluded),
            static_cast<unsigned long long>(diag.world));
        diag = {};
    }
    diag.started = true;
    diag.vblank = state.current_vblank;
    if (s.hud_candidate)
        diag.hud += 1;
    else if (s.through_mode)
        diag.excluded += 1;
    else
        diag.world += 1;
}

void draw_diagnostic(const DrawStateSnapshot& s, const GpuVertex* v, u64 count) {
    static const bool on = switch_on("MARLIX_GE_GPU_DRAW_DIAG");
    if (!on || count == 0) return;
    float x0 = v[0].x, x1 = v[0].x, y0 = v[0].y, y1 = v[0].y;
    for (u64 i = 1; i < count; ++i) {
        x0 = std::min(x0, v[i].x);
        x1 = std::max(x1, v[i].x);
        y0 = std::min(y0, v[i].y);
        y1 = std::max(y1, v[i].y);
    }
    // Only draws more than 100 units tall are reported; the negated test also skips a NaN extent.
    if (!(y1 - y0 > 100.0f)) return;
    static std::unordered_set<u64> seen;
    // Mixes framebuffer, texture and vertical scissor so that a repeated combination is printed
    // once; combinations that collide share one line.
    const u64 signature =
        ((((u64{s.fb_address} * 65536) ^ s.texture_address) << 8 ^ s.scissor_y1) << 8) ^
        s.scissor_y2;
    if (!seen.insert(signature).second) return;
    std::fprintf(stderr,
                 "[diag-draw] fb=0x%08X tex=0x%08X clear_mode=%d depth_test=%d depth_write=%d "
                 "depth_fn=%u blend=%d texture=%d texfunc=%u scissor=[%d,%d,%d,%d] "
                 "x=[%.1f,%.1f] y=[%.1f,%.1f] verts=%zu\n",
                 s.fb_address, s.texture_address, s.clear_mode, s.depth_test_enable,
                 s.depth_write_enable, s.depth_func, s.blend_enable, s.texture_enable,
                 s.texture_function & 7, s.scissor_x1, s.scissor_y1, s.scissor_x2, s.scissor_y2, x0,
                 x1, y0, y1, static_cast<std::size_t>(count));
}

// Every index must name one of the draw's own vertices.
bool indices_in_range(const u32* indices, u64 index_count, u64 vertex_count) {
    return std::all_of(indices, indices + index_count,
                       [vertex_count](u32 index) { return index < vertex_count; });
}

// A strip as a triangle list, every other triangle turned back to the strip's winding.
std::vector<u32> strip_as_list(const u32* indices, u64 elements) {
    std::vector<u32> list;
    // Needs at least three elements, or the unsigned subtraction wraps; elements_drawable has
    // checked this beforehand.
    list.reserve((elements - 2) * 3);
    for (u64 i = 0; i + 2 < elements; ++i) {
        const u32 a = indices ? indices[i] : static_cast<u32>(i);
        const u32 b = indices ? indices[i + 1] : static_cast<u32>(i + 1);
        const u32 c = indices ? indices[i + 2] : static_cast<u32>(i + 2);
        // The strip 0 1 2 3 becomes (0, 1, 2) and (2, 1, 3).
        if (i & 1)
            list.insert(list.end(), {b, a, c});
        else
            list.insert(list.end(), {a, b, c});
    }
    return list;
}

// The arguments of one hardware-transform submit. It holds references and borrowed pointers, so it
// must not outlive the call that built it; an index_count of zero means the vertices are taken in
// order.
struct HwSubmit {
    const DrawStateSnapshot& snapshot;
    const HwTransformInput& input;
    u64 vertex_count;
    const u32* indices;
    u64 index_count;
    bool packed;
};

u64 element_count(const HwSubmit& h) {
    return h.index_count != 0 ? h.index_count : h.vertex_count;
}

// Anything but a strip is treated as a triangle list and must hold whole triangles, so 7 elements
// are refused as a list but accepted as a strip.
bool elements_drawable(const HwSubmit& h) {
    const u64 elements = element_count(h);
    if (elements == 0) return false;
    if (h.input.prim_type == prim_strip) return elements > 2;
    return elements % 3 == 0;
}

void count_hw_draw(VulkanGeState& state, const HwSubmit& h) {
    const u64 elements = element_count(h);
    const u64 instances = std::max<u32>(h.input.merged_prims, 1);
    state.game_draws += 1;
    state.hw_transform_draws += instances;
    state.hw_transform_prim_batches += instances;
    // Six elements make 4 triangles as a strip and 2 as a list.
    state.game_triangles +=
        h.input.prim_type == prim_strip ? (elements >= 3 ? elements - 2 : 0) : elements / 3;
    state.game_vertices += elements;
    state.hw_transform_vertices += h.vertex_count;
    state.hw_transform_unique_vertices_decoded += h.input.vertex_count;
    state.hw_transform_index_reuses += h.input.saved_vertices;
    count_state(state, h.snapshot);
}

// The common part of both hardware-transform submits, up to the vertices themselves; null
// when the draw is dropped.
HwDrawRecord* add_hw_record(VulkanGeState& state, const HwSubmit& h, GeBatch*& batch_out) {
    if (!state.active || scissor_empty(h.snapshot) || !elements_drawable(h)) return nullptr;
    // One bad index rejects the whole draw, because it would reach beyond the draw's own vertices
    // in the shared batch.
    if (h.index_count != 0 && !indices_in_range(h.indices, h.index_count, h.vertex_count)) {
        state.rejected += 1;
        return nullptr;
    }
    const VkDescriptorSet texture = texture_set_of(state, h.snapshot);
    if (!texture) return nullptr;
    const VkPipeline pipeline = get_hw_transform_pipeline(
        state, h.snapshot, h.packed, h.input.gpu_cull != 0, h.input.cull_direction != 0);
    if (!pipeline) {
        state.rejected += 1;
        return nullptr;
    }
    GeBatch& batch = batch_of(state, h.snapshot);
    HwDrawRecord record;
    // Taken before this draw's vertices are appended, so the caller must append them to the same
    // batch straight afterwards or the record points at the wrong ones. A packed vertex is 10
    // bytes: 200 bytes already stored give first vertex 20.
    record.first_vertex =
        static_cast<u32>(h.packed ? batch.packed_vertices.size() / 10 : batch.hw_vertices.size());
    record.vertex_count = static_cast<u32>(h.vertex_count);
    record.first_index = static_cast<u32>(batch.indices.size());
    if (h.input.prim_type == prim_strip) {
        // A strip becomes an indexed list even when it arrived without indices, so 5 vertices
        // store 9 indices. They stay relative to the draw's first vertex.
        const std::vector<u32> list = strip_as_list(h.indices, element_count(h));
        batch.indices.insert(batch.indices.end(), list.begin(), list.end());
        record.index_count = static_cast<u32>(list.size());
    } else if (h.index_count != 0) {
        batch.indices.insert(batch.indices.end(), h.indices, h.indices + h.index_count);
        record.index_count = static_cast<u32>(h.index_count);
    }
    record.packed = h.packed ? 1 : 0;
    record.pipeline = pipeline;
    record.texture = texture;
    blend_constant_of(h.snapshot, record.blend_constant);
    record.scissor = scissor_of(h.snapshot);
    record.fb_format = h.snapshot.fb_format & 3;
    record.block = build_hw_transform_constants(h.input);
    batch.hw_draws.push_back(record);
    count_hw_draw(state, h);
    batch_out = &batch;
    return &batch.hw_draws.back();
}

// The fog word of a packed draw, its colour tinted toward the sky when the palette is on.
u32 packed_fog_word(const DrawStateSnapshot& s) {
    if (!s.fog_enable) return 0;
    u32 rgb = s.fog_colour & 0xFFFFFF;
    const SkyTint tint = current_sky_tint();
    if (tint.on) rgb = cached_sky_recolour(rgb, tint) & 0xFFFFFF;
    // The full top byte marks fog as present, so black fog, 0xFF000000, differs from the zero of a
    // draw without fog.
    return 0xFF000000u | rgb;
}

u32 alpha_test_word(const DrawStateSnapshot& s) {
    // Bit 0 is the enable, bits 8 to 10 the function, 16 to 23 the reference and 24 to 31 the
    // mask: enabled, 6, 0x80 and 0xFF give 0xFF800601.
    return (s.alpha_test_enable ? 1u : 0u) | (s.alpha_func & 7) << 8 | (s.alpha_ref & 0xFF) << 16 |
           (s.alpha_mask & 0xFF) << 24;
}

} // namespace

// Stores the float's bit pattern, since the block mixes floats and integers in one word array.
void HwPushBlock::set(u32 index, float value) {
    words[index] = std::bit_cast<u32>(value);
}

float HwPushBlock::get(u32 index) const {
    return std::bit_cast<float>(words[index]);
}

// Packs the texture function into bits 0 to 7, texture alpha into 8, the scale code into 12 and
// 13, detail into 14, colour doubling into 16 and `value` into the top byte. A texture absent from
// the cache leaves the scale bits zero.
u32 vertex_state_word(const VulkanGeState& state, const DrawStateSnapshot& s, u32 value) {
    u32 word = (s.texture_function & 0xFF) | (s.texture_alpha ? 1u << 8 : 0u);
    if (s.texture_enable) {
        const auto found = find_texture_const(state, texture_key_of(s));
        if (found != state.texture_cache.end())
            word |= static_cast<u32>(found->second.scale_code & 3) << 12;
    }
    // The snapshot has no world-exclusion flag of its own; through-mode draws are the 2D ones.
    if (config().textures.detail && !s.through_mode) word |= 1u << 14;
    if (s.colour_doubling) word |= 1u << 16;
    return word | (value & 0xFF) << 24;
}

// Blend classes other than 4 get four zeros, so leftover fix_a values cannot keep otherwise equal
// draws from merging. Red is the low byte: for class 4, fix_a 0x0000FF gives (1, 0, 0, 1).
void blend_constant_of(const DrawStateSnapshot& s, float out[4]) {
    std::fill(out, out + 4, 0.0f);
    if (classify_blend(s) != 4) return;
    for (int k = 0; k < 3; ++k) out[k] = static_cast<float>((s.fix_a >> (8 * k)) & 0xFF) / 255.0f;
    out[3] = 1.0f;
}

// Builds a matrix that takes vertices straight to Vulkan clip space. Screen x is vp[0] * x/w +
// vp[3] less the screen offset; scaling by 2/width and subtracting 1 gives the normalised
// coordinate, and multiplying through by w turns the constant part into a multiple of row 3. Words
// not written here keep the block's initial values; the packed submit fills 40 to 43.
HwPushBlock build_hw_transform_constants(const HwTransformInput& in) {
    const FrameSize frame = vulkan_ge_frame_size();
    const float fw = frame.width, fh = frame.height;
    const float* m = in.clip_matrix;
    // The source matrix is column-major, whereas the block receives it row by row.
    const auto row = [m](int k, int i) { return m[4 * i + k]; };
    const float* vp = in.viewport;
    // With width 480, vp[0] 240, vp[3] 2048 and offset 1808, ax is 1 and bx is 0, so x passes
    // through unchanged.
    const float ax = 2.0f / fw * vp[0], bx = (vp[3] - in.screen_offset[0]) * 2.0f / fw - 1.0f;
    const float ay = 2.0f / fh * vp[1], by = (vp[4] - in.screen_offset[1]) * 2.0f / fh - 1.0f;
    // Depth 0 to 65535 maps to Vulkan's 0 to 1, so unlike x and y it needs no shift by -1.
    const float az = vp[2] / 65535.0f, bz = vp[5] / 65535.0f;
    HwPushBlock b;
    for (int i = 0; i < 4; ++i) {
        b.set(i, row(0, i) * ax + row(3, i) * bx);
        b.set(4 + i, row(1, i) * ay + row(3, i) * by);
        b.set(8 + i, row(2, i) * az + row(3, i) * bz);
        b.set(12 + i, row(3, i));
        b.set(16 + i, in.eye_z_row[i]);
        b.set(32 + i, in.light_scale[i]);
        b.set(36 + i, in.light_offset[i]);
    }
    b.set(20, in.texture_scale[0]);
    b.set(21, in.texture_scale[1]);
    b.set(22, in.texture_offset[0]);
    b.set(23, in.texture_offset[1]);
    b.set(24, in.fog_range[0]);
    b.set(25, in.fog_range[1]);
    b.words[28] = 1;
    b.words[29] = in.depth_clip ? 1 : 0;
    b.words[30] = in.prelit ? 1 : 0;
    return b;
}

void submit_screen_space(VulkanGeState& state, const DrawStateSnapshot& snapshot,
                         const GpuVertex* vertices, u64 count) {
    if (!state.active || count <= 2 || scissor_empty(snapshot)) return;
    const VkDescriptorSet texture = texture_set_of(state, snapshot);
    if (!texture) return;
    const VkPipeline pipeline = get_screen_space_pipeline(state, snapshot);
    if (!pipeline) {
        state.rejected += 1;
        return;
    }
    hud_diagnostic(state, snapshot);
    draw_diagnostic(snapshot, vertices, count);
    GeBatch& batch = batch_of(state, snapshot);
    // A trailing partial triangle is cut off: 7 vertices keep 6. Otherwise its leftovers would
    // misalign the triangles of a merged draw.
    const u64 kept = count - count % 3;
    GeDrawRecord record;
    record.first_vertex = static_cast<u32>(batch.vertices.size());
    record.vertex_count = static_cast<u32>(kept);
    record.pipeline = pipeline;
    record.fb_format = snapshot.fb_format & 3;
    record.texture = texture;
    blend_constant_of(snapshot, record.blend_constant);
    record.scissor = scissor_of(snapshot);
    record.fb_width = snapshot.fb_width;
    record.clear_mode = snapshot.clear_mode;
    record.depth_test = snapshot.depth_test_enable;
    record.depth_write = snapshot.depth_write_enable;
    append_shaded(batch.vertices, vertices, kept,
                  vertex_state_word(state, snapshot, snapshot.texture_enable));
    batch.draws.push_back(record);
    state.game_draws += 1;
    state.game_vertices += kept;
    state.game_triangles += kept / 3;
    count_state(state, snapshot);
}

void submit_hw_transform(VulkanGeState& state, const DrawStateSnapshot& snapshot,
                         const HwTransformInput& input, const GpuVertex* vertices, u64 vertex_count,
                         const u32* indices, u64 index_count) {
    if (vertex_count == 0) return;
    const HwSubmit h{snapshot, input, vertex_count, indices, index_count, false};
    GeBatch* batch = nullptr;
    if (!add_hw_record(state, h, batch)) return;
    append_shaded(batch->hw_vertices, vertices, vertex_count,
                  vertex_state_word(state, snapshot, snapshot.texture_enable));
}

bool submit_hw_transform_packed(VulkanGeState& state, const DrawStateSnapshot& snapshot,
                                const HwTransformInput& input, ByteSpan vertices, u64 vertex_count,
                                const u32* indices, u64 index_count) {
    // A length that is not exactly 10 bytes per vertex would misplace the vertices of later draws,
    // so nothing is recorded.
    if (vertex_count == 0 || vertices.size != vertex_count * 10) return false;
    const HwSubmit h{snapshot, input, vertex_count, indices, index_count, true};
    GeBatch* batch = nullptr;
    HwDrawRecord* record = add_hw_record(state, h, batch);
    if (!record) return false;
    // Packed vertices are copied as raw bytes and get no backend_word, so this state travels in
    // the push block of the record already stored in the batch.
    record->block.words[40] = alpha_test_word(snapshot);
    record->block.words[41] = vertex_state_word(state, snapshot, snapshot.texture_enable);
    record->block.words[42] = snapshot.env_colour & 0xFFFFFF;
    record->block.words[43] = packed_fog_word(snapshot);
    batch->packed_vertices.insert(batch->packed_vertices.end(), vertices.data,
                                  vertices.data + vertices.size);
    return true;
}

// Joins only neighbours with equal compared state and adjoining vertex ranges, which preserves
// drawing order. A record starting at 0 with 6 vertices and one starting at 6 with 3 become one of
// 9; a gap starts a new record. `merged` is added to, not reset.
void coalesce_draws(std::vector<GeDrawRecord>& draws, u64& merged) {
    if (draws.size() < 2) return;
    std::vector<GeDrawRecord> out;
    out.reserve(draws.size());
    out.push_back(draws.front());
    for (std::size_t i = 1; i < draws.size(); ++i) {
        const GeDrawRecord& d = draws[i];
        GeDrawRecord& last = out.back();
        const bool same = d.pipeline == last.pipeline && d.texture == last.texture &&
                          d.fb_format == last.fb_format && d.fb_width == last.fb_width &&
                          d.scissor == last.scissor &&
                          std::equal(d.blend_constant, d.blend_constant + 4, last.blend_constant);
        if (same && d.first_vertex == last.first_vertex + last.vertex_count) {
            last.vertex_count += d.vertex_count;
            merged += 1;
        } else {
            out.push_back(d);
        }
    }
    draws = std::move(out);
}

void destroy_ge_batches(VulkanGeState& state) {
    // Clearing destroys the batches but may keep the list's capacity, which the shrink then asks
    // to release.
    state.batches.clear();
    state.batches.shrink_to_fit();
}

} // namespace marlix

/*
 * Turns the GE registers into the RasterState the pixel stage works from. prepare_raster_state
 * keeps one state per thread and decodes the registers again only when the key built from them
 * changes. Every call then looks up the host views and texture level afresh, because these also
 * depend on things outside the key.
 */
#include "ge/raster/raster_state.h"

#include "runtime/memory.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace marlix {
namespace {

// The registers a RasterState is derived from, in key order.
constexpr std::array<u8, 22> source_registers = {
    0x9D, 0xD2, 0x9C, 0xD4, 0xD5, 0xD3, 0x1E, 0xE8, 0xE9, 0x9F, 0x9E,
    0x23, 0xDE, 0xE7, 0xDF, 0x21, 0xE0, 0xE1, 0xDB, 0x22, 0xC9, 0xCA,
};

using StateKey = std::array<u32, source_registers.size() + 1>;

StateKey state_key(const u32* regs) {
    StateKey key{};
    for (size_t i = 0; i < source_registers.size(); ++i) key[i] = regs[source_registers[i]];
    key.back() = regs[0x9E] * 0x9E3779B9u ^ regs[0x9C];
    return key;
}

struct CachedState {
    // A first key of all zeros would equal this default, so valid is what forces the first build.
    StateKey key{};
    bool valid = false;
    RasterState state;
};

} // namespace

RasterState make_raster_state(const u32* regs) {
    RasterState s;
    s.fb_format = regs[0xD2] & 3;
    s.fb_stride = regs[0x9D] & 0x7FC;
    // Keeps a 16-byte aligned offset below 2 MiB and places it at 0x04000000: 0x123458 becomes
    // 0x04123450.
    s.fb_address = (regs[0x9C] & 0x1FFFF0) | 0x04000000;
    s.fb_bytes_per_pixel = s.fb_format == pixel_8888 ? 4 : 2;
    s.scissor_x1 = static_cast<i32>(regs[0xD4] & 0x3FF);
    s.scissor_y1 = static_cast<i32>((regs[0xD4] >> 10) & 0x3FF);
    // A zero end word selects the full stride and rows up to 271. Otherwise x is in bits 0-9 and y
    // in bits 10-19, both inclusive: 0x43DDF gives 479 and 271.
    const bool default_end = (regs[0xD5] & 0xFFFFFF) == 0;
    s.scissor_x2 =
        default_end ? static_cast<i32>(s.fb_stride) - 1 : static_cast<i32>(regs[0xD5] & 0x3FF);
    s.scissor_y2 = default_end ? 271 : static_cast<i32>((regs[0xD5] >> 10) & 0x3FF);
    s.write_mask = (regs[0xE9] << 24) | (regs[0xE8] & 0xFFFFFF);
    s.depth_stride = regs[0x9F] & 0x7FC;
    s.depth_address = (regs[0x9E] & 0x1FFFF0) | 0x04000000;
    s.depth_func = regs[0xDE] & 7;
    s.texture_enable = regs[0x1E] & 1;
    const u32 clear = regs[0xD3];
    s.clear_mode = clear & 1;
    s.clear_colour = (clear >> 8) & 1;
    s.clear_alpha = (clear >> 9) & 1;
    s.clear_depth = (clear >> 10) & 1;
    s.depth_test = regs[0x23] & 1;
    // This register disables writing: a set bit means depth is not stored.
    s.depth_write = (regs[0xE7] & 1) == 0;
    s.valid = s.fb_stride != 0;
    s.blend_enable = regs[0x21] & 1;
    s.blend_equation = (regs[0xDF] >> 8) & 7;
    s.blend_src = regs[0xDF] & 0xF;
    s.blend_dst = (regs[0xDF] >> 4) & 0xF;
    s.fix_a = regs[0xE0] | 0xFF000000;
    s.fix_b = regs[0xE1] | 0xFF000000;
    s.alpha_test_enable = regs[0x22] & 1;
    s.alpha_func = regs[0xDB] & 7;
    s.alpha_mask = (regs[0xDB] >> 16) & 0xFF;
    s.alpha_ref = (regs[0xDB] >> 8) & 0xFF;
    s.texture_function = regs[0xC9] & 7;
    s.env_colour = regs[0xCA] | 0xFF000000;
    s.texture_alpha = (regs[0xC9] >> 8) & 1;
    s.colour_doubling = (regs[0xC9] >> 16) & 1;
    return s;
}

void refresh_raster_views(Runtime& rt, const u32* regs, RasterState& s) {
    // Cleared first, so that an early return or a failed lookup leaves no view from the previous
    // draw.
    s.fb_host = nullptr;
    s.depth_host = nullptr;
    s.fb_size = 0;
    s.depth_size = 0;
    s.texture = TextureLevel{};
    if (!s.valid || s.scissor_y2 < 0) return;
    const u64 rows = static_cast<u64>(s.scissor_y2) + 1;
    if (s.texture_enable) {
        s.texture = fill_texture_level(rt, regs, std::min(software_texture_level(regs), 7u));
        // Each scale is the level's size over a power of two from the register: a 64-wide level
        // with exponent 8 gives 0.25.
        s.texture.u_scale = static_cast<float>(s.texture.width) / (1u << (regs[0xB8] & 0xF));
        s.texture.v_scale =
            static_cast<float>(s.texture.height) / (1u << ((regs[0xB8] >> 8) & 0xF));
        prepare_texture_sampling(s.texture);
    }
    const u64 fb_bytes = u64{s.fb_bytes_per_pixel} * s.fb_stride * rows;
    s.fb_host = host_pointer(rt, s.fb_address, fb_bytes);
    if (s.fb_host != nullptr) s.fb_size = fb_bytes;
    if (s.depth_stride != 0) {
        const u64 depth_bytes = u64{s.depth_stride} * rows * 2;
        s.depth_host = host_pointer(rt, s.depth_address, depth_bytes);
        if (s.depth_host != nullptr) s.depth_size = depth_bytes;
    }
}

// The reference points into the thread's cache, so the next call on the same thread changes the
// state behind it.
const RasterState& prepare_raster_state(Runtime& rt, const u32* regs) {
    thread_local CachedState cache;
    const StateKey key = state_key(regs);
    if (!cache.valid || cache.key != key) {
        cache.state = make_raster_state(regs);
        cache.key = key;
        cache.valid = true;
    }
    refresh_raster_views(rt, regs, cache.state);
    return cache.state;
}

} // namespace marlix

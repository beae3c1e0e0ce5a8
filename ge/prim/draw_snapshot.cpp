/*
 * Decodes the raw GE registers into one plain snapshot per draw and derives the hashes that
 * identify its texture and palette. Building a snapshot leaves the hashes and keys alone, because
 * they need guest memory or further fields. The palette hash has to be stored in the snapshot
 * before fill_texture_keys runs, as it is part of the key. Texture contents are hashed separately,
 * level by level, from sizes worked out from the same registers.
 */
#include "ge/prim/draw_snapshot.h"

#include "ge/vertex/ge_float.h"
#include "runtime/memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace marlix {

namespace {

u8 bit(u32 word, u32 n) {
    return (word >> n) & 1;
}

void fill_levels(const u32* regs, DrawStateSnapshot& s) {
    for (u32 i = 0; i < 8; ++i) {
        // The low 24 bits come from one register, aligned down to 16 bytes, and bits 16 to 19 of
        // the other become bits 24 to 27. Registers 0x123450 and 0x040200 give address 0x04123450
        // and buffer width 512.
        s.level_address[i] = (regs[0xA0 + i] & 0xFFFFF0) | ((regs[0xA8 + i] << 8) & 0x0F000000);
        s.level_buffer_width[i] = std::max<u32>(regs[0xA8 + i] & 0x7FF, 1);
        // Sizes are stored as powers of two: 0x0809 means 512 wide and 256 high.
        s.level_width[i] = 1u << (regs[0xB8 + i] & 15);
        s.level_height[i] = 1u << ((regs[0xB8 + i] >> 8) & 15);
    }
    s.texture_address = s.level_address[0];
    s.texture_buffer_width = s.level_buffer_width[0];
    s.texture_width = s.level_width[0];
    s.texture_height = s.level_height[0];
}

void fill_texture_state(const u32* regs, DrawStateSnapshot& s) {
    s.texture_format = regs[0xC3] & 0xF;
    s.texture_function = regs[0xC9] & 7;
    s.texture_alpha = bit(regs[0xC9], 8);
    s.colour_doubling = bit(regs[0xC9], 16);
    s.env_colour = regs[0xCA] & 0xFFFFFF;
    s.clut_address = (regs[0xB0] & 0xFFFFF0) | ((regs[0xB1] << 8) & 0x0F000000);
    s.clut_format = regs[0xC5] & 3;
    s.clut_shift = (regs[0xC5] >> 2) & 0x1F;
    s.clut_mask = (regs[0xC5] >> 8) & 0xFF;
    // The field at bits 16 to 20 counts in steps of 16 entries, and shifting by 12 instead of 16
    // does the multiplication: a field of 2 gives offset 32.
    s.clut_offset = (regs[0xC5] >> 12) & 0x1F0;
    s.swizzled = bit(regs[0xC2], 0);
    s.mag_linear = bit(regs[0xC6], 8);
    s.min_linear = bit(regs[0xC6], 0);
    s.sampler_linear = bit(regs[0xC6], 8);
    s.mip_filter = bit(regs[0xC6], 2);
    s.mip_linear = bit(regs[0xC6], 1);
    s.max_level = (regs[0xC2] >> 16) & 7;
    s.level_mode = regs[0xC8] & 3;
    // The bias is a signed byte, so 0xF0 becomes -16.
    s.level_bias = static_cast<i8>((regs[0xC8] >> 16) & 0xFF);
    s.lod_slope = ge_float(regs[0xD0]);
    s.start_level = snapshot_start_level(regs);
    s.clamp_u = bit(regs[0xC7], 0);
    s.clamp_v = bit(regs[0xC7], 8);
    s.texture_enable = bit(regs[0x1E], 0);
    fill_levels(regs, s);
}

void fill_pixel_state(const u32* regs, DrawStateSnapshot& s) {
    s.scissor_x1 = regs[0xD4] & 0x3FF;
    s.scissor_y1 = (regs[0xD4] >> 10) & 0x3FF;
    const bool scissor_end_unset = (regs[0xD5] & 0xFFFFFF) == 0;
    s.scissor_x2 = scissor_end_unset ? s.fb_width - 1 : regs[0xD5] & 0x3FF;
    s.scissor_y2 = scissor_end_unset ? 271 : (regs[0xD5] >> 10) & 0x3FF;
    s.blend_enable = bit(regs[0x21], 0);
    s.blend_equation = (regs[0xDF] >> 8) & 7;
    s.blend_src = regs[0xDF] & 0xF;
    s.blend_dst = (regs[0xDF] >> 4) & 0xF;
    s.fix_a = regs[0xE0] & 0xFFFFFF;
    s.fix_b = regs[0xE1] & 0xFFFFFF;
    // The top byte comes from the second register: 0x00FF00 and 0x80 combine to 0x8000FF00.
    s.colour_mask = (regs[0xE8] & 0xFFFFFF) | (regs[0xE9] << 24);
    s.alpha_test_enable = bit(regs[0x22], 0);
    s.alpha_func = regs[0xDB] & 7;
    s.alpha_ref = (regs[0xDB] >> 8) & 0xFF;
    s.alpha_mask = (regs[0xDB] >> 16) & 0xFF;
    s.depth_test_enable = bit(regs[0x23], 0);
    // The register bit disables depth writes, hence the inversion.
    s.depth_write_enable = !bit(regs[0xE7], 0);
    s.depth_func = regs[0xDE] & 7;
    s.fog_enable = bit(regs[0x1F], 0);
    s.fog_colour = regs[0xCF] & 0xFFFFFF;
    s.fog_end = ge_float(regs[0xCD]);
    s.fog_slope = ge_float(regs[0xCE]);
    s.clear_mode = bit(regs[0xD3], 0);
    s.clear_colour = bit(regs[0xD3], 8);
    s.clear_alpha = bit(regs[0xD3], 9);
    s.clear_depth = bit(regs[0xD3], 10);
}

u32 le32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

u64 le64(const u8* p) {
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
}

constexpr u64 golden = 0x9E3779B97F4A7C15ull;

// The result depends on the order of the words, and the final shift folds high bits back into the
// low ones.
u64 mix(u64 d, u64 w) {
    const u64 t = (d ^ ((d << 6) + (d >> 2) + w + golden)) * 0xD6E8FEB86659FD93ull;
    return t ^ (t >> 29);
}

u64 mix_bytes(u64 d, const u8* p, u64 size) {
    u64 at = 0;
    for (; at + 8 <= size; at += 8) d = mix(d, le64(p + at));
    const u64 tail = size - at;
    if (tail == 0) return d;
    u64 w = 0;
    std::memcpy(&w, p + at, tail);
    // The last 1 to 7 bytes are zero-padded, which leaves the top byte free for their number. One
    // trailing zero byte therefore mixes differently from two.
    return mix(d, w ^ (tail << 56));
}

u64 level_data_hash(const u8* p, u64 size) {
    u64 d = golden;
    if (size <= 4096) return mix_bytes(d, p, size);
    // Larger data is sampled through 16 windows of at most 64 bytes, spread from the first byte to
    // the last; bytes between windows do not affect the hash. For 8192 bytes the first window is 0
    // to 63, the second starts at 514 and the last covers 8159 to 8191.
    for (u64 k = 0; k < 16; ++k) {
        const i64 window = static_cast<i64>(k * (size - 1) / 15) - 32;
        const u64 start = window < 1 ? 0 : static_cast<u64>(window);
        const u64 end = std::min<u64>(start + 64, size);
        d = mix_bytes(d, p + start, end - start);
    }
    return d;
}

u64 row_bytes(u32 format, u64 bw) {
    switch (format) {
    case 3:
    case 7: return bw * 4;
    // Two texels share a byte, so an odd width rounds up: 5 texels take 3 bytes.
    case 4: return (bw + 1) / 2;
    case 5: return bw;
    default: return bw * 2;
    }
}

} // namespace

// The start level is 0 unless mip filtering is on, more than one level exists and the level mode
// is 1. The bias counts sixteenths of a level: 24 is 1.5, which gives level 1 with the linear bit
// set and level 2 without it, where 0.5 is added to round to nearest. The clamp turns negative
// results into 0.
u32 snapshot_start_level(const u32* regs) {
    const u32 max_level = (regs[0xC2] >> 16) & 7;
    if (!bit(regs[0xC6], 2) || max_level == 0 || (regs[0xC8] & 3) != 1) return 0;
    const float bias = static_cast<float>(static_cast<i8>((regs[0xC8] >> 16) & 0xFF));
    const float h = bit(regs[0xC6], 1) ? 0.0f : 0.5f;
    const float level = std::floor(bias / 16.0f + h);
    return static_cast<u32>(std::clamp(level, 0.0f, static_cast<float>(max_level)));
}

DrawStateSnapshot build_draw_snapshot(const u32* regs) {
    DrawStateSnapshot s;
    s.vertex_type = regs[0x12] & 0xFFFFFF;
    s.through_mode = bit(regs[0x12], 23);
    s.fb_address = (regs[0x9C] & 0x1FFFF0) | 0x04000000;
    s.fb_width = regs[0x9D] & 0x7FC;
    s.fb_format = regs[0xD2] & 3;
    // The framebuffer width must be set before fill_pixel_state, which uses it for the default
    // scissor end.
    fill_texture_state(regs, s);
    fill_pixel_state(regs, s);
    return s;
}

// Keeps the latest snapshot per thread. A matching generation returns it without looking at regs,
// so the caller must pass a new generation whenever a register has changed. Generation 0 bypasses
// the cache both ways.
DrawStateSnapshot cached_draw_snapshot(const u32* regs, u64 generation) {
    struct Cache {
        u64 key = 0;
        DrawStateSnapshot value;
    };
    thread_local Cache cache;
    if (generation != 0 && cache.key == generation) return cache.value;
    DrawStateSnapshot s = build_draw_snapshot(regs);
    if (generation != 0) {
        cache.key = generation;
        cache.value = s;
    }
    return s;
}

u32 clut_hash(const Runtime& rt, const DrawStateSnapshot& s) {
    if (s.texture_format < 4 || s.texture_format > 7 || s.clut_address == 0) return 0;
    const u32 entry = s.clut_format == 3 ? 4 : 2;
    // Just the palette entries selected by offset and mask are hashed, capped at entry 255. Offset
    // 16 with mask 15 covers entries 16 to 31, which is 32 bytes at 2 bytes each.
    const u32 first = std::min<u32>(s.clut_offset, 255);
    const u32 last = std::min<u32>(s.clut_mask + first, 255);
    const u32 bytes = (last - first + 1) * entry;
    const u8* p = host_pointer_const(rt, s.clut_address + first * entry, bytes);
    if (p == nullptr) return 0;
    u32 h = 0x811C9DC5;
    u32 at = 0;
    for (; at + 4 <= bytes; at += 4) h = (h ^ le32(p + at)) * 0x01000193;
    // Entries take 2 or 4 bytes, so whatever is left after the 4-byte steps is exactly one 2-byte
    // entry.
    if (at < bytes) h = (h ^ (p[at] | static_cast<u32>(p[at + 1]) << 8)) * 0x01000193;
    return h;
}

void fill_texture_keys(DrawStateSnapshot& s) {
    // Zero marks a key as not yet filled. A key that is already set is kept, and the alias follows
    // it unless it has its own value.
    if (s.texture_key == 0) {
        u64 h = 0x14650FB0739D0383ull;
        const u64 fields[] = {s.texture_address, s.texture_format,    s.texture_buffer_width,
                              s.texture_width,   s.texture_height,    s.clut_address,
                              s.clut_hash,       s.swizzled ? 1u : 0u};
        for (u64 value : fields) h = (h ^ value) * 0x100000001B3ull;
        s.texture_key = h;
    }
    if (s.texture_alias_key == 0) s.texture_alias_key = s.texture_key;
}

u32 texture_level_count(const u32* regs, const DrawStateSnapshot& s, bool gpu_only) {
    if (gpu_only || !bit(regs[0xC6], 2)) return 1;
    return std::min<u32>(s.max_level + 1, 8);
}

u64 texture_level_bytes(const u32* regs, const DrawStateSnapshot& s, u32 i) {
    const u64 bw = std::max<u32>(regs[0xA8 + i] & 0x7FF, 1);
    const u64 h = 1u << ((regs[0xB8 + i] >> 8) & 15);
    const u32 format = s.texture_format;
    if (format >= 11) return 0;
    // Compressed formats store 4x4 blocks. The width rounds up to whole blocks, and heights of 1
    // or 2 still take one row of blocks.
    const u64 blocks = (bw + 3) / 4 * std::max<u64>(1, h / 4);
    if (format == 8) return blocks * 8;
    if (format >= 9) return blocks * 16;
    const u64 row = row_bytes(format, bw);
    // Swizzled data is stored in tiles of 16 bytes by 8 rows, so both sides round up: a row of 4
    // bytes and height 4 take 128 bytes instead of 16.
    if (s.swizzled) return (row + 15) / 16 * 16 * ((h + 7) / 8 * 8);
    return row * h;
}

u64 texture_hash(const Runtime& rt, const u32* regs, const DrawStateSnapshot& s, bool gpu_only) {
    u64 hash = 0xCBF29CE484222325ull;
    bool hashed = false;
    const u32 levels = texture_level_count(regs, s, gpu_only);
    for (u32 i = 0; i < levels; ++i) {
        const u32 address = s.level_address[i];
        if (address == 0) continue;
        const u64 size = texture_level_bytes(regs, s, i);
        const u8* p = size ? host_pointer_const(rt, address, size) : nullptr;
        // A level with no address, an unsupported format or no host memory is skipped, and the
        // remaining levels still count. If none could be hashed the result is 0.
        if (p == nullptr) continue;
        const u64 d = level_data_hash(p, size);
        const u64 width = 1ull << (regs[0xB8 + i] & 15);
        const u64 height = 1ull << ((regs[0xB8 + i] >> 8) & 15);
        const u64 k = ((width << 32) | height) + size;
        // Mixing in the dimensions and size separates equal bytes with different layouts. When the
        // data hash equals k the XOR would be 0, so 1 stands in for it.
        const u64 v = d == k ? 1 : (d ^ k) * 0x100000001B3ull;
        hash ^= (hash << 6) + (hash >> 2) + golden + v;
        hashed = true;
    }
    return hashed ? hash : 0;
}

} // namespace marlix

/*
 * Turns texture registers and texture memory into RGBA8 colours one texel at a time. A level
 * record is filled from the registers first; a texel's coordinates then become a byte offset, the
 * bytes are fetched from the host view or else from guest memory, and the format decides whether
 * they are a colour, a palette index or a compressed block. Palette indices go through a second
 * fetch of the same kind. The decoding functions keep no state of their own, and a fetch that
 * fails yields `texel_outside`.
 */
#include "ge/raster/texture/texture.h"

#include "runtime/memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace marlix {
namespace {

u32 rgba(u32 r, u32 g, u32 b, u32 a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}
// Copying the top bits into the low ones makes the range end exactly at 255: 31 gives 248 | 7 =
// 255, and 16 gives 128 | 4 = 132.
u32 expand5(u32 f) {
    return (f << 3) | (f >> 2);
}
u32 expand6(u32 f) {
    return (f << 2) | (f >> 4);
}

u32 bits_per_texel(u32 format) {
    static constexpr u32 table[11] = {16, 16, 16, 32, 4, 8, 16, 32, 4, 8, 8};
    return format < 11 ? table[format] : 0;
}

// Reads n bytes at `offset` from the level's start: from the view when they lie inside it,
// else from guest memory when the whole range is valid. False when neither holds.
bool read_texture_bytes(Runtime& rt, const u8* view, u64 view_size, u32 address, u64 offset, u32 n,
                        u8* out) {
    if (view != nullptr && offset + n <= view_size) {
        std::memcpy(out, view + offset, n);
        return true;
    }
    const u64 guest = u64{address} + offset;
    // The sum is tested in 64 bits before it is narrowed, so an offset past the 32-bit address
    // space fails instead of wrapping round to low memory.
    if (guest > 0xFFFFFFFFull || !valid_range(rt, static_cast<u32>(guest), n)) return false;
    for (u32 i = 0; i < n; ++i) out[i] = load8(rt, static_cast<u32>(guest) + i);
    return true;
}

u32 little16(const u8* p) {
    return p[0] | (u32{p[1]} << 8);
}
u32 little32(const u8* p) {
    return little16(p) | (little16(p + 2) << 16);
}

// Red sits in the top five bits here, the reverse of `expand_colour16`, and the low bits stay
// zero, so 31 becomes 248, not 255. `c` must fit 16 bits because red is not masked.
u32 dxt_colour(u32 c) {
    return rgba((c >> 11) << 3, ((c >> 5) & 63) << 2, (c & 31) << 3, 0);
}

// Weighted mean of the three colour channels, each truncated by the division; alpha is left 0 for
// the caller to set.
u32 mix_channels(u32 a, u32 b, u32 wa, u32 wb, u32 divisor) {
    u32 out = 0;
    for (u32 shift = 0; shift < 24; shift += 8) {
        const u32 ca = (a >> shift) & 0xFF;
        const u32 cb = (b >> shift) & 0xFF;
        out |= ((wa * ca + wb * cb) / divisor) << shift;
    }
    return out;
}

// RGB of the block's colour part for texel (x % 4, y % 4); alpha 0xFF except DXT1's transparent
// index. DXT3 and DXT5 replace the alpha afterwards.
u32 dxt_colour_texel(const u8* block, u32 x, u32 y, bool dxt1) {
    // The indices come first in the block, one byte per row with the leftmost texel in the low two
    // bits; the two end colours follow at bytes 4 and 6.
    const u32 index = (block[y % 4] >> (2 * (x % 4))) & 3;
    const u32 w0 = little16(block + 4);
    const u32 w1 = little16(block + 6);
    const u32 c0 = dxt_colour(w0);
    const u32 c1 = dxt_colour(w1);
    // The order of the raw words, not of the expanded colours, selects the mode; equal words count
    // as three-colour.
    const bool three_colour = dxt1 && w0 <= w1;
    switch (index) {
    case 0: return c0 | 0xFF000000;
    case 1: return c1 | 0xFF000000;
    case 2:
        return (three_colour ? mix_channels(c0, c1, 1, 1, 2) : mix_channels(c0, c1, 2, 1, 3)) |
               0xFF000000;
    // `|` binds tighter than `?:`, so the transparent case returns a plain 0, alpha included.
    default: return three_colour ? 0 : mix_channels(c0, c1, 1, 2, 3) | 0xFF000000;
    }
}

// Alpha from two end values at bytes 14 and 15 and sixteen 3-bit indices in bytes 8 to 13,
// gathered into one 48-bit number. Texel (1, 2) takes its index from bit 3 + 24 = 27. With a0 > a1
// the other six indices interpolate in sevenths; otherwise four do in fifths, and 6 and 7 mean 0
// and 255.
u32 dxt5_alpha(const u8* block, u32 x, u32 y) {
    const u32 a0 = block[14];
    const u32 a1 = block[15];
    u64 bits = 0;
    for (int i = 5; i >= 0; --i) bits = (bits << 8) | block[8 + i];
    const u32 k = static_cast<u32>(bits >> (3 * (x % 4) + 12 * (y % 4))) & 7;
    if (k == 0) return a0;
    if (k == 1) return a1;
    if (a0 > a1) return ((8 - k) * a0 + (k - 1) * a1) / 7;
    if (k == 6) return 0;
    if (k == 7) return 255;
    return ((6 - k) * a0 + (k - 1) * a1) / 5;
}

u32 decode_dxt(Runtime& rt, const TextureLevel& t, u32 x, u32 y) {
    const u32 size = t.format == texture_dxt1 ? 8 : 16;
    u8 block[16];
    if (!read_texture_bytes(rt, t.data, t.data_size, t.address, texel_offset(t, x, y), size,
                            block)) {
        return texel_outside;
    }
    const u32 colour = dxt_colour_texel(block, x, y, t.format == texture_dxt1);
    if (t.format == texture_dxt1) return colour;
    // Four bits per texel, one 16-bit word per row; times 17 maps 15 to 255.
    const u32 alpha = t.format == texture_dxt3
                          ? ((little16(block + 8 + 2 * (y % 4)) >> (4 * (x % 4))) & 0xF) * 17
                          : dxt5_alpha(block, x, y);
    return (colour & 0xFFFFFF) | (alpha << 24);
}

} // namespace

u32 expand_colour16(u32 word, u32 format) {
    switch (format) {
    case 0:
        return rgba(expand5(word & 31), expand6((word >> 5) & 63), expand5((word >> 11) & 31),
                    0xFF);
    case 1:
        return rgba(expand5(word & 31), expand5((word >> 5) & 31), expand5((word >> 10) & 31),
                    (word & 0x8000) ? 0xFF : 0);
    default:
        return rgba((word & 15) * 17, ((word >> 4) & 15) * 17, ((word >> 8) & 15) * 17,
                    ((word >> 12) & 15) * 17);
    }
}

TextureLevel fill_texture_level(Runtime& rt, const u32* regs, u32 level) {
    const u32 n = level & 7;
    TextureLevel t;
    // The register pair gives a 28-bit address: the low 24 bits, aligned to 16 bytes, from one and
    // bits 24-27 from bits 16-19 of the other.
    t.address = (regs[0xA0 + n] & 0xFFFFF0) | ((regs[0xA8 + n] << 8) & 0x0F000000);
    t.clut_address = (regs[0xB0] & 0xFFFFF0) | ((regs[0xB1] << 8) & 0x0F000000);
    t.width = 1u << (regs[0xB8 + n] & 0xF);
    t.height = 1u << ((regs[0xB8 + n] >> 8) & 0xF);
    t.buffer_width = regs[0xA8 + n] & 0x7FF;
    if (t.buffer_width == 0) t.buffer_width = 1;
    t.format = regs[0xC3] & 0xF;
    const u32 clut = regs[0xC5];
    t.clut_format = clut & 3;
    t.clut_shift = (clut >> 2) & 0x1F;
    t.clut_mask = (clut >> 8) & 0xFF;
    t.clut_offset = ((clut >> 16) & 0x1F) * 16;
    t.clut_index_limit = t.clut_format == 3 ? 0xFF : 0x1FF;
    t.clut_entry_bytes = t.clut_format == 3 ? 4 : 2;
    t.swizzled = regs[0xC2] & 1;
    t.clamp_u = regs[0xC7] & 1;
    t.clamp_v = (regs[0xC7] >> 8) & 1;
    t.bilinear = (regs[0xC6] >> 8) & 1;
    t.level = n;
    // Needs `buffer_width` and `height` already set, since the reach is computed from them.
    t.data_size = texture_level_reach(t);
    t.data = host_pointer_const(rt, t.address, t.data_size);
    // A zero size goes with a null view, so reads fall through to the guest path.
    if (t.data == nullptr) t.data_size = 0;
    t.clut_size = 1024;
    t.clut = host_pointer_const(rt, t.clut_address, t.clut_size);
    if (t.clut == nullptr) t.clut_size = 0;
    return t;
}

u32 software_texture_level(const u32* regs) {
    const u32 max_level = (regs[0xC2] >> 16) & 7;
    const u32 filter = regs[0xC6];
    if (max_level == 0 || (filter & 4) == 0 || (regs[0xC8] & 3) != 1) return 0;
    // The bias is a signed count of sixteenths of a level: 24 means 1.5, which gives level 1 when
    // floored and 2 when rounded. Negative results clamp to 0.
    const double bias = static_cast<i8>((regs[0xC8] >> 16) & 0xFF);
    const double level = (filter & 2) ? std::floor(bias / 16) : std::floor(bias / 16 + 0.5);
    return static_cast<u32>(std::clamp(level, 0.0, static_cast<double>(max_level)));
}

u64 texel_offset(const TextureLevel& t, u32 x, u32 y) {
    const u64 b = t.buffer_width;
    const u64 ux = x;
    const u64 uy = y;
    // Counts whole 4x4 blocks, with the buffer width rounded up to blocks; the swizzle flag has no
    // effect here.
    if (t.format >= texture_dxt1)
        return (ux / 4 + (uy / 4) * ((b + 3) / 4)) * (t.format == texture_dxt1 ? 8 : 16);
    const u32 bpp = bits_per_texel(t.format);
    if (!t.swizzled) {
        if (bpp == 4) return uy * ((b + 1) / 2) + ux / 2;
        return uy * b * (bpp / 8) + ux * (bpp / 8);
    }
    // Swizzled data is stored in blocks 16 bytes wide and 8 rows high, 128 bytes each. For 32-bit
    // texels and a buffer width of 64, texel (5, 9) has byte_x 20 and 16 blocks per row: (1 * 16 +
    // 1) * 128 + 1 * 16 + 4 = 2196.
    const u64 row_bytes = bpp == 4 ? (b + 1) / 2 : b * (bpp / 8);
    const u64 blocks_per_row = (row_bytes + 15) / 16;
    const u64 byte_x = bpp == 4 ? ux / 2 : ux * (bpp / 8);
    return ((uy / 8) * blocks_per_row + byte_x / 16) * 128 + (uy % 8) * 16 + byte_x % 16;
}

u32 clut_lookup(Runtime& rt, const TextureLevel& t, u32 index) {
    // The offset is ORed in, not added, so it merges with index bits that overlap it. Index 0x23
    // with shift 4, mask 0xF and offset 16 gives entry 2 | 16 = 18.
    const u32 entry =
        (((index >> t.clut_shift) & t.clut_mask) | t.clut_offset) & t.clut_index_limit;
    const u64 offset = u64{entry} * t.clut_entry_bytes;
    u8 bytes[4];
    // Four bytes are copied whatever the entry size. The last 16-bit entry, 511 at offset 1022,
    // would overrun the 1024-byte view, so it takes the exact-size read below.
    if (t.clut != nullptr && offset + 4 <= t.clut_size) {
        std::memcpy(bytes, t.clut + offset, 4);
    } else if (!read_texture_bytes(rt, t.clut, t.clut_size, t.clut_address, offset,
                                   t.clut_entry_bytes, bytes)) {
        return texel_outside;
    }
    return t.clut_format == 3 ? little32(bytes) : expand_colour16(little16(bytes), t.clut_format);
}

u32 decode_texel(Runtime& rt, const TextureLevel& t, int x, int y) {
    if (t.format > texture_dxt5 || x < 0 || y < 0) return texel_outside;
    const u32 ux = static_cast<u32>(x);
    const u32 uy = static_cast<u32>(y);
    if (t.format >= texture_dxt1) return decode_dxt(rt, t, ux, uy);
    // 4-bit texels would give 0 bytes, hence the minimum of one.
    const u32 bytes = std::max(bits_per_texel(t.format) / 8, 1u);
    const u64 offset = texel_offset(t, ux, uy);
    u8 raw[4];
    if (t.data != nullptr && offset + 4 <= t.data_size) {
        // Inside the view with room for the widest texel: one fixed-size read.
        std::memcpy(raw, t.data + offset, 4);
    } else if (!read_texture_bytes(rt, t.data, t.data_size, t.address, offset, bytes, raw)) {
        return texel_outside;
    }
    // Each case uses no more of `raw` than the format's own size, as the fallback read fills only
    // that much.
    switch (t.format) {
    case texture_5650:
    case texture_5551:
    case texture_4444: return expand_colour16(little16(raw), t.format);
    case texture_8888: return little32(raw);
    // Two texels share a byte, the even column in the low half.
    case texture_clut4: return clut_lookup(rt, t, (ux & 1) ? raw[0] >> 4 : raw[0] & 0xF);
    case texture_clut8: return clut_lookup(rt, t, raw[0]);
    case texture_clut16: return clut_lookup(rt, t, little16(raw));
    default: return clut_lookup(rt, t, little32(raw));
    }
}

} // namespace marlix

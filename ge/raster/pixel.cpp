/*
 * Carries one pixel through the depth test, texturing, alpha test, blending or clearing, and the
 * final store. shade_pixel sets the order and the other functions each do one stage, reading their
 * settings from a RasterState they do not change. Colours travel as RGBA8 with red in the low
 * byte; 16-bit pixels are expanded when read and packed again when written. Colour and depth each
 * go through a host pointer when the state has one, and otherwise through guest memory after a
 * range check, and both routes must give the same result.
 */
#include "ge/raster/raster_state.h"
#include "runtime/memory.h"

#include <algorithm>
#include <cmath>

namespace marlix {
namespace {

u32 channel(u32 colour, u32 i) {
    return (colour >> (8 * i)) & 0xFF;
}
u32 rgba(u32 r, u32 g, u32 b, u32 a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}
u32 little16(const u8* p) {
    return p[0] | (u32{p[1]} << 8);
}

// One blend factor as four channels in 0..1. `other` is the colour the first two factor values
// name (destination for the source factor, source for the destination factor).
struct Factor {
    float c[4];
};

// `s` and `d` stay source and destination for either factor, because the alpha selectors name a
// fixed side; only selectors 0 and 1 depend on `other`. The doubled alphas stop at 1, so a source
// alpha of 0.75 gives 1 for selector 6 and 0.5 for selector 7.
Factor blend_factor(u32 selector, const float* s, const float* other, const float* d, u32 fixed) {
    auto all = [](float v) { return Factor{{v, v, v, v}}; };
    switch (selector) {
    case 0: return Factor{{other[0], other[1], other[2], other[3]}};
    case 1: return Factor{{1 - other[0], 1 - other[1], 1 - other[2], 1 - other[3]}};
    case 2: return all(s[3]);
    case 3: return all(1 - s[3]);
    case 4: return all(d[3]);
    case 5: return all(1 - d[3]);
    case 6: return all(std::min(2 * s[3], 1.0f));
    case 7: return all(std::min(2 * (1 - s[3]), 1.0f));
    case 8: return all(std::min(2 * d[3], 1.0f));
    case 9: return all(std::min(2 * (1 - d[3]), 1.0f));
    case 10:
        return Factor{{channel(fixed, 0) / 255.0f, channel(fixed, 1) / 255.0f,
                       channel(fixed, 2) / 255.0f, channel(fixed, 3) / 255.0f}};
    default: return all(1.0f);
    }
}

u32 to_byte(float v) {
    const float scaled = std::round(v * 255.0f);
    // Written as a negated comparison so that NaN also becomes 0. Negative values come from the
    // subtracting equations, and converting either to u32 would be undefined.
    if (!(scaled > 0.0f)) return 0;
    return scaled >= 255.0f ? 255 : static_cast<u32>(scaled);
}

// Integer form of the common alpha blend. The weights sa and 255 - sa add up to 255, so a sum
// never exceeds 255 * 255; a channel of 255 over 0 with sa = 128 gives 32640 / 255 = 128. Alpha is
// weighted like the colours, hence sa * sa.
u32 source_over(u32 source, u32 destination) {
    const u32 sa = channel(source, 3);
    u32 out = 0;
    for (u32 i = 0; i < 3; ++i) {
        out |= rounded_div255(channel(source, i) * sa + channel(destination, i) * (255 - sa))
               << (8 * i);
    }
    return out | (rounded_div255(sa * sa + channel(destination, 3) * (255 - sa)) << 24);
}

// 16-bit masked write: a channel whose mask byte has any bit set keeps the old channel whole.
u32 merge_masked16(u32 colour, u32 old, u32 mask) {
    u32 out = 0;
    for (u32 i = 0; i < 4; ++i) {
        const u32 from = (mask >> (8 * i)) & 0xFF ? old : colour;
        out |= channel(from, i) << (8 * i);
    }
    return out;
}

} // namespace

u32 unpack_pixel(const u8* pixel, u32 format) {
    if (format == pixel_8888) return little16(pixel) | (little16(pixel + 2) << 16);
    return expand_colour16(little16(pixel), format);
}

// Low bits are cut off, not rounded. In 5650, red 255, green 128 and blue 0 become 31 | (32 << 5)
// = 0x41F; in 5551, alpha 127 packs to 0 and 128 to 1.
u32 pack_pixel16(u32 colour, u32 format) {
    const u32 r = channel(colour, 0);
    const u32 g = channel(colour, 1);
    const u32 b = channel(colour, 2);
    const u32 a = channel(colour, 3);
    switch (format) {
    case pixel_5650: return (r >> 3) | ((g >> 2) << 5) | ((b >> 3) << 11);
    case pixel_5551: return (r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10) | ((a >> 7) << 15);
    default: return (r >> 4) | ((g >> 4) << 4) | ((b >> 4) << 8) | ((a >> 4) << 12);
    }
}

// Does no range check of its own; write_framebuffer_pixel checks the address before it comes here.
u32 read_guest_pixel(Runtime& rt, u32 address, u32 format) {
    if (format == pixel_8888) return load32(rt, address);
    return expand_colour16(load16(rt, address), format);
}

void write_host_pixel(u8* pixel, u32 format, u32 colour, u32 mask) {
    if (format == pixel_8888) {
        const u32 old = unpack_pixel(pixel, format);
        // Set mask bits keep the old bits one by one here, unlike the 16-bit formats: mask 0x0F
        // keeps the low half of red in 8888 but all of red in a 16-bit pixel.
        const u32 out = (colour & ~mask) | (old & mask);
        for (u32 i = 0; i < 4; ++i) pixel[i] = static_cast<u8>(out >> (8 * i));
        return;
    }
    const u32 merged =
        mask == 0 ? colour : merge_masked16(colour, unpack_pixel(pixel, format), mask);
    const u32 word = pack_pixel16(merged, format);
    pixel[0] = static_cast<u8>(word);
    pixel[1] = static_cast<u8>(word >> 8);
}

// Follows the same mask rules as write_host_pixel, so a change to one belongs in the other. With a
// mask of 0 the old pixel is not loaded.
void write_guest_pixel(Runtime& rt, u32 address, u32 format, u32 colour, u32 mask) {
    if (format == pixel_8888) {
        const u32 old = mask == 0 ? 0 : load32(rt, address);
        store32(rt, address, (colour & ~mask) | (old & mask));
        return;
    }
    const u32 merged =
        mask == 0 ? colour : merge_masked16(colour, read_guest_pixel(rt, address, format), mask);
    store16(rt, address, static_cast<u16>(pack_pixel16(merged, format)));
}

// Returns whether the pixel goes on, not whether depth was stored: a missing depth buffer or a
// position outside it lets the pixel through.
bool test_and_write_depth(Runtime& rt, const RasterState& s, int x, int y, u16 depth,
                          bool force_write) {
    if (s.depth_stride == 0) return true;
    const u64 index = static_cast<u64>(y) * s.depth_stride + static_cast<u64>(x);
    u8* host = nullptr;
    u32 address = 0;
    if (s.depth_host != nullptr) {
        const i64 offset = view_offset(index, 2, s.depth_size);
        if (offset < 0) return true; // outside the depth buffer: no test, no write
        host = s.depth_host + offset;
    } else {
        // Added in 64 bits, so an address past the 32-bit space is noticed instead of wrapping
        // round to low memory.
        const u64 guest = s.depth_address + index * 2;
        if (guest > 0xFFFFFFFFull || !valid_range(rt, static_cast<u32>(guest), 2)) return true;
        address = static_cast<u32>(guest);
    }
    auto store = [&](u16 value) {
        if (host != nullptr) {
            host[0] = static_cast<u8>(value);
            host[1] = static_cast<u8>(value >> 8);
        } else {
            store16(rt, address, value);
        }
    };
    // A depth clear stores its value whatever depth_test, depth_func and depth_write say.
    if (force_write) {
        store(depth);
        return true;
    }
    if (s.depth_test) {
        const u32 stored = host != nullptr ? little16(host) : load16(rt, address);
        if (!test_compare(s.depth_func, depth, stored)) return false;
    }
    // Reached when the test passed or is off; depth_write alone then decides whether the value is
    // stored.
    if (s.depth_write) store(depth);
    return true;
}

bool alpha_test_passes(const RasterState& s, u32 colour) {
    // The mask applies to both sides: with mask 0xF0, alpha 0x8F and reference 0x80 compare as
    // equal.
    return test_compare(s.alpha_func, channel(colour, 3) & s.alpha_mask,
                        s.alpha_ref & s.alpha_mask);
}

u32 apply_texture_function(u32 vertex_colour, u32 texel, const RasterState& s) {
    const u32 va = channel(vertex_colour, 3);
    const u32 ta = channel(texel, 3);
    u32 rgb[3];
    // Starting value for functions 0, 2 and 4, which leave it alone; the others replace it below.
    u32 alpha = s.texture_alpha ? rounded_div255(ta * va) : va;
    // One loop per function, so the channel loop carries no branch.
    switch (s.texture_function) {
    case 0:
        for (u32 i = 0; i < 3; ++i)
            rgb[i] = rounded_div255(channel(texel, i) * channel(vertex_colour, i));
        break;
    case 1: {
        // Texel alpha weighs the texel against the vertex colour. Without texture alpha the weight
        // is 255, which leaves the texel colour alone.
        const u32 k = s.texture_alpha ? ta : 255;
        for (u32 i = 0; i < 3; ++i)
            rgb[i] = rounded_div255(channel(texel, i) * k + channel(vertex_colour, i) * (255 - k));
        alpha = va;
        break;
    }
    // Each texel channel is itself the weight: 255 gives the environment colour, 0 the vertex
    // colour.
    case 2:
        for (u32 i = 0; i < 3; ++i) {
            const u32 t = channel(texel, i);
            rgb[i] = rounded_div255(channel(s.env_colour, i) * t +
                                    channel(vertex_colour, i) * (255 - t));
        }
        break;
    case 4:
        for (u32 i = 0; i < 3; ++i)
            rgb[i] = std::min(channel(texel, i) + channel(vertex_colour, i), 255u);
        break;
    default:
        for (u32 i = 0; i < 3; ++i) rgb[i] = channel(texel, i);
        if (s.texture_function == 3) alpha = s.texture_alpha ? ta : va;
        // From function 5 upwards the texel's alpha is taken even when texture_alpha is off.
        if (s.texture_function >= 5) alpha = ta;
        break;
    }
    // Doubling follows the texture function and leaves alpha alone: 100 becomes 200, and 200 stops
    // at 255.
    if (s.colour_doubling) {
        for (u32& c : rgb) c = std::min(c * 2, 255u);
    }
    return rgba(rgb[0], rgb[1], rgb[2], alpha);
}

u32 blend_pixel(u32 source, u32 destination, const RasterState& s) {
    if (!s.blend_enable) return source;
    // Equation 0 with source alpha and its complement as factors avoids the float path.
    if (s.blend_equation == 0 && s.blend_src == 2 && s.blend_dst == 3) {
        return source_over(source, destination);
    }
    float sc[4];
    float dc[4];
    for (u32 i = 0; i < 4; ++i) {
        sc[i] = channel(source, i) / 255.0f;
        dc[i] = channel(destination, i) / 255.0f;
    }
    // The arguments cross over: the source factor sees the destination as `other`, and the
    // destination factor sees the source.
    const Factor fs = blend_factor(s.blend_src, sc, dc, dc, s.fix_a);
    const Factor fd = blend_factor(s.blend_dst, sc, sc, dc, s.fix_b);
    u32 out = 0;
    for (u32 i = 0; i < 4; ++i) {
        float v = 0;
        // Equations 3 to 5 ignore the factors. With both factors 1, source 200 and destination 50,
        // equation 1 gives 150, while equation 2 gives -150, which to_byte turns into 0.
        switch (s.blend_equation) {
        case 1: v = sc[i] * fs.c[i] - dc[i] * fd.c[i]; break;
        case 2: v = dc[i] * fd.c[i] - sc[i] * fs.c[i]; break;
        case 3: v = std::min(sc[i], dc[i]); break;
        case 4: v = std::max(sc[i], dc[i]); break;
        case 5: v = std::fabs(sc[i] - dc[i]); break;
        default: v = sc[i] * fs.c[i] + dc[i] * fd.c[i]; break;
        }
        out |= to_byte(v) << (8 * i);
    }
    return out;
}

// What is not being cleared keeps its old value. The callers store the result with a mask of 0, so
// the write mask has no effect on a clear.
u32 clear_output(const RasterState& s, u32 source, u32 destination) {
    const u32 rgb = s.clear_colour ? source : destination;
    const u32 alpha = s.clear_alpha ? source : destination;
    return (rgb & 0x00FFFFFF) | (alpha & 0xFF000000);
}

// False means the pixel lies outside the buffer and nothing was stored, so shade_pixel does not
// count it.
bool write_framebuffer_pixel(Runtime& rt, const RasterState& s, int x, int y, u32 source) {
    const u64 index = static_cast<u64>(y) * s.fb_stride + static_cast<u64>(x);
    const u32 bytes = s.fb_bytes_per_pixel;
    if (s.fb_host != nullptr) {
        const i64 offset = view_offset(index, bytes, s.fb_size);
        if (offset < 0) return false;
        u8* pixel = s.fb_host + offset;
        if (!s.clear_mode && !s.blend_enable && s.write_mask == 0 && s.fb_format == pixel_8888) {
            // Written whole: the old pixel takes no part.
            for (u32 i = 0; i < 4; ++i) pixel[i] = static_cast<u8>(source >> (8 * i));
            return true;
        }
        const u32 destination = unpack_pixel(pixel, s.fb_format);
        if (s.clear_mode) {
            write_host_pixel(pixel, s.fb_format, clear_output(s, source, destination), 0);
        } else {
            write_host_pixel(pixel, s.fb_format, blend_pixel(source, destination, s), s.write_mask);
        }
        return true;
    }
    const u64 guest = s.fb_address + index * bytes;
    if (guest > 0xFFFFFFFFull || !valid_range(rt, static_cast<u32>(guest), bytes)) return false;
    const u32 address = static_cast<u32>(guest);
    const u32 destination = read_guest_pixel(rt, address, s.fb_format);
    if (s.clear_mode) {
        write_guest_pixel(rt, address, s.fb_format, clear_output(s, source, destination), 0);
    } else {
        write_guest_pixel(rt, address, s.fb_format, blend_pixel(source, destination, s),
                          s.write_mask);
    }
    return true;
}

// With depth_done set, the caller has already checked the bounds, counted the pixel as tested and
// settled its depth. That is only right when the alpha test cannot reject the pixel afterwards.
void shade_pixel(Runtime& rt, const RasterState& s, int x, int y, float z, float u, float v,
                 u32 colour, GeRenderStats* stats, bool depth_done) {
    const u16 depth = depth_from_z(z);
    // With an alpha test the depth step waits until it has passed; otherwise a rejected pixel
    // would leave its depth behind and hide later ones.
    const bool depth_now = s.clear_mode || !s.alpha_test_enable;
    if (!depth_done) {
        if (!pixel_in_bounds(s, x, y)) return;
        if (stats != nullptr) ++stats->tested;
        if (depth_now && !test_and_write_depth(rt, s, x, y, depth, s.clear_mode && s.clear_depth)) {
            return;
        }
    }
    u32 source = colour;
    if (s.texture_enable && !s.clear_mode) {
        source = apply_texture_function(colour, sample_texture(rt, s.texture, u, v), s);
    }
    if (!s.clear_mode && s.alpha_test_enable && !alpha_test_passes(s, source)) return;
    // No forced write is needed here, since clear mode has already taken the early path.
    if (!depth_done && !depth_now && !test_and_write_depth(rt, s, x, y, depth, false)) return;
    if (!write_framebuffer_pixel(rt, s, x, y, source)) return;
    if (stats != nullptr) ++stats->written;
}

} // namespace marlix

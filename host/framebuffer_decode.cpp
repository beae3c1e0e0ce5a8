/*
 * Turns a guest framebuffer into a packed host image with no gaps between rows. The public
 * functions differ only in the output policy they hand to `decode`, which checks the frame, sizes
 * the output and asks for one host view of the whole span. With a view, the pixel format is
 * settled once and whole rows are converted; without one, every byte goes through `read8`. Both
 * paths store through the policy's `put` and convert 16-bit pixels with `convert16`, so they agree
 * on the result.
 */
#include "host/framebuffer_decode.h"

#include "runtime/error.h"
#include "runtime/format.h"
#include "runtime/memory.h"

#include <array>
#include <cstring>

namespace marlix {

namespace {

using Rgba = std::array<u8, 4>;

// The top bits are repeated below so that full scale stays full: 31 gives 248 | 7 = 255, and 16
// gives 128 | 4 = 132.
u8 widen5(u32 v) {
    return static_cast<u8>((v << 3) | (v >> 2));
}
u8 widen6(u32 v) {
    return static_cast<u8>((v << 2) | (v >> 4));
}
u8 widen4(u32 v) {
    return static_cast<u8>((v << 4) | v);
}

// `p` is one 16-bit pixel with red in its lowest bits. Format 3 must not come here: the default
// case would read it as four 4-bit channels.
Rgba convert16(u32 format, u32 p) {
    switch (format) {
    case 0: return {widen5(p & 0x1F), widen6((p >> 5) & 0x3F), widen5((p >> 11) & 0x1F), 255};
    case 1:
        return {widen5(p & 0x1F), widen5((p >> 5) & 0x1F), widen5((p >> 10) & 0x1F),
                static_cast<u8>((p & 0x8000) ? 255 : 0)};
    default:
        return {widen4(p & 0xF), widen4((p >> 4) & 0xF), widen4((p >> 8) & 0xF),
                widen4((p >> 12) & 0xF)};
    }
}

// How a decoded pixel is stored: four RGBA bytes, three RGB bytes, or one 0x00RRGGBB word.
struct RgbaBytes {
    using Unit = u8;
    static constexpr u32 units = 4;
    static void put(Unit* dst, const Rgba& c) { std::memcpy(dst, c.data(), 4); }
};
struct RgbBytes {
    using Unit = u8;
    static constexpr u32 units = 3;
    static void put(Unit* dst, const Rgba& c) { std::memcpy(dst, c.data(), 3); }
};
struct XrgbWords {
    using Unit = u32;
    static constexpr u32 units = 1;
    // Alpha is dropped and red moves up to bits 16 to 23: {0x12, 0x34, 0x56, 255} becomes
    // 0x00123456.
    static void put(Unit* dst, const Rgba& c) {
        *dst = (u32{c[0]} << 16) | (u32{c[1]} << 8) | c[2];
    }
};

Rgba rgba_of(const u8* p) {
    return {p[0], p[1], p[2], p[3]};
}

// The frame's pixels when their bytes can be read one at a time only (a framebuffer that
// crosses an EDRAM mirror boundary has no single host view).
template <class Out>
void decode_bytewise(Runtime& rt, const DisplayFrame& f, u32 bpp, typename Out::Unit* dst) {
    for (u32 y = 0; y < f.height; ++y) {
        const u32 row = f.address + y * f.stride * bpp;
        for (u32 x = 0; x < f.width; ++x, dst += Out::units) {
            const u32 at = row + x * bpp;
            if (bpp == 4)
                Out::put(dst,
                         {read8(rt, at), read8(rt, at + 1), read8(rt, at + 2), read8(rt, at + 3)});
            else
                Out::put(dst,
                         convert16(f.pixel_format, read8(rt, at) | (u32(read8(rt, at + 1)) << 8)));
        }
    }
}

// One row of pixels in one format; the format is a template argument so the conversion's
// switch leaves the loop, which the window's every frame runs through.
template <u32 Format, class Out>
void decode_row(const u8* src, u32 width, typename Out::Unit* dst) {
    for (u32 x = 0; x < width; ++x, dst += Out::units) {
        if constexpr (Format == 3) {
            Out::put(dst, rgba_of(src + 4 * x));
        } else {
            // The pixel is put together from bytes, low byte first, so `src` needs no alignment.
            const u8* p = src + 2 * x;
            Out::put(dst, convert16(Format, p[0] | (u32(p[1]) << 8)));
        }
    }
}

// The frame's pixels through one host view of all its bytes, a row at a time.
template <u32 Format, class Out>
void decode_rows(const u8* view, const DisplayFrame& f, u32 bpp, typename Out::Unit* dst) {
    // The source advances by the stride and the output by the width, which skips the padding at
    // the end of each guest row.
    const u64 row_bytes = static_cast<u64>(f.stride) * bpp;
    const u64 row_units = static_cast<u64>(f.width) * Out::units;
    for (u32 y = 0; y < f.height; ++y)
        decode_row<Format, Out>(view + y * row_bytes, f.width, dst + y * row_units);
}

template <class Out>
void decode(Runtime& rt, const DisplayFrame& f, std::vector<typename Out::Unit>& out) {
    if (f.width == 0 || f.height == 0) throw Error("PSP framebuffer dimensions must be non-zero");
    if (f.stride < f.width) throw Error("PSP framebuffer stride is smaller than its width");
    if (f.pixel_format > 3)
        throw Error("Unsupported PSP framebuffer pixel format " + std::to_string(f.pixel_format));
    const u32 bpp = f.pixel_format == 3 ? 4 : 2;
    // The last row counts only its visible pixels, so a frame may end right at the edge of memory.
    // For 480 x 272 with stride 512 and 4 bytes a pixel this is (271 * 512 + 480) * 4 = 556928
    // bytes.
    const u64 span = (static_cast<u64>(f.height - 1) * f.stride + f.width) * bpp;
    if (!valid_range(rt, f.address, span))
        throw Error("PSP framebuffer lies outside EDRAM/RAM at " + hex32(f.address));
    // The checks above come first, so a rejected frame leaves the caller's vector untouched. A
    // vector reused for frames of the same size is not reallocated.
    out.resize(static_cast<u64>(f.width) * f.height * Out::units);
    const u8* view = host_pointer_const(rt, f.address, span);
    if (view == nullptr) return decode_bytewise<Out>(rt, f, bpp, out.data());
    // Formats above 3 were refused earlier, so the default case is format 3 alone.
    switch (f.pixel_format) {
    case 0: return decode_rows<0, Out>(view, f, bpp, out.data());
    case 1: return decode_rows<1, Out>(view, f, bpp, out.data());
    case 2: return decode_rows<2, Out>(view, f, bpp, out.data());
    default: return decode_rows<3, Out>(view, f, bpp, out.data());
    }
}

} // namespace

std::vector<u8> decode_framebuffer_rgba32(Runtime& rt, const DisplayFrame& frame) {
    std::vector<u8> bytes;
    decode<RgbaBytes>(rt, frame, bytes);
    return bytes;
}

std::vector<u8> decode_framebuffer_rgb24(Runtime& rt, const DisplayFrame& frame) {
    std::vector<u8> bytes;
    decode<RgbBytes>(rt, frame, bytes);
    return bytes;
}

void decode_framebuffer_xrgb32(Runtime& rt, const DisplayFrame& frame, std::vector<u32>& words) {
    decode<XrgbWords>(rt, frame, words);
}

} // namespace marlix

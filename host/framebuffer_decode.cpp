#include "host/framebuffer_decode.h"

#include "runtime/error.h"
#include "runtime/format.h"
#include "runtime/memory.h"

#include <array>
#include <cstring>

namespace marlix {

namespace {

using Rgba = std::array<u8, 4>;

u8 widen5(u32 v) {
    return static_cast<u8>((v << 3) | (v >> 2));
}
u8 widen6(u32 v) {
    return static_cast<u8>((v << 2) | (v >> 4));
}
u8 widen4(u32 v) {
    return static_cast<u8>((v << 4) | v);
}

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

// The frame's pixels when their bytes can be read one at a time only (a framebuffer that
// crosses an EDRAM mirror boundary has no single host view).
void decode_bytewise(Runtime& rt, const DisplayFrame& f, u32 bpp, u32 channels, u8* dst) {
    for (u32 y = 0; y < f.height; ++y) {
        const u32 row = f.address + y * f.stride * bpp;
        for (u32 x = 0; x < f.width; ++x, dst += channels) {
            const u32 at = row + x * bpp;
            Rgba c;
            if (bpp == 4)
                c = {read8(rt, at), read8(rt, at + 1), read8(rt, at + 2), read8(rt, at + 3)};
            else
                c = convert16(f.pixel_format, read8(rt, at) | (u32(read8(rt, at + 1)) << 8));
            for (u32 i = 0; i < channels; ++i) dst[i] = c[i];
        }
    }
}

// One row of 16-bit pixels in one format; the format is a template argument so the
// conversion's switch leaves the loop, which the window's every frame runs through.
template <u32 Format, u32 Channels> void decode_row16(const u8* src, u32 width, u8* dst) {
    for (u32 x = 0; x < width; ++x, src += 2, dst += Channels) {
        const Rgba c = convert16(Format, src[0] | (u32(src[1]) << 8));
        for (u32 i = 0; i < Channels; ++i) dst[i] = c[i];
    }
}

template <u32 Channels> void decode_row(const DisplayFrame& f, const u8* src, u8* dst) {
    switch (f.pixel_format) {
    case 0: return decode_row16<0, Channels>(src, f.width, dst);
    case 1: return decode_row16<1, Channels>(src, f.width, dst);
    case 2: return decode_row16<2, Channels>(src, f.width, dst);
    default:
        if constexpr (Channels == 4) {
            std::memcpy(dst, src, static_cast<std::size_t>(f.width) * 4);
        } else {
            for (u32 x = 0; x < f.width; ++x, src += 4, dst += 3) std::memcpy(dst, src, 3);
        }
    }
}

// The frame's pixels through one host view of all its bytes, a row at a time.
template <u32 Channels> void decode_view(const u8* view, const DisplayFrame& f, u32 bpp, u8* dst) {
    const u64 row_bytes = static_cast<u64>(f.stride) * bpp;
    const u64 row_pixels = static_cast<u64>(f.width) * Channels;
    for (u32 y = 0; y < f.height; ++y)
        decode_row<Channels>(f, view + y * row_bytes, dst + y * row_pixels);
}

std::vector<u8> decode(Runtime& rt, const DisplayFrame& f, u32 channels) {
    if (f.width == 0 || f.height == 0) throw Error("PSP framebuffer dimensions must be non-zero");
    if (f.stride < f.width) throw Error("PSP framebuffer stride is smaller than its width");
    if (f.pixel_format > 3)
        throw Error("Unsupported PSP framebuffer pixel format " + std::to_string(f.pixel_format));
    const u32 bpp = f.pixel_format == 3 ? 4 : 2;
    const u64 span = (static_cast<u64>(f.height - 1) * f.stride + f.width) * bpp;
    if (!valid_range(rt, f.address, span))
        throw Error("PSP framebuffer lies outside EDRAM/RAM at " + hex32(f.address));
    std::vector<u8> out(static_cast<u64>(f.width) * f.height * channels);
    const u8* view = host_pointer_const(rt, f.address, span);
    if (view == nullptr)
        decode_bytewise(rt, f, bpp, channels, out.data());
    else if (channels == 4)
        decode_view<4>(view, f, bpp, out.data());
    else
        decode_view<3>(view, f, bpp, out.data());
    return out;
}

} // namespace

std::vector<u8> decode_framebuffer_rgba32(Runtime& rt, const DisplayFrame& frame) {
    return decode(rt, frame, 4);
}

std::vector<u8> decode_framebuffer_rgb24(Runtime& rt, const DisplayFrame& frame) {
    return decode(rt, frame, 3);
}

} // namespace marlix

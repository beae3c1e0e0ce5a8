#include "host/framebuffer_decode.h"

#include "runtime/error.h"
#include "runtime/format.h"
#include "runtime/memory.h"

#include <array>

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

// Reads the guest bytes of the framebuffer through one host view when they lie in one buffer,
// else byte by byte (a framebuffer that crosses an EDRAM mirror boundary).
class GuestBytes {
  public:
    GuestBytes(Runtime& rt, u32 address, u64 length)
        : rt_(rt), address_(address), view_(host_pointer_const(rt, address, length)) {}
    u8 at(u64 offset) const {
        return view_ != nullptr ? view_[offset] : read8(rt_, address_ + static_cast<u32>(offset));
    }

  private:
    Runtime& rt_;
    u32 address_;
    const u8* view_;
};

std::vector<u8> decode(Runtime& rt, const DisplayFrame& f, u32 channels) {
    if (f.width == 0 || f.height == 0) throw Error("PSP framebuffer dimensions must be non-zero");
    if (f.stride < f.width) throw Error("PSP framebuffer stride is smaller than its width");
    if (f.pixel_format > 3)
        throw Error("Unsupported PSP framebuffer pixel format " + std::to_string(f.pixel_format));
    const u32 bpp = f.pixel_format == 3 ? 4 : 2;
    const u64 span = (static_cast<u64>(f.height - 1) * f.stride + f.width) * bpp;
    if (!valid_range(rt, f.address, span))
        throw Error("PSP framebuffer lies outside EDRAM/RAM at " + hex32(f.address));
    const GuestBytes bytes(rt, f.address, span);
    std::vector<u8> out(static_cast<u64>(f.width) * f.height * channels);
    u8* dst = out.data();
    for (u32 y = 0; y < f.height; ++y) {
        const u64 row = static_cast<u64>(y) * f.stride * bpp;
        for (u32 x = 0; x < f.width; ++x, dst += channels) {
            const u64 at = row + static_cast<u64>(x) * bpp;
            Rgba c;
            if (bpp == 4)
                c = {bytes.at(at), bytes.at(at + 1), bytes.at(at + 2), bytes.at(at + 3)};
            else
                c = convert16(f.pixel_format, bytes.at(at) | (u32(bytes.at(at + 1)) << 8));
            for (u32 i = 0; i < channels; ++i) dst[i] = c[i];
        }
    }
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

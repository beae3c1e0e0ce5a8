// Replacement PNGs are the player's files: the loader must refuse damaged ones, and ones whose
// header claims a size the texture cannot take, without crashing or reading out of bounds.
// Each input is tried as the replacement of the texture its header size fits at 1x and 2x, and
// of a fixed small texture.
#include "profile/texture_pack/png_files.h"

#include <cstddef>
#include <cstdint>

namespace {

ombrel::u32 big_endian32(const std::uint8_t* p) {
    return (ombrel::u32(p[0]) << 24) | (ombrel::u32(p[1]) << 16) | (ombrel::u32(p[2]) << 8) |
           ombrel::u32(p[3]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    ombrel::UpscaledImage image;
    ombrel::decode_replacement(file, 8, 8, image);
    if (size >= 24) {
        const ombrel::u32 w = big_endian32(data + 16), h = big_endian32(data + 20);
        for (ombrel::u32 shift : {0u, 1u}) {
            ombrel::UpscaledImage fitted;
            if (ombrel::decode_replacement(file, w >> shift, h >> shift, fitted) &&
                fitted.rgba.size() != std::size_t(fitted.width) * fitted.height * 4)
                __builtin_trap();
        }
    }
    return 0;
}

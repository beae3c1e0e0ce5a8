#include "profile/texture_pack/png_files.h"

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stb_image.h>
#include <stb_image_write.h>
#include <system_error>

namespace ombrel {

namespace {

constexpr u8 png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

u32 big_endian32(const u8* p) {
    return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]);
}

struct PngHeader {
    u64 width = 0;
    u64 height = 0;
};

// The signature and the IHDR chunk, which a PNG must begin with.
std::optional<PngHeader> read_png_header(std::span<const u8> file) {
    if (file.size() < 33 || std::memcmp(file.data(), png_signature, 8) != 0) return std::nullopt;
    if (big_endian32(file.data() + 8) != 13 || std::memcmp(file.data() + 12, "IHDR", 4) != 0)
        return std::nullopt;
    return PngHeader{big_endian32(file.data() + 16), big_endian32(file.data() + 20)};
}

// True when every chunk up to IEND lies within the file. The decoder grows its buffer for the
// image data by the length each chunk declares before it reads the chunk, so a chunk of a few
// hundred bytes' file that claims two gigabytes would have it allocate them.
bool chunks_within(std::span<const u8> file) {
    std::size_t at = sizeof png_signature;
    while (file.size() - at >= 12) {
        const u32 length = big_endian32(file.data() + at);
        if (length > file.size() - at - 12) return false;
        if (std::memcmp(file.data() + at + 4, "IEND", 4) == 0) return true;
        at += 12 + std::size_t(length);
    }
    return false;
}

// The most a file for a width x height texture could sensibly hold: the raw scan lines of its
// largest accepted replacement at 16 bits per RGBA channel, twice over, and a mebibyte for the
// other chunks.
u64 max_replacement_file_bytes(u32 width, u32 height) {
    const u64 w = std::min<u64>(u64(width) * 8, max_replacement_side);
    const u64 h = std::min<u64>(u64(height) * 8, max_replacement_side);
    return 2 * h * (1 + w * 8) + (u64(1) << 20);
}

struct StbFree {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<u8>*>(context);
    const auto* bytes = static_cast<const u8*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

} // namespace

std::optional<u8> replacement_scale(u64 image_width, u64 image_height, u32 width, u32 height) {
    if (image_width > max_replacement_side || image_height > max_replacement_side)
        return std::nullopt;
    for (u8 s = 0; s <= 3; ++s)
        if (image_width == (u64(width) << s) && image_height == (u64(height) << s)) return s;
    return std::nullopt;
}

bool decode_replacement(std::span<const u8> file, u32 width, u32 height, UpscaledImage& image) {
    const std::optional<PngHeader> header = read_png_header(file);
    if (!header || file.size() > INT_MAX || !chunks_within(file)) return false;
    const std::optional<u8> scale = replacement_scale(header->width, header->height, width, height);
    if (!scale || width == 0 || height == 0) return false;
    int w = 0, h = 0, channels = 0;
    const std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(
        file.data(), static_cast<int>(file.size()), &w, &h, &channels, STBI_rgb_alpha));
    if (!pixels || u64(w) != header->width || u64(h) != header->height) return false;
    image.width = static_cast<u32>(w);
    image.height = static_cast<u32>(h);
    image.scale = *scale;
    image.rgba.assign(pixels.get(), pixels.get() + std::size_t(w) * std::size_t(h) * 4);
    return true;
}

bool load_replacement(const std::string& path, u32 width, u32 height, UpscaledImage& image) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > max_replacement_file_bytes(width, height)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<u8> file(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size())))
        return false;
    return decode_replacement(file, width, height, image);
}

std::vector<u8> encode_png(const u8* rgba, u32 width, u32 height) {
    std::vector<u8> out;
    if (width == 0 || height == 0 || width > INT_MAX / 4 || height > INT_MAX) return out;
    const int w = static_cast<int>(width);
    if (stbi_write_png_to_func(append_bytes, &out, w, static_cast<int>(height), 4, rgba, w * 4) ==
        0)
        out.clear();
    return out;
}

} // namespace ombrel

// The movies and sound made at build time for these tests, and helpers to look at pictures.
#pragma once

#include "runtime/types.h"

#include <filesystem>
#include <span>

namespace marlix::test {

inline const std::filesystem::path media_dir = MOVIE_MEDIA_DIR;
inline const std::filesystem::path movie_path = media_dir / "MOVIE.PMF";       // 480x272, 48 frames
inline const std::filesystem::path small_movie_path = media_dir / "SMALL.PMF"; // coded 240x136
inline const std::filesystem::path ramp_path = media_dir / "RAMP.WAV";         // 22050 Hz mono, 1 s

inline constexpr u32 movie_width = 480;
inline constexpr u32 movie_height = 272;
inline constexpr u32 movie_frames = 48;
inline constexpr u64 picture_bytes = u64{movie_width} * movie_height * 4;

struct Rgb {
    int r, g, b;
};

// The pixel at (x, y) of an RGBA picture `width` pixels wide.
inline Rgb pixel_at(std::span<const u8> rgba, u32 width, u32 x, u32 y) {
    const u8* p = rgba.data() + (u64{y} * width + x) * 4;
    return {p[0], p[1], p[2]};
}

inline bool near(Rgb a, Rgb b, int tolerance = 40) {
    auto close = [&](int x, int y) { return x - y <= tolerance && y - x <= tolerance; };
    return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b);
}

// The generated picture's quarters: red, green, blue, white, sampled at their centres.
inline bool has_generated_quarters(std::span<const u8> rgba, u32 width, u32 height) {
    const u32 band = height - 32 * height / 272;
    const u32 qx[2] = {width / 4, width * 3 / 4};
    const u32 qy[2] = {band / 4, band * 3 / 4};
    const Rgb want[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (int q = 0; q < 4; ++q)
        if (!near(pixel_at(rgba, width, qx[q % 2], qy[q / 2]), want[q])) return false;
    return true;
}

} // namespace marlix::test

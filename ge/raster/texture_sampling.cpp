/*
 * Turns a pair of texel-space coordinates into one colour from a texture level, either the nearest
 * texel or a blend of four. Coordinates are floored to integers first, then each axis is clamped
 * or wrapped into the level, and only then are texels decoded. The bilinear path blends along u on
 * two rows and then blends the two results along v.
 */
#include "ge/raster/texture.h"

#include <algorithm>
#include <cmath>

namespace marlix {
namespace {

// floor() as an int; coordinates far outside any level (or NaN) land on a fixed far value, which
// wrapping and clamping then bring into the level like any other.
bool in_range(float c) {
    // Both comparisons fail for NaN, so NaN counts as out of range and never reaches the cast to
    // int.
    return c > -1.0e9f && c < 1.0e9f;
}

int floor_to_int(float c) {
    if (!in_range(c)) return c > 0 ? 1'000'000'000 : (c < 0 ? -1'000'000'000 : 0);
    return static_cast<int>(std::floor(c));
}

int clamp_coordinate(int c, u32 n) {
    if (n == 0) return 0;
    return std::clamp(c, 0, static_cast<int>(n) - 1);
}

int wrap_coordinate(int c, u32 n) {
    if (n == 0) return 0;
    // For a power of two the mask also wraps negative values: n = 8 and c = -1 give 7.
    if ((n & (n - 1)) == 0) return c & static_cast<int>(n - 1);
    const int m = c % static_cast<int>(n);
    // The remainder takes the sign of c, so with n = 6 and c = -1 it is -1 and becomes 5.
    return m < 0 ? m + static_cast<int>(n) : m;
}

int place(int c, u32 n, bool clamp) {
    return clamp ? clamp_coordinate(c, n) : wrap_coordinate(c, n);
}

// The second coordinate of a bilinear pair, from the unplaced first one.
int place_next(int c0, u32 n, bool clamp) {
    if (n == 0) return 0;
    if (!clamp) return wrap_coordinate(c0 + 1, n);
    // Testing the unplaced c0 makes both texels of a pair meet at the edge: with n = 8, c0 = -1
    // gives 0 and 0, and c0 = 7 gives 7 and 7.
    if (c0 >= static_cast<int>(n) - 1) return static_cast<int>(n) - 1;
    if (c0 < 0) return 0;
    return c0 + 1;
}

u32 lerp_colour(u32 a, u32 b, float f) {
    u32 out = 0;
    for (u32 shift = 0; shift < 32; shift += 8) {
        const float ca = static_cast<float>((a >> shift) & 0xFF);
        const float cb = static_cast<float>((b >> shift) & 0xFF);
        // The added half makes the truncating cast round: from 10 to 13 at f = 0.5 the value is
        // 12.0.
        const float value = ca + f * (cb - ca) + 0.5f;
        const u32 channel = value <= 0.0f ? 0 : value >= 255.0f ? 255 : static_cast<u32>(value);
        out |= channel << shift;
    }
    return out;
}

} // namespace

u32 sample_texture(Runtime& rt, const TextureLevel& t, float u, float v) {
    if (!t.bilinear) {
        return decode_texel(rt, t, place(floor_to_int(u), t.width, t.clamp_u),
                            place(floor_to_int(v), t.height, t.clamp_v));
    }
    // Texel centres lie at halves, so u = 3.25 becomes 2.75 and blends texels 2 and 3 with fu =
    // 0.75.
    const float us = u - 0.5f;
    const float vs = v - 0.5f;
    const int x0 = floor_to_int(us);
    const int y0 = floor_to_int(vs);
    // Out of range, x0 is a substitute and not the floor of us, so the difference would be no
    // fraction; 0 keeps the first texel.
    const float fu = in_range(us) ? us - static_cast<float>(x0) : 0.0f;
    const float fv = in_range(vs) ? vs - static_cast<float>(y0) : 0.0f;
    const int px0 = place(x0, t.width, t.clamp_u);
    const int px1 = place_next(x0, t.width, t.clamp_u);
    const int py0 = place(y0, t.height, t.clamp_v);
    const int py1 = place_next(y0, t.height, t.clamp_v);
    const u32 top = lerp_colour(decode_texel(rt, t, px0, py0), decode_texel(rt, t, px1, py0), fu);
    const u32 bottom =
        lerp_colour(decode_texel(rt, t, px0, py1), decode_texel(rt, t, px1, py1), fu);
    return lerp_colour(top, bottom, fv);
}

} // namespace marlix

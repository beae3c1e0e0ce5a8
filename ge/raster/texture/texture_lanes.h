#pragma once
// Texture samples of eight pixels at once, for the triangles' eight-pixel walk on processors with
// 256-bit lanes. Each lane does sample_texture's operations in its order (the placed
// coordinates, the weights, the bilinear mix channel by channel), so lane i gives what
// sample_texture gives for pixel i. Only the common levels are read this way, and only when every
// texel their placed coordinates can reach lies inside the data view, so that no lane needs a
// check of its own: a lane's coordinates are always placed inside the level, even when it is not
// drawn and its coordinates are NaN.
#include "ge/raster/texture/texture.h"
#include "runtime/compiler.h"

#include <algorithm>
#include <immintrin.h>

namespace marlix {

enum class TextureOctReader : u8 {
    none,        // sample pixel by pixel or four at a time
    palette16,   // bilinear, swizzled 4-bit palette with the palette decoded
    nearest8888, // nearest, linear 8888
};

// A level's constants for the eight-pixel reader, worked out once per triangle.
struct TextureOctPlan {
    TextureOctReader reader = TextureOctReader::none;
    bool clamp_u = false;
    bool clamp_v = false;
    float u_scale = 0.0f;
    float v_scale = 0.0f;
    i32 width_last = 0;  // width - 1
    i32 height_last = 0; // height - 1
    i32 row_bytes = 0;   // palette16: a row of swizzle blocks; nearest8888: a buffer row
    const u8* data = nullptr;
    const u8 (*channels)[16] = nullptr; // palette16: the palette a channel a row
    // Whether the caller reads the texels' alpha; when not, a mixing reader may leave it 0.
    bool alpha = true;
};

// The plan for level t, reader none when the eight-pixel reader does not take it. The furthest
// byte a placed coordinate reaches, plus the four bytes a lane's gather loads, must lie in the
// view (and fit the 32-bit lanes).
inline TextureOctPlan texture_oct_plan(const TextureLevel& t) {
    TextureOctPlan p;
    if (t.data == nullptr || !texture_size_in_lanes(t.width) || !texture_size_in_lanes(t.height)) {
        return p;
    }
    const u64 x = t.width - 1;
    const u64 y = t.height - 1;
    u64 furthest = 0;
    TextureOctReader reader = TextureOctReader::none;
    if (t.bilinear && t.format == texture_clut4 && t.swizzled && t.palette16_ready &&
        t.clut != nullptr) {
        const u64 blocks = ((u64{t.buffer_width} + 1) / 2 + 15) / 16;
        p.row_bytes = static_cast<i32>(std::min<u64>(blocks * 128, 0x7FFFFFFF));
        furthest = (y / 8) * blocks * 128 + (y % 8) * 16 + (x / 32) * 128 + (x / 2) % 16;
        reader = TextureOctReader::palette16;
    } else if (!t.bilinear && t.format == texture_8888 && !t.swizzled) {
        p.row_bytes = static_cast<i32>(std::min<u64>(u64{t.buffer_width} * 4, 0x7FFFFFFF));
        furthest = (y * t.buffer_width + x) * 4;
        reader = TextureOctReader::nearest8888;
    } else {
        return p;
    }
    if (furthest + 4 > t.data_size || furthest + 4 > 0x7FFFFFFF) return p;
    p.reader = reader;
    p.clamp_u = t.clamp_u;
    p.clamp_v = t.clamp_v;
    p.u_scale = t.u_scale;
    p.v_scale = t.v_scale;
    p.width_last = static_cast<i32>(x);
    p.height_last = static_cast<i32>(y);
    p.data = t.data;
    p.channels = t.palette16_channels;
    return p;
}

namespace texture_lanes {

// texel_floor in lanes; `in` is set where the coordinate is in range, and `down` gets the
// coordinate rounded down (the floor itself there, as a float).
MARLIX_TARGET_WIDE_LANES [[gnu::always_inline]] inline __m256i floor8(__m256 c, __m256& in,
                                                                      __m256& down) {
    in = _mm256_and_ps(_mm256_cmp_ps(c, _mm256_set1_ps(-1.0e9f), _CMP_GT_OQ),
                       _mm256_cmp_ps(c, _mm256_set1_ps(1.0e9f), _CMP_LT_OQ));
    // In range the rounded-down float is a whole number the truncation converts exactly.
    down = _mm256_floor_ps(c);
    const __m256i floored = _mm256_cvttps_epi32(down);
    // Coordinates out of range are rare: only then are their lanes given their far values.
    if (_mm256_movemask_ps(in) == 0xFF) return floored;
    const __m256i far = _mm256_or_si256(
        _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(c, _mm256_setzero_ps(), _CMP_GT_OQ)),
                         _mm256_set1_epi32(1'000'000'000)),
        _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(c, _mm256_setzero_ps(), _CMP_LT_OQ)),
                         _mm256_set1_epi32(-1'000'000'000)));
    return _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(far), _mm256_castsi256_ps(floored), in));
}

// texel_place in lanes for a power-of-two size whose last coordinate is `last`.
MARLIX_TARGET_WIDE_LANES [[gnu::always_inline]] inline __m256i place8(__m256i c, i32 last,
                                                                      bool clamp) {
    const __m256i high = _mm256_set1_epi32(last);
    return clamp ? _mm256_min_epi32(_mm256_max_epi32(c, _mm256_setzero_si256()), high)
                 : _mm256_and_si256(c, high);
}

// lerp_colour's value a + f (b - a) after adding one half, rounded towards zero: as a float
// (a whole number, what truncating to an int and back gives) and as an int.
MARLIX_TARGET_WIDE_LANES [[gnu::always_inline]] inline __m256 lerp8_whole(__m256 a, __m256 b,
                                                                          __m256 f) {
    return _mm256_round_ps(_mm256_add_ps(_mm256_add_ps(a, _mm256_mul_ps(f, _mm256_sub_ps(b, a))),
                                         _mm256_set1_ps(0.5f)),
                           _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}
MARLIX_TARGET_WIDE_LANES [[gnu::always_inline]] inline __m256i lerp8(__m256 a, __m256 b, __m256 f) {
    return _mm256_cvttps_epi32(_mm256_add_ps(
        _mm256_add_ps(a, _mm256_mul_ps(f, _mm256_sub_ps(b, a))), _mm256_set1_ps(0.5f)));
}

// One channel of palette_bilinear8, in its place in the texel.
template <int C>
MARLIX_TARGET_WIDE_LANES [[gnu::always_inline]] inline __m256i
palette_channel8(const u8 (*channels)[16], const __m256i* index, __m256 fu, __m256 fv) {
    const __m256i row =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(channels[C])));
    __m256 channel[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) channel[k] = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(row, index[k]));
    const __m256 upper = lerp8_whole(channel[0], channel[1], fu);
    const __m256 lower = lerp8_whole(channel[2], channel[3], fu);
    return _mm256_slli_epi32(lerp8(upper, lower, fv), 8 * C);
}

// sample_texture's bilinear mix of taps (x0, y0), (x1, y0), (x0, y1), (x1, y1) of a 4-bit
// palette, one channel at a time: the rows mixed by fu, then the two rows by fv. `index` holds
// each tap's palette index in the low byte of a lane, the other bytes with their top bit set,
// so that a byte shuffle of a channel's row gives that channel of the entry in the low byte and
// zeros above it. Every channel ends in 0..255 (see bilinear_mix), so the channels are put
// together by shifts. The alpha channel is mixed only when `alpha` asks for it (else 0).
MARLIX_TARGET_WIDE_LANES [[gnu::always_inline]] inline __m256i
palette_bilinear8(const u8 (*channels)[16], const __m256i* index, __m256 fu, __m256 fv,
                  bool alpha) {
    const __m256i colour =
        _mm256_or_si256(_mm256_or_si256(palette_channel8<0>(channels, index, fu, fv),
                                        palette_channel8<1>(channels, index, fu, fv)),
                        palette_channel8<2>(channels, index, fu, fv));
    return alpha ? _mm256_or_si256(colour, palette_channel8<3>(channels, index, fu, fv)) : colour;
}

// Byte offsets of placed coordinates in a swizzled 4-bit level (blocks of 16 bytes x 8 rows).
MARLIX_TARGET_WIDE_LANES [[gnu::always_inline]] inline __m256i swizzled4_rows8(__m256i y,
                                                                               __m256i block_row) {
    return _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(y, 3), block_row),
                            _mm256_slli_epi32(_mm256_and_si256(y, _mm256_set1_epi32(7)), 4));
}
MARLIX_TARGET_WIDE_LANES [[gnu::always_inline]] inline __m256i swizzled4_columns8(__m256i x) {
    return _mm256_add_epi32(_mm256_slli_epi32(_mm256_srli_epi32(x, 5), 7),
                            _mm256_and_si256(_mm256_srli_epi32(x, 1), _mm256_set1_epi32(15)));
}

MARLIX_TARGET_WIDE_LANES [[gnu::always_inline]] inline __m256i
palette16_oct(const TextureOctPlan& p, __m256 us, __m256 vs) {
    us = _mm256_sub_ps(us, _mm256_set1_ps(0.5f));
    vs = _mm256_sub_ps(vs, _mm256_set1_ps(0.5f));
    __m256 u_in;
    __m256 v_in;
    __m256 u_down;
    __m256 v_down;
    const __m256i x = floor8(us, u_in, u_down);
    const __m256i y = floor8(vs, v_in, v_down);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i xs[2] = {place8(x, p.width_last, p.clamp_u),
                           place8(_mm256_add_epi32(x, one), p.width_last, p.clamp_u)};
    const __m256i ys[2] = {place8(y, p.height_last, p.clamp_v),
                           place8(_mm256_add_epi32(y, one), p.height_last, p.clamp_v)};
    const __m256 fu = _mm256_and_ps(u_in, _mm256_sub_ps(us, u_down));
    const __m256 fv = _mm256_and_ps(v_in, _mm256_sub_ps(vs, v_down));
    const __m256i block_row = _mm256_set1_epi32(p.row_bytes);
    const __m256i rows[2] = {swizzled4_rows8(ys[0], block_row), swizzled4_rows8(ys[1], block_row)};
    const __m256i columns[2] = {swizzled4_columns8(xs[0]), swizzled4_columns8(xs[1])};
    // The odd texel of a byte is its high nibble.
    const __m256i shifts[2] = {_mm256_slli_epi32(_mm256_and_si256(xs[0], one), 2),
                               _mm256_slli_epi32(_mm256_and_si256(xs[1], one), 2)};
    const __m256i nibble = _mm256_set1_epi32(15);
    const __m256i above = _mm256_set1_epi32(static_cast<int>(0x80808000u));
    __m256i index[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const __m256i offsets = _mm256_add_epi32(rows[k >> 1], columns[k & 1]);
        const __m256i bytes =
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(p.data), offsets, 1);
        index[k] = _mm256_or_si256(
            _mm256_and_si256(_mm256_srlv_epi32(bytes, shifts[k & 1]), nibble), above);
    }
    return palette_bilinear8(p.channels, index, fu, fv, p.alpha);
}

MARLIX_TARGET_WIDE_LANES [[gnu::always_inline]] inline __m256i
nearest8888_oct(const TextureOctPlan& p, __m256 us, __m256 vs) {
    __m256 in;
    __m256 down;
    const __m256i x = place8(floor8(us, in, down), p.width_last, p.clamp_u);
    const __m256i y = place8(floor8(vs, in, down), p.height_last, p.clamp_v);
    const __m256i offsets = _mm256_add_epi32(_mm256_mullo_epi32(y, _mm256_set1_epi32(p.row_bytes)),
                                             _mm256_slli_epi32(x, 2));
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(p.data), offsets, 1);
}

} // namespace texture_lanes

// The texels of eight pixels at texture coordinates u, v (one pixel a lane), for a plan whose
// reader is not none.
MARLIX_TARGET_WIDE_LANES [[gnu::always_inline]] inline __m256i
sample_texture_oct(const TextureOctPlan& p, __m256 u, __m256 v) {
    const __m256 us = _mm256_mul_ps(u, _mm256_set1_ps(p.u_scale));
    const __m256 vs = _mm256_mul_ps(v, _mm256_set1_ps(p.v_scale));
    return p.reader == TextureOctReader::palette16 ? texture_lanes::palette16_oct(p, us, vs)
                                                   : texture_lanes::nearest8888_oct(p, us, vs);
}

} // namespace marlix

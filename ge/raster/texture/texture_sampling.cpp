#include "ge/raster/texture/texture.h"
#include "runtime/compiler.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <immintrin.h>

namespace marlix {
namespace {

// The second coordinate of a bilinear pair, from the unplaced first one.
[[gnu::always_inline]] inline int place_next(int c0, u32 n, bool clamp) {
    if (n == 0) return 0;
    if (!clamp) return texel_wrap(c0 + 1, n);
    if (c0 >= static_cast<int>(n) - 1) return static_cast<int>(n) - 1;
    if (c0 < 0) return 0;
    return c0 + 1;
}

// Byte offset of texel (x, y) of a swizzled 4-bit level in blocks of 16 bytes x 8 rows, as
// the sum of a row part and a column part.
u64 swizzled4_row(u64 y, u64 blocks) {
    return (y / 8) * blocks * 128 + (y % 8) * 16;
}
u64 swizzled4_column(u64 x) {
    return (x / 32) * 128 + (x / 2) % 16;
}

// The four palette indices of a bilinear sample of a swizzled 4-bit level, read straight from
// the swizzled layout; false when one of them lies past the data view.
bool swizzled_clut4_indices(const TextureLevel& t, const int* xs, const int* ys, u32* out) {
    const u64 blocks = ((u64{t.buffer_width} + 1) / 2 + 15) / 16;
    const u64 rows[2] = {swizzled4_row(static_cast<u32>(ys[0]), blocks),
                         swizzled4_row(static_cast<u32>(ys[1]), blocks)};
    const u64 columns[2] = {swizzled4_column(static_cast<u32>(xs[0])),
                            swizzled4_column(static_cast<u32>(xs[1]))};
    for (int i = 0; i < 4; ++i) {
        const u64 offset = rows[i >> 1] + columns[i & 1];
        if (offset >= t.data_size) return false;
        out[i] = (xs[i & 1] & 1) ? t.data[offset] >> 4 : t.data[offset] & 0xF;
    }
    return true;
}

// swizzled_clut4_indices and the decoded palette, straight-line: the four offsets are checked
// against the view in one test. The texels come back in the lanes of one vector, built from
// registers: four narrow stores read back as one wide load would stall the load.
[[gnu::always_inline]] inline bool palette16_quad(const TextureLevel& t, const int* xs,
                                                  const int* ys, __m128i& out) {
    const u64 blocks = ((u64{t.buffer_width} + 1) / 2 + 15) / 16;
    const u64 row0 = swizzled4_row(static_cast<u32>(ys[0]), blocks);
    const u64 row1 = swizzled4_row(static_cast<u32>(ys[1]), blocks);
    const u64 column0 = swizzled4_column(static_cast<u32>(xs[0]));
    const u64 column1 = swizzled4_column(static_cast<u32>(xs[1]));
    const u64 n = t.data_size;
    if (row0 + column0 >= n || row0 + column1 >= n || row1 + column0 >= n || row1 + column1 >= n) {
        return false;
    }
    // The odd texel of a byte is its high nibble.
    const u32 shift0 = (xs[0] & 1) * 4;
    const u32 shift1 = (xs[1] & 1) * 4;
    const u8* data = t.data;
    out = _mm_setr_epi32(static_cast<int>(t.palette16[(data[row0 + column0] >> shift0) & 0xF]),
                         static_cast<int>(t.palette16[(data[row0 + column1] >> shift1) & 0xF]),
                         static_cast<int>(t.palette16[(data[row1 + column0] >> shift0) & 0xF]),
                         static_cast<int>(t.palette16[(data[row1 + column1] >> shift1) & 0xF]));
    return true;
}

// The four texels of a bilinear sample of a swizzled 4-bit palette level, read straight from the
// swizzled layout when both views hold them; false sends the caller to the general path.
bool swizzled_clut4_quad(const TextureLevel& t, const int* xs, const int* ys, __m128i& out) {
    if (t.palette16_ready) return palette16_quad(t, xs, ys, out);
    u32 indices[4];
    if (!swizzled_clut4_indices(t, xs, ys, indices)) return false;
    alignas(16) u32 texels[4];
    for (int i = 0; i < 4; ++i) {
        const u32 entry =
            (((indices[i] >> t.clut_shift) & t.clut_mask) | t.clut_offset) & t.clut_index_limit;
        const u64 at = u64{entry} * t.clut_entry_bytes;
        if (at + t.clut_entry_bytes > t.clut_size) return false;
        const u8* p = t.clut + at;
        texels[i] = t.clut_format == 3 ? p[0] | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24
                                       : expand_colour16(p[0] | u32{p[1]} << 8, t.clut_format);
    }
    out = _mm_load_si128(reinterpret_cast<const __m128i*>(texels));
    return true;
}

// A texel of a linear 16- or 32-bit colour level read straight from its view; false sends the
// caller to the general decoder (other layouts and formats, or a read past the view).
[[gnu::always_inline]] inline bool linear_colour_texel(const TextureLevel& t, int x, int y,
                                                       u32& out) {
    if (t.data == nullptr || t.swizzled || t.format > texture_8888 || x < 0 || y < 0) return false;
    const u64 bytes = t.format == texture_8888 ? 4 : 2;
    const u64 offset = (static_cast<u64>(y) * t.buffer_width + static_cast<u64>(x)) * bytes;
    if (offset + 4 > t.data_size) return false;
    const u8* p = t.data + offset;
    const u32 low = p[0] | u32{p[1]} << 8;
    out = bytes == 4 ? low | u32{p[2]} << 16 | u32{p[3]} << 24 : expand_colour16(low, t.format);
    return true;
}

// The four texels of a bilinear sample at placed coordinates, through the fastest reader the
// level allows; each reader falls back to the checked decoder where its view ends.
__m128i bilinear_texels(Runtime& rt, const TextureLevel& t, const int* xs, const int* ys) {
    const bool placed = xs[0] >= 0 && xs[1] >= 0 && ys[0] >= 0 && ys[1] >= 0;
    __m128i quad;
    if (placed && t.format == texture_clut4 && t.swizzled && t.data != nullptr &&
        t.clut != nullptr && swizzled_clut4_quad(t, xs, ys, quad)) {
        return quad;
    }
    alignas(16) u32 out[4];
    for (int i = 0; i < 4; ++i) {
        if (!linear_colour_texel(t, xs[i & 1], ys[i >> 1], out[i]))
            out[i] = decode_texel(rt, t, xs[i & 1], ys[i >> 1]);
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(out));
}

// lerp_colour(lerp_colour(t0, t1, fu), lerp_colour(t2, t3, fu), fv) for weights in [0, 1], the
// rows' channels kept in lanes between the steps (whole numbers 0..255 either way). lerp_colour's
// clamp changes nothing here: with a, b whole in 0..255 and 0 <= f <= 1, f (b - a) rounds to no
// more than b - a in size, a + f (b - a) to a value between a and b, and adding 0.5 to one in
// [0.5, 255.5], which truncates to 0..255 whether clamped or not.
[[gnu::always_inline]] inline u32 bilinear_mix(__m128i quad, float fu, float fv) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i first = _mm_unpacklo_epi8(quad, zero);
    const __m128i second = _mm_unpackhi_epi8(quad, zero);
    const __m128 c0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(first, zero));
    const __m128 c1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(first, zero));
    const __m128 c2 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(second, zero));
    const __m128 c3 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(second, zero));
    const __m128 half = _mm_set1_ps(0.5f);
    auto lerp = [&](__m128 a, __m128 b, __m128 f) {
        return _mm_cvttps_epi32(_mm_add_ps(_mm_add_ps(a, _mm_mul_ps(f, _mm_sub_ps(b, a))), half));
    };
    const __m128 u = _mm_set1_ps(fu);
    const __m128 upper = _mm_cvtepi32_ps(lerp(c0, c1, u));
    const __m128 lower = _mm_cvtepi32_ps(lerp(c2, c3, u));
    const __m128i channels = lerp(upper, lower, _mm_set1_ps(fv));
    return static_cast<u32>(
        _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(channels, zero), zero)));
}

} // namespace

void prepare_texture_sampling(TextureLevel& t) {
    t.palette16_ready = false;
    if (t.format != texture_clut4 || t.clut == nullptr) return;
    for (u32 index = 0; index < 16; ++index) {
        const u32 entry =
            (((index >> t.clut_shift) & t.clut_mask) | t.clut_offset) & t.clut_index_limit;
        const u64 at = u64{entry} * t.clut_entry_bytes;
        if (at + t.clut_entry_bytes > t.clut_size) return;
        const u8* p = t.clut + at;
        t.palette16[index] = t.clut_format == 3
                                 ? p[0] | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24
                                 : expand_colour16(p[0] | u32{p[1]} << 8, t.clut_format);
        for (int c = 0; c < 4; ++c)
            t.palette16_channels[c][index] = static_cast<u8>(t.palette16[index] >> (8 * c));
    }
    t.palette16_ready = true;
}

u32 sample_texture(Runtime& rt, const TextureLevel& t, float u, float v) {
    u *= t.u_scale;
    v *= t.v_scale;
    if (!t.bilinear) {
        const int x = texel_place(texel_floor(u), t.width, t.clamp_u);
        const int y = texel_place(texel_floor(v), t.height, t.clamp_v);
        u32 texel = 0;
        return linear_colour_texel(t, x, y, texel) ? texel : decode_texel(rt, t, x, y);
    }
    const float us = u - 0.5f;
    const float vs = v - 0.5f;
    const int x0 = texel_floor(us);
    const int y0 = texel_floor(vs);
    const float fu = texel_in_range(us) ? us - static_cast<float>(x0) : 0.0f;
    const float fv = texel_in_range(vs) ? vs - static_cast<float>(y0) : 0.0f;
    const int px0 = texel_place(x0, t.width, t.clamp_u);
    const int px1 = place_next(x0, t.width, t.clamp_u);
    const int py0 = texel_place(y0, t.height, t.clamp_v);
    const int py1 = place_next(y0, t.height, t.clamp_v);
    const int xs[2] = {px0, px1};
    const int ys[2] = {py0, py1};
    return bilinear_mix(bilinear_texels(rt, t, xs, ys), fu, fv);
}

namespace {

[[gnu::always_inline]] inline __m128i select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

[[gnu::always_inline]] inline __m128i clamp_lanes(__m128i c, __m128i high) {
    const __m128i low = select(_mm_cmplt_epi32(c, _mm_setzero_si128()), _mm_setzero_si128(), c);
    return select(_mm_cmpgt_epi32(low, high), high, low);
}

// texel_floor in lanes; `in` is set where the coordinate is in range.
[[gnu::always_inline]] inline __m128i floor_lanes(__m128 c, __m128& in) {
    in = _mm_and_ps(_mm_cmpgt_ps(c, _mm_set1_ps(-1.0e9f)), _mm_cmplt_ps(c, _mm_set1_ps(1.0e9f)));
    const __m128i whole = _mm_cvttps_epi32(c);
    const __m128i down = _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(whole), c));
    const __m128i floored = _mm_add_epi32(whole, down); // a true lane is -1
    const __m128i far =
        _mm_or_si128(_mm_and_si128(_mm_castps_si128(_mm_cmpgt_ps(c, _mm_setzero_ps())),
                                   _mm_set1_epi32(1'000'000'000)),
                     _mm_and_si128(_mm_castps_si128(_mm_cmplt_ps(c, _mm_setzero_ps())),
                                   _mm_set1_epi32(-1'000'000'000)));
    return select(_mm_castps_si128(in), floored, far);
}

// texel_place() and place_next() in lanes for a power-of-two n.
[[gnu::always_inline]] inline void place_lanes(__m128i c, u32 n, bool clamp, i32* first,
                                               i32* second) {
    const __m128i last = _mm_set1_epi32(static_cast<int>(n) - 1);
    const __m128i next = _mm_add_epi32(c, _mm_set1_epi32(1));
    _mm_store_si128(reinterpret_cast<__m128i*>(first),
                    clamp ? clamp_lanes(c, last) : _mm_and_si128(c, last));
    _mm_store_si128(reinterpret_cast<__m128i*>(second),
                    clamp ? clamp_lanes(next, last) : _mm_and_si128(next, last));
}

} // namespace

namespace {

[[gnu::always_inline]] inline bool quad_coordinates(const TextureLevel& t, const float* u,
                                                    const float* v, TextureQuad& out) {
    if (!texture_size_in_lanes(t.width) || !texture_size_in_lanes(t.height)) return false;
    __m128 us = _mm_mul_ps(_mm_loadu_ps(u), _mm_set1_ps(t.u_scale));
    __m128 vs = _mm_mul_ps(_mm_loadu_ps(v), _mm_set1_ps(t.v_scale));
    if (t.bilinear) {
        us = _mm_sub_ps(us, _mm_set1_ps(0.5f));
        vs = _mm_sub_ps(vs, _mm_set1_ps(0.5f));
    }
    __m128 u_in;
    __m128 v_in;
    const __m128i x = floor_lanes(us, u_in);
    const __m128i y = floor_lanes(vs, v_in);
    place_lanes(x, t.width, t.clamp_u, out.x0, out.x1);
    place_lanes(y, t.height, t.clamp_v, out.y0, out.y1);
    _mm_store_ps(out.fu, _mm_and_ps(u_in, _mm_sub_ps(us, _mm_cvtepi32_ps(x))));
    _mm_store_ps(out.fv, _mm_and_ps(v_in, _mm_sub_ps(vs, _mm_cvtepi32_ps(y))));
    return true;
}

} // namespace

bool texture_quad_coordinates(const TextureLevel& t, const float* u, const float* v,
                              TextureQuad& out) {
    return quad_coordinates(t, u, v, out);
}

MARLIX_TARGET_WIDE_LANES bool texture_quad_coordinates_wide(const TextureLevel& t, const float* u,
                                                            const float* v, TextureQuad& out) {
    return quad_coordinates(t, u, v, out);
}

u32 sample_texture_quad(Runtime& rt, const TextureLevel& t, const TextureQuad& q, int lane) {
    if (!t.bilinear) {
        u32 texel = 0;
        return linear_colour_texel(t, q.x0[lane], q.y0[lane], texel)
                   ? texel
                   : decode_texel(rt, t, q.x0[lane], q.y0[lane]);
    }
    const int xs[2] = {q.x0[lane], q.x1[lane]};
    const int ys[2] = {q.y0[lane], q.y1[lane]};
    return bilinear_mix(bilinear_texels(rt, t, xs, ys), q.fu[lane], q.fv[lane]);
}

namespace {

// Whether a level takes the inlined swizzled 4-bit palette reader.
bool palette16_level(const TextureLevel& t) {
    return t.bilinear && t.format == texture_clut4 && t.swizzled && t.palette16_ready &&
           t.data != nullptr && t.clut != nullptr;
}

// The four texels of lane i's bilinear sample of a palette16_level.
[[gnu::always_inline]] inline __m128i palette16_lane(Runtime& rt, const TextureLevel& t,
                                                     const TextureQuad& q, int i) {
    const int xs[2] = {q.x0[i], q.x1[i]};
    const int ys[2] = {q.y0[i], q.y1[i]};
    __m128i texels;
    if (!palette16_quad(t, xs, ys, texels)) texels = bilinear_texels(rt, t, xs, ys);
    return texels;
}

// The levels other than palette16_level, lane by lane.
[[gnu::always_inline]] inline void other_lanes(Runtime& rt, const TextureLevel& t,
                                               const TextureQuad& q, u32 lanes, u32* out) {
    if (!t.bilinear) {
        for (; lanes != 0; lanes &= lanes - 1) {
            const int i = std::countr_zero(lanes);
            if (!linear_colour_texel(t, q.x0[i], q.y0[i], out[i]))
                out[i] = decode_texel(rt, t, q.x0[i], q.y0[i]);
        }
        return;
    }
    for (; lanes != 0; lanes &= lanes - 1) {
        const int i = std::countr_zero(lanes);
        out[i] = sample_texture_quad(rt, t, q, i);
    }
}

// bilinear_mix for two samples at once, sample a in the low 128 bits and b in the high: every
// operation works within 128-bit halves, so each half gives what bilinear_mix gives. Inlined
// into its caller, so that its texels and results stay in registers.
MARLIX_TARGET_WIDE_LANES [[gnu::always_inline]] inline void
bilinear_mix_pair(__m128i texels_a, __m128i texels_b, float fu_a, float fv_a, float fu_b,
                  float fv_b, u32& a, u32& b) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i quad = _mm256_set_m128i(texels_b, texels_a);
    const __m256i first = _mm256_unpacklo_epi8(quad, zero);
    const __m256i second = _mm256_unpackhi_epi8(quad, zero);
    const __m256 c0 = _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(first, zero));
    const __m256 c1 = _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(first, zero));
    const __m256 c2 = _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(second, zero));
    const __m256 c3 = _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(second, zero));
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 u = _mm256_set_m128(_mm_set1_ps(fu_b), _mm_set1_ps(fu_a));
    const __m256 v = _mm256_set_m128(_mm_set1_ps(fv_b), _mm_set1_ps(fv_a));
    const __m256i upper = _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_add_ps(c0, _mm256_mul_ps(u, _mm256_sub_ps(c1, c0))), half));
    const __m256i lower = _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_add_ps(c2, _mm256_mul_ps(u, _mm256_sub_ps(c3, c2))), half));
    const __m256 top = _mm256_cvtepi32_ps(upper);
    const __m256 bottom = _mm256_cvtepi32_ps(lower);
    const __m256i channels = _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_add_ps(top, _mm256_mul_ps(v, _mm256_sub_ps(bottom, top))), half));
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(channels, zero), zero);
    a = static_cast<u32>(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes)));
    b = static_cast<u32>(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
}

// Lanes of placed texel coordinates: palette16_quad's row and column parts of the byte offset
// and the nibble's shift.
MARLIX_TARGET_WIDE_LANES inline __m128i swizzled4_rows(const i32* y, __m128i block_row) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(y));
    return _mm_add_epi32(_mm_mullo_epi32(_mm_srli_epi32(v, 3), block_row),
                         _mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(7)), 4));
}
MARLIX_TARGET_WIDE_LANES inline __m128i swizzled4_columns(const i32* x) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(x));
    return _mm_add_epi32(_mm_slli_epi32(_mm_srli_epi32(v, 5), 7),
                         _mm_and_si128(_mm_srli_epi32(v, 1), _mm_set1_epi32(15)));
}
MARLIX_TARGET_WIDE_LANES inline __m128i nibble_shifts(const i32* x) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(x));
    return _mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(1)), 2);
}

// The sixteen texels of a quad's bilinear samples of a palette16_level: the byte offsets of
// palette16_quad worked out in 32-bit lanes (a level is at most 32,768 texels a side and 2,047
// wide in its buffer, so they fit), the nibbles cut out and the palette entries picked in
// lanes. tap[0] .. tap[3] hold (x0, y0), (x1, y0), (x0, y1) and (x1, y1) of the four pixels.
// False, reading nothing, when an offset lies past the view's end.
MARLIX_TARGET_WIDE_LANES bool palette16_taps(const TextureLevel& t, const TextureQuad& q,
                                             __m128i* tap) {
    if (t.data_size == 0) return false;
    const u64 blocks = ((u64{t.buffer_width} + 1) / 2 + 15) / 16;
    const __m128i block_row = _mm_set1_epi32(static_cast<int>(blocks * 128));
    const __m128i rows[2] = {swizzled4_rows(q.y0, block_row), swizzled4_rows(q.y1, block_row)};
    const __m128i columns[2] = {swizzled4_columns(q.x0), swizzled4_columns(q.x1)};
    const __m128i shifts[2] = {nibble_shifts(q.x0), nibble_shifts(q.x1)};
    const __m128i last =
        _mm_set1_epi32(static_cast<int>(std::min<u64>(t.data_size, 0x7FFFFFFF) - 1));
    __m128i offsets[4];
    __m128i beyond = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
        offsets[k] = _mm_add_epi32(rows[k >> 1], columns[k & 1]);
        beyond = _mm_or_si128(beyond, _mm_cmpgt_epi32(offsets[k], last));
    }
    if (_mm_movemask_epi8(beyond) != 0) return false;
    const u8* data = t.data;
    __m128i index[4];
    for (int k = 0; k < 4; ++k) {
        alignas(16) u32 at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), offsets[k]);
        const __m128i bytes = _mm_setr_epi32(data[at[0]], data[at[1]], data[at[2]], data[at[3]]);
        index[k] = _mm_and_si128(_mm_srlv_epi32(bytes, shifts[k & 1]), _mm_set1_epi32(15));
    }
    // The palette's sixteen entries as two vectors of eight, picked by permutes.
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.palette16));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.palette16 + 8));
    for (int k = 0; k < 4; k += 2) {
        const __m256i i = _mm256_set_m128i(index[k + 1], index[k]);
        const __m256i upper = _mm256_cmpgt_epi32(i, _mm256_set1_epi32(7));
        const __m256i texels = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low, i),
                                                  _mm256_permutevar8x32_epi32(high, i), upper);
        tap[k] = _mm256_castsi256_si128(texels);
        tap[k + 1] = _mm256_extracti128_si256(texels, 1);
    }
    return true;
}

} // namespace

void sample_texture_lanes(Runtime& rt, const TextureLevel& t, const TextureQuad& q, u32 lanes,
                          u32* out) {
    // The common levels get a loop of their own, with the reader inlined and chosen once.
    if (palette16_level(t)) {
        for (; lanes != 0; lanes &= lanes - 1) {
            const int i = std::countr_zero(lanes);
            out[i] = bilinear_mix(palette16_lane(rt, t, q, i), q.fu[i], q.fv[i]);
        }
        return;
    }
    other_lanes(rt, t, q, lanes, out);
}

MARLIX_TARGET_WIDE_LANES void sample_texture_lanes_wide(Runtime& rt, const TextureLevel& t,
                                                        const TextureQuad& q, u32 lanes, u32* out) {
    if (palette16_level(t)) {
        __m128i tap[4];
        if (palette16_taps(t, q, tap)) {
            // Pixel i's four texels in one vector, as palette16_quad gives them; every lane is
            // mixed (each lane's coordinates are placed in the level), the caller takes its own.
            const __m128i a = _mm_unpacklo_epi32(tap[0], tap[1]);
            const __m128i b = _mm_unpacklo_epi32(tap[2], tap[3]);
            const __m128i c = _mm_unpackhi_epi32(tap[0], tap[1]);
            const __m128i d = _mm_unpackhi_epi32(tap[2], tap[3]);
            bilinear_mix_pair(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b), q.fu[0], q.fv[0],
                              q.fu[1], q.fv[1], out[0], out[1]);
            bilinear_mix_pair(_mm_unpacklo_epi64(c, d), _mm_unpackhi_epi64(c, d), q.fu[2], q.fv[2],
                              q.fu[3], q.fv[3], out[2], out[3]);
            return;
        }
        while (lanes != 0) {
            const int i = std::countr_zero(lanes);
            lanes &= lanes - 1;
            const __m128i texels_i = palette16_lane(rt, t, q, i);
            if (lanes == 0) {
                out[i] = bilinear_mix(texels_i, q.fu[i], q.fv[i]);
                return;
            }
            const int j = std::countr_zero(lanes);
            lanes &= lanes - 1;
            bilinear_mix_pair(texels_i, palette16_lane(rt, t, q, j), q.fu[i], q.fv[i], q.fu[j],
                              q.fv[j], out[i], out[j]);
        }
        return;
    }
    other_lanes(rt, t, q, lanes, out);
}

} // namespace marlix

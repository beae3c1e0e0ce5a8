/*
 * Draws sprites with one colour and one depth by looking texel addresses up instead of
 * interpolating for each pixel. plan_sprite_draw reduces the draw's state to a shading form, a
 * write form and an alpha table. prepare_fast_sprite then checks one sprite against the buffers'
 * views and appends its column and row byte offsets to tables the batch shares, and
 * fast_sprite_rows adds the two offsets and draws. The calls must come in that order. Rows go
 * through a four-pixel SSE loop where the plan allows, and scalar code giving the same bits takes
 * the columns left over.
 */
#include "ge/raster/sprite_fast_path.h"

#include "ge/raster/texture/texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

namespace marlix {
namespace {

u32 channel(u32 colour, u32 i) {
    return (colour >> (8 * i)) & 0xFF;
}

// Division by 255 rounded to nearest: 200 * 128 = 25600 gives 25727 / 255 = 100. div255_lanes must
// agree with it for every product, or a row's last columns would differ from the rest.
u32 div255(u32 x) {
    return (x + 127) / 255;
}

u32 load32(const u8* p) {
    // Each byte is widened to u32 before its shift, since a byte promoted to int and shifted by 24
    // could reach the sign bit. Reading by bytes also needs no alignment.
    return p[0] | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24;
}

void put32(u8* p, u32 value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(value >> (8 * i));
}

u32 modulate(u32 vertex, u32 texel, bool texture_alpha, bool doubling) {
    u32 out = 0;
    for (u32 i = 0; i < 3; ++i) {
        u32 c = div255(channel(texel, i) * channel(vertex, i));
        // Doubling comes after the rounded division and saturates: texel 200 with vertex 128 gives
        // 100, then 200; with vertex 255 it gives 200, then 255. modulate_lanes keeps this order.
        // Alpha is not doubled.
        if (doubling) c = std::min(c * 2, 255u);
        out |= c << (8 * i);
    }
    const u32 va = channel(vertex, 3);
    return out | (texture_alpha ? div255(channel(texel, 3) * va) : va) << 24;
}

u32 source_over(u32 source, u32 destination) {
    const u32 sa = channel(source, 3);
    u32 out = 0;
    for (u32 i = 0; i < 4; ++i) {
        const u32 s = i == 3 ? sa : channel(source, i);
        // Both products are summed before the one division, so rounding happens once. The weights
        // add up to 255, which bounds the sum by 255 * 255 and lets over_lanes do the same in 16
        // bits. Alpha is blended with the same weights as the colours.
        out |= div255(s * sa + channel(destination, i) * (255 - sa)) << (8 * i);
    }
    return out;
}

u32 expand5(u32 f) {
    // The top three bits refill the low ones, so 31 becomes 255 and 0 stays 0; 16 becomes 128 + 4
    // = 132.
    return (f << 3) | (f >> 2);
}

// The 16-bit texel formats by bit replication, as the texture decoder expands them.
[[gnu::always_inline]] inline u32 expand16(u32 w, u32 format) {
    switch (format) {
    case texture_5650:
        // Green has six bits: the first mask places them at the top of the byte and the second
        // repeats their upper two below, so 63 becomes 252 + 3 = 255. The format has no alpha and
        // reads as opaque.
        return expand5(w & 31) | (((w >> 3) & 0xFC) | ((w >> 9) & 3)) << 8 |
               expand5((w >> 11) & 31) << 16 | 0xFF000000u;
    case texture_5551:
        return expand5(w & 31) | expand5((w >> 5) & 31) << 8 | expand5((w >> 10) & 31) << 16 |
               ((w & 0x8000) ? 0xFF000000u : 0);
    default:
        // Multiplying a four-bit field by 17 repeats it in both halves of the byte: 15 gives 255
        // and 8 gives 136.
        return (w & 15) * 17 | ((w >> 4) & 15) * 17 << 8 | ((w >> 8) & 15) * 17 << 16 |
               ((w >> 12) & 15) * 17 << 24;
    }
}

[[gnu::always_inline]] inline u32 read_texel(const SpriteDrawPlan& plan, const u8* p) {
    if (plan.texel_bytes == 4) return load32(p);
    return expand16(p[0] | u32{p[1]} << 8, plan.texel_format);
}

[[gnu::always_inline]] inline u32 shade(const SpriteDrawPlan& plan, u32 colour, u32 texel) {
    switch (plan.shade) {
    case SpriteShade::vertex: return colour;
    case SpriteShade::modulate: return modulate(colour, texel, plan.texture_alpha, plan.doubling);
    case SpriteShade::replace:
        return (texel & 0x00FFFFFF) | ((plan.texel_alpha ? texel : colour) & 0xFF000000);
    default: return apply_texture_function(colour, texel, *plan.state);
    }
}

void put16(u8* p, u16 v) {
    std::memcpy(p, &v, 2);
}

// One pixel of a row; true when it was written.
bool fast_pixel(const SpriteDrawPlan& plan, const FastSprite& sprite, const u8* texel, u8* fb_row,
                u8* depth_row, int x, int y) {
    // An untextured plan has the vertex form, which ignores the texel, so the 0 passed here does
    // not reach the result.
    const u32 source = shade(plan, sprite.colour, plan.textured ? read_texel(plan, texel) : 0);
    // The alpha test comes before both stores: a rejected pixel leaves depth and colour untouched
    // and is not counted as written.
    if (!plan.alpha_pass[source >> 24]) return false;
    if (plan.depth_write) put16(depth_row + 2 * x, sprite.depth);
    switch (plan.write) {
    case SpriteWrite::opaque8888: put32(fb_row + 4 * x, source); return true;
    case SpriteWrite::over8888:
        put32(fb_row + 4 * x, source_over(source, load32(fb_row + 4 * x)));
        return true;
    default: return write_framebuffer_pixel(*plan.runtime, *plan.state, x, y, source);
    }
}

// (x + 127) / 255 in each 16-bit lane, for x up to 255 * 255.
[[gnu::always_inline]] inline __m128i div255_lanes(__m128i x) {
    const __m128i rounded = _mm_add_epi16(x, _mm_set1_epi16(127));
    // Multiplying by 0x8081 and dropping 16 + 7 bits is an exact division by 255 for every 16-bit
    // value. The largest input, 65025 + 127 = 65152, does not wrap. For 25727 the high half is
    // 12914, and 12914 >> 7 = 100, as in div255.
    return _mm_srli_epi16(_mm_mulhi_epu16(rounded, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
}

[[gnu::always_inline]] inline __m128i modulate_lanes(__m128i texels, __m128i vertex16,
                                                     bool doubling) {
    const __m128i zero = _mm_setzero_si128();
    // Each half holds two pixels as 16-bit channels. The low 16 bits of a product are the whole
    // product, since 255 * 255 = 65025 fits.
    __m128i lo = div255_lanes(_mm_mullo_epi16(_mm_unpacklo_epi8(texels, zero), vertex16));
    __m128i hi = div255_lanes(_mm_mullo_epi16(_mm_unpackhi_epi8(texels, zero), vertex16));
    if (doubling) {
        // Lanes 3 and 7 are alpha, which doubling leaves alone.
        const __m128i rgb = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
        const __m128i limit = _mm_set1_epi16(255);
        auto twice = [&](__m128i v) {
            // Doubled values reach at most 510, so the signed minimum is correct here.
            const __m128i d = _mm_min_epi16(_mm_slli_epi16(v, 1), limit);
            return _mm_or_si128(_mm_and_si128(rgb, d), _mm_andnot_si128(rgb, v));
        };
        lo = twice(lo);
        hi = twice(hi);
    }
    return _mm_packus_epi16(lo, hi);
}

[[gnu::always_inline]] inline __m128i shade_lanes(const SpriteDrawPlan& plan, u32 colour,
                                                  __m128i vertex16, __m128i texels) {
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i vertex_alpha = _mm_set1_epi32(static_cast<int>(colour & 0xFF000000u));
    switch (plan.shade) {
    case SpriteShade::vertex: return _mm_set1_epi32(static_cast<int>(colour));
    case SpriteShade::replace:
        return _mm_or_si128(_mm_andnot_si128(alpha, texels),
                            plan.texel_alpha ? _mm_and_si128(alpha, texels) : vertex_alpha);
    // Only the modulate form arrives here, because lanes_usable keeps plans with the general form
    // out of the four-pixel loop.
    default: {
        const __m128i out = modulate_lanes(texels, vertex16, plan.doubling);
        if (plan.texture_alpha) return out;
        return _mm_or_si128(_mm_andnot_si128(alpha, out), vertex_alpha);
    }
    }
}

[[gnu::always_inline]] inline __m128i over_lanes(__m128i source, __m128i destination) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    auto half = [&](__m128i s, __m128i d) {
        // Copies each pixel's alpha, lane 3 of its four, over all its lanes, so one multiplication
        // weights the whole pixel.
        const __m128i sa = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
        const __m128i sum =
            _mm_add_epi16(_mm_mullo_epi16(s, sa), _mm_mullo_epi16(d, _mm_sub_epi16(full, sa)));
        return div255_lanes(sum);
    };
    const __m128i lo = half(_mm_unpacklo_epi8(source, zero), _mm_unpacklo_epi8(destination, zero));
    const __m128i hi = half(_mm_unpackhi_epi8(source, zero), _mm_unpackhi_epi8(destination, zero));
    return _mm_packus_epi16(lo, hi);
}

// Whether the four-pixel loop can draw the plan's pixels.
bool lanes_usable(const SpriteDrawPlan& plan) {
    // The general forms call functions that work on one pixel at a time, so such plans draw whole
    // rows through fast_pixel.
    return plan.shade != SpriteShade::general && plan.write != SpriteWrite::general;
}

// `fb` and `depth` point at column 0 of the row and take absolute columns, while `columns` starts
// at the sprite's first column and counts from there. Pointers the plan has no use for stay null.
struct RowPointers {
    const u8* texels = nullptr;
    const u32* columns = nullptr;
    u8* fb = nullptr;
    u8* depth = nullptr;
};

// Columns [0, n) four at a time; returns the first column left and adds the written pixels.
int lanes_row(const SpriteDrawPlan& plan, const FastSprite& sprite, const RowPointers& row, int n,
              u64& written) {
    const __m128i vertex16 = _mm_unpacklo_epi64(
        _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(sprite.colour)), _mm_setzero_si128()),
        _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(sprite.colour)), _mm_setzero_si128()));
    int i = 0;
    // Stops while fewer than four columns remain, so nothing is read or stored past the sprite:
    // for n = 10 it returns 8 and the caller draws columns 8 and 9.
    for (; i + 4 <= n; i += 4) {
        __m128i texels = _mm_setzero_si128();
        if (plan.textured) {
            const u32* c = row.columns + i;
            // Texels are fetched one by one because neighbouring columns may have any offsets: a
            // scaled or mirrored sprite repeats, skips or reverses them.
            texels = _mm_setr_epi32(static_cast<int>(read_texel(plan, row.texels + c[0])),
                                    static_cast<int>(read_texel(plan, row.texels + c[1])),
                                    static_cast<int>(read_texel(plan, row.texels + c[2])),
                                    static_cast<int>(read_texel(plan, row.texels + c[3])));
        }
        const __m128i source = shade_lanes(plan, sprite.colour, vertex16, texels);
        alignas(16) u32 colours[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(colours), source);
        // Bit k is set when pixel k passes, so pixels 0 and 2 alone give 5.
        const int pass =
            plan.alpha_pass[colours[0] >> 24] | plan.alpha_pass[colours[1] >> 24] << 1 |
            plan.alpha_pass[colours[2] >> 24] << 2 | plan.alpha_pass[colours[3] >> 24] << 3;
        if (pass == 0) continue;
        // Four depths are stored before the four colours. This matches the pixel-by-pixel order
        // only because plan_sprite_draw refuses depth and framebuffer views that overlap.
        if (plan.depth_write) {
            u8* depth = row.depth + 2 * (sprite.first_column + i);
            for (int k = 0; k < 4; ++k)
                if (pass & (1 << k)) put16(depth + 2 * k, sprite.depth);
        }
        u8* out = row.fb + 4 * (sprite.first_column + i);
        const bool over = plan.write == SpriteWrite::over8888;
        __m128i result = source;
        // The old pixels are loaded only for blending or for a partly rejected group; a fully
        // passing opaque group needs just the store.
        if (over || pass != 15) {
            const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
            if (over) result = over_lanes(source, old);
            if (pass != 15) {
                // Negating a pass bit gives all ones or zero. Rejected pixels get their own old
                // bytes written back, so no other thread may be writing this row meanwhile.
                const __m128i keep = _mm_setr_epi32(-(pass & 1), -((pass >> 1) & 1),
                                                    -((pass >> 2) & 1), -((pass >> 3) & 1));
                result = _mm_or_si128(_mm_and_si128(keep, result), _mm_andnot_si128(keep, old));
            }
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), result);
        constexpr u8 bits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
        written += bits[pass];
    }
    return i;
}

} // namespace

// Settles everything that is the same for all sprites of a draw. `usable` is set only at the end,
// so a draw that leaves early goes to the general rows. The plan keeps pointers to `s` and `rt`,
// which must outlive it.
SpriteDrawPlan plan_sprite_draw(Runtime& rt, const RasterState& s) {
    SpriteDrawPlan plan;
    plan.state = &s;
    plan.runtime = &rt;
    if (!s.valid || s.clear_mode) return plan;
    if (s.depth_stride != 0 && (s.depth_test || s.depth_write)) {
        // A depth written without a test reads nothing, so a sprite's one depth can be stored
        // as its pixels are; the general rows keep the per-pixel order where the depth buffer
        // and the framebuffer share bytes.
        if (s.depth_test || s.depth_host == nullptr || s.fb_host == nullptr) return plan;
        // The ends are exclusive, so views that touch without sharing a byte count as apart.
        const bool apart =
            s.depth_host + s.depth_size <= s.fb_host || s.fb_host + s.fb_size <= s.depth_host;
        if (!apart) return plan;
        plan.depth_write = true;
    }
    plan.textured = s.texture_enable;
    const TextureLevel& t = s.texture;
    // A texel's address must split into a row part plus a column part, which a swizzled level does
    // not allow, and bilinear filtering needs more than one texel a pixel. Formats above
    // texture_8888 have no decoding in read_texel.
    if (plan.textured &&
        (t.data == nullptr || t.swizzled || t.bilinear || t.format > texture_8888)) {
        return plan;
    }
    plan.texel_bytes = t.format == texture_8888 ? 4 : 2;
    plan.texel_format = t.format;
    plan.texture_alpha = s.texture_alpha;
    plan.doubling = s.colour_doubling;
    const u32 function = s.texture_function;
    if (!plan.textured) {
        plan.shade = SpriteShade::vertex;
    } else if (function == 0) {
        // Doubling is allowed here because modulate applies it; the replace form has no such step
        // and is therefore chosen only without doubling. Remaining combinations are shaded by
        // apply_texture_function.
        plan.shade = SpriteShade::modulate;
    } else if ((function == 3 || function >= 5) && !s.colour_doubling) {
        plan.shade = SpriteShade::replace;
        // Function 3 takes the texel's alpha only when the state asks for texture alpha, and
        // otherwise keeps the vertex's; functions from 5 up take the texel's either way.
        plan.texel_alpha = function >= 5 || s.texture_alpha;
    }
    if (s.fb_host != nullptr && s.fb_format == pixel_8888 && s.write_mask == 0) {
        if (!s.blend_enable) plan.write = SpriteWrite::opaque8888;
        // These are the settings source_over computes. Another blend, a write mask or another
        // framebuffer format leaves the pixel to write_framebuffer_pixel.
        const bool over = s.blend_equation == 0 && s.blend_src == 2 && s.blend_dst == 3;
        if (s.blend_enable && over) plan.write = SpriteWrite::over8888;
    }
    for (u32 a = 0; a < 256; ++a)
        plan.alpha_pass[a] = !s.alpha_test_enable || alpha_test_passes(s, a << 24);
    plan.usable = true;
    return plan;
}

namespace {

// One axis of a sprite for its texel coordinates: the screen start and extent, the texture
// coordinates at the two corners, and the level's scale, size and wrap along it.
struct SpriteAxis {
    float start, extent, from, to, scale;
    u32 size;
    bool clamp;
};

// The texel coordinate of pixel `p` along the axis, as the general rows compute it; `finite`
// turns false when the pixel's fraction is not finite.
int texel_along(const SpriteAxis& axis, int p, float q, bool& finite) {
    // Sampling is at the pixel's centre, hence the half. A fraction of 0.125 between coordinates
    // 16 and 24 then gives 17. The float operations and their order decide which texel an edge
    // case picks, so they must stay those of the general rows.
    const float f = sprite_fraction(static_cast<float>(p) + 0.5f - axis.start, axis.extent);
    finite = finite && std::isfinite(f);
    const float c = axis.from + f * (axis.to - axis.from);
    const float tc = q == 1.0f ? c : c / q;
    return texel_place(texel_floor(tc * axis.scale), axis.size, axis.clamp);
}

// The depth the general rows give every pixel of the sprite, a + l (b - a) with a finite
// fraction l, when its corners have one finite z and its edges are finite; false otherwise, or
// when its rows pass the end of the depth buffer's view.
bool constant_depth(const SpriteDrawPlan& plan, const ScreenVertex& a, const ScreenVertex& b,
                    FastSprite& sprite) {
    const RasterState& s = *plan.state;
    // A NaN z compares unequal even to itself and is refused by the first test.
    if (a.z != b.z || !std::isfinite(a.z)) return false;
    for (float c : {a.x, a.y, b.x, b.y})
        if (!std::isfinite(c)) return false;
    // One past the last depth byte of the sprite's bottom right pixel, in 64 bits so the product
    // cannot wrap. With stride 512, last row 271 and last column 479 it is (138752 + 480) * 2 =
    // 278464.
    const u64 end = (u64{static_cast<u32>(sprite.last_row)} * s.depth_stride +
                     static_cast<u32>(sprite.last_column) + 1) *
                    2;
    if (end > s.depth_size) return false;
    sprite.depth = depth_from_z(a.z);
    return true;
}

} // namespace

// Returns false when the sprite must take the general rows, with the offset tables as long as they
// were before the call. The caller sets the sprite's columns and rows first, already cut to the
// scissor.
bool prepare_fast_sprite(const SpriteDrawPlan& plan, const ScreenVertex& a, const ScreenVertex& b,
                         FastSprite& sprite, FastSpriteOffsets& offsets) {
    if (!plan.usable) return false;
    const RasterState& s = *plan.state;
    // The direct writes do no bounds check of their own, so the bottom right pixel must end inside
    // the framebuffer view.
    if (plan.write != SpriteWrite::general) {
        const u64 end = (u64{static_cast<u32>(sprite.last_row)} * s.fb_stride +
                         static_cast<u32>(sprite.last_column) + 1) *
                        4;
        if (end > s.fb_size) return false;
    }
    if (plan.depth_write && !constant_depth(plan, a, b, sprite)) return false;
    // The second corner's colour holds for the whole sprite.
    sprite.colour = b.colour;
    if (!plan.textured) return true;
    const float q = a.q;
    // With one q at both corners the perspective division is the same for every pixel, so columns
    // and rows can be worked out separately. A q near zero is refused before it is divided by.
    if (a.q != b.q || !std::isfinite(q) || std::fabs(q) < 1e-20f) return false;
    const TextureLevel& t = s.texture;
    const size_t column_start = offsets.columns.size();
    const size_t row_start = offsets.rows.size();
    // Bases are kept as indexes, because later sprites grow the same vectors and may move their
    // storage.
    sprite.column_base = static_cast<u32>(column_start);
    sprite.row_base = static_cast<u32>(row_start);
    // The general rows' per-column and per-row values, with the same operations; q is constant
    // there too once the fractions are finite.
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    bool finite = true;
    int max_x = 0;
    offsets.columns.resize(column_start +
                           static_cast<size_t>(sprite.last_column - sprite.first_column + 1));
    offsets.rows.resize(row_start + static_cast<size_t>(sprite.last_row - sprite.first_row + 1));
    // Taken after both resizes, which could have left earlier pointers dangling.
    u32* column = offsets.columns.data() + column_start;
    u64* row = offsets.rows.data() + row_start;
    for (int x = sprite.first_column; x <= sprite.last_column; ++x) {
        const SpriteAxis u{a.x, dx, a.u, b.u, t.u_scale, t.width, t.clamp_u};
        const int tx = texel_along(u, x, q, finite);
        max_x = std::max(max_x, tx);
        *column++ = static_cast<u32>(tx) * plan.texel_bytes;
    }
    int max_y = 0;
    for (int y = sprite.first_row; y <= sprite.last_row; ++y) {
        const SpriteAxis v{a.y, dy, a.v, b.v, t.v_scale, t.height, t.clamp_v};
        const int ty = texel_along(v, y, q, finite);
        max_y = std::max(max_y, ty);
        *row++ = u64{static_cast<u32>(ty)} * t.buffer_width * plan.texel_bytes;
    }
    // The sampler reads 4 bytes from a view for either texel size.
    const u64 last = (u64{static_cast<u32>(max_y)} * t.buffer_width + static_cast<u32>(max_x)) *
                         plan.texel_bytes +
                     4;
    // For a 64 by 32 level of 2-byte texels, touching the last texel gives 2047 * 2 + 4 = 4098, so
    // a view of exactly 4096 bytes sends that sprite to the general rows.
    if (finite && last <= t.data_size) return true;
    // Drops this sprite's entries, so the next one starts where the last accepted sprite's end.
    offsets.columns.resize(column_start);
    offsets.rows.resize(row_start);
    return false;
}

// Bands may run this at once for the same sprite: plan, sprite and offsets are only read, and each
// call writes its own rows and record. The rows must lie within the sprite's and not be empty,
// which draw_sprite_band ensures.
void fast_sprite_rows(const SpriteDrawPlan& plan, const FastSprite& sprite,
                      const FastSpriteOffsets& offsets, int first_row, int last_row,
                      GeRenderStats* stats) {
    const RasterState& s = *plan.state;
    const int n = sprite.last_column - sprite.first_column + 1;
    const bool lanes = lanes_usable(plan);
    u64 written = 0;
    for (int y = first_row; y <= last_row; ++y) {
        RowPointers row;
        if (plan.textured) {
            // The row table starts at the sprite's first row, not at the band's, so the index is
            // relative to the sprite.
            row.texels = s.texture.data + offsets.rows[sprite.row_base + (y - sprite.first_row)];
            row.columns = offsets.columns.data() + sprite.column_base;
        }
        // The general write finds its cell from x and y, so the row pointer stays null and a
        // missing host view is not touched.
        if (plan.write != SpriteWrite::general)
            row.fb = s.fb_host + u64{static_cast<u32>(y)} * s.fb_stride * 4;
        if (plan.depth_write)
            row.depth = s.depth_host + u64{static_cast<u32>(y)} * s.depth_stride * 2;
        // Without lanes the scalar loop starts at column 0 and draws the whole row.
        const int done = lanes ? lanes_row(plan, sprite, row, n, written) : 0;
        for (int i = done; i < n; ++i) {
            const u8* texel = plan.textured ? row.texels + row.columns[i] : nullptr;
            if (fast_pixel(plan, sprite, texel, row.fb, row.depth, sprite.first_column + i, y))
                ++written;
        }
    }
    if (stats != nullptr) {
        // `tested` counts the full rectangle, including pixels the alpha test rejects; `written`
        // has only those stored.
        stats->tested += static_cast<u64>(n) * static_cast<u64>(last_row - first_row + 1);
        stats->written += written;
    }
}

} // namespace marlix

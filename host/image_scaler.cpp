/*
 * Scales an image into a rectangle of a larger picture, touching only the rectangle's own pixels
 * in each target row. Both scalers map destination pixel centres back to the source:
 * `scale_nearest` picks one pixel, while `scale_bilinear` gets a pixel pair and a weight from
 * `linear_tap` for each axis. The bilinear path goes through `ScaledRows`, which keeps the last
 * two horizontally scaled rows, and `blend_rows` then mixes them vertically.
 */
#include "host/image_scaler.h"

#include <algorithm>
#include <cstring>
#include <emmintrin.h>
#include <vector>

namespace marlix {

namespace {

// The source pixel whose centre is nearest to the centre of destination pixel `d`.
u32 nearest_index(i32 d, u32 source, i32 dest) {
    // Doubling both sides keeps the half-pixel centre in integers. From 480 to 960, d = 1 gives 3
    // * 480 / 1920 = 0 and d = 2 gives 5 * 480 / 1920 = 1.
    const u64 s = (static_cast<u64>(2 * d + 1) * source) / (2 * static_cast<u64>(dest));
    return static_cast<u32>(std::min<u64>(s, source - 1));
}

// Where destination pixel `d`'s centre falls between two source pixels: the first of them and
// the weight of the second, in 256ths. Outside the outermost centres the edge pixel is used.
struct Tap {
    u32 first;
    u32 weight;
};

Tap linear_tap(i32 d, u32 source, i32 dest) {
    // The centre in source pixels is ((2d + 1) source - dest) / (2 dest), rounded to 1/256.
    const i64 twice = static_cast<i64>(2 * d + 1) * source - dest;
    // The centre lies at or before the first source centre, and a negative value must not reach
    // the unsigned division below.
    if (twice <= 0) return {0, 0};
    // From 480 to 960, d = 1 has twice = 480, so pos = (480 * 256 + 960) / 1920 = 64: pixel 0 with
    // a quarter of pixel 1.
    const u64 pos =
        (static_cast<u64>(twice) * 256 + static_cast<u64>(dest)) / (2 * static_cast<u64>(dest));
    const u32 first = static_cast<u32>(pos >> 8);
    // A non-zero weight is thus returned only when a pixel `first + 1` exists, which the row and
    // column code relies on.
    if (first >= source - 1) return {source - 1, 0};
    return {first, static_cast<u32>(pos & 0xFF)};
}

u32 lerp_pixel(u32 a, u32 b, u32 w) {
    const u32 keep = 256 - w;
    // Red and blue share one multiplication. Each lane peaks at 255 * 256 + 128 = 65408, so blue
    // cannot carry into red. With a = 100, b = 200 and w = 64 a channel becomes 32128 >> 8 = 125.
    const u32 rb = ((a & 0x00FF00FF) * keep + (b & 0x00FF00FF) * w + 0x00800080) >> 8;
    const u32 g = ((a & 0x0000FF00) * keep + (b & 0x0000FF00) * w + 0x00008000) >> 8;
    return (rb & 0x00FF00FF) | (g & 0x0000FF00);
}

// out = lerp(a, b, w) for `n` pixels, with 0 < w < 256.
void blend_rows(const u32* a, const u32* b, u32 w, u32* out, i32 n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i wa = _mm_set1_epi16(static_cast<short>(256 - w));
    const __m128i wb = _mm_set1_epi16(static_cast<short>(w));
    const __m128i half = _mm_set1_epi16(128);
    i32 x = 0;
    for (; x + 4 <= n; x += 4) {
        const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        // Every product and sum fits 16 unsigned bits: 255 * 256 + 128 < 65536.
        const auto mix = [&](__m128i ca, __m128i cb) {
            const __m128i sum = _mm_add_epi16(
                _mm_add_epi16(_mm_mullo_epi16(ca, wa), _mm_mullo_epi16(cb, wb)), half);
            // The shift must be the logical one, because sums above 32767 would count as negative
            // in an arithmetic shift.
            return _mm_srli_epi16(sum, 8);
        };
        const __m128i lo = mix(_mm_unpacklo_epi8(pa, zero), _mm_unpacklo_epi8(pb, zero));
        const __m128i hi = mix(_mm_unpackhi_epi8(pa, zero), _mm_unpackhi_epi8(pb, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
    }
    // The last zero to three pixels use the scalar form, which rounds the same way.
    for (; x < n; ++x) out[x] = lerp_pixel(a[x], b[x], w);
}

// Source rows scaled across, two at a time: enlarging, each serves several output rows.
class ScaledRows {
  public:
    // Copies the source's pointer and size but not its pixels, which must outlive this object.
    ScaledRows(const ScaleSource& source, i32 width) : source_(source), width_(width) {
        taps_.reserve(static_cast<std::size_t>(width));
        for (i32 x = 0; x < width; ++x) taps_.push_back(linear_tap(x, source.width, width));
        for (Slot& s : slots_) s.pixels.resize(static_cast<std::size_t>(width));
    }

    // Row `row` scaled across; the row `keep` asked for before stays available.
    const u32* get(u32 row, u32 keep) {
        for (Slot& s : slots_)
            if (s.row == row) return s.pixels.data();
        // Overwrites the slot that does not hold `keep`, so a pointer returned for that row stays
        // good. Going down an enlarged image, the old bottom row is found again as the new top and
        // only one row is filled.
        Slot& s = slots_[0].row == keep ? slots_[1] : slots_[0];
        fill(s, row);
        return s.pixels.data();
    }

  private:
    struct Slot {
        // Marks an empty slot; it equals no real row number.
        u32 row = ~0u;
        std::vector<u32> pixels;
    };

    void fill(Slot& s, u32 row) {
        const u32* src = source_.pixels + static_cast<std::size_t>(row) * source_.width;
        const u32 last = source_.width - 1;
        for (i32 x = 0; x < width_; ++x) {
            const Tap t = taps_[static_cast<std::size_t>(x)];
            s.pixels[static_cast<std::size_t>(x)] =
                t.weight == 0
                    ? src[t.first]
                    : lerp_pixel(src[t.first], src[std::min(t.first + 1, last)], t.weight);
        }
        // Set only once the pixels are complete, since `get` takes a matching number as a finished
        // row.
        s.row = row;
    }

    ScaleSource source_;
    i32 width_;
    std::vector<Tap> taps_;
    Slot slots_[2];
};

} // namespace

void scale_nearest(const ScaleSource& source, const ScaleTarget& target) {
    if (target.width <= 0 || target.height <= 0) return;
    std::vector<u32> columns(static_cast<std::size_t>(target.width));
    for (i32 x = 0; x < target.width; ++x)
        columns[static_cast<std::size_t>(x)] = nearest_index(x, source.width, target.width);
    const std::size_t row_bytes = static_cast<std::size_t>(target.width) * sizeof(u32);
    // Matches no source row, so the first output row is never copied from above the rectangle.
    u32 previous = ~0u;
    for (i32 y = 0; y < target.height; ++y) {
        const u32 row = nearest_index(y, source.height, target.height);
        u32* dst = target.pixels + static_cast<std::size_t>(y) * target.pitch;
        // When enlarging, neighbouring output rows often share a source row; the finished row
        // above is copied instead of being looked up again.
        if (row == previous) {
            std::memcpy(dst, dst - target.pitch, row_bytes);
            continue;
        }
        const u32* src = source.pixels + static_cast<std::size_t>(row) * source.width;
        for (i32 x = 0; x < target.width; ++x) dst[x] = src[columns[static_cast<std::size_t>(x)]];
        previous = row;
    }
}

void scale_bilinear(const ScaleSource& source, const ScaleTarget& target) {
    if (target.width <= 0 || target.height <= 0) return;
    ScaledRows rows(source, target.width);
    const std::size_t row_bytes = static_cast<std::size_t>(target.width) * sizeof(u32);
    for (i32 y = 0; y < target.height; ++y) {
        const Tap t = linear_tap(y, source.height, target.height);
        u32* dst = target.pixels + static_cast<std::size_t>(y) * target.pitch;
        const u32* top = rows.get(t.first, ~0u);
        // Besides saving work, this keeps `blend_rows` to weights above 0 and avoids asking for a
        // row below the last one.
        if (t.weight == 0) {
            std::memcpy(dst, top, row_bytes);
            continue;
        }
        // Passing `t.first` as the row to keep is what protects `top` from being overwritten here.
        const u32* bottom = rows.get(t.first + 1, t.first);
        blend_rows(top, bottom, t.weight, dst, target.width);
    }
}

} // namespace marlix

#include "host/window_composer.h"

#include "host/display_size.h"

#include <algorithm>
#include <cmath>

namespace marlix {

namespace {

void fill_black(const TextTarget& t) {
    for (int y = 0; y < t.height; ++y)
        std::fill_n(t.pixels + static_cast<std::size_t>(y) * t.pitch, t.width, 0u);
}

// The source pixel whose centre is nearest to the centre of destination pixel `d`.
u32 nearest_index(int d, u32 source, i32 dest) {
    const u64 s = (static_cast<u64>(2 * d + 1) * source) / (2 * static_cast<u64>(dest));
    return static_cast<u32>(std::min<u64>(s, source - 1));
}

u32 mix(u32 a, u32 b, float t) {
    u32 out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const float ca = static_cast<float>((a >> shift) & 0xFF);
        const float cb = static_cast<float>((b >> shift) & 0xFF);
        out |= static_cast<u32>(std::lround(ca + (cb - ca) * t)) << shift;
    }
    return out;
}

struct Sample {
    u32 i0, i1;
    float t;
};

Sample linear_sample(int d, u32 source, i32 dest) {
    const float pos =
        (static_cast<float>(d) + 0.5f) * static_cast<float>(source) / static_cast<float>(dest) -
        0.5f;
    const float clamped = std::clamp(pos, 0.0f, static_cast<float>(source - 1));
    const u32 i0 = static_cast<u32>(clamped);
    return {i0, std::min(i0 + 1, source - 1), clamped - static_cast<float>(i0)};
}

void draw_nearest(const TextTarget& t, const ComposeFrame& f, const ViewportRect& vp) {
    for (i32 y = 0; y < vp.height; ++y) {
        const u32* src =
            f.pixels + static_cast<std::size_t>(nearest_index(y, f.height, vp.height)) * f.width;
        u32* dst = t.pixels + static_cast<std::size_t>(vp.y + y) * t.pitch + vp.x;
        for (i32 x = 0; x < vp.width; ++x) dst[x] = src[nearest_index(x, f.width, vp.width)];
    }
}

void draw_bilinear(const TextTarget& t, const ComposeFrame& f, const ViewportRect& vp) {
    for (i32 y = 0; y < vp.height; ++y) {
        const Sample sy = linear_sample(y, f.height, vp.height);
        const u32* row0 = f.pixels + static_cast<std::size_t>(sy.i0) * f.width;
        const u32* row1 = f.pixels + static_cast<std::size_t>(sy.i1) * f.width;
        u32* dst = t.pixels + static_cast<std::size_t>(vp.y + y) * t.pitch + vp.x;
        for (i32 x = 0; x < vp.width; ++x) {
            const Sample sx = linear_sample(x, f.width, vp.width);
            const u32 top = mix(row0[sx.i0], row0[sx.i1], sx.t);
            const u32 bottom = mix(row1[sx.i0], row1[sx.i1], sx.t);
            dst[x] = mix(top, bottom, sy.t);
        }
    }
}

// The largest whole scale, up to 4, at which the text fits the area with room around it.
int status_scale(const TextTarget& t, std::size_t length) {
    const int text_width = static_cast<int>(std::max<std::size_t>(length, 1)) * glyph_cell_width;
    const int by_width = t.width / (text_width + glyph_cell_width);
    const int by_height = t.height / (glyph_cell_height * 3);
    return std::clamp(std::min(by_width, by_height), 1, 4);
}

void draw_status(const TextTarget& t, std::string_view status) {
    const int scale = status_scale(t, status.size());
    // The cell's trailing column and row are spacing; centre the inked part.
    const int text_width =
        (static_cast<int>(status.size()) * glyph_cell_width - (glyph_cell_width - glyph_width)) *
        scale;
    const int x = (t.width - text_width) / 2;
    const int y = (t.height - glyph_height * scale) / 2;
    draw_text(t, status, x, y, scale, status_text_colour);
}

} // namespace

void compose_client_image(const TextTarget& target, const ComposeFrame& frame,
                          std::string_view status) {
    fill_black(target);
    if (target.width <= 0 || target.height <= 0) return;
    if (frame.pixels == nullptr || frame.width == 0 || frame.height == 0) {
        draw_status(target, status);
        return;
    }
    const ViewportRect vp =
        fit_viewport(static_cast<u32>(target.width), static_cast<u32>(target.height), frame.width,
                     frame.height, frame.stretch, frame.integer_scale);
    const bool same_size =
        static_cast<u32>(vp.width) == frame.width && static_cast<u32>(vp.height) == frame.height;
    if (same_size || !frame.bilinear)
        draw_nearest(target, frame, vp);
    else
        draw_bilinear(target, frame, vp);
}

} // namespace marlix

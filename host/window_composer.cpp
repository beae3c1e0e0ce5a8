/*
 * Builds the client picture in a caller's buffer of 32-bit words and keeps nothing between calls.
 * Without a frame, the area goes black and the status text is centred on it. With one,
 * fit_viewport() chooses a rectangle, black is written only around it, and a scaler fills the
 * inside.
 */
#include "host/window_composer.h"

#include "host/display_size.h"
#include "host/image_scaler.h"

#include <algorithm>

namespace marlix {

namespace {

// Goes row by row because the pitch, counted in words, may be larger than the width; the words
// past the width are left alone.
void fill_black(const TextTarget& t) {
    for (int y = 0; y < t.height; ++y)
        std::fill_n(t.pixels + static_cast<std::size_t>(y) * t.pitch, t.width, 0u);
}

// Black around the frame: the rows above and below it and the columns beside it.
void fill_bars(const TextTarget& t, const ViewportRect& vp) {
    // The viewport must lie inside the target, or these fills would run outside the row. With a
    // viewport 1088 high at y = 56 in an area 1200 high, rows 0 to 55 and 1144 to 1199 are all
    // black.
    for (int y = 0; y < t.height; ++y) {
        u32* row = t.pixels + static_cast<std::size_t>(y) * t.pitch;
        if (y < vp.y || y >= vp.y + vp.height) {
            std::fill_n(row, t.width, 0u);
            continue;
        }
        std::fill_n(row, vp.x, 0u);
        std::fill(row + vp.x + vp.width, row + t.width, 0u);
    }
}

// The largest whole scale, up to 4, at which the text fits the area with room around it.
int status_scale(const TextTarget& t, std::size_t length) {
    const int text_width = static_cast<int>(std::max<std::size_t>(length, 1)) * glyph_cell_width;
    // One extra cell of width and three cells of height keep the margin: ten characters need
    // eleven cells per step of scale. An area too small for that gives 0, which the clamp raises
    // to 1.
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
    // Also keeps the casts to u32 below from turning a negative size into a huge one.
    if (target.width <= 0 || target.height <= 0) return;
    if (frame.pixels == nullptr || frame.width == 0 || frame.height == 0) {
        fill_black(target);
        draw_status(target, status);
        return;
    }
    const ViewportRect vp =
        fit_viewport(static_cast<u32>(target.width), static_cast<u32>(target.height), frame.width,
                     frame.height, frame.stretch, frame.integer_scale);
    fill_bars(target, vp);
    const ScaleSource source{frame.pixels, frame.width, frame.height};
    // Starts at the viewport's first pixel but keeps the whole target's pitch, so each step down
    // lands in the next target row.
    const ScaleTarget area{target.pixels + static_cast<std::size_t>(vp.y) * target.pitch + vp.x,
                           vp.width, vp.height, target.pitch};
    // At equal size each source pixel has its own target pixel, so there is nothing to blend.
    const bool same_size =
        static_cast<u32>(vp.width) == frame.width && static_cast<u32>(vp.height) == frame.height;
    if (same_size || !frame.bilinear)
        scale_nearest(source, area);
    else
        scale_bilinear(source, area);
}

} // namespace marlix

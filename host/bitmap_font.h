// A small bitmap font for the window's status text: 5 x 7 glyphs on a 6 x 8 cell, printable
// ASCII. A character without a glyph shows as a hollow box.
#pragma once

#include "runtime/types.h"

#include <string_view>

namespace marlix {

inline constexpr int glyph_width = 5;
inline constexpr int glyph_height = 7;
inline constexpr int glyph_cell_width = 6;
inline constexpr int glyph_cell_height = 8;

// Row bits of one glyph, top row first; bit 4 is the leftmost column.
const u8* glyph_rows(char c);

struct TextTarget {
    u32* pixels;
    int width;
    int height;
    int pitch; // words per row
};

// Draws `text` with its top-left corner at (x, y), each font pixel as a `scale` x `scale`
// square, clipped to the target.
void draw_text(const TextTarget& target, std::string_view text, int x, int y, int scale,
               u32 colour);

} // namespace marlix

// The two lookup tables of morphological anti-aliasing, computed from their geometric definition.
//
// Area table, 160 x 560 texels of two bytes: seven 80-row bands, one per sub-pixel offset of the
// edge line (0, -0.25, 0.25, -0.125, 0.125, -0.375, 0.375; the single-sample mode reads band 0).
// Within a band the left 80 columns hold the orthogonal patterns as a 5 x 5 grid of 16 x 16
// blocks: the block is chosen by the crossing edges found at the two ends of an edge line
// (code 0 none, 1 above, 3 below, 4 both, as the bilinear fetch of the edges reads them) and the
// texel within it by the square roots of the distances to the two ends. Each texel holds the
// part of the pixel that the line standing for the stair-step covers, on the side of the
// neighbour it blends with (first byte) and of the other neighbour (second byte). The right 80
// columns, the diagonal patterns, stay zero: the weights pass here searches orthogonally only.
//
// Search table, 64 x 16 bytes: for each bilinear fetch of two pixel pairs of the edges texture
// (crossing edges in x, the edge being followed in y) the number of further pixels, 0 to 2 (as 0,
// 127, 254), by which the line really goes on past the last fetched pair; the left half is for
// searches to the left (or up), the right half for searches to the right (or down).
#pragma once

#include <cstdint>
#include <vector>

namespace marlix::smaa {

constexpr int area_width = 160, area_height = 560;
constexpr int search_width = 64, search_height = 16;

// Coverage of the pixel at `left` pixels from the left end of an orthogonal edge line of
// `left` + `right` + 1 pixels with the crossing-edge `pattern` (bit 0 below at the left end,
// bit 1 below at the right end, bit 2 above at the left end, bit 3 above at the right end), the
// line shifted by `offset` of a pixel. The two parts are in 0 .. 1.
struct Coverage {
    double first = 0, second = 0;
};
Coverage orthogonal_area(int pattern, double left, double right, double offset);

// How many pixels a search to the left (or right) goes on past the fetched pairs whose edges
// are `crossing` and `along` (each four edges: top-left, top-right, bottom-left, bottom-right).
int search_delta_left(const int crossing[4], const int along[4]);
int search_delta_right(const int crossing[4], const int along[4]);

std::vector<std::uint8_t> area_table();   // 160 * 560 * 2 bytes, rows top to bottom
std::vector<std::uint8_t> search_table(); // 64 * 16 bytes

} // namespace marlix::smaa

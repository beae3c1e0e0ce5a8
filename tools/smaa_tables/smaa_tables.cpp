#include "tools/smaa_tables/smaa_tables.h"

#include <algorithm>
#include <cmath>

namespace marlix::smaa {

namespace {

struct Point {
    double x, y;
};

constexpr int distances = 16; // per block side; the texel holds the square root of the distance
constexpr int band_rows = 80;
constexpr double band_offsets[7] = {0.0, -0.25, 0.25, -0.125, 0.125, -0.375, 0.375};
constexpr double smoothing_distance = 32.0;

// The grid block of each pattern: the crossing-edge codes at the left and at the right end.
constexpr int pattern_block[16][2] = {{0, 0}, {3, 0}, {0, 3}, {3, 3}, {1, 0}, {4, 0},
                                      {1, 3}, {4, 3}, {0, 1}, {3, 1}, {0, 4}, {3, 4},
                                      {1, 1}, {4, 1}, {1, 4}, {4, 4}};

Coverage operator+(Coverage a, Coverage b) {
    return {a.first + b.first, a.second + b.second};
}
Coverage scaled(Coverage a, double k) {
    return {a.first * k, a.second * k};
}

// The area between the line p1 -> p2 and the edge over the pixel x .. x + 1; below the edge it
// counts as the first part, above it as the second. Where the line crosses the edge inside the
// pixel the two triangles fall on both sides.
Coverage area_under(Point p1, Point p2, double x) {
    const double dx = p2.x - p1.x, dy = p2.y - p1.y;
    const double x1 = x, x2 = x + 1.0;
    const double y1 = p1.y + dy * (x1 - p1.x) / dx;
    const double y2 = p1.y + dy * (x2 - p1.x) / dx;
    const bool inside = (x1 >= p1.x && x1 < p2.x) || (x2 > p1.x && x2 <= p2.x);
    if (!inside) return {};
    const bool trapezoid = std::copysign(1.0, y1) == std::copysign(1.0, y2) ||
                           std::abs(y1) < 1e-4 || std::abs(y2) < 1e-4;
    if (trapezoid) {
        const double a = (y1 + y2) / 2;
        return a < 0 ? Coverage{std::abs(a), 0} : Coverage{0, std::abs(a)};
    }
    const double crossing = -p1.y * dx / dy + p1.x;
    double whole = 0;
    const double fraction = std::modf(crossing, &whole);
    const double a1 = crossing > p1.x ? y1 * fraction / 2 : 0;
    const double a2 = crossing < p2.x ? y2 * (1 - fraction) / 2 : 0;
    const double a = std::abs(a1) > std::abs(a2) ? a1 : -a2;
    return a < 0 ? Coverage{std::abs(a1), std::abs(a2)} : Coverage{std::abs(a2), std::abs(a1)};
}

// U shapes are blurred less when short: their coverage moves toward sqrt(2a) / 2 as the line
// shrinks below the smoothing distance.
Coverage smooth_u(double d, Coverage a1, Coverage a2) {
    const auto soften = [](Coverage a) {
        return Coverage{std::sqrt(a.first * 2) * 0.5, std::sqrt(a.second * 2) * 0.5};
    };
    const double p = std::clamp(d / smoothing_distance, 0.0, 1.0);
    const auto mix = [p](Coverage b, Coverage a) {
        return Coverage{b.first + (a.first - b.first) * p, b.second + (a.second - b.second) * p};
    };
    return mix(soften(a1), a1) + mix(soften(a2), a2);
}

// The bilinear value of four edges fetched a quarter pixel left and an eighth up from the
// bottom-right one, in 32nds.
int bilinear_32nds(const int e[4]) {
    const int top = e[0] + 3 * e[1], bottom = e[2] + 3 * e[3];
    return top + 7 * bottom;
}

} // namespace

Coverage orthogonal_area(int pattern, double left, double right, double offset) {
    const double d = left + right + 1;
    const double o1 = 0.5 + offset, o2 = 0.5 + offset - 1.0;
    const Point start_below{0, o2}, start_above{0, o1}, middle{d / 2, 0};
    const Point end_below{d, o2}, end_above{d, o1};
    const auto z_shape = [&](Point from, Point to) {
        if (offset == 0.0) return area_under(from, to, left);
        // The sides of a long Z may see it as an L: blend the two readings so they meet.
        const Coverage z = area_under(from, to, left);
        const Coverage l = area_under(from, middle, left) + area_under(middle, to, left);
        return scaled(z + l, 0.5);
    };
    switch (pattern) {
    case 1: return left <= right ? area_under(start_below, middle, left) : Coverage{};
    case 2: return left >= right ? area_under(middle, end_below, left) : Coverage{};
    case 3:
        return smooth_u(d, area_under(start_below, middle, left),
                        area_under(middle, end_below, left));
    case 4: return left <= right ? area_under(start_above, middle, left) : Coverage{};
    case 6: return z_shape(start_above, end_below);
    case 7: return area_under(start_above, end_below, left);
    case 8: return left >= right ? area_under(middle, end_above, left) : Coverage{};
    case 9: return z_shape(start_below, end_above);
    case 11: return area_under(start_below, end_above, left);
    case 12:
        return smooth_u(d, area_under(start_above, middle, left),
                        area_under(middle, end_above, left));
    case 13: return area_under(start_below, end_above, left);
    case 14: return area_under(start_above, end_below, left);
    default: return {}; // no crossing edge, or both ways at one end: nothing to blend
    }
}

int search_delta_left(const int crossing[4], const int along[4]) {
    int d = 0;
    if (along[3] == 1) d += 1;
    if (d == 1 && along[2] == 1 && crossing[1] != 1 && crossing[3] != 1) d += 1;
    return d;
}

int search_delta_right(const int crossing[4], const int along[4]) {
    int d = 0;
    if (along[3] == 1 && crossing[1] != 1 && crossing[3] != 1) d += 1;
    if (d == 1 && along[2] == 1 && crossing[0] != 1 && crossing[2] != 1) d += 1;
    return d;
}

std::vector<std::uint8_t> area_table() {
    std::vector<std::uint8_t> table(std::size_t{area_width} * area_height * 2, 0);
    const auto byte = [](double v) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    };
    for (int band = 0; band < 7; ++band)
        for (int pattern = 0; pattern < 16; ++pattern)
            for (int l = 0; l < distances; ++l)
                for (int r = 0; r < distances; ++r) {
                    const Coverage c = orthogonal_area(pattern, l * l, r * r, band_offsets[band]);
                    const int x = pattern_block[pattern][0] * distances + l;
                    const int y = band * band_rows + pattern_block[pattern][1] * distances + r;
                    const std::size_t at = (std::size_t(y) * area_width + x) * 2;
                    table[at] = byte(c.first);
                    table[at + 1] = byte(c.second);
                }
    return table;
}

std::vector<std::uint8_t> search_table() {
    // The full table is 66 x 33 (both halves of 33 x 33, one per fetched value in 32nds); the
    // rows below 17 and the columns past 63 are all zero, so it is kept from row 17 down, with
    // its rows in reverse order to match the lookup.
    constexpr int full = 33;
    std::vector<std::uint8_t> table(std::size_t{search_width} * search_height, 0);
    for (int bits_c = 0; bits_c < 16; ++bits_c)
        for (int bits_a = 0; bits_a < 16; ++bits_a) {
            const int crossing[4] = {bits_c & 1, bits_c >> 1 & 1, bits_c >> 2 & 1, bits_c >> 3 & 1};
            const int along[4] = {bits_a & 1, bits_a >> 1 & 1, bits_a >> 2 & 1, bits_a >> 3 & 1};
            const int x = bilinear_32nds(crossing), y = bilinear_32nds(along);
            const int row = 32 - y;
            if (row < 0 || row >= search_height) continue;
            const int halves[2][2] = {{x, 127 * search_delta_left(crossing, along)},
                                      {full + x, 127 * search_delta_right(crossing, along)}};
            for (const auto& [column, value] : halves)
                if (column < search_width)
                    table[std::size_t(row) * search_width + column] = std::uint8_t(value);
        }
    return table;
}

} // namespace marlix::smaa

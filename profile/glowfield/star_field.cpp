/*
 * Fills five lists of stars from one seeded generator and later turns a star's two plane
 * coordinates into a world position around the camera. The settings must be loaded before the
 * field is built. Because positions are relative to the camera, the stars stay equally far away
 * wherever it moves.
 */
#include "profile/glowfield/star_field.h"

#include "profile/glowfield/settings.h"

#include <random>

namespace ombrel {

StarField& star_field() {
    static StarField field;
    return field;
}

void build_star_field() {
    const GlowfieldSettings& s = glowfield_settings();
    StarField& field = star_field();
    for (auto& side : field) side.clear();
    std::mt19937 generator(s.seed);
    // Keeping 24 bits lets a float hold the value exactly, so the result stays below 1.
    const auto unit = [&generator] { return static_cast<float>(generator() >> 8) / 16777216.0f; };
    for (int side = 0; side < 5; ++side) {
        field[side].reserve(s.stars_per_side);
        for (u32 i = 0; i < s.stars_per_side; ++i) {
            // Four draws per star, in a fixed order, so changing sizes or chances does not move
            // the stars.
            const float size_class = unit();
            const float size_pick = unit();
            const float a_pick = unit();
            const float b_pick = unit();
            // A chance of 20 gives 0.8 < size_class, about one star in five.
            const bool big = 1.0f - 0.01f * s.biggest_star_chance < size_class;
            const float top = big ? s.biggest_star_size : s.middle_star_size;
            const float size =
                (size_pick * (top - s.smallest_star_size) + s.smallest_star_size) * 0.8f;
            const float a = a_pick * 190.0f - 95.0f;
            // Walls span -33.25 to 95 in height, the top a full square.
            const float b = side == 4 ? b_pick * 190.0f - 95.0f : b_pick * 128.25f - 33.25f;
            field[side].push_back({a, b, size});
        }
    }
}

void star_position(int side, const Star& star, const float c[3], float out[3]) {
    switch (side) {
    case 0:
        out[0] = c[0] + 100;
        out[1] = c[1] - star.a;
        out[2] = c[2] + 10 + star.b;
        break;
    case 1:
        out[0] = c[0] - 100;
        out[1] = c[1] - star.a;
        out[2] = c[2] + 10 + star.b;
        break;
    case 2:
        out[0] = c[0] - star.a;
        out[1] = c[1] + 100;
        out[2] = c[2] + 10 + star.b;
        break;
    case 3:
        out[0] = c[0] - star.a;
        out[1] = c[1] - 100;
        out[2] = c[2] + 10 + star.b;
        break;
    default:
        out[0] = c[0] + star.a;
        out[1] = c[1] + star.b;
        out[2] = c[2] + 95;
        break;
    }
}

} // namespace ombrel

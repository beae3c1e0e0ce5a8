// The night star field: five sides of a box around the camera, each with the same number of
// stars, generated once at start-up from the settings' seed so every run shows the same sky.
#pragma once

#include <array>
#include <vector>

namespace ombrel {

struct Star {
    float a, b; // place on the side
    float size;
};

using StarField = std::array<std::vector<Star>, 5>;

StarField& star_field();
void build_star_field();

// The world position of a star of `side` around the camera position.
void star_position(int side, const Star& star, const float camera[3], float out[3]);

} // namespace ombrel

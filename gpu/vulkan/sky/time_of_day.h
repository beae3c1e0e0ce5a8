// Time of day for the sky and the clouds.
//
// The game's clock (hour x 60 + minute, or `no_game_clock` before the frame path has read it)
// gives two weights, twilight and night, that the colour grade and the clouds follow, and the
// hour that the keyframe tables are looked up by. Keyframe tables are rows of floats that start
// with the hour; a lookup eases between the two rows around the hour with smoothstep.
#pragma once

#include "runtime/types.h"

#include <array>
#include <cstddef>
#include <span>

namespace marlix {

constexpr u32 no_game_clock = 0xFFFFFFFF;

// t x t x (3 - 2 t); callers clamp t to 0..1 where the result must stay in range.
float smoothstep_unit(float t);

struct TimeOfDay {
    float twilight = 0.0f;
    float night = 0.0f;
    bool valid = false;
};

// Both weights 0 and invalid when the clock holds no time.
TimeOfDay time_of_day_factors(u32 clock_minutes);

// Interpolates the values after the hour of each `row_width`-float row of `table` at `hour`
// into `out` (row_width - 1 floats): the first row i >= 1 whose hour is at least `hour` is eased
// from row i - 1; past the last row, `beyond` (row_width - 1 floats) is used.
void interpolate_keyframes(std::span<const float> table, std::size_t row_width, float hour,
                           std::span<const float> beyond, std::span<float> out);

struct CloudLight {
    std::array<float, 3> colour{};
    float intensity = 0.0f;
};

// The light of the clouds by hour, from the cloud light table.
CloudLight cloud_light(float hour);

} // namespace marlix

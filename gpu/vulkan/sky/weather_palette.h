// Weather palettes of the sky and the clouds.
//
// Each weather type the game reports has 13 values: how much it thickens the clouds, the tint
// and brightness of the clouds, and the horizon and zenith colours the sky leans toward. The
// palette in force blends the current and the next type by the game's weather blend.
#pragma once

#include "runtime/types.h"

#include <array>

namespace marlix {

// Indices into a palette.
enum WeatherPaletteValue : unsigned {
    palette_coverage_boost = 0,
    palette_cloud_tint = 1, // 3 values, 0..1
    palette_cloud_brightness = 4,
    palette_sky_tint_weight = 5,
    palette_horizon = 6, // 3 values, 0..255
    palette_zenith = 9,  // 3 values, 0..255
    palette_cloud_tint_weight = 12,
};

using WeatherPalette = std::array<float, 13>;

struct SkyPalette {
    WeatherPalette values{};
    bool active = false;
};

struct GameWeather {
    i32 current = -1; // negative: no weather
    i32 next = -1;
    float blend = 0.0f;
};

// The palette of one weather type; types without one get the neutral palette.
WeatherPalette weather_palette(i32 type);

// Neutral and inactive when neither type is set; otherwise the two palettes blended value by
// value with the blend factor clamped to 0..1 (a blend that is not a number counts as 0).
SkyPalette sky_palette(const GameWeather& weather);

} // namespace marlix

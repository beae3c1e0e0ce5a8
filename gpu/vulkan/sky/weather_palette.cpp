/*
 * Finds the fixed palette of a weather type and blends those of the current and the next type.
 * Each side is looked up on its own, so a type without a row contributes the neutral palette
 * instead of failing the blend.
 */
#include "gpu/vulkan/sky/weather_palette.h"

namespace marlix {
namespace {

struct TypedPalette {
    i32 type;
    WeatherPalette values;
};

constexpr TypedPalette palettes[] = {
    {1, {0.55f, 0.88f, 0.86f, 0.95f, 0.84f, 0.35f, 176, 188, 218, 124, 152, 208, 0.45f}},
    {2, {0.9f, 0.58f, 0.62f, 0.78f, 0.72f, 0.75f, 150, 160, 190, 98, 108, 146, 0.8f}},
    {3, {0.7f, 0.92f, 0.86f, 0.94f, 0.86f, 0.9f, 214, 202, 220, 176, 172, 206, 0.65f}},
    {5, {1.0f, 0.42f, 0.45f, 0.64f, 0.55f, 0.9f, 112, 118, 152, 72, 78, 114, 1.0f}},
    {6, {0.65f, 0.94f, 0.92f, 0.98f, 0.88f, 0.25f, 186, 196, 226, 130, 158, 214, 0.35f}},
};

constexpr WeatherPalette neutral = {0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};

} // namespace

WeatherPalette weather_palette(i32 type) {
    for (const TypedPalette& p : palettes)
        if (p.type == type) return p.values;
    return neutral;
}

SkyPalette sky_palette(const GameWeather& weather) {
    SkyPalette result;
    // Both sides must be negative to stop here. With one side set, the blend runs against neutral
    // and the result is active.
    if (weather.current < 0 && weather.next < 0) {
        result.values = neutral;
        return result;
    }
    const float f = weather.blend > 0.0f ? (weather.blend < 1.0f ? weather.blend : 1.0f) : 0.0f;
    const WeatherPalette a = weather_palette(weather.current);
    const WeatherPalette b = weather_palette(weather.next);
    // At a blend of 0.5 from type 1 to type 2, the first value is 0.55 + 0.35 x 0.5 = 0.725.
    for (std::size_t i = 0; i < a.size(); ++i) result.values[i] = a[i] + (b[i] - a[i]) * f;
    result.active = true;
    return result;
}

} // namespace marlix

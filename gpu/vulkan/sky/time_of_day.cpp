/*
 * Turns the game clock into twilight and night weights, and an hour into a cloud light. The
 * weights come straight from curves over the hour, while the light is read from a keyframe table
 * through the general row interpolation, which takes its own fallback row. Both ways ease with the
 * same smoothstep. Nothing is remembered between calls, so they can come in any order.
 */
#include "gpu/vulkan/sky/time_of_day.h"

#include <algorithm>
#include <cmath>

namespace marlix {
namespace {

// hour, light colour R, G, B (0..1), light intensity.
constexpr std::size_t light_row = 5;
constexpr float cloud_light_table[] = {
    0.0f,  0.3f,  0.3f,  0.52f, 0.12f, 4.8f,  0.3f,  0.3f,  0.52f, 0.12f, //
    5.6f,  0.8f,  0.5f,  0.7f,  0.45f, 6.3f,  1.0f,  0.68f, 0.68f, 1.0f,  //
    7.3f,  0.92f, 0.86f, 0.94f, 1.0f,  9.0f,  0.9f,  0.88f, 0.94f, 1.0f,  //
    17.5f, 0.9f,  0.88f, 0.94f, 1.0f,  18.6f, 0.98f, 0.84f, 0.8f,  1.0f,  //
    19.3f, 1.0f,  0.66f, 0.52f, 1.0f,  19.9f, 0.98f, 0.52f, 0.62f, 0.8f,  //
    20.4f, 0.66f, 0.36f, 0.62f, 0.36f, 21.0f, 0.36f, 0.3f,  0.56f, 0.16f, //
    22.0f, 0.3f,  0.3f,  0.52f, 0.12f, 24.0f, 0.3f,  0.3f,  0.52f, 0.12f,
};
constexpr float light_beyond[] = {0.3f, 0.3f, 0.52f, 0.12f};

float clamp_unit(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

// A bell curve that is 1 at the centre and about 0.37 at 0.9 hours to either side.
float gaussian(float h, float centre) {
    const float d = (h - centre) / 0.9f;
    return std::exp(-(d * d));
}

} // namespace

float smoothstep_unit(float t) {
    return t * t * (3.0f - 2.0f * t);
}

TimeOfDay time_of_day_factors(u32 clock_minutes) {
    if (clock_minutes == no_game_clock) return {};
    const float h = static_cast<float>(clock_minutes) / 60.0f;
    TimeOfDay result;
    result.twilight = std::max(gaussian(h, 19.7f), gaussian(h, 6.6f));
    // The larger of a morning ramp, 1 until 4:30 and 0 from 6:00, and an evening ramp, 0 until
    // 20:00 and 1 from 21:30. At 5:15 the morning ramp is halfway, so night is 0.5.
    result.night = std::max(1.0f - smoothstep_unit(clamp_unit((h - 4.5f) / 1.5f)),
                            smoothstep_unit(clamp_unit((h - 20.0f) / 1.5f)));
    result.valid = true;
    return result;
}

void interpolate_keyframes(std::span<const float> table, std::size_t row_width, float hour,
                           std::span<const float> beyond, std::span<float> out) {
    const std::size_t rows = table.size() / row_width;
    const std::size_t values = row_width - 1;
    for (std::size_t i = 1; i < rows; ++i) {
        const float* next = &table[i * row_width];
        // The first row that is late enough wins, so the rows must be in ascending order of hour.
        if (next[0] < hour) continue;
        const float* prev = next - row_width;
        // The lower bound keeps two rows with the same hour from dividing by zero. For the cloud
        // table at 8.15, between 7.3 and 9.0, t and s are both 0.5 and red becomes 0.91.
        const float t = (hour - prev[0]) / std::max(0.0001f, next[0] - prev[0]);
        const float s = smoothstep_unit(t);
        for (std::size_t k = 0; k < values; ++k)
            out[k] = prev[k + 1] + (next[k + 1] - prev[k + 1]) * s;
        return;
    }
    std::copy_n(beyond.begin(), values, out.begin());
}

CloudLight cloud_light(float hour) {
    float values[light_row - 1];
    interpolate_keyframes(cloud_light_table, light_row, hour, light_beyond, values);
    return {{values[0], values[1], values[2]}, values[3]};
}

} // namespace marlix

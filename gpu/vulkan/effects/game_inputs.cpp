/*
 * Turns the shared atomics that hold the game's clock, weather indices and blend into plain
 * per-frame values for the sky code.
 */
#include "gpu/vulkan/effects/game_inputs.h"

#include "ge/submit/sky_palette.h"
#include "gpu/game_sky.h"

#include <bit>

namespace marlix {

u32 current_clock_minutes() {
    return game_clock_minutes.load(std::memory_order_relaxed);
}

SkyPalette current_sky_palette() {
    GameWeather weather;
    weather.current = game_sky_index_a.load(std::memory_order_relaxed);
    weather.next = game_sky_index_b.load(std::memory_order_relaxed);
    // The blend travels as raw bits in an integer atomic, so the bits are reinterpreted, not
    // converted.
    weather.blend = std::bit_cast<float>(game_sky_blend.load(std::memory_order_relaxed));
    return sky_palette(weather);
}

} // namespace marlix

// What the sky and the clouds read of the game each frame: its clock and its weather palette.
#pragma once

#include "gpu/vulkan/sky/weather_palette.h"

namespace marlix {

u32 current_clock_minutes();

// The palette of the game's current and next weather, blended.
SkyPalette current_sky_palette();

} // namespace marlix

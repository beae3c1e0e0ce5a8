// The sky palette: when ZodaviRoreduz.ini [SkyPalette] is on and the game's time of day is known,
// fog colours (and clear colours that equal the fog colour) are tinted toward the sky colour of
// that hour by the back end's `recolour_sky_vertex`. Results are cached per thread under every
// input, so the cache never needs flushing.
#pragma once

#include "runtime/types.h"

#include <atomic>

namespace marlix {

// The fog RGB of the last draw that had fog enabled; written by the GE's fog word.
extern std::atomic<u32> last_fog_colour;
// The game's time of day in minutes (hour * 60 + minute), 0xFFFFFFFF until the frame path has
// read it from the game.
extern std::atomic<u32> game_clock_minutes;

struct SkyTint {
    bool on = false;
    float hour = 0.0f;
    float strength = 0.0f;
};

// Whether the palette applies now, and with which hour and strength.
SkyTint current_sky_tint();

// recolour_sky_vertex(rgb, hour, strength) through the thread's one-entry cache.
u32 cached_sky_recolour(u32 rgb, const SkyTint& tint);

} // namespace marlix

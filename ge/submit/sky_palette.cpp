/*
 * Decides whether the sky tint applies and remembers each thread's last recoloured value. The
 * clock and fog colour are shared atomics, read afresh on every call, so a change shows up without
 * any signal to the cache.
 */
#include "ge/submit/sky_palette.h"

#include "ge/ge_backend.h"
#include "runtime/config/config.h"

namespace marlix {

std::atomic<u32> last_fog_colour{0};
std::atomic<u32> game_clock_minutes{0xFFFFFFFF};

namespace {

struct SkyCache {
    u32 colour = 0;
    u32 fog = 0;
    float hour = 0.0f;
    float strength = 0.0f;
    u32 result = 0;
    bool valid = false;
};
thread_local SkyCache sky_cache;

} // namespace

SkyTint current_sky_tint() {
    const RuntimeConfig& c = config();
    const u32 minutes = game_clock_minutes.load(std::memory_order_relaxed);
    if (!c.sky_palette.enabled || minutes == 0xFFFFFFFF) return {};
    // The hour is fractional: 870 minutes gives 14.5.
    return {true, static_cast<float>(minutes) / 60.0f, c.sky_palette.strength};
}

u32 cached_sky_recolour(u32 rgb, const SkyTint& tint) {
    const u32 fog = last_fog_colour.load(std::memory_order_relaxed);
    SkyCache& c = sky_cache;
    // The valid flag keeps a fresh entry, whose fields are all zero, from matching a request for
    // zeros.
    if (c.valid && c.colour == rgb && c.fog == fog && c.hour == tint.hour &&
        c.strength == tint.strength)
        return c.result;
    c = {rgb, fog, tint.hour, tint.strength, recolour_sky_vertex(rgb, tint.hour, tint.strength),
         true};
    return c.result;
}

} // namespace marlix

/*
 * Packs draw state into the words and colours that accompany GPU vertices, and derives the state
 * used for a clear. The diagnostic colours are hashed from fields of the draw, so equal fields
 * give equal colours from one frame to the next. The fog word also touches shared state: it
 * publishes the fog colour of a fogged draw and reads the current sky tint.
 */
#include "ge/submit/gpu_words.h"

#include "ge/ge_backend.h"
#include "ge/submit/sky_palette.h"
#include "ge/submit/submit_switches.h"

namespace marlix {

namespace {

u32 texture_identity_hash(const DrawStateSnapshot& s) {
    const u32 a = s.texture_address;
    return a ^ (a >> 11) ^ (s.texture_format * 0x85EBCA6Bu) ^
           (s.texture_buffer_width * 0x9E3779B9u);
}

u32 finish_hash(u32 h) {
    // The shifts fold high bits down, because a multiplication carries changes only upwards and
    // the colours are cut from the low bits.
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    return h;
}

u32 channel(u32 colour, int k) {
    return (colour >> (8 * k)) & 0xFF;
}

} // namespace

u32 alpha_test_word(const DrawStateSnapshot& s) {
    return (s.alpha_test_enable ? 1u : 0u) | (s.alpha_func & 7) << 8 | (s.alpha_ref & 0xFF) << 16 |
           (s.alpha_mask & 0xFF) << 24;
}

u32 fog_word(const DrawStateSnapshot& s) {
    u32 colour = s.fog_colour;
    // Stored before the recolouring below, so readers get the draw's own fog colour and not the
    // tinted one.
    if (s.fog_enable) last_fog_colour.store(colour, std::memory_order_relaxed);
    const SkyTint tint = current_sky_tint();
    if (tint.on) colour = cached_sky_recolour(colour, tint);
    return (s.fog_enable ? 0xFF000000u : 0u) | (colour & 0xFFFFFF);
}

u32 geometry_debug_colour(const DrawStateSnapshot& s) {
    const u32 h = texture_identity_hash(s) ^ (s.prim_type * 0xC2B2AE35u) ^ s.vertex_count;
    // The OR makes alpha full and keeps each colour channel at 48 or more, so no hash comes out
    // black.
    return finish_hash(h) | 0xFF303030u;
}

u32 missing_texture_colour(const DrawStateSnapshot& s, u32 colour) {
    const u32 h = finish_hash(texture_identity_hash(s));
    const u32 tint[3] = {(h | 0x48) & 0xFF, ((h >> 8) | 0x48) & 0xFF, ((h >> 16) | 0x48) & 0xFF};
    const bool dark = channel(colour, 0) <= 4 && channel(colour, 1) <= 4 && channel(colour, 2) <= 4;
    u32 out = 0xFF000000u;
    for (int k = 0; k < 3; ++k) {
        // Multiplying a nearly black colour would hide the marker, so the tint then stands alone.
        // Otherwise adding 127 rounds the division: 128 * 200 gives 100.
        const u32 c = (s.texture_function == 3 || dark)
                          ? tint[k]
                          : (channel(colour, k) * tint[k] + 127) / 255;
        out |= c << (8 * k);
    }
    return out;
}

u32 apply_colour_modes(const DrawStateSnapshot& s, u32 colour, bool texture_missing) {
    if (force_white_vertex_enabled()) return 0xFFFFFFFF;
    if (geometry_debug_colours_enabled()) return geometry_debug_colour(s);
    if (texture_missing) return missing_texture_colour(s, colour);
    return colour;
}

DrawStateSnapshot gpu_draw_copy(const DrawStateSnapshot& s) {
    DrawStateSnapshot copy = s;
    if (!s.clear_mode) return copy;
    copy.texture_enable = 0;
    copy.blend_enable = 0;
    copy.alpha_test_enable = 0;
    copy.depth_test_enable = 0;
    copy.fog_enable = 0;
    copy.depth_write_enable = s.clear_depth;
    // A set bit blocks writing: clearing colour but not alpha gives 0xFF000000.
    copy.colour_mask = (s.clear_colour ? 0u : 0xFFFFFFu) | (s.clear_alpha ? 0u : 0xFF000000u);
    return copy;
}

bool gpu_texture_missing(const DrawStateSnapshot& copy) {
    // An untextured draw stops at the first test and touches nothing; that includes clears, whose
    // copy has texturing turned off.
    return copy.texture_enable && !vulkan_ge_touch_texture(copy);
}

} // namespace marlix

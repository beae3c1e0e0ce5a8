/*
 * Both public functions choose a ratio the same way and differ in what they return without one: 0
 * for the aspect, 1.0 for the scale, which leaves the view unchanged.
 */
#include "runtime/config/widescreen.h"

#include <algorithm>
#include <cmath>

namespace marlix {

namespace {

struct Ratio {
    u32 numerator;
    u32 denominator;
};

// The fixed pair wins when both its numbers are set; otherwise the output size.
bool chosen_ratio(const WidescreenConfig& w, u32 output_width, u32 output_height, Ratio& out) {
    // One zero is enough to fall back to the output size, so a half-set pair never reaches the
    // division.
    if (w.aspect_x != 0 && w.aspect_y != 0) {
        out = {w.aspect_x, w.aspect_y};
        return true;
    }
    if (output_width != 0 && output_height != 0) {
        out = {output_width, output_height};
        return true;
    }
    return false;
}

float quotient(Ratio r) {
    return static_cast<float>(r.numerator) / static_cast<float>(r.denominator);
}

} // namespace

float widescreen_aspect(const RuntimeConfig& config, u32 output_width, u32 output_height) {
    Ratio ratio{};
    if (!config.widescreen.enabled ||
        !chosen_ratio(config.widescreen, output_width, output_height, ratio))
        return 0.0f;
    return quotient(ratio);
}

float widescreen_scale_x(const RuntimeConfig& config, u32 output_width, u32 output_height) {
    Ratio ratio{};
    if (!config.widescreen.enabled ||
        !chosen_ratio(config.widescreen, output_width, output_height, ratio))
        return 1.0f;
    const float r = quotient(ratio);
    // Written as a negated test so that NaN is rejected too.
    if (!(r > 0.0f)) return 1.0f;
    const float g = r / game_aspect;
    if (!std::isfinite(g) || !(g > 0.0f)) return 1.0f;
    // A 21:9 ratio gives about 1.3125 and 4:3 gives 0.75; only extreme shapes reach the limits.
    return std::clamp(g, 0.5f, 4.0f);
}

} // namespace marlix

/*
 * Adapts the two camera values to the host output, handing the guest's own value back until the
 * settings are loaded.
 */
#include "generated/widescreen.h"

#include "host/display_size.h"
#include "runtime/config/widescreen.h"

namespace marlix {

float widescreen_aspect_or_default(float guest_value) {
    const RuntimeConfig& settings = config();
    if (!settings.loaded) return guest_value;
    const OutputSize output = host_output_size(settings.display);
    const float aspect = widescreen_aspect(settings, output.width, output.height);
    // A zero, negative or NaN aspect fails this comparison, so the guest's value stands.
    return aspect > 0.0f ? aspect : guest_value;
}

float widescreen_scaled_x(float x) {
    const RuntimeConfig& settings = config();
    if (!settings.loaded) return x;
    const OutputSize output = host_output_size(settings.display);
    return x * widescreen_scale_x(settings, output.width, output.height);
}

} // namespace marlix

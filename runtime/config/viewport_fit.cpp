/*
 * Computes one scale for both axes, rounds each side, then centres the result in the area.
 */
#include "runtime/config/viewport_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace marlix {

ViewportRect fit_viewport(u32 area_width, u32 area_height, u32 source_width, u32 source_height,
                          bool stretch, bool integer_scale) {
    // Capped first so that the signed cast cannot turn negative.
    const i32 w_area = static_cast<i32>(std::min<u32>(area_width, INT32_MAX));
    const i32 h_area = static_cast<i32>(std::min<u32>(area_height, INT32_MAX));
    if (area_width == 0 || area_height == 0) return {0, 0, 0, 0};
    if (stretch || source_width == 0 || source_height == 0) return {0, 0, w_area, h_area};
    double s = std::min(static_cast<double>(area_width) / source_width,
                        static_cast<double>(area_height) / source_height);
    // A 480x272 source in 1920x1080 scales by about 3.97, floored to 3: 1440x816 at (240, 132).
    // Below 1 the fraction stays, as flooring would give zero.
    if (integer_scale && s >= 1.0) s = std::max(std::floor(s), 1.0);
    // std::round rounds halves away from zero.
    const auto side = [s](u32 source, i32 limit) {
        const double v = std::round(source * s);
        // A very thin source keeps at least one pixel, and rounding cannot pass the area's edge.
        return static_cast<i32>(std::clamp(v, 1.0, static_cast<double>(limit)));
    };
    const i32 width = side(source_width, w_area);
    const i32 height = side(source_height, h_area);
    return {(w_area - width) / 2, (h_area - height) / 2, width, height};
}

} // namespace marlix

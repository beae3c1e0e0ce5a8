#include "host/display_size.h"

#include "platform/screen.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace marlix {

namespace {

std::atomic<u64> live_viewport{0};

} // namespace

void record_output_viewport(u32 width, u32 height) {
    if (width < 16 || height < 16) return;
    live_viewport.store((static_cast<u64>(width) << 32) | height, std::memory_order_relaxed);
}

OutputSize recorded_output_viewport() {
    const u64 packed = live_viewport.load(std::memory_order_relaxed);
    return {static_cast<u32>(packed >> 32), static_cast<u32>(packed)};
}

ViewportRect fit_viewport(u32 area_width, u32 area_height, u32 source_width, u32 source_height,
                          bool stretch, bool integer_scale) {
    const i32 w_area = static_cast<i32>(std::min<u32>(area_width, INT32_MAX));
    const i32 h_area = static_cast<i32>(std::min<u32>(area_height, INT32_MAX));
    if (area_width == 0 || area_height == 0) return {0, 0, 0, 0};
    if (stretch || source_width == 0 || source_height == 0) return {0, 0, w_area, h_area};
    double s = std::min(static_cast<double>(area_width) / source_width,
                        static_cast<double>(area_height) / source_height);
    if (integer_scale && s >= 1.0) s = std::max(std::floor(s), 1.0);
    // std::round rounds halves away from zero.
    const auto side = [s](u32 source, i32 limit) {
        const double v = std::round(source * s);
        return static_cast<i32>(std::clamp(v, 1.0, static_cast<double>(limit)));
    };
    const i32 width = side(source_width, w_area);
    const i32 height = side(source_height, h_area);
    return {(w_area - width) / 2, (h_area - height) / 2, width, height};
}

OutputSize host_output_size(const DisplayConfig& display) {
    const OutputSize live = recorded_output_viewport();
    if (live.width != 0) return live;
    switch (display.resolution_mode) {
    case DisplayResolutionMode::Custom:
        return {std::clamp<u32>(display.width, 320, 16384),
                std::clamp<u32>(display.height, 180, 16384)};
    case DisplayResolutionMode::Desktop: {
        const platform::ScreenSize screen = platform::primary_screen_size();
        return {static_cast<u32>(std::max(screen.width, 320)),
                static_cast<u32>(std::max(screen.height, 180))};
    }
    default: return psp_screen_size;
    }
}

} // namespace marlix

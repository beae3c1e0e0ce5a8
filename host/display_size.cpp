/*
 * Chooses the output size from a measured viewport if there is one, else from the settings, with
 * lower limits of 320 x 180 on custom and desktop sizes.
 */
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
    // Width goes in the high half and height in the low half, so one store replaces both.
    live_viewport.store((static_cast<u64>(width) << 32) | height, std::memory_order_relaxed);
}

OutputSize recorded_output_viewport() {
    const u64 packed = live_viewport.load(std::memory_order_relaxed);
    return {static_cast<u32>(packed >> 32), static_cast<u32>(packed)};
}

OutputSize host_output_size(const DisplayConfig& display) {
    const OutputSize live = recorded_output_viewport();
    // Recorded sides are at least 16, so a zero width can only mean that nothing was recorded.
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

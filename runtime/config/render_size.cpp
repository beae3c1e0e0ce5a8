/*
 * Picks the render target size by resolution mode, bounding configured values so that bad settings
 * still give a usable size.
 */
#include "runtime/config/render_size.h"

#include "platform/screen.h"

#include <algorithm>

namespace marlix {

OutputSize internal_render_size(const RenderingConfig& rendering) {
    switch (rendering.internal_resolution_mode) {
    case InternalResolutionMode::Scale: {
        // Scale 0 acts as 1, and anything above 8 gives 3840x2176.
        const u32 scale = std::clamp<u32>(rendering.internal_scale, 1, 8);
        return {psp_screen_size.width * scale, psp_screen_size.height * scale};
    }
    case InternalResolutionMode::Custom:
        return {std::clamp<u32>(rendering.internal_width, 480, 16384),
                std::clamp<u32>(rendering.internal_height, 272, 16384)};
    case InternalResolutionMode::Desktop: {
        const platform::ScreenSize screen = platform::primary_screen_size();
        // The maximum is taken while still signed; a negative size cast first would become huge.
        return {static_cast<u32>(std::max(screen.width, 480)),
                static_cast<u32>(std::max(screen.height, 272))};
    }
    default: return psp_screen_size;
    }
}

} // namespace marlix

// The size of the GPU back end's internal render target.
//
// It is a pure rule over the [Rendering] settings (plus the primary screen's size in the Desktop
// mode). It lives beside the settings record because the configuration loader exports it to
// the back end through MARLIX_INTERNAL_WIDTH and MARLIX_INTERNAL_HEIGHT; the host output size,
// which also depends on the live window, is in host/display_size.h.
#pragma once

#include "runtime/config/config.h"
#include "runtime/types.h"

namespace marlix {

struct OutputSize {
    u32 width;
    u32 height;
};

inline constexpr OutputSize psp_screen_size{480, 272};

OutputSize internal_render_size(const RenderingConfig& rendering);

} // namespace marlix

// Where a picture goes inside an output area: the rule the window, the presenters and the GPU
// back end's swapchain share, so that every path frames the game's screen the same.
#pragma once

#include "runtime/types.h"

namespace marlix {

// A destination rectangle inside an area, origin at the area's top-left corner.
struct ViewportRect {
    i32 x;
    i32 y;
    i32 width;
    i32 height;
};

// Where a source image goes inside an area: centred with its aspect kept (whole-number scale
// when `integer_scale` and the image fits at least once), or the whole area when `stretch`.
// A zero-sized area gives all zeros; a zero-sized source fills the area.
ViewportRect fit_viewport(u32 area_width, u32 area_height, u32 source_width, u32 source_height,
                          bool stretch, bool integer_scale);

} // namespace marlix

// The size the game renders its 2D output for.
//
// Once the window has measured the part of its client area the game image occupies, that live
// size wins; until then the [Display] settings decide. The window thread records the size and
// any thread may read it, so the pair is kept in one atomic word and never seen half-updated.
#pragma once

#include "runtime/config/config.h"
#include "runtime/config/render_size.h"
#include "runtime/types.h"

namespace marlix {

OutputSize host_output_size(const DisplayConfig& display);

// Records the live output size; a side below 16 pixels (a minimised or collapsing window) is
// not recorded and the previous size stays.
void record_output_viewport(u32 width, u32 height);

// The recorded live size, 0 x 0 until the window records one.
OutputSize recorded_output_viewport();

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

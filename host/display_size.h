// The size the game renders its 2D output for.
//
// Once the window has measured the part of its client area the game image occupies, that live
// size wins; until then the [Display] settings decide. The window thread records the size and
// any thread may read it, so the pair is kept in one atomic word and never seen half-updated.
#pragma once

#include "runtime/config/config.h"
#include "runtime/config/render_size.h"
#include "runtime/config/viewport_fit.h"
#include "runtime/types.h"

namespace marlix {

OutputSize host_output_size(const DisplayConfig& display);

// Records the live output size; a side below 16 pixels (a minimised or collapsing window) is
// not recorded and the previous size stays.
void record_output_viewport(u32 width, u32 height);

// The recorded live size, 0 x 0 until the window records one.
OutputSize recorded_output_viewport();

} // namespace marlix

// The LOD-light feature's work at the end of each frame, called by the frame path under
// `render_mutex`, after the GE has gone idle, with the guest's gp, the vblank count and the
// displayed framebuffer. It draws the frame's coronas and stars into the captured 3D scene.
#pragma once

#include "runtime/runtime.h"

namespace ombrel {

void glowfield_end_frame(marlix::Runtime& rt, marlix::u32 gp, marlix::u64 vblank,
                         marlix::u32 framebuffer_address);

} // namespace ombrel

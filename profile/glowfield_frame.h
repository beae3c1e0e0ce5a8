// The LOD-light feature's work at the end of each frame, called by the frame path under
// `render_mutex` with the guest's gp, the vblank count and the displayed framebuffer.
#pragma once

#include "runtime/runtime.h"

namespace ombrel {

// The LOD lights are not installed by this build (install_glowfield does nothing), so a
// frame has no captured scene to add lights to.
void glowfield_end_frame(marlix::Runtime& rt, marlix::u32 gp, marlix::u64 vblank,
                         marlix::u32 framebuffer_address);

} // namespace ombrel

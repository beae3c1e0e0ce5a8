// Decoding a draw's texture levels to RGBA8 and handing them to the GPU back end when it does not
// have the texture yet.
#pragma once

#include "ge/prim/draw_state_snapshot.h"
#include "runtime/runtime.h"

namespace marlix {

// Uploads every level the draw uses, level 0 first; when a level cannot be decoded the back end
// gets the empty upload instead (which stores nothing) and the draw goes on.
void upload_draw_texture(Runtime& rt, const u32* regs, const DrawStateSnapshot& snapshot);

} // namespace marlix

// Whether the software rasterizer may leave a draw to the GPU back end: always when told to,
// otherwise only when the draw's framebuffer is the one whose GPU rendering the back end owns
// (a readback is pending) or currently displays. Points and lines ignore it; triangles are then
// only set up for the GPU, sprites only sent there.
#pragma once

#include "ge/ge_state.h"

#include <optional>

namespace marlix {

bool may_skip_software_raster(const GeState& state);

// The skip-everything rule: the variable when it decides, else the configuration (loaded,
// DirectX 12 presenter with GE colour) together with an active GPU back end.
bool skip_all_rule(std::optional<bool> variable);

} // namespace marlix

// The widescreen aspect and horizontal scale.
//
// The game's camera assumes a 16:9 screen. With widescreen on, the view widens to the aspect
// the user fixed in [Widescreen] or, for "auto", to the host output's own aspect. These rules
// read only the [Widescreen] settings; callers test `loaded` themselves. All arithmetic is single
// precision, in the order written, because the generated code's insertions must agree with the
// presenter bit for bit.
#pragma once

#include "runtime/config/config.h"
#include "runtime/types.h"

namespace marlix {

// 16:9 as the game itself writes it (bits 0x3FE38E39).
inline constexpr float game_aspect = 1.7777778f;

// Width over height to use, or 0 when widescreen is off or no aspect can be formed.
float widescreen_aspect(const RuntimeConfig& config, u32 output_width, u32 output_height);

// The aspect relative to 16:9, clamped to 0.5 .. 4.0; 1.0 when off or without a valid aspect.
float widescreen_scale_x(const RuntimeConfig& config, u32 output_width, u32 output_height);

} // namespace marlix

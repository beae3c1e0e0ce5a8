// What every GPU vertex of a draw carries besides its own attributes: the alpha-test word, the
// fog word (fog enable in the top byte, fog RGB below, sky-tinted when the palette is on), and
// the colour after the diagnostic colour modes. Also the draw copy the GPU sees for a clear.
#pragma once

#include "ge/prim/draw_state_snapshot.h"
#include "runtime/types.h"

namespace marlix {

// enable | (func & 7) << 8 | ref << 16 | mask << 24.
u32 alpha_test_word(const DrawStateSnapshot& s);
// Also remembers the fog colour of a fogged draw in `last_fog_colour`.
u32 fog_word(const DrawStateSnapshot& s);

// A colour hashed from the draw's texture identity, primitive type and vertex count.
u32 geometry_debug_colour(const DrawStateSnapshot& s);
// The tint that marks a textured draw whose texture the back end lacks, over `colour`.
u32 missing_texture_colour(const DrawStateSnapshot& s, u32 colour);
// Force white, then geometry debug colours, then the missing-texture tint (only when
// `texture_missing`), else the colour unchanged.
u32 apply_colour_modes(const DrawStateSnapshot& s, u32 colour, bool texture_missing);

// The snapshot with the clear-mode overrides applied (no texture, blend, alpha test, depth test
// or fog; depth written as the clear says; colour and alpha masked unless cleared).
DrawStateSnapshot gpu_draw_copy(const DrawStateSnapshot& s);
// True when the draw is textured and the back end does not hold its texture (touching it when
// it does).
bool gpu_texture_missing(const DrawStateSnapshot& copy);

} // namespace marlix

// Game values the sky-colour blend reads, copied from guest memory by the frame path each
// vblank: two sky parameter sets selected by index (both negative: no blend) and the blend
// between them, a float kept as its 32-bit pattern.
#pragma once

#include "runtime/types.h"

#include <atomic>

namespace marlix {

extern std::atomic<i32> game_sky_index_a;
extern std::atomic<i32> game_sky_index_b;
extern std::atomic<u32> game_sky_blend;

} // namespace marlix

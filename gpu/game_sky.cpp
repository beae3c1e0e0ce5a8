/*
 * Defines the shared sky atomics, starting with no blend selected.
 */
#include "gpu/game_sky.h"

namespace marlix {

std::atomic<i32> game_sky_index_a{-1};
std::atomic<i32> game_sky_index_b{-1};
std::atomic<u32> game_sky_blend{0};

} // namespace marlix

// The guest framebuffers the movie decoder writes its frames into (addresses masked with
// 0x1FFFFFFF). The window shows such a frame with its own aspect ratio. No movie decoder is
// built into this program yet, so the set stays empty.
#pragma once

#include "runtime/types.h"

#include <unordered_set>

namespace marlix {

std::unordered_set<u32>& movie_frame_addresses();

} // namespace marlix

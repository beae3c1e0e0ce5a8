// The guest framebuffers the movie decoder writes its frames into (addresses masked with
// 0x1FFFFFFF). The window shows such a frame with its own aspect ratio. The movie player adds
// a framebuffer when it writes a picture there and empties the set when any movie closes.
#pragma once

#include "runtime/types.h"

#include <unordered_set>

namespace marlix {

std::unordered_set<u32>& movie_frame_addresses();

} // namespace marlix

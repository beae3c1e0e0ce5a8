/*
 * Accepts the end-of-frame call and returns without using its arguments.
 */
#include "profile/glowfield_frame.h"

namespace ombrel {

void glowfield_end_frame(marlix::Runtime&, marlix::u32, marlix::u64, marlix::u32) {}

} // namespace ombrel

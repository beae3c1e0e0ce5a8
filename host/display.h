// The host display as start-up, shutdown and the per-vblank path see it.
#pragma once

#include "runtime/types.h"

namespace marlix {

bool window_enabled();
void start_display();
void stop_display();

// Number of vblanks processed so far.
extern u64 vblank_count;

} // namespace marlix

// The frame limiter as the frame path calls it once per vblank, after presentation: the host is
// paced to the scheduler's virtual clock on the steady clock, with the sound output's pacing
// source (see host/frame_limiter.h for the rule). Off for the whole run under MARLIX_FRAME_LIMIT
// "0" or "".
#pragma once

namespace marlix {

void frame_limit();

} // namespace marlix

/*
 * Paces the host once per call when the limiter is on, keeping its state in a static between
 * calls.
 */
#include "hle/display/frame_limit.h"

#include "hle/kernel/thread_manager.h"
#include "host/frame_limiter.h"

namespace marlix {

void frame_limit() {
    if (!frame_limit_enabled()) return;
    static FrameLimiterState state;
    pace_frame(state,
               {steady_host_clock(), virtual_time_us, audio_pacing_source(), vblank_period_us()});
}

} // namespace marlix

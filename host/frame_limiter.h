// Frame pacing: holding the host back so that host time keeps step with guest time.
//
// Guest time is virtual (the scheduler's microsecond clock moves with dispatches), so without
// pacing the game runs as fast as the host executes it. Once per vblank, after presentation,
// `pace_frame` waits until the host clock reaches the time that corresponds to the guest clock.
// Against the real rate at which sound output consumes audio the pacing target drifts by at most
// 6 ms per measured second; when the host is late, guest time jumps forward by up to four vblank
// periods so that the game catches up instead of slowing down, and lateness beyond that is
// forgiven. The host clock and the audio output come in through `FrameLimiterLinks`, so the rule
// runs the same on a fake clock.
//
// Lifecycle: not started -> started at the first vblank (bases taken, no wait) -> pacing on every
// later vblank. Nothing resets the state. Main thread only.
#pragma once

#include "runtime/types.h"

namespace marlix {

// The configured frame rate (Timing.FrameRate; the loader accepts only 60).
u32 target_frame_rate();
// The rate the virtual display runs at: 60, or the target rate when that is higher.
u32 virtual_display_hz();
// The vblank period in microseconds for a display rate: 16683 at 60 Hz.
u32 vblank_period_us(u32 rate);
inline u32 vblank_period_us() {
    return vblank_period_us(virtual_display_hz());
}

// The host's monotonic clock in nanoseconds, with the two ways of waiting for it.
class HostClock {
  public:
    virtual ~HostClock() = default;
    virtual u64 now_ns() = 0;
    virtual void sleep_until(u64 ns) = 0;
    virtual void yield() = 0;
};

// The steady clock of this process.
HostClock& steady_host_clock();

// What the limiter needs of the sound output. Either function may be unset while no sound
// output exists: no frames played yet, and no channel clocks to move.
struct AudioPacingSource {
    // Stereo frames at 44100 Hz handed to the output so far (read under the output's own lock).
    u64 (*output_frames)() = nullptr;
    // Adds a guest-clock skip to the base time of every started sceAudio channel.
    void (*shift_started_channels)(u64 skip_us) = nullptr;
};

// The process-wide audio source; the audio output fills it in when it starts.
AudioPacingSource& audio_pacing_source();

struct FrameLimiterState {
    bool started = false;
    u64 target_base_ns = 0;
    u64 base_virtual_us = 0;
    bool drift_started = false;
    u64 drift_ref_frames = 0;
    u64 drift_ref_ns = 0;
};

struct FrameLimiterLinks {
    HostClock& clock;
    u64& virtual_time_us;
    AudioPacingSource audio;
    u32 period_us;
};

// One vblank's pacing step on `state`.
void pace_frame(FrameLimiterState& state, const FrameLimiterLinks& links);

// MARLIX_FRAME_LIMIT: on when unset or set to a non-empty value other than "0". Read once.
bool frame_limit_enabled();
bool frame_limit_enabled_value(const char* value);

} // namespace marlix

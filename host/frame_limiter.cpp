/*
 * Holds frames to host time. pace_frame converts the virtual time passed since a base point into a
 * host deadline, then waits for it or, when late, pushes virtual time forward and sets a new base.
 * The audio correction moves the base before the deadline is computed, so it acts on the same
 * frame. The first call only records the base and returns without waiting.
 */
#include "host/frame_limiter.h"

#include "platform/timing.h"
#include "runtime/config/config.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace marlix {

namespace {

constexpr u64 ns_per_second = 1'000'000'000;
constexpr u64 audio_rate = 44100;
constexpr i64 drift_limit_us = 6000;

class SteadyHostClock final : public HostClock {
  public:
    u64 now_ns() override {
        return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
    }
    void sleep_until(u64 ns) override {
        std::this_thread::sleep_until(
            std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns)));
    }
    void yield() override { std::this_thread::yield(); }
};

// Moves the pacing target by one eighth of how far the sound output fell behind the host (or
// ran ahead of it) over the last second, at most 6 ms.
void correct_audio_drift(FrameLimiterState& s, u64 now, u64 frames) {
    if (!s.drift_started) {
        // Measuring starts with the first output frame, so silence before it does not count as
        // drift.
        if (frames == 0) return;
        s.drift_started = true;
        s.drift_ref_frames = frames;
        s.drift_ref_ns = now;
        return;
    }
    if (now - s.drift_ref_ns < ns_per_second) return;
    const i64 elapsed_us = static_cast<i64>((now - s.drift_ref_ns) / 1000);
    // A frame counter that went back counts as nothing played; the unsigned difference would wrap.
    const u64 played = frames > s.drift_ref_frames ? frames - s.drift_ref_frames : 0;
    const i64 audio_us = static_cast<i64>(played * 1'000'000 / audio_rate);
    // If 43659 frames were played in 1 s, audio_us is 990000 and the target moves 10000 / 8 = 1250
    // us later.
    const i64 d = std::clamp<i64>((elapsed_us - audio_us) / 8, -drift_limit_us, drift_limit_us);
    s.target_base_ns = static_cast<u64>(static_cast<i64>(s.target_base_ns) + d * 1000);
    s.drift_ref_frames = frames;
    s.drift_ref_ns = now;
}

// Host sleeps may end late by up to the platform's margin; the last stretch before the target
// is spent yielding.
void wait_until(HostClock& clock, u64 target, u64 t) {
    // Expects t below target, as the unsigned difference would wrap otherwise. A remainder within
    // the margin is not slept at all.
    const u64 margin = platform::sleep_margin_ns();
    if (target - t > margin) clock.sleep_until(target - margin);
    while (clock.now_ns() < target) clock.yield();
}

void catch_up(FrameLimiterState& s, const FrameLimiterLinks& links, u64 target, u64 t) {
    const u64 behind_us = (t - target) / 1000;
    if (behind_us > 0) {
        // The skip is capped at four periods: 100 ms behind at a period of 16683 us advances
        // virtual time by 66732 us. The rest is forgotten, because the base is reset to the
        // present.
        const u64 period = links.period_us;
        const u64 skip = std::min<u64>(behind_us, 4 * period);
        links.virtual_time_us += skip;
        // Started channels are shifted only for a skip of a whole period or more.
        if (skip >= period && links.audio.shift_started_channels != nullptr)
            links.audio.shift_started_channels(skip);
    }
    s.target_base_ns = t;
    s.base_virtual_us = links.virtual_time_us;
}

} // namespace

u32 target_frame_rate() {
    return config().timing.frame_rate;
}

u32 virtual_display_hz() {
    const u32 target = target_frame_rate();
    // Lower targets still get a 60 Hz display: 30 gives 60, while 120 gives 120.
    return target <= 60 ? 60 : target;
}

u32 vblank_period_us(u32 rate) {
    if (rate == 0) return 1;
    // Adding half the rate rounds to the nearest microsecond: 60 gives 1001010 / 60 = 16683. The
    // lower bound keeps very high rates from giving a period of 0.
    return std::max<u32>(1, (rate / 2 + 1000980) / rate);
}

HostClock& steady_host_clock() {
    static SteadyHostClock clock;
    return clock;
}

AudioPacingSource& audio_pacing_source() {
    static AudioPacingSource source;
    return source;
}

bool frame_limit_enabled_value(const char* value) {
    // Unset means limited; an empty value or exactly "0" turns the limit off.
    return value == nullptr || (*value != '\0' && std::strcmp(value, "0") != 0);
}

bool frame_limit_enabled() {
    static const bool enabled = frame_limit_enabled_value(std::getenv("MARLIX_FRAME_LIMIT"));
    return enabled;
}

void pace_frame(FrameLimiterState& s, const FrameLimiterLinks& links) {
    HostClock& clock = links.clock;
    if (!s.started) {
        s.started = true;
        s.target_base_ns = clock.now_ns();
        s.base_virtual_us = links.virtual_time_us;
        return;
    }
    const u64 now = clock.now_ns();
    const u64 frames = links.audio.output_frames != nullptr ? links.audio.output_frames() : 0;
    correct_audio_drift(s, now, frames);
    const u64 target = s.target_base_ns + (links.virtual_time_us - s.base_virtual_us) * 1000;
    const u64 t = clock.now_ns();
    if (t < target)
        wait_until(clock, target, t);
    else
        catch_up(s, links, target, t);
}

} // namespace marlix

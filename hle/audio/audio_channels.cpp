/*
 * Keeps the channel records and works out, in virtual microseconds, when each queued buffer starts
 * and how much is left to play.
 */
#include "hle/audio/audio_channels.h"

namespace marlix {

namespace {

u32 channel_rate(const AudioChannel& c) {
    return c.frequency == 0 ? 44100 : c.frequency;
}

u64 end_of_queue(const AudioChannel& c) {
    // Computed from the frame total since the base, so rounding does not add up from buffer to
    // buffer.
    return c.timeline_base + c.frames_queued * 1'000'000 / channel_rate(c);
}

} // namespace

std::array<AudioChannel, audio_channel_count>& audio_channels() {
    static std::array<AudioChannel, audio_channel_count> channels{};
    return channels;
}

void init_audio_channels() {
    audio_channels().fill(AudioChannel{});
}

void shift_started_channel_timelines(u64 skip_us) {
    for (AudioChannel& c : audio_channels())
        if (c.timeline_started) c.timeline_base += skip_us;
}

u64 step_channel_timeline(AudioChannel& c, u64 now) {
    u64 start = end_of_queue(c);
    // A channel that ran dry starts a new run at now, leaving no debt from the gap.
    if (!c.timeline_started || start < now) {
        c.timeline_started = true;
        c.timeline_base = now;
        c.frames_queued = 0;
        start = now;
    }
    c.frames_queued += c.sample_count;
    c.busy_until = end_of_queue(c);
    return start;
}

u32 channel_remaining_frames(const AudioChannel& c, u64 now) {
    if (c.busy_until <= now) return 0;
    // Rounds up: 1000 us left is 44.1 frames and gives 45.
    const u64 frames = ((c.busy_until - now) * 44100 + 999'999) / 1'000'000;
    return frames < c.sample_count ? static_cast<u32>(frames) : c.sample_count;
}

} // namespace marlix

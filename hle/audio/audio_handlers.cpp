// The 14 sceAudio handlers: arguments in a0..a3, the result in v0. Every refusal leaves the
// channel record as it was.
#include "hle/audio/audio_channels.h"
#include "hle/kernel/thread_manager.h"
#include "host/audio/audio_host.h"
#include "runtime/config/environment.h"
#include "runtime/memory.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace marlix {

namespace {

constexpr u64 early_wake_us = 30'000;
constexpr u32 max_volume = 0xFFFF;
// The limit for channel 8 is wider than the 16-bit one for channels 0 to 7.
constexpr u32 max_output2_volume = 0xFFFFF;

using ull = unsigned long long;

bool diag() {
    static const bool on = env_present("MARLIX_AUDIO_DIAG");
    return on;
}

bool src_realtime_diag() {
    static const bool on = env_present("MARLIX_SRC_REALTIME_DIAG");
    return on;
}

void result(AllegrexContext& ctx, u32 value) {
    ctx.gpr[reg_v0] = value;
}

// Relies on a0 to a3 having consecutive register indices; n runs from 0 to 3.
u32 arg(const AllegrexContext& ctx, int n) {
    return ctx.gpr[reg_a0 + n];
}

// Accepts multiples of 64 from 64 to 65472. Channel 8 has its own range in output2_sample_count.
bool valid_sample_count(u32 count) {
    return count != 0 && count % 64 == 0 && count <= 0xFFC0;
}

bool valid_format(u32 format) {
    return format == audio_format_stereo || format == audio_format_mono;
}

// A fresh record for a reservation: every field back to its released value but the three given.
void reserve(AudioChannel& c, u32 sample_count, u32 format) {
    c = AudioChannel{};
    c.reserved = true;
    c.sample_count = sample_count;
    c.format = format;
}

// The buffer as host samples: straight from guest memory when it lies in one piece, else
// halfword by halfword through the checked loads.
std::span<const i16> copy_samples(Runtime& rt, u32 address, u32 values) {
    // One buffer serves every call, so the returned span holds its samples only until the next
    // call.
    static std::vector<i16> copy;
    copy.resize(values);
    if (const u8* p = host_pointer_const(rt, address, u64{values} * 2)) {
        std::memcpy(copy.data(), p, u64{values} * 2);
    } else {
        for (u32 i = 0; i < values; ++i) copy[i] = static_cast<i16>(load16(rt, address + 2 * i));
    }
    return copy;
}

// The comparison keeps the unsigned subtraction from wrapping when the buffer is already due.
u64 wait_for(u64 start, u64 now) {
    return start > now ? start - now : 0;
}

// Parks the caller until its buffer is at most 30 ms from starting; it resumes with v0 =
// the sample count.
void block_until_due(Runtime& rt, AllegrexContext& ctx, u64 wait, u32 sample_count) {
    // A wait of 50000 us parks the thread for 20000; a wait of 30000 or less gives a delay of 0,
    // which still goes through delay_current_thread.
    const u64 delay = wait > early_wake_us ? wait - early_wake_us : 0;
    delay_current_thread(rt, ctx, static_cast<u32>(delay), sample_count);
}

// Puts the mixer's source for channel 8 back to its defaults, under the host's mutex because this
// writes directly into the host's channel table.
void reset_output2_source() {
    AudioHost& host = audio_host();
    std::lock_guard lock(host.mutex);
    host.channels[output2_channel] = MixerChannel{};
}

u32 channel_rate_or_default(const AudioChannel& c) {
    return c.frequency == 0 ? 44100 : c.frequency;
}

// How far the SRC channel's submissions run ahead of or behind host time.
void src_realtime_line(const AudioChannel& c) {
    using clock = std::chrono::steady_clock;
    static clock::time_point origin;
    static u64 submitted = 0;
    static bool running = false;
    const clock::time_point now = clock::now();
    // Expects step_channel_timeline to have run already: a queue of no more than one buffer then
    // means a new run, and both clocks restart. The first line of a run therefore shows 0 elapsed.
    if (!running || c.frames_queued <= c.sample_count) {
        running = true;
        origin = now;
        submitted = 0;
    }
    submitted += c.sample_count;
    const i64 real_us = std::chrono::duration_cast<std::chrono::microseconds>(now - origin).count();
    const i64 submitted_us = static_cast<i64>(submitted * 1'000'000 / channel_rate_or_default(c));
    // A positive last figure means host time has overtaken the submitted audio. Two buffers of
    // 1024 frames at 44100 Hz are 46439 us; after 50000 us of host time the line shows 3561.
    std::fprintf(stderr,
                 "[src-realtime] real_elapsed_us=%lld submitted_us=%lld behind_realtime_us=%lld\n",
                 static_cast<long long>(real_us), static_cast<long long>(submitted_us),
                 static_cast<long long>(real_us - submitted_us));
}

u32 output2_sample_count(u32 a0, u32& count) {
    // The top bit is dropped before the range check, so 0x80000400 counts as 1024. The count is
    // tested before the reservation, which decides the error when both are wrong.
    count = a0 & 0x7FFFFFFF;
    if (count < 17 || count > 4111) return audio_error_bad_output2_count;
    if (audio_channels()[output2_channel].reserved) return audio_error_already_reserved;
    return 0;
}

} // namespace

void audio_reserve_channel(Runtime&, AllegrexContext& ctx) {
    auto& channels = audio_channels();
    u32 channel = arg(ctx, 0);
    const u32 count = arg(ctx, 1);
    const u32 format = arg(ctx, 2);
    if (static_cast<i32>(channel) < 0) {
        channel = 0;
        // Searches from 7 down to 1 and stops at the first free channel. Here 0 means "none
        // found", so channel 0 is only given to a guest that asks for it by number.
        for (u32 c = 7; c >= 1 && channel == 0; --c)
            if (!channels[c].reserved) channel = c;
        if (channel == 0) return result(ctx, audio_error_no_free_channel);
    }
    if (channel >= 8) return result(ctx, audio_error_bad_channel);
    if (!valid_sample_count(count)) return result(ctx, audio_error_bad_sample_count);
    if (!valid_format(format)) return result(ctx, audio_error_bad_format);
    if (channels[channel].reserved) return result(ctx, audio_error_already_reserved);
    // The mixer side is cleared only after every check has passed, so a refused reservation cannot
    // disturb a channel that is playing.
    audio_host_reset_channel(channel);
    reserve(channels[channel], count, format);
    if (diag())
        std::fprintf(stderr, "[audio] reserve channel=%u samples=%u format=%u\n", channel, count,
                     format);
    result(ctx, channel);
}

void audio_release_channel(Runtime&, AllegrexContext& ctx) {
    const u32 channel = arg(ctx, 0);
    if (channel >= 8) return result(ctx, audio_error_bad_channel);
    AudioChannel& c = audio_channels()[channel];
    if (!c.reserved) return result(ctx, audio_error_not_reserved);
    // Dropping the whole record also drops its timeline, so a later reservation starts a new run
    // and inherits no busy time.
    c = AudioChannel{};
    audio_host_reset_channel(channel);
    result(ctx, 0);
}

void audio_get_channel_rest(Runtime&, AllegrexContext& ctx) {
    const u32 channel = arg(ctx, 0);
    if (channel >= 8) return result(ctx, audio_error_bad_channel);
    const AudioChannel& c = audio_channels()[channel];
    // An unreserved channel reads as 0 frames left, not as an error.
    result(ctx, c.reserved ? channel_remaining_frames(c, virtual_time_us) : 0);
}

void audio_set_channel_sample_count(Runtime&, AllegrexContext& ctx) {
    const u32 channel = arg(ctx, 0);
    if (channel >= 8) return result(ctx, audio_error_bad_channel);
    AudioChannel& c = audio_channels()[channel];
    if (!c.reserved) return result(ctx, audio_error_not_reserved);
    if (!valid_sample_count(arg(ctx, 1))) return result(ctx, audio_error_bad_sample_count);
    // Buffers already queued keep their place on the timeline; the new count applies from the next
    // output. It also becomes the cap of channel_remaining_frames at once.
    c.sample_count = arg(ctx, 1);
    result(ctx, 0);
}

void audio_set_channel_format(Runtime&, AllegrexContext& ctx) {
    const u32 channel = arg(ctx, 0);
    if (channel >= 8) return result(ctx, audio_error_bad_channel);
    AudioChannel& c = audio_channels()[channel];
    // An unreserved channel gives the not-initialised error here, in the volume call and in the
    // SRC output; release, the sample count call and the panned outputs use the not-reserved one.
    if (!c.reserved) return result(ctx, audio_error_not_initialised);
    if (!valid_format(arg(ctx, 1))) return result(ctx, audio_error_bad_format);
    c.format = arg(ctx, 1);
    result(ctx, 0);
}

void audio_set_channel_volume(Runtime&, AllegrexContext& ctx) {
    const u32 channel = arg(ctx, 0);
    if (channel >= 8) return result(ctx, audio_error_bad_channel);
    AudioChannel& c = audio_channels()[channel];
    if (!c.reserved) return result(ctx, audio_error_not_initialised);
    // Both volumes are tested before either is stored. The stored pair lasts until the next
    // output, which replaces it with its own volumes.
    if (arg(ctx, 1) > max_volume || arg(ctx, 2) > max_volume)
        return result(ctx, audio_error_bad_volume);
    c.left_volume = arg(ctx, 1);
    c.right_volume = arg(ctx, 2);
    result(ctx, 0);
}

// The arguments of the three output calls in one form, so that audio_output_channel can serve them
// all.
struct ChannelOutput {
    u32 channel;
    u32 left_volume;
    u32 right_volume;
    u32 buffer;
    bool blocking;
};

// Checks everything first, then moves the timeline, submits the samples and, for a blocking call,
// parks the thread. A zero buffer, or disabled host audio, submits nothing but still takes up its
// time on the timeline, so the guest's pacing stays the same.
void audio_output_channel(Runtime& rt, AllegrexContext& ctx, const ChannelOutput& out) {
    if (out.channel >= 8) return result(ctx, audio_error_bad_channel);
    AudioChannel& c = audio_channels()[out.channel];
    if (!c.reserved) return result(ctx, audio_error_not_reserved);
    if (out.left_volume > max_volume || out.right_volume > max_volume)
        return result(ctx, audio_error_bad_volume);
    const u64 now = virtual_time_us;
    // Only a non-blocking call is refused while a buffer is still playing; a blocking one queues
    // behind it and waits.
    if (!out.blocking && channel_remaining_frames(c, now) != 0)
        return result(ctx, audio_error_busy);
    const bool mono = c.format == audio_format_mono;
    // Counts 16-bit values, not frames: 1024 stereo frames are 2048 values or 4096 bytes.
    const u32 values = c.sample_count * (mono ? 1 : 2);
    if (out.buffer != 0 && !valid_range(rt, out.buffer, u64{values} * 2))
        return result(ctx, audio_error_bad_address);
    c.left_volume = out.left_volume;
    c.right_volume = out.right_volume;
    // This changes the record's timeline, so it has to follow the last refusal; otherwise a
    // rejected call would leave a gap of one buffer.
    const u64 start = step_channel_timeline(c, now);
    if (out.buffer != 0 && audio_enabled())
        audio_host_submit_channel({copy_samples(rt, out.buffer, values), c.sample_count, !mono,
                                   out.left_volume, out.right_volume, c.frequency, out.channel,
                                   start});
    const u64 wait = wait_for(start, now);
    if (diag())
        std::fprintf(stderr,
                     "[audio] output channel=%u samples=%u blocking=%d start_us=%llu "
                     "wait_us=%llu\n",
                     out.channel, c.sample_count, out.blocking ? 1 : 0, static_cast<ull>(start),
                     static_cast<ull>(wait));
    result(ctx, c.sample_count);
    // Stays last, since the calling thread is parked here; the sample count is passed along as its
    // v0 on resuming.
    if (out.blocking) block_until_due(rt, ctx, wait, c.sample_count);
}

void audio_output_panned(Runtime& rt, AllegrexContext& ctx) {
    audio_output_channel(rt, ctx, {arg(ctx, 0), arg(ctx, 1), arg(ctx, 2), arg(ctx, 3), false});
}

void audio_output_panned_blocking(Runtime& rt, AllegrexContext& ctx) {
    audio_output_channel(rt, ctx, {arg(ctx, 0), arg(ctx, 1), arg(ctx, 2), arg(ctx, 3), true});
}

void audio_output_blocking(Runtime& rt, AllegrexContext& ctx) {
    // This call has a single volume, used for both sides, so the buffer is in a2 and not in a3.
    audio_output_channel(rt, ctx, {arg(ctx, 0), arg(ctx, 1), arg(ctx, 1), arg(ctx, 2), true});
}

void audio_reserve_output2_channel(Runtime&, AllegrexContext& ctx) {
    u32 count = 0;
    if (const u32 error = output2_sample_count(arg(ctx, 0), count); error != 0)
        return result(ctx, error);
    reset_output2_source();
    // Leaves the frequency at the record's default of 44100; only the SRC reservation chooses
    // another.
    reserve(audio_channels()[output2_channel], count, audio_format_stereo);
    if (diag()) std::fprintf(stderr, "[audio] output2 reserve samples=%u\n", count);
    result(ctx, 0);
}

void audio_reserve_src_channel(Runtime&, AllegrexContext& ctx) {
    u32 count = 0;
    if (const u32 error = output2_sample_count(arg(ctx, 0), count); error != 0)
        return result(ctx, error);
    // Runs only once the count and the reservation state are accepted, so a refusal leaves the
    // current owner's sound alone.
    reset_output2_source();
    AudioChannel& c = audio_channels()[output2_channel];
    reserve(c, count, audio_format_stereo);
    // These two follow reserve, which replaces the whole record and would undo them. A frequency
    // of 0 means 44100, and a channel count other than 1 is stored as 2.
    c.frequency = arg(ctx, 1) == 0 ? 44100 : arg(ctx, 1);
    c.channel_count = arg(ctx, 2) == 1 ? 1 : 2;
    if (diag())
        std::fprintf(stderr, "[audio] src reserve samples=%u freq=%u channels=%u\n", count,
                     c.frequency, c.channel_count);
    result(ctx, 0);
}

void audio_release_src_channel(Runtime&, AllegrexContext& ctx) {
    // There is no test for a reservation: releasing a free channel also returns 0.
    audio_channels()[output2_channel] = AudioChannel{};
    reset_output2_source();
    result(ctx, 0);
}

// The data is interleaved stereo whatever channel count the reservation asked for: the
// decoders that feed this channel always deliver stereo.
void audio_output_src_blocking(Runtime& rt, AllegrexContext& ctx) {
    const u32 volume = arg(ctx, 0);
    const u32 buffer = arg(ctx, 1);
    AudioChannel& c = audio_channels()[output2_channel];
    // The volume is tested before the reservation, so a bad volume is the error reported when both
    // are wrong.
    if (volume > max_output2_volume) return result(ctx, audio_error_bad_volume);
    if (!c.reserved) return result(ctx, audio_error_not_initialised);
    // Printed at most once per process, and only with diagnostics on.
    static bool told = false;
    if (c.channel_count != 2 && !told && diag()) {
        told = true;
        std::fprintf(stderr,
                     "[audio] output2 channel_count=%u tratado como 2 (ATRAC entrega estereo "
                     "intercalado)\n",
                     c.channel_count);
    }
    // Two values per frame even for a channel count of 1: the largest count, 4111, needs 8222
    // values or 16444 bytes.
    const u32 values = c.sample_count * 2;
    if (buffer != 0 && !valid_range(rt, buffer, u64{values} * 2))
        return result(ctx, audio_error_bad_address);
    c.left_volume = volume;
    c.right_volume = volume;
    const u64 now = virtual_time_us;
    // There is no busy refusal on this channel: a call made while sound is queued goes behind it,
    // and the wait below holds the guest back.
    const u64 start = step_channel_timeline(c, now);
    if (buffer != 0 && audio_enabled())
        audio_host_submit_channel({copy_samples(rt, buffer, values), c.sample_count, true, volume,
                                   volume, c.frequency, output2_channel, start});
    const u64 wait = wait_for(start, now);
    if (diag())
        std::fprintf(stderr,
                     "[audio] output2 samples=%u channels=%u freq=%u start_us=%llu wait_us=%llu\n",
                     c.sample_count, c.channel_count, c.frequency, static_cast<ull>(start),
                     static_cast<ull>(wait));
    // Has to follow step_channel_timeline, because the line finds the start of a run from the
    // frames queued.
    if (src_realtime_diag()) src_realtime_line(c);
    result(ctx, c.sample_count);
    block_until_due(rt, ctx, wait, c.sample_count);
}

} // namespace marlix

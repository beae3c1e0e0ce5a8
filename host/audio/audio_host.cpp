/*
 * Turns submitted sound buffers into frames of the output timeline and keeps the state of the one
 * shared `AudioHost`. A submission opens the device if needed, moves the output up to the buffer's
 * guest time, settles where the channel's cursor belongs, mixes from there and moves the output
 * again. The first submission fixes the guest time that counts as frame 0, so target frames have
 * no meaning before it. The public entries take the mutex themselves, while the helpers in the
 * unnamed namespace expect it to be held already.
 */
#include "host/audio/audio_host.h"

#include "host/audio/mixer_steps.h"
#include "runtime/config/config.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace marlix {

namespace {

// Both distances are in output frames: 8,192 is about 186 ms and 1,024 about 23 ms at 44,100 Hz.
constexpr u64 resync_distance = 8192;
constexpr u64 gap_distance = 1024;
// 88,200 - 512 = 87,688 frames, one block short of the ring, so sound mixed far ahead cannot wrap
// round onto frames still waiting to be sent.
constexpr u64 mixing_window = audio_ring_frames - audio_block_frames;
constexpr u64 summary_period_us = 2'000'000;

using ull = unsigned long long;

// The steady clock never steps back, so a difference of two readings cannot wrap below zero.
u64 steady_ns() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

// A fresh timeline for the channel, after a format change or when it drifted too far.
void place_channel(AudioHost& host, const AudioSubmission& b, u32 rate, u64 target) {
    MixerChannel& ch = host.channels[b.source];
    // Read now because the reset below clears the cursor, and the diagnostic line needs the old
    // value.
    const u64 before = ch.cursor;
    const bool changed =
        !ch.timeline_initialised || ch.timeline_rate != rate || ch.timeline_stereo != b.stereo;
    // The smaller is taken from the larger because an unsigned difference would wrap. A cursor of
    // 20,000 against a target of 30,000 gives 10,000, which is over 8,192 and forces a resync.
    const u64 distance = before > target ? before - target : target - before;
    const bool resync = ch.timeline_initialised && distance > resync_distance;
    if (!changed && !resync) return;
    reset_mixer_channel(ch);
    ch.timeline_initialised = true;
    ch.timeline_rate = rate;
    ch.timeline_stereo = b.stereo;
    ch.resampler.source_rate = rate;
    ch.resampler.stereo = b.stereo;
    // A target that has already been sent is moved up to the output frame.
    ch.cursor = std::max(target, host.output_frame);
    // A first placement or a mere format change is not counted as a resync.
    if (!resync) return;
    ++host.resyncs;
    if (audio_diag())
        std::fprintf(stderr, "[audio-host] channel %u timeline resync old=%llu scheduled=%llu\n",
                     b.source, static_cast<ull>(before), static_cast<ull>(target));
}

// Gaps become silence; a channel that fell behind the output goes on at the output.
void follow_output(AudioHost& host, MixerChannel& ch, u32 rate, bool stereo, u64 target) {
    // Small gaps are ignored so that consecutive buffers join up: with the cursor at 10,000, a
    // target of 11,024 leaves it there, while 11,025 moves it.
    if (ch.cursor + gap_distance < target) ch.cursor = target;
    if (ch.cursor >= host.output_frame) return;
    host.late_frames += host.output_frame - ch.cursor;
    ch.cursor = host.output_frame;
    // The rate and layout stay but the resampler is unprimed, so the next buffer starts from its
    // own first frame instead of interpolating from a sample before the jump.
    ch.resampler = Resampler{rate, stereo, false, 0, 0, 0, 0};
}

// Widening before `abs` lets -32768 become 32768, which an i16 cannot hold. An empty span gives 0.
i32 peak_of(std::span<const i16> values) {
    i32 peak = 0;
    for (i16 v : values) peak = std::max(peak, std::abs(static_cast<i32>(v)));
    return peak;
}

void submit_line(const AudioHost& host, const AudioSubmission& b, u32 rate, u64 target, u64 before,
                 u64 after) {
    const u64 width = b.stereo ? 2 : 1;
    const u64 real_ms = steady_ns() / 1'000'000;
    std::fprintf(stderr,
                 "[audio-submit] ch=%u frames=%u rate=%u peak=%d scheduled=%llu "
                 "cursor_before=%llu cursor_after=%llu output_frame=%llu late=%llu real_ms=%llu\n",
                 b.source, b.frames, rate, peak_of(b.samples.first(b.frames * width)),
                 static_cast<ull>(target), static_cast<ull>(before), static_cast<ull>(after),
                 static_cast<ull>(host.output_frame), static_cast<ull>(host.late_frames),
                 static_cast<ull>(real_ms));
}

void mix_buffer(AudioHost& host, const AudioSubmission& b) {
    const u64 target = audio_target_frame(host, b.guest_time);
    // Settled before the channel is placed, so switching between 0 and 44,100 does not count as a
    // format change.
    const u32 rate = b.rate == 0 ? 44100 : b.rate;
    MixerChannel& ch = host.channels[b.source];
    const u64 before = ch.cursor;
    place_channel(host, b, rate, target);
    follow_output(host, ch, rate, b.stereo, target);
    const u64 volume = config().audio.volume;
    // The context holds a reference to the channel's cursor, so `resample_mix` moves the channel
    // on by itself. The configured volume is a percentage: 0x8000 at 50 gives 16,384, half of
    // unity. The product is taken in 64 bits so that it cannot wrap at 32.
    const MixContext context{ch.cursor, host.output_frame + mixing_window, host,
                             static_cast<i64>(u64{b.left_volume} * volume / 100),
                             static_cast<i64>(u64{b.right_volume} * volume / 100)};
    resample_mix(ch, b.samples, b.frames, b.stereo, rate, context);
    if (audio_submit_diag()) submit_line(host, b, rate, target, before, ch.cursor);
}

std::string summary_line(AudioHost& host, u64 t) {
    std::ostringstream line;
    const u64 avg = host.submit_calls == 0 ? 0 : host.submit_total_ns / host.submit_calls / 1000;
    line << "[audio-summary] guest_us=" << t << " guest_frame=" << audio_target_frame(host, t)
         << " output_frame=" << host.output_frame << " outstanding_blocks=" << queued_blocks(host)
         << " playback=" << (host.playing ? 1 : 0) << " recovering=" << (host.recovering ? 1 : 0)
         << " underrun_rebuffers=" << host.underrun_rebuffers << " resyncs=" << host.resyncs
         << " lag_resyncs=" << host.lag_resyncs << " late_frames=" << host.late_frames
         << " overrun_frames=" << host.overrun_frames << " submit_calls=" << host.submit_calls
         << " submit_avg_us=" << avg << " submit_max_us=" << host.submit_max_ns / 1000 << '\n';
    return line.str();
}

void print_summary(AudioHost& host, u64 t) {
    // Zero means nothing has been printed yet, so the first call prints at once; later ones wait
    // for two seconds of guest time.
    if (host.last_summary_time != 0 && t - host.last_summary_time < summary_period_us) return;
    const std::string line = summary_line(host, t);
    std::fputs(line.c_str(), stderr);
    if (host.log.is_open()) {
        host.log << line;
        host.log.flush();
    }
    host.last_summary_time = t;
}

// The order matters: the reset makes the device give up its queued blocks, since a block still
// queued can refuse to be unprepared, and the close comes after that. The blocks must outlive this
// call because the device holds pointers to their headers.
void close_device(AudioHost& host) {
    if (!host.device) return;
    if (!host.playing) host.device->restart();
    host.device->reset();
    for (WaveBlock& b : host.blocks)
        if (b.header.flags & platform::wave_block_prepared) host.device->unprepare(b.header);
    host.device->close();
    host.device.reset();
}

} // namespace

AudioHost& audio_host() {
    static AudioHost host;
    return host;
}

u64 audio_target_frame(const AudioHost& host, u64 guest_time) {
    if (!host.started || guest_time <= host.base_time) return 0;
    return ((guest_time - host.base_time) * audio_output_rate + 500'000) / 1'000'000;
}

void audio_host_submit_channel(const AudioSubmission& b) {
    if (!audio_enabled() || b.frames == 0 || b.source >= audio_source_count) return;
    // A buffer shorter than its frame count claims is dropped whole; the mixing and the peak scan
    // below rely on this check.
    if (b.samples.size() < u64{b.frames} * (b.stereo ? 2 : 1)) return;
    const bool timed = audio_summary();
    // Taken before the lock, so the measured time includes waiting for the mutex and opening the
    // device.
    const u64 start = timed ? steady_ns() : 0;
    AudioHost& host = audio_host();
    std::lock_guard lock(host.mutex);
    if (!audio_host_open(host)) return;
    // Must come before the first advance, because `audio_target_frame` answers 0 until the host
    // has started.
    if (!host.started) {
        host.base_time = b.guest_time;
        host.started = true;
        host.output_frame = 0;
    }
    // Advancing first lets the buffer be judged late or early against the current output position;
    // the second advance runs with its sound already in the ring.
    audio_host_advance(host, b.guest_time);
    mix_buffer(host, b);
    audio_host_advance(host, b.guest_time);
    if (!timed) return;
    const u64 elapsed = steady_ns() - start;
    ++host.submit_calls;
    host.submit_total_ns += elapsed;
    host.submit_max_ns = std::max(host.submit_max_ns, elapsed);
}

void audio_host_pump(u64 guest_time) {
    if (!audio_enabled()) return;
    AudioHost& host = audio_host();
    std::lock_guard lock(host.mutex);
    // The pump does not open the device; that is left to the first submission.
    if (!host.opened) return;
    audio_host_advance(host, guest_time);
    if (audio_summary()) print_summary(host, guest_time);
}

void audio_host_reset_channel(u32 source) {
    if (source >= audio_source_count) return;
    AudioHost& host = audio_host();
    std::lock_guard lock(host.mutex);
    // The next buffer finds the timeline uninitialised and is placed afresh, without counting as a
    // resync.
    reset_mixer_channel(host.channels[source]);
}

void audio_host_shutdown() {
    AudioHost& host = audio_host();
    std::lock_guard lock(host.mutex);
    if (!host.opened) return;
    // Comes before `blocks` is cleared, as the device may still point into those blocks.
    close_device(host);
    finish_wav_capture(host);
    if (host.log.is_open()) host.log.close();
    host.opened = false;
    host.blocks.clear();
    host.ring.clear();
    host.ring.shrink_to_fit();
    // The next submission then sets a new base time and counts from frame 0 again.
    host.started = false;
    host.playing = false;
    host.recovering = false;
    host.blocks_written = 0;
    host.output_frame = 0;
    host.last_summary_time = 0;
    reset_mixer_channels(host.channels);
    if (audio_diag() && (host.late_frames != 0 || host.overrun_frames != 0))
        std::fprintf(stderr, "[audio-host] shutdown late_frames=%llu overrun_frames=%llu\n",
                     static_cast<ull>(host.late_frames), static_cast<ull>(host.overrun_frames));
    host.late_frames = 0;
    host.overrun_frames = 0;
}

u64 audio_host_output_frame() {
    AudioHost& host = audio_host();
    std::lock_guard lock(host.mutex);
    return host.output_frame;
}

void use_host_wave_out(AudioHost& host) {
    std::lock_guard lock(host.mutex);
    // Only the opener changes here; a device that is already open stays in use.
    host.opener = nullptr;
}

} // namespace marlix

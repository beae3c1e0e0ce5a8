// The mixer's internal steps, all called with the `AudioHost` mutex held, and its switches.
#pragma once

#include "host/audio/audio_host.h"

#include <algorithm>
#include <iosfwd>
#include <optional>
#include <string>

namespace marlix {

bool audio_host_open(AudioHost& host);
void audio_host_advance(AudioHost& host, u64 guest_time);
bool audio_host_submit_block(AudioHost& host);
// Blocks the device holds: prepared and not done.
u32 queued_blocks(AudioHost& host);

struct MixContext {
    u64& cursor;
    u64 limit;
    AudioHost& host;
    i64 left_volume;
    i64 right_volume;
};
u64 resample_mix(MixerChannel& channel, std::span<const i16> samples, u32 frames, bool stereo,
                 u32 rate, const MixContext& context);

// Calls fn(first value index, frames) for the one or two contiguous pieces of the ring that
// hold the timeline frames [from, from + count), count at most the ring's length.
template <typename Fn> void for_ring_pieces(u64 from, u64 count, Fn&& fn) {
    const u64 at = from % audio_ring_frames;
    const u64 first = std::min(count, audio_ring_frames - at);
    fn(2 * at, first);
    if (first < count) fn(u64{0}, count - first);
}

void reset_mixer_channel(MixerChannel& channel);
void reset_mixer_channels(std::array<MixerChannel, audio_source_count>& channels);

// The 44-byte RIFF header of a 44,100 Hz 16-bit stereo capture of `frames` frames.
void write_wav_header(std::ostream& out, u64 frames);
void open_wav_capture(AudioHost& host);
void append_wav_block(AudioHost& host, const WaveBlock& block);
void finish_wav_capture(AudioHost& host);

// A device that plays as fast as the guest clock feeds it, for captures without a sound device:
// while not paused it keeps the newest `depth` blocks queued and finishes the older ones.
std::unique_ptr<platform::WaveOut> make_clock_wave_out(u32 depth = 4);

// Switches, each read once: MARLIX_AUDIO_DIAG and MARLIX_AUDIO_SUBMIT_DIAG are on whenever the
// variable exists; MARLIX_AUDIO_SUMMARY is off when empty or "0", else on, and follows
// Audio.Diagnostics when unset.
bool audio_diag();
bool audio_submit_diag();
bool audio_summary();

// MARLIX_AUDIO_PREBUFFER_BLOCKS, read at each opening: a whole number in automatic base,
// clamped to 2..22; malformed gives 6; unset or empty gives the configured value clamped.
u64 startup_prebuffer_blocks(const char* value, u32 configured);
u64 recovery_prebuffer_blocks(u32 configured, u64 startup);

// MARLIX_AUDIO_WAV, read at each opening: the path, or nothing when unset or empty.
std::optional<std::string> wav_capture_path();

} // namespace marlix

// The sceAudio channels: eight PCM output channels (0 to 7) and channel 8, which serves both the
// output-2 and the sample-rate-converting (SRC) calls and is mixer source 8.
//
// Each channel keeps a virtual timeline in guest microseconds: its timeline base is the start
// of the current run of back-to-back buffers and `frames_queued` counts the frames submitted
// since. A buffer starts where the previous one ends, or at the present when the channel ran
// dry, and a blocking output parks the calling guest thread until its buffer is at most 30 ms
// from starting, on the virtual clock; the host is never blocked here.
//
// Lifecycle: `init_audio_channels` (from `install_profile`) puts all nine records into their
// released state; a channel is free until reserved and stays reserved until released. The
// frame limiter shifts started timelines when it moves the virtual clock forward. Main thread
// only; no lock.
#pragma once

#include "runtime/runtime.h"

#include <array>

namespace marlix {

inline constexpr u32 audio_channel_count = 9;
inline constexpr u32 output2_channel = 8;

inline constexpr u32 audio_error_not_reserved = 0x80260001;
inline constexpr u32 audio_error_busy = 0x80260002;
inline constexpr u32 audio_error_bad_channel = 0x80260003;
inline constexpr u32 audio_error_no_free_channel = 0x80260005;
inline constexpr u32 audio_error_bad_sample_count = 0x80260006;
inline constexpr u32 audio_error_bad_format = 0x80260007;
inline constexpr u32 audio_error_not_initialised = 0x80260008;
inline constexpr u32 audio_error_bad_volume = 0x8026000B;
inline constexpr u32 audio_error_already_reserved = 0x80268002;
inline constexpr u32 audio_error_bad_output2_count = 0x80000104;
inline constexpr u32 audio_error_bad_address = 0x800200D3;

inline constexpr u32 audio_format_stereo = 0;
inline constexpr u32 audio_format_mono = 0x10;

struct AudioChannel {
    bool reserved = false;
    u32 sample_count = 0;
    u32 format = audio_format_stereo;
    u32 left_volume = 0;
    u32 right_volume = 0;
    u64 busy_until = 0;
    u32 frequency = 44100;
    u32 channel_count = 2;
    bool timeline_started = false;
    u64 timeline_base = 0;
    u64 frames_queued = 0;
};

std::array<AudioChannel, audio_channel_count>& audio_channels();
void init_audio_channels();

// Adds a skip of the virtual clock to the base of every started timeline, so queued buffers
// keep their place relative to the moved clock.
void shift_started_channel_timelines(u64 skip_us);

// Queues one buffer of `sample_count` frames on the channel's timeline at virtual time `now`;
// returns the guest time at which the buffer starts.
u64 step_channel_timeline(AudioChannel& channel, u64 now);
// Frames of the channel still to play at `now`, counted up, at most its sample count.
u32 channel_remaining_frames(const AudioChannel& channel, u64 now);

// The handlers of module "sceAudio".
void audio_reserve_channel(Runtime& rt, AllegrexContext& ctx);
void audio_release_channel(Runtime& rt, AllegrexContext& ctx);
void audio_get_channel_rest(Runtime& rt, AllegrexContext& ctx);
void audio_set_channel_sample_count(Runtime& rt, AllegrexContext& ctx);
void audio_set_channel_format(Runtime& rt, AllegrexContext& ctx);
void audio_set_channel_volume(Runtime& rt, AllegrexContext& ctx);
void audio_output_panned(Runtime& rt, AllegrexContext& ctx);
void audio_output_panned_blocking(Runtime& rt, AllegrexContext& ctx);
void audio_output_blocking(Runtime& rt, AllegrexContext& ctx);
void audio_reserve_output2_channel(Runtime& rt, AllegrexContext& ctx);
void audio_reserve_src_channel(Runtime& rt, AllegrexContext& ctx);
void audio_release_src_channel(Runtime& rt, AllegrexContext& ctx);
void audio_output_src_blocking(Runtime& rt, AllegrexContext& ctx);

} // namespace marlix

// The host audio mixer: every sound the guest plays, as one 44,100 Hz 16-bit stereo stream on
// the host's wave-out device.
//
// Sources: nine, one per sceAudio channel (0 to 7) and one for the SRC/output-2 channel (8).
// Each hands over one buffer of 16-bit samples at a time, stamped with the guest time (virtual
// microseconds) at which it starts. The mixer places every buffer on one host timeline, a frame
// count that starts at the first buffer ever submitted, converts it to 44,100 Hz by linear
// interpolation, scales it by its volume and adds it into a two-second mix ring. As guest time
// moves on, the ring is cut into 512-frame blocks for the device: the device is fed by guest
// time, not host time, and the frame limiter reads the output position to pace the host.
//
// Terms: output frame, the timeline index of the next frame to send; cursor, where a source's
// next frame lands; lead, how far behind guest time the output stays (1,024 frames); a block is
// queued while the device holds it (prepared and not done).
//
// Lifecycle: unopened -> the first submission opens the device, paused -> prebuffering (the
// device restarts once enough blocks are queued) -> playing; an underrun pauses it again until
// the larger recovery prebuffer is queued; a lag of more than 6,144 frames behind guest time
// drops the queue and starts over. A device that cannot be opened leaves the game silent for
// the rest of the process. `audio_host_shutdown` returns to unopened.
//
// One process-wide `AudioHost`; every entry runs on the main thread under its mutex, with no
// thread of its own and no device callback: block completion is polled.
#pragma once

#include "platform/wave_out.h"
#include "runtime/types.h"

#include <array>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace marlix {

inline constexpr u64 audio_output_rate = 44100;
inline constexpr u32 audio_block_frames = 512;
inline constexpr u32 audio_block_count = 24;
inline constexpr u64 audio_ring_frames = 88200;
inline constexpr u32 audio_source_count = 9;

struct WaveBlock {
    platform::WaveBlockHeader header;
    std::vector<i16> samples;
};

struct Resampler {
    u32 source_rate = 44100;
    bool stereo = true;
    bool primed = false;
    i32 previous_left = 0;
    i32 previous_right = 0;
    u64 input_index = 0;
    u64 position = 0;
};

struct MixerChannel {
    Resampler resampler;
    u64 cursor = 0;
    u32 timeline_rate = 44100;
    bool timeline_stereo = true;
    bool timeline_initialised = false;
};

using WaveOutOpener = std::function<std::unique_ptr<platform::WaveOut>(u32& error)>;

struct AudioHost {
    std::mutex mutex;
    std::unique_ptr<platform::WaveOut> device;
    std::vector<WaveBlock> blocks;
    u64 next_block = 0;
    std::vector<i32> ring;
    u64 output_frame = 0;
    u64 base_time = 0;
    bool started = false;
    std::array<MixerChannel, audio_source_count> channels{};
    u64 late_frames = 0;
    u64 overrun_frames = 0;
    u64 blocks_written = 0;
    u64 underrun_rebuffers = 0;
    u64 resyncs = 0;
    u64 lag_resyncs = 0;
    u64 submit_calls = 0;
    u64 submit_total_ns = 0;
    u64 submit_max_ns = 0;
    u64 last_summary_time = 0;
    std::ofstream wav;
    std::ofstream log;
    u64 wav_frames = 0;
    u64 startup_blocks = 6;
    u64 recovery_blocks = 12;
    bool playing = false;
    bool recovering = false;
    bool opened = false;
    bool open_failed = false;
    // How the device is opened: the host's own unless a test puts in another.
    WaveOutOpener opener;
};

AudioHost& audio_host();

// MARLIX_AUDIO: set, off when empty or "0"; unset, Audio.Enabled of a loaded configuration
// (on without one). Decided once.
bool audio_enabled();
bool audio_enabled_value(const char* value, bool config_loaded, bool config_enabled);

struct AudioSubmission {
    std::span<const i16> samples; // interleaved left/right when stereo
    u32 frames = 0;
    bool stereo = true;
    u32 left_volume = 0x8000; // Q15
    u32 right_volume = 0x8000;
    u32 rate = 0; // Hz; 0 is 44,100
    u32 source = 0;
    u64 guest_time = 0; // microseconds, when the buffer starts
};

void audio_host_submit_channel(const AudioSubmission& buffer);
// Once per vblank: advances the output to `guest_time` and prints the periodic summary.
void audio_host_pump(u64 guest_time);
void audio_host_reset_channel(u32 source);
// Stops and closes the device and returns the mixer to its unopened state. Never fails.
void audio_host_shutdown();
// The output frame, read under the mutex (the frame limiter's view of the output).
u64 audio_host_output_frame();

// Puts the opener back to the host's own device.
void use_host_wave_out(AudioHost& host);

// The nearest timeline frame of a guest time.
u64 audio_target_frame(const AudioHost& host, u64 guest_time);

} // namespace marlix

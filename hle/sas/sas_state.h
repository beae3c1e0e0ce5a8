// The SAS synthesizer: the game's sound effects.
//
// It owns one process-wide `SasState`: 32 voices and one feedback-delay effect. A voice plays
// either VAG ADPCM sample data straight from guest memory (16-byte blocks of 28 samples) or a
// noise generator, shaped by an envelope and panned by four volumes onto a dry bus and a wet
// (effect) bus. Each core call renders one grain of all voices (64 to 2,048 stereo frames at
// 44,100 Hz), runs the wet bus through the effect and writes 16-bit samples into a guest buffer,
// which the game then plays through its own audio channels. The synthesizer has no clock: it
// advances by exactly one grain per core call.
//
// Terms:
// - height: the envelope level, 0 to `envelope_full` (0x40000000 passes the sample unchanged);
// - pitch: source samples per output frame in 1/4,096 steps (4,096 = one sample a frame);
// - playback state: the decoder position, history and interpolation state of a voice, cleared
//   when its data is set and when it is keyed on.
//
// Lifecycle: the start-up reset (`reset_sas_state`) and each successful init put every voice and
// the effect into their reset state; a voice is set up, keyed on, sounds while the core is
// called and ends when its envelope reaches off, its data runs out or a fetch finds nothing.
//
// Arithmetic is integer only and never wraps a signed value: every intermediate that can grow
// is computed in 64 bits and every stored result is clamped to its range. Everything runs on the
// main host thread inside HLE handlers, with no lock.
#pragma once

#include "runtime/runtime.h"

#include <array>
#include <span>
#include <vector>

namespace marlix {

inline constexpr u32 sas_voice_count = 32;
inline constexpr u32 vag_block_bytes = 16;
inline constexpr u32 vag_block_samples = 28;
inline constexpr u32 envelope_full = 0x40000000;
inline constexpr i32 pitch_unity = 0x1000;
inline constexpr u32 noise_seed = 0x13579BDF;
inline constexpr u32 effect_ring_entries = 16384;

enum class SasVoiceType : u8 { None = 0, Vag = 1, Noise = 2 };

enum class EnvelopePhase : u8 { Attack = 0, Decay = 1, Sustain = 2, Release = 3, Off = 4 };

// Envelope curve modes.
enum : u32 {
    curve_linear_up = 0,
    curve_linear_down = 1,
    curve_linear_up_slowing = 2,
    curve_exponential_down = 3,
    curve_exponential_up = 4,
    curve_direct = 5,
};

// Where a voice is in its sample data or noise sequence.
struct SasPlayback {
    u32 block_offset = 0;
    i32 history1 = 0;
    i32 history2 = 0;
    std::array<i16, vag_block_samples> decoded{};
    u32 buffer_position = vag_block_samples;
    u32 loop_offset = 0;
    bool loop_seen = false;
    bool ended = false;
    i16 current_sample = 0;
    i16 next_sample = 0;
    bool have_current = false;
    bool have_next = false;
    u32 pitch_phase = 0;
    u32 noise_register = noise_seed;
    u32 noise_phase = 0;
    i16 noise_value = 0;
};

// A voice in its reset state, as constructed.
struct SasVoice {
    SasVoiceType type = SasVoiceType::None;
    u32 vag_address = 0;
    i32 vag_size = 0;
    bool loop = false;
    u32 noise_frequency = 0;
    i32 pitch = pitch_unity;
    i32 left_volume = 0;
    i32 right_volume = 0;
    i32 effect_left_volume = 0;
    i32 effect_right_volume = 0;
    i32 attack_rate = 0;
    i32 decay_rate = 0;
    i32 sustain_rate = 0;
    i32 release_rate = 0;
    u32 attack_curve = curve_linear_up;
    u32 decay_curve = curve_linear_down;
    u32 sustain_curve = curve_linear_down;
    u32 release_curve = curve_linear_down;
    i32 sustain_level = 0;
    u32 envelope_word1 = 0;
    u32 envelope_word2 = 0;
    bool custom_envelope = false;
    EnvelopePhase phase = EnvelopePhase::Off;
    i32 key_on_delay = 0;
    bool key_on = false;
    bool active = false;
    bool paused = false;
    u32 height = 0;
    SasPlayback playback;
};

using SasVoices = std::array<SasVoice, sas_voice_count>;

struct SasEffect {
    i32 type = -1; // -1 none, 0 to 8 the delay lengths
    i32 delay = 0;
    i32 feedback = 0;
    u32 left_volume = 0;
    u32 right_volume = 0;
    bool dry_on = true;
    bool wet_on = false;
    std::vector<i32> left_ring;
    std::vector<i32> right_ring;
    u64 position = 0;
};

struct SasState {
    bool initialised = false;
    u32 core_address = 0;
    u32 grain = 0;
    u32 output_mode = 0; // 0 mixed stereo, 1 four streams (dry L, dry R, wet L, wet R)
    SasVoices voices{};
    SasEffect effect;
};

// The one synthesizer of the process.
SasState& sas_state();

// Returns the synthesizer to its state before any init (start-up).
void reset_sas_state();

void init_sas_voices(SasVoices& voices);
void free_sas_buffers(SasState& state);
void clear_sas_playback(SasVoice& voice);

// Envelope (envelope.cpp).
void decode_sas_adsr(SasVoice& voice);
u32 step_sas_envelope(SasVoice& voice);

// VAG sample data (vag_decoder.cpp). Guest bytes are read only inside guest memory; a block
// outside it ends nothing but decodes nothing.
bool decode_vag_block(Runtime& rt, SasVoice& voice);
i32 fetch_sas_sample(Runtime& rt, SasVoice& voice);

// Noise and rendering (voice_render.cpp). The accumulators hold 2 x frames interleaved values.
i16 step_sas_noise(SasVoice& voice);
void render_sas_voice(Runtime& rt, SasVoice& voice, std::span<i32> dry, std::span<i32> wet,
                      u32 frames);
// All the voices at once, the same sums as each in turn.
void render_sas_voices(Runtime& rt, std::span<SasVoice> voices, std::span<i32> dry,
                       std::span<i32> wet, u32 frames);

// Effect (effect.cpp): the wet accumulator in, the effect output (2 x frames) out.
void apply_sas_effect(SasEffect& effect, std::span<const i32> wet, std::span<i32> out, u32 frames);

// Output (sas_output.cpp). The caller has validated the guest range.
struct SasMix {
    bool with_mix = false;
    u32 left_volume = 4096;
    u32 right_volume = 4096;
};
void mix_sas_output(Runtime& rt, SasState& state, u32 address, u32 frames, SasMix mix);
void write_sas_dry_wet_output(Runtime& rt, SasState& state, u32 address, u32 frames);

// The "[sas]" diagnostics (sas_log.cpp).
bool sas_diag_enabled();
void log_sas_call(const SasState& state, const char* name, u64 count);

} // namespace marlix

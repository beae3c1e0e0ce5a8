// Voice set-up, key-on and key-off, pause and the voice queries.
#include "hle/sas/handlers/sas_arguments.h"
#include "runtime/memory.h"

#include <cstdio>

namespace marlix {

namespace {

constexpr u32 max_noise_frequency = 63;
constexpr u32 max_pitch = 0x4000;
constexpr i32 max_volume = 4096;
// Frames a custom envelope waits after key-on before its attack starts.
constexpr i32 vag_key_on_delay = 33;
constexpr i32 other_key_on_delay = 32;

bool volume_in_range(i32 v) {
    return v >= -max_volume && v <= max_volume;
}

// New data starts from its beginning; a voice still keyed on sounds again.
void restart_with(SasVoice& v, SasVoiceType type) {
    clear_sas_playback(v);
    v.type = type;
    // Without a key-on the new data only waits, and `sas_key_on` makes the voice active later. A
    // voice whose old data ran out while it was keyed on becomes active again here.
    if (v.key_on) v.active = true;
}

template <typename Test> u32 voice_mask(const SasState& state, Test test) {
    u32 mask = 0;
    // Bit i stands for voice i, so voices 0 and 5 alone give 0x21. The shifted 1 is unsigned
    // because voice 31 needs the top bit.
    for (u32 i = 0; i < sas_voice_count; ++i)
        if (test(state.voices[i])) mask |= 1u << i;
    return mask;
}

} // namespace

// Data outside guest memory is ignored and reported as success, as the game expects.
void sas_set_voice(Runtime& rt, AllegrexContext& ctx) {
    SasVoice* v = sas_checked_voice(ctx);
    if (v == nullptr) return;
    const u32 address = sas_arg(ctx, 2);
    // Signed, because a negative multiple of 16 is accepted: -32 passes the test below and is
    // stored as a size of 0.
    const i32 size = sas_signed_arg(ctx, 3);
    const u32 loop = sas_arg(ctx, 4);
    if (size == 0 || size % 16 != 0) return sas_result(ctx, sas_error_size);
    if (loop > 1) return sas_result(ctx, sas_error_loop_flag);
    // This comes after the size and loop tests, so those still refuse a call whose address is bad.
    // The voice keeps its old data and goes on playing it. A negative size skips the range test,
    // where the cast would make it a huge length.
    if (size > 0 && !valid_range(rt, address, static_cast<u32>(size))) return sas_result(ctx, 0);
    v->vag_address = address;
    v->vag_size = size < 0 ? 0 : size;
    v->loop = loop != 0;
    restart_with(*v, SasVoiceType::Vag);
    sas_result(ctx, 0);
}

void sas_set_noise(Runtime&, AllegrexContext& ctx) {
    SasVoice* v = sas_checked_voice(ctx);
    if (v == nullptr) return;
    const u32 frequency = sas_arg(ctx, 2);
    if (frequency > max_noise_frequency) return sas_result(ctx, sas_error_noise_frequency);
    v->noise_frequency = frequency;
    restart_with(*v, SasVoiceType::Noise);
    sas_result(ctx, 0);
}

void sas_set_pitch(Runtime&, AllegrexContext& ctx) {
    SasVoice* v = sas_checked_voice(ctx);
    if (v == nullptr) return;
    // Unsigned, so a negative pitch is refused as too large; 0 is accepted.
    const u32 pitch = sas_arg(ctx, 2);
    if (pitch > max_pitch) return sas_result(ctx, sas_error_pitch);
    v->pitch = static_cast<i32>(pitch);
    sas_result(ctx, 0);
}

void sas_set_volume(Runtime&, AllegrexContext& ctx) {
    SasVoice* v = sas_checked_voice(ctx);
    if (v == nullptr) return;
    const i32 volumes[4] = {sas_signed_arg(ctx, 2), sas_signed_arg(ctx, 3), sas_signed_arg(ctx, 4),
                            sas_signed_arg(ctx, 5)};
    // All four are tested before the first is stored, so one bad value leaves the whole set as it
    // was.
    for (i32 volume : volumes)
        if (!volume_in_range(volume)) return sas_result(ctx, sas_error_volume);
    v->left_volume = volumes[0];
    v->right_volume = volumes[1];
    v->effect_left_volume = volumes[2];
    v->effect_right_volume = volumes[3];
    if (sas_diag_enabled() && (volumes[2] != 0 || volumes[3] != 0))
        std::fprintf(stderr, "[sas] volume voice=%u dry=%d,%d effect=%d,%d\n",
                     sas_voice_number(ctx), volumes[0], volumes[1], volumes[2], volumes[3]);
    sas_result(ctx, 0);
}

// A voice without data ends at once: it is keyed on but never active.
void sas_key_on(Runtime&, AllegrexContext& ctx) {
    SasVoice* v = sas_checked_voice(ctx);
    if (v == nullptr) return;
    // A voice in its release is no longer keyed on, so it may be keyed on again and starts over
    // from height 0. One that is still keyed on needs a key-off first, even when it has stopped
    // sounding.
    if (v->paused || v->key_on) return sas_result(ctx, sas_error_key_state);
    clear_sas_playback(*v);
    v->key_on = true;
    // `key_on` stays set for a voice without data, so `restart_with` can make it sound as soon as
    // data is given.
    v->active = v->type != SasVoiceType::None;
    v->height = 0;
    v->phase = EnvelopePhase::Attack;
    // `envelope::step` counts this down at height 0, so a VAG voice is silent for 33 frames and
    // its attack begins in the 34th. The simple envelope never reads the count and rises from the
    // first frame.
    v->key_on_delay = !v->custom_envelope            ? 0
                      : v->type == SasVoiceType::Vag ? vag_key_on_delay
                                                     : other_key_on_delay;
    if (sas_diag_enabled())
        std::fprintf(stderr, "[sas] keyon voice=%u type=%u pitch=%d loop=%d\n",
                     sas_voice_number(ctx), static_cast<u32>(v->type), v->pitch, v->loop ? 1 : 0);
    sas_result(ctx, 0);
}

void sas_key_off(Runtime&, AllegrexContext& ctx) {
    SasVoice* v = sas_checked_voice(ctx);
    if (v == nullptr) return;
    if (v->paused || !v->key_on) return sas_result(ctx, sas_error_key_state);
    // `active` is left alone so that the voice can fade; the envelope clears it when the height
    // runs out. The simple envelope looks only at `key_on`, the custom one goes by the phase. A
    // key-off during the key-on delay takes effect only after the count has run down.
    v->key_on = false;
    v->phase = EnvelopePhase::Release;
    if (sas_diag_enabled())
        std::fprintf(
            stderr, "[sas] keyoff voice=%u loop=%d release_mode=%u release_rate=%d height=%u\n",
            sas_voice_number(ctx), v->loop ? 1 : 0, v->release_curve, v->release_rate, v->height);
    sas_result(ctx, 0);
}

// a1 is a voice mask (bit 31 = voice 31), not a voice number.
void sas_set_pause(Runtime&, AllegrexContext& ctx) {
    SasState* state = sas_checked_state(ctx);
    if (state == nullptr) return;
    const u32 mask = sas_arg(ctx, 1);
    const bool paused = sas_arg(ctx, 2) != 0;
    // Voices outside the mask keep their pause state. While a voice is paused, both key-on and
    // key-off refuse it.
    for (u32 i = 0; i < sas_voice_count; ++i)
        if ((mask >> i) & 1) state->voices[i].paused = paused;
    sas_result(ctx, 0);
}

void sas_get_pause_flags(Runtime&, AllegrexContext& ctx) {
    if (const SasState* state = sas_checked_state(ctx))
        sas_result(ctx, voice_mask(*state, [](const SasVoice& v) { return v.paused; }));
}

// Voices never keyed on count as ended.
void sas_get_end_flags(Runtime&, AllegrexContext& ctx) {
    // A voice in its release is still active and does not count as ended until its envelope has
    // fallen to zero. When the check fails, v0 already holds the error.
    if (const SasState* state = sas_checked_state(ctx))
        sas_result(ctx, voice_mask(*state, [](const SasVoice& v) { return !v.active; }));
}

void sas_get_envelope_height(Runtime&, AllegrexContext& ctx) {
    // The height is the one the last envelope step left, so it reads 0 between a key-on and the
    // first rendered frame, and through the key-on delay.
    if (const SasVoice* v = sas_checked_voice(ctx)) sas_result(ctx, v->height);
}

} // namespace marlix

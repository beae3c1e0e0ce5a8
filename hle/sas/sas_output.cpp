// One grain of all voices into the guest's buffer: mixed stereo (mode 0) or four separate
// streams (mode 1). Every written value is clamped to 16 bits, never wrapped.
#include "hle/sas/sas_state.h"
#include "runtime/memory.h"

#include <algorithm>

namespace marlix {

namespace {

// The buses of one grain. They are reused from call to call, so a core call allocates only when
// a grain larger than every earlier one arrives.
struct SasScratch {
    std::vector<i32> dry;
    std::vector<i32> wet;
    std::vector<i32> effect;
};

SasScratch& scratch(u32 frames) {
    thread_local SasScratch s;
    const std::size_t n = 2 * std::size_t{frames};
    for (std::vector<i32>* bus : {&s.dry, &s.wet, &s.effect}) {
        if (bus->size() < n) bus->resize(n);
        std::fill_n(bus->begin(), n, 0);
    }
    return s;
}

void render_voices(Runtime& rt, SasState& state, SasScratch& s, u32 frames) {
    const std::span<i32> dry(s.dry.data(), 2 * std::size_t{frames});
    const std::span<i32> wet(s.wet.data(), 2 * std::size_t{frames});
    for (SasVoice& voice : state.voices) render_sas_voice(rt, voice, dry, wet, frames);
}

u16 to_sample(i64 v) {
    return static_cast<u16>(static_cast<i16>(std::clamp<i64>(v, -32768, 32767)));
}

i64 old_sample(Runtime& rt, u32 address, u32 volume) {
    return (i64{static_cast<i16>(load16(rt, address))} * std::min<u32>(volume, 4096)) >> 12;
}

} // namespace

void mix_sas_output(Runtime& rt, SasState& state, u32 address, u32 frames, SasMix mix) {
    SasScratch& s = scratch(frames);
    render_voices(rt, state, s, frames);
    apply_sas_effect(state.effect, s.wet, s.effect, frames);
    const bool dry_on = state.effect.dry_on;
    const bool wet_on = state.effect.wet_on;
    for (u32 i = 0; i < frames; ++i) {
        const u32 at = address + 4 * i;
        i64 left = 0;
        i64 right = 0;
        if (mix.with_mix) {
            left = old_sample(rt, at, mix.left_volume);
            right = old_sample(rt, at + 2, mix.right_volume);
        }
        if (dry_on) {
            left += s.dry[2 * i];
            right += s.dry[2 * i + 1];
        }
        if (wet_on) {
            left += s.effect[2 * i];
            right += s.effect[2 * i + 1];
        }
        store16_checked(rt, at, to_sample(left));
        store16_checked(rt, at + 2, to_sample(right));
    }
}

void write_sas_dry_wet_output(Runtime& rt, SasState& state, u32 address, u32 frames) {
    SasScratch& s = scratch(frames);
    render_voices(rt, state, s, frames);
    const u32 stream = 2 * frames;
    for (u32 i = 0; i < frames; ++i) {
        const u32 at = address + 2 * i;
        store16_checked(rt, at, to_sample(s.dry[2 * i]));
        store16_checked(rt, at + stream, to_sample(s.dry[2 * i + 1]));
        store16_checked(rt, at + 2 * stream, to_sample(s.wet[2 * i]));
        store16_checked(rt, at + 3 * stream, to_sample(s.wet[2 * i + 1]));
    }
}

} // namespace marlix

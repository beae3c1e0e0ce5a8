// One grain of all voices into the guest's buffer: mixed stereo (mode 0) or four separate
// streams (mode 1). Every written value is clamped to 16 bits, never wrapped.
#include "hle/sas/sas_state.h"
#include "runtime/memory.h"

#include <algorithm>
#include <cstring>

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
    render_sas_voices(rt, state.voices, dry, wet, frames);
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
    const u32 volume[2] = {mix.left_volume, mix.right_volume};
    // Value j of the interleaved output (left at even j) on top of what the guest had there.
    const auto value = [&](std::size_t j, i64 old) {
        if (dry_on) old += s.dry[j];
        if (wet_on) old += s.effect[j];
        return to_sample(old);
    };
    const std::size_t values = 2 * std::size_t{frames};
    // Straight into the buffer when it lies in one piece of guest memory and no write is
    // watched; otherwise each value through the checked store.
    if (u8* p = rt.watch_write ? nullptr : host_pointer(rt, address, 2 * values)) {
        for (std::size_t j = 0; j < values; ++j) {
            i64 old = 0;
            if (mix.with_mix) {
                i16 had;
                std::memcpy(&had, p + 2 * j, sizeof had);
                old = (i64{had} * std::min<u32>(volume[j % 2], 4096)) >> 12;
            }
            const u16 out = value(j, old);
            std::memcpy(p + 2 * j, &out, sizeof out);
        }
        return;
    }
    for (std::size_t j = 0; j < values; ++j) {
        const u32 at = address + 2 * static_cast<u32>(j);
        const i64 old = mix.with_mix ? old_sample(rt, at, volume[j % 2]) : 0;
        store16_checked(rt, at, value(j, old));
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

// The effect on the wet bus: one feedback delay whose length grows with the effect type.
#include "hle/sas/sas_state.h"

#include <algorithm>
#include <limits>

namespace marlix {

namespace {

constexpr u64 ring_mask = effect_ring_entries - 1;
constexpr i64 ring_limit = 0x7FFFFF;
constexpr u32 unity = 4096;

// The volumes are validated to at most unity where they are set; the bound here only keeps the
// products below within 64 bits whatever the record holds.
i64 volume(u32 v) {
    return std::min(v, unity);
}

i32 clamp_i32(i64 v) {
    return static_cast<i32>(
        std::clamp<i64>(v, std::numeric_limits<i32>::min(), std::numeric_limits<i32>::max()));
}

// The wet bus with its volumes and no delay.
void pass_through(const SasEffect& fx, std::span<const i32> wet, std::span<i32> out, u32 frames) {
    for (u32 i = 0; i < frames; ++i) {
        out[2 * i] = clamp_i32((i64{wet[2 * i]} * volume(fx.left_volume)) >> 12);
        out[2 * i + 1] = clamp_i32((i64{wet[2 * i + 1]} * volume(fx.right_volume)) >> 12);
    }
}

u64 delay_length(const SasEffect& fx) {
    const i64 t = std::clamp(fx.type, 0, 8);
    const i64 length = 73 * t + 24 * i64{fx.delay} + 64;
    return static_cast<u64>(std::clamp<i64>(length, 1, effect_ring_entries - 1));
}

i32 recirculate(i64 input, i64 delayed, i64 feedback) {
    return static_cast<i32>(
        std::clamp<i64>(input + delayed * feedback / 128, -ring_limit, ring_limit));
}

} // namespace

void apply_sas_effect(SasEffect& fx, std::span<const i32> wet, std::span<i32> out, u32 frames) {
    frames = std::min<u32>(frames, static_cast<u32>(std::min(wet.size(), out.size()) / 2));
    std::fill_n(out.begin(), 2 * std::size_t{frames}, 0);
    if (!fx.wet_on) return;
    if (fx.type == -1) return pass_through(fx, wet, out, frames);

    if (fx.left_ring.size() != effect_ring_entries) {
        fx.left_ring.assign(effect_ring_entries, 0);
        fx.right_ring.assign(effect_ring_entries, 0);
        fx.position = 0;
    }
    const u64 length = delay_length(fx);
    const i64 feedback = std::clamp(fx.feedback, 0, 127);
    const i64 left_volume = volume(fx.left_volume);
    const i64 right_volume = volume(fx.right_volume);
    u64 position = fx.position & ring_mask;
    for (u32 i = 0; i < frames; ++i) {
        const u64 k = (position - length) & ring_mask;
        const i64 dl = fx.left_ring[k];
        const i64 dr = fx.right_ring[k];
        const i32 il = wet[2 * i];
        const i32 ir = wet[2 * i + 1];
        fx.left_ring[position] = recirculate(il, dl, feedback);
        fx.right_ring[position] = recirculate(ir, dr, feedback);
        position = (position + 1) & ring_mask;
        out[2 * i] = clamp_i32(((il + dl) * left_volume) >> 12);
        out[2 * i + 1] = clamp_i32(((ir + dr) * right_volume) >> 12);
    }
    fx.position = position;
}

} // namespace marlix

// One frame of the envelope, inline: the renderer runs it once per voice and output frame.
#pragma once

#include "hle/sas/sas_state.h"

#include <algorithm>

namespace marlix::envelope {

constexpr i64 full = envelope_full;
constexpr u32 simple_rise = 0x8000000; // full after 8 frames
constexpr u32 simple_fall = 0x2000000; // a full voice is silent after 32 frames

inline void silence(SasVoice& v) {
    v.height = 0;
    v.phase = EnvelopePhase::Off;
    v.active = false;
}

inline u32 step_simple(SasVoice& v) {
    if (v.key_on) {
        v.height = v.height >= envelope_full - simple_rise ? envelope_full : v.height + simple_rise;
    } else if (v.height <= simple_fall) {
        silence(v);
    } else {
        v.height -= simple_fall;
    }
    return v.height;
}

// One frame of a curve from height h (0 to full) at rate r.
inline i64 apply_curve(i64 h, i32 rate, u32 curve) {
    const i64 r = std::max(rate, 0);
    switch (curve) {
    case curve_linear_up: return h + r;
    case curve_linear_down: return h - r;
    case curve_linear_up_slowing: return h > 0x30000000 ? h + r / 4 : h + r;
    case curve_exponential_down: return h + (((full - h) * r) >> 32) - (r + 3) / 4;
    case curve_exponential_up: return h + 0x4000 + (((full - h) * r) >> 32);
    case curve_direct: return r;
    default: return h;
    }
}

inline i64 step_phase(SasVoice& v, i64 h) {
    switch (v.phase) {
    case EnvelopePhase::Attack:
        h = apply_curve(h, v.attack_rate, v.attack_curve);
        if (h >= full || h < 0) {
            h = full;
            v.phase = EnvelopePhase::Decay;
        }
        return h;
    case EnvelopePhase::Decay:
        h = apply_curve(h, v.decay_rate, v.decay_curve);
        if (h <= v.sustain_level) {
            v.phase = EnvelopePhase::Sustain;
            h = std::max(v.sustain_level, 0);
        }
        return h;
    case EnvelopePhase::Sustain:
        h = apply_curve(h, v.sustain_rate, v.sustain_curve);
        if (h <= 0) {
            h = 0;
            v.phase = EnvelopePhase::Release;
        }
        return h;
    case EnvelopePhase::Release:
        h = apply_curve(h, v.release_rate, v.release_curve);
        if (h <= 0) silence(v);
        return h;
    case EnvelopePhase::Off: break;
    }
    v.active = false;
    return 0;
}

inline u32 step(SasVoice& v) {
    if (!v.active) return 0;
    if (!v.custom_envelope) return step_simple(v);
    if (v.key_on_delay > 0) {
        --v.key_on_delay;
        v.height = 0;
        return 0;
    }
    if (!v.key_on && v.phase != EnvelopePhase::Off) v.phase = EnvelopePhase::Release;
    v.height = static_cast<u32>(std::clamp<i64>(step_phase(v, v.height), 0, full));
    return v.height;
}

// True when the next steps will leave the height as it is and change nothing else, for as long
// as the voice is not keyed off: a simple envelope at full height, or a sustain at rate 0 on a
// curve that a rate of 0 does not move.
inline bool holds_still(const SasVoice& v) {
    if (!v.active || !v.key_on) return false;
    if (!v.custom_envelope) return v.height == envelope_full;
    return v.key_on_delay <= 0 && v.phase == EnvelopePhase::Sustain && v.sustain_rate <= 0 &&
           v.sustain_curve <= curve_exponential_down && v.height > 0 && v.height <= envelope_full;
}

} // namespace marlix::envelope

// The envelope: the simple built-in rise and fall, and the four-phase envelope from rates,
// curves and a sustain level, with the compact two-word form the game may give it in.
#include "hle/sas/envelope_step.h"

#include <algorithm>

namespace marlix {

namespace {

// ((7 - (x & 3)) << base) >> (x >> 2): the rate of a 7-bit rate field.
i32 field_rate(u32 x, u32 base) {
    return static_cast<i32>((u64{7 - (x & 3)} << base) >> (x >> 2));
}

} // namespace

u32 step_sas_envelope(SasVoice& v) {
    return envelope::step(v);
}

void decode_sas_adsr(SasVoice& v) {
    const u32 w1 = v.envelope_word1 & 0xFFFF;
    const u32 w2 = v.envelope_word2 & 0xFFFF;

    const u32 a = (w1 >> 8) & 0x7F;
    v.attack_rate = a == 0x7F ? 0 : std::max(1, field_rate(a, 26));
    v.attack_curve = (w1 >> 14) & 2;

    const u32 d = (w1 >> 4) & 0xF;
    v.decay_rate = d == 0 ? 0x7FFFFFFF : static_cast<i32>(0x80000000u >> d);
    v.decay_curve = curve_exponential_down;

    v.sustain_level = static_cast<i32>(((w1 & 0xF) + 1) << 26);

    v.sustain_curve = (w2 >> 14) & 3;
    const u32 s = (w2 >> 6) & 0x7F;
    const u32 sustain_base = v.sustain_curve == curve_exponential_down ? 24 : 26;
    v.sustain_rate = s == 0x7F ? 0 : std::max(1, field_rate(s, sustain_base));

    v.release_curve = (w2 & 0x20) != 0 ? curve_exponential_down : curve_linear_down;
    const u32 r = w2 & 0x1F;
    if (r == 31) {
        v.release_rate = 0;
    } else if (v.release_curve == curve_exponential_down) {
        v.release_rate = r == 0 ? 0x7FFFFFFF : static_cast<i32>(0x80000000u >> r);
    } else {
        v.release_rate = r == 30 ? 0x40000000 : r == 29 ? 1 : static_cast<i32>(0x10000000u >> r);
    }
    v.custom_envelope = true;
}

} // namespace marlix

// The envelope setters: rates and curves by phase flags, the sustain level and the compact
// two-word envelope.
#include "hle/sas/handlers/sas_arguments.h"

namespace marlix {

namespace {

// One envelope phase as the flagged setters see it: its flag bit is its index, its value the
// argument at a3 + index.
struct PhaseFields {
    i32 SasVoice::*rate;
    u32 SasVoice::*curve;
    u32 valid_curves; // bit c set when curve mode c is allowed
};

constexpr PhaseFields phases[4] = {
    {&SasVoice::attack_rate, &SasVoice::attack_curve, 0b010101},   // 0, 2, 4
    {&SasVoice::decay_rate, &SasVoice::decay_curve, 0b101010},     // 1, 3, 5
    {&SasVoice::sustain_rate, &SasVoice::sustain_curve, 0b111111}, // 0 to 5
    {&SasVoice::release_rate, &SasVoice::release_curve, 0b101010}, // 1, 3, 5
};

constexpr u32 envelope_word2_reserved = 0x2000;

u32 phase_value(const AllegrexContext& ctx, u32 phase) {
    return sas_arg(ctx, 3 + phase);
}

bool flagged(u32 flags, u32 phase) {
    return ((flags >> phase) & 1) != 0;
}

// Tests every flagged value with `valid` and stores them with `store` only when all pass.
template <typename Valid, typename Store>
void set_flagged(AllegrexContext& ctx, u32 refusal, Valid valid, Store store) {
    SasVoice* v = sas_checked_voice(ctx);
    if (v == nullptr) return;
    const u32 flags = sas_arg(ctx, 2);
    for (u32 p = 0; p < 4; ++p)
        if (flagged(flags, p) && !valid(p, phase_value(ctx, p))) return sas_result(ctx, refusal);
    for (u32 p = 0; p < 4; ++p)
        if (flagged(flags, p)) store(*v, p, phase_value(ctx, p));
    if ((flags & 0xF) != 0) v->custom_envelope = true;
    sas_result(ctx, 0);
}

u32 without_top_bit(u32 curve) {
    return curve & 0x7FFFFFFF;
}

} // namespace

void sas_set_adsr(Runtime&, AllegrexContext& ctx) {
    set_flagged(
        ctx, sas_error_envelope_rate, [](u32, u32 rate) { return static_cast<i32>(rate) >= 0; },
        [](SasVoice& v, u32 p, u32 rate) { v.*phases[p].rate = static_cast<i32>(rate); });
}

void sas_set_adsr_mode(Runtime&, AllegrexContext& ctx) {
    set_flagged(
        ctx, sas_error_envelope_curve,
        [](u32 p, u32 curve) {
            const u32 c = without_top_bit(curve);
            return c < 6 && ((phases[p].valid_curves >> c) & 1) != 0;
        },
        [](SasVoice& v, u32 p, u32 curve) { v.*phases[p].curve = without_top_bit(curve); });
}

void sas_set_sustain_level(Runtime&, AllegrexContext& ctx) {
    SasVoice* v = sas_checked_voice(ctx);
    if (v == nullptr) return;
    v->sustain_level = sas_signed_arg(ctx, 2);
    v->custom_envelope = true;
    sas_result(ctx, 0);
}

void sas_set_envelope_words(Runtime&, AllegrexContext& ctx) {
    SasVoice* v = sas_checked_voice(ctx);
    if (v == nullptr) return;
    if ((sas_arg(ctx, 3) & envelope_word2_reserved) != 0)
        return sas_result(ctx, sas_error_envelope_curve);
    v->envelope_word1 = sas_arg(ctx, 2) & 0xFFFF;
    v->envelope_word2 = sas_arg(ctx, 3) & 0xFFFF;
    decode_sas_adsr(*v);
    sas_result(ctx, 0);
}

} // namespace marlix

// The simple and the four-phase envelope, and the compact envelope words.
#include "hle/sas/sas_state.h"

#include <gtest/gtest.h>
#include <vector>

namespace marlix {
namespace {

// Puts the voice straight into attack without the key-on handler. Noise needs no sample data.
// key_on has to be true here, since clearing it is what sends a voice into release.
SasVoice keyed_on(bool custom) {
    SasVoice v;
    v.type = SasVoiceType::Noise;
    v.key_on = true;
    v.active = true;
    v.custom_envelope = custom;
    v.phase = EnvelopePhase::Attack;
    return v;
}

// Entry 0 is the height after one step, not the height the voice started from.
std::vector<u32> heights(SasVoice& v, u32 frames) {
    std::vector<u32> out;
    for (u32 i = 0; i < frames; ++i) out.push_back(step_sas_envelope(v));
    return out;
}

TEST(SasEnvelope, SimpleEnvelopeIsFullAfterEightFramesAndSilentThirtyTwoAfterKeyOff) {
    SasVoice v = keyed_on(false);
    const std::vector<u32> rise = heights(v, 9);
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(rise[i], (i + 1) * 0x8000000u) << i;
    EXPECT_EQ(rise[8], envelope_full);

    // The fall is a quarter as steep as the rise: 0x40000000 / 0x2000000 = 32 steps. The step that
    // reaches 0 also turns the voice off, where a custom envelope takes one step more.
    v.key_on = false;
    const std::vector<u32> fall = heights(v, 32);
    EXPECT_EQ(fall[0], envelope_full - 0x2000000);
    EXPECT_EQ(fall[30], 0x2000000u);
    EXPECT_EQ(fall[31], 0u);
    EXPECT_FALSE(v.active);
    EXPECT_EQ(v.phase, EnvelopePhase::Off);
    EXPECT_EQ(step_sas_envelope(v), 0u);
}

TEST(SasEnvelope, EnvelopeWordsDecodeToRatesCurvesAndSustainLevel) {
    // The low four bits of the first word give the sustain level as (n + 1) << 26, so 0xF is
    // 0x40000000, and the next four give the decay. In the second word the low five bits are the
    // release, bit 5 picks release curve 3 over 1, and bits 6 to 12 are the sustain rate, where
    // 0x7F means off.
    const struct {
        u32 w1, w2;
        i32 attack_rate;
        u32 attack_curve;
        i32 decay_rate;
        i32 sustain_level;
        i32 sustain_rate;
        u32 sustain_curve;
        i32 release_rate;
        u32 release_curve;
    } cases[] = {
        {0x000F, 0x1FCF, 0x1C000000, 0, 0x7FFFFFFF, 0x40000000, 0, 0, 0x2000, 1},
        // Attack field 0x7F is off; bit 15 picks the slowing curve; decay 1 halves the top bit;
        // sustain curve 3 uses the finer scale; release 0 with curve 3 is the fastest.
        {0xFF10, 0xC020, 0, 2, 0x40000000, 1 << 26, 0x07000000, 3, 0x7FFFFFFF, 3},
        // Attack and sustain 0x7E shift everything out but keep the least rate of 1; release 30
        // and 29 of the linear curve are its two special values.
        {0x7E00, 0x1F9E, 1, 0, 0x7FFFFFFF, 1 << 26, 1, 0, 0x40000000, 1},
        {0x0000, 0x001D, 0x1C000000, 0, 0x7FFFFFFF, 1 << 26, 0x1C000000, 0, 1, 1},
        // Release 31 is off.
        {0x0000, 0x003F, 0x1C000000, 0, 0x7FFFFFFF, 1 << 26, 0x1C000000, 0, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.w1 << " " << c.w2);
        SasVoice v;
        v.envelope_word1 = c.w1;
        v.envelope_word2 = c.w2;
        decode_sas_adsr(v);
        EXPECT_TRUE(v.custom_envelope);
        EXPECT_EQ(v.attack_rate, c.attack_rate);
        EXPECT_EQ(v.attack_curve, c.attack_curve);
        EXPECT_EQ(v.decay_rate, c.decay_rate);
        // The same in every row, whatever the words hold, so the table has no column for it.
        EXPECT_EQ(v.decay_curve, 3u);
        EXPECT_EQ(v.sustain_level, c.sustain_level);
        EXPECT_EQ(v.sustain_rate, c.sustain_rate);
        EXPECT_EQ(v.sustain_curve, c.sustain_curve);
        EXPECT_EQ(v.release_rate, c.release_rate);
        EXPECT_EQ(v.release_curve, c.release_curve);
    }
}

TEST(SasEnvelope, WordsEnvelopeRunsAttackSustainAndRelease) {
    SasVoice v = keyed_on(true);
    v.envelope_word1 = 0x000F;
    v.envelope_word2 = 0x1FCF;
    decode_sas_adsr(v);
    // The third step would reach 0x54000000 and is clamped to full. That same step moves the voice
    // on to decay.
    EXPECT_EQ(heights(v, 3), (std::vector<u32>{0x1C000000, 0x38000000, envelope_full}));
    EXPECT_EQ(v.phase, EnvelopePhase::Decay);
    // Decay falls below the full sustain level at once; sustain at rate 0 holds it.
    EXPECT_EQ(heights(v, 3), (std::vector<u32>{envelope_full, envelope_full, envelope_full}));
    EXPECT_EQ(v.phase, EnvelopePhase::Sustain);
    v.key_on = false;
    // The first step after key-off already falls by the release rate, 0x2000, with no frame held
    // in between.
    EXPECT_EQ(step_sas_envelope(v), envelope_full - 0x2000);
    EXPECT_EQ(v.phase, EnvelopePhase::Release);
}

// Curve 2 slows to a quarter of the rate high up: from 0x38000000 a rate of 0x1000 adds 0x400.
// Curve 3 takes off height * rate >> 32, here 2^29 * 2^28 / 2^32 = 0x2000000. Curve 5 sets the
// height to the rate, and the unknown curve 9 holds it.
TEST(SasEnvelope, EachCurveModeStepsAsItsFormula) {
    const struct {
        u32 curve;
        u32 from;
        i32 rate;
        u32 to;
    } cases[] = {
        {0, 0x20000000, 0x1000, 0x20001000},
        {1, 0x20000000, 0x1000, 0x1FFFF000},
        {2, 0x20000000, 0x1000, 0x20001000},
        {2, 0x38000000, 0x1000, 0x38000400},
        {3, 0x20000000, 0x10000000, 0x1E000000},
        {4, 0x20000000, 0x10000000, 0x22004000},
        {5, 0x20000000, 0x1234, 0x1234},
        {9, 0x20000000, 0x1234, 0x20000000},
        {0, 0x20000000, -5, 0x20000000}, // negative rates count as 0
        {0, 0x3FFFFFFF, 0x7FFFFFFF, envelope_full},
        {1, 0x10, 0x7FFFFFFF, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.curve << " " << std::hex << c.from << " " << c.rate);
        SasVoice v = keyed_on(true);
        // Placed in sustain, one step uses the sustain rate and curve from the height given.
        v.phase = EnvelopePhase::Sustain;
        v.height = c.from;
        v.sustain_curve = c.curve;
        v.sustain_rate = c.rate;
        EXPECT_EQ(step_sas_envelope(v), c.to);
    }
}

TEST(SasEnvelope, PhaseEndsTurnIntoTheNextPhase) {
    SasVoice v = keyed_on(true);
    v.attack_rate = 0x7FFFFFFF;
    v.decay_rate = 0x10000000;
    v.sustain_level = 0x28000000;
    // The curves stay at their defaults: attack rises, while decay and sustain fall in a straight
    // line, so 0x28000000 - 0x20000000 leaves 0x08000000.
    v.sustain_rate = 0x20000000;
    v.release_rate = 0x7FFFFFFF;
    EXPECT_EQ(step_sas_envelope(v), envelope_full);
    EXPECT_EQ(v.phase, EnvelopePhase::Decay);
    EXPECT_EQ(step_sas_envelope(v), 0x30000000u);
    EXPECT_EQ(step_sas_envelope(v), 0x28000000u); // 0x20000000 is below: held at the level
    EXPECT_EQ(v.phase, EnvelopePhase::Sustain);
    EXPECT_EQ(step_sas_envelope(v), 0x08000000u);
    // Sustain running out at 0 enters release although the key is still on. The voice stays active
    // for that step, and the next one, finding nothing left to release, turns it off.
    EXPECT_EQ(step_sas_envelope(v), 0u);
    EXPECT_EQ(v.phase, EnvelopePhase::Release);
    EXPECT_TRUE(v.active);
    EXPECT_EQ(step_sas_envelope(v), 0u);
    EXPECT_EQ(v.phase, EnvelopePhase::Off);
    EXPECT_FALSE(v.active);
}

TEST(SasEnvelope, AKeyOnDelayHoldsTheCustomEnvelopeSilent) {
    SasVoice v = keyed_on(true);
    v.key_on_delay = 2;
    v.attack_rate = 0x100;
    // Two silent frames use up the delay, and the attack takes its first step on the third.
    EXPECT_EQ(heights(v, 3), (std::vector<u32>{0, 0, 0x100}));
}

} // namespace
} // namespace marlix

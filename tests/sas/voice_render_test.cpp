// The noise generator and which voices the renderer skips.
#include "tests/sas/sas_test_support.h"

#include <gtest/gtest.h>
#include <vector>

namespace marlix {
namespace {

// Starts at full envelope height, so a silent result cannot come from the envelope. Volumes are
// left for the caller to set.
SasVoice noise_voice(u32 frequency) {
    SasVoice v;
    v.type = SasVoiceType::Noise;
    v.noise_frequency = frequency;
    v.key_on = true;
    v.active = true;
    v.height = envelope_full;
    return v;
}

// Expected from tests/sas/sas_reference.py: the register steps from 0x13579BDF.
TEST(SasNoise, TheSequenceFromTheSeed) {
    SasVoice v = noise_voice(63); // one step a frame
    std::vector<i32> values;
    for (int i = 0; i < 12; ++i) values.push_back(step_sas_noise(v));
    const i32 p = 0x3000, n = -0x3000;
    EXPECT_EQ(values, (std::vector<i32>{p, p, p, p, n, p, p, p, p, n, p, p}));
}

// The three frequencies used in these tests fit a step every 64 / (frequency + 1) frames: 64 for
// 0, 2 for 31 and 1 for 63. Until the first step the value is 0.
TEST(SasNoise, TheFrequencySetsHowOftenTheValueChanges) {
    SasVoice slow = noise_voice(0); // a step every 64 frames
    for (int i = 0; i < 63; ++i) EXPECT_EQ(step_sas_noise(slow), 0) << i;
    EXPECT_EQ(step_sas_noise(slow), 0x3000);
    EXPECT_EQ(slow.playback.noise_register, 0x09ABCDEFu); // the seed shifted once, a 0 fed in
    SasVoice half = noise_voice(31);                      // every second frame
    EXPECT_EQ(step_sas_noise(half), 0);
    EXPECT_EQ(step_sas_noise(half), 0x3000);
}

// Each voice differs from an audible one in a single field, and its volumes are set, so that field
// alone explains the silence. The untouched noise register shows that a skipped voice does not run
// its generator either.
TEST(SasRender, PausedSilentAndEmptyVoicesAddNothing) {
    Runtime rt;
    SasVoice paused = noise_voice(63);
    paused.paused = true;
    SasVoice ended = noise_voice(63);
    ended.active = false;
    SasVoice empty = noise_voice(63);
    empty.type = SasVoiceType::None;
    for (SasVoice* v : {&paused, &ended, &empty}) {
        v->left_volume = v->right_volume = 4096;
        std::vector<i32> dry(128, 0), wet(128, 0);
        render_sas_voice(rt, *v, dry, wet, 64);
        EXPECT_EQ(dry, std::vector<i32>(128, 0));
        EXPECT_EQ(v->playback.noise_register, noise_seed) << "its state moved on";
    }
}

// A volume of 4096 is unity: 0x3000 * -2048 / 4096 = -0x1800, and 0x3000 * 1024 / 4096 = 0xC00.
// Samples are interleaved left, right.
TEST(SasRender, TheFourVolumesPanOntoTheBuses) {
    Runtime rt;
    SasVoice v = noise_voice(63);
    v.custom_envelope = true; // a held sustain at full height
    v.phase = EnvelopePhase::Sustain;
    v.sustain_curve = curve_linear_down;
    v.left_volume = 4096;
    v.right_volume = -2048;
    v.effect_left_volume = 1024;
    v.effect_right_volume = 0;
    // The dry bus starts at 5 to show that the renderer adds to it and does not overwrite. Four
    // frames stay within the opening run of equal noise values, before the first -0x3000.
    std::vector<i32> dry(8, 5), wet(8, 0);
    render_sas_voice(rt, v, dry, wet, 4);
    EXPECT_EQ(dry, (std::vector<i32>{5 + 0x3000, 5 - 0x1800, 5 + 0x3000, 5 - 0x1800, 5 + 0x3000,
                                     5 - 0x1800, 5 + 0x3000, 5 - 0x1800}));
    EXPECT_EQ(wet, (std::vector<i32>{0xC00, 0, 0xC00, 0, 0xC00, 0, 0xC00, 0}));
}

} // namespace
} // namespace marlix

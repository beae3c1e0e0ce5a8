// The sceSasCore functions: argument checks, state changes and the core output.
#include "hle/sas/handlers/sas_handlers.h"
#include "hle/sas/sas_state.h"
#include "tests/sas/sas_test_support.h"
#include "tests/support/kernel_fixture.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

namespace marlix {
namespace {

using test::flat_block;
using test::put_blocks;
using test::vag_at;

using Handler = void (*)(Runtime&, AllegrexContext&);

// The core address must be a multiple of 64 inside guest memory. The output lies 0x10000 above it,
// clear of the block that init zeroes.
constexpr u32 core = 0x08800000;
constexpr u32 out_at = 0x08810000;
constexpr u32 rate = 44100;

// Calls the handlers directly, with arguments in guest registers and buffers in guest memory, then
// checks the return code, the output samples or the synthesizer state itself. That state is shared
// by all tests in the process, so it is reset around each one.
class SasHandlers : public ::testing::Test {
  protected:
    void SetUp() override { reset_sas_state(); }
    // Also leaves no initialised core behind for a test outside this fixture, such as SasProfile
    // below, whose first call expects one to be missing.
    void TearDown() override { reset_sas_state(); }

    // a0 to a3, then t0 to t2.
    u32 call(Handler h, std::initializer_list<u32> args) {
        // Relies on t0 directly following a3 in the register file. Registers beyond the given
        // arguments keep what an earlier call left in them.
        u32 r = reg_a0;
        for (u32 a : args) ctx.gpr[r++] = a;
        // A value that no test expects, so a handler that returns without setting a result fails
        // the comparison.
        ctx.gpr[reg_v0] = 0x12345678;
        h(rt, ctx);
        return ctx.gpr[reg_v0];
    }
    // The defaults pass every check, so a test names just the argument it cares about.
    u32 init(u32 grain = 256, u32 voices = 32, u32 mode = 0) {
        return call(sas_init, {core, grain, voices, mode, rate});
    }
    // A noise voice at full dry volume on the left and full wet volume on the right.
    void noise_voice(u32 n, i32 left = 4096, i32 right = 0, i32 wet_left = 0, i32 wet_right = 0) {
        // The noise is set before the key-on, because a voice without a source ends at once when
        // keyed on. A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_EQ(call(sas_set_noise, {core, n, 63}), 0u);
        ASSERT_EQ(
            call(sas_set_volume, {core, n, u32(left), u32(right), u32(wet_left), u32(wet_right)}),
            0u);
        ASSERT_EQ(call(sas_key_on, {core, n}), 0u);
    }
    // In output mode 0 frame i has its left sample at 4 * i and its right sample at 4 * i + 2. The
    // cast brings back the sign that the unsigned load drops.
    i16 sample(u32 address) { return static_cast<i16>(load16(rt, address)); }
    SasVoice& voice(u32 n) { return sas_state().voices[n]; }

    Runtime rt;
    AllegrexContext ctx{};
};

// Each row breaks one rule, except the row with delay and feedback both 128, which fixes that the
// delay is tested first. Grain 2080 is too large, 32 too small, and 100 is no multiple of 32.
// Guest memory ends at 0x0C000000, so a buffer at 0x0BFFFC00 has 1024 bytes left: enough for mode
// 0 at grain 256, but not for the 2048 bytes of mode 1.
TEST_F(SasHandlers, RefusalsAndTheirCodes) {
    enum Before { none, mode0, mode1 }; // the init before the call
    const struct {
        const char* condition;
        Before before;
        Handler handler;
        // In register order. The arrays behind these lists live as long as the table because it is
        // initialized as an aggregate; a constructor taking the list would lose that.
        std::initializer_list<u32> args;
        u32 code;
    } cases[] = {
        {"a voice call before init",
         none,
         sas_set_pitch,
         {core, 0, 0x1000},
         sas_error_not_initialised},
        {"another core address",
         mode0,
         sas_set_pitch,
         {core + 64, 0, 0x1000},
         sas_error_not_initialised},
        {"a core call before init", none, sas_core, {core, out_at}, sas_error_not_initialised},
        {"init: core not 64-aligned",
         none,
         sas_init,
         {core + 32, 256, 32, 0, rate},
         sas_error_core_address},
        {"init: core outside memory",
         none,
         sas_init,
         {0x0BFFFFC0 + 64, 256, 32, 0, rate},
         sas_error_core_address},
        {"init: no voices", none, sas_init, {core, 256, 0, 0, rate}, sas_error_voice_count},
        {"init: 33 voices", none, sas_init, {core, 256, 33, 0, rate}, sas_error_voice_count},
        {"init: grain 2080", none, sas_init, {core, 2080, 32, 0, rate}, sas_error_grain},
        {"init: grain 100", none, sas_init, {core, 100, 32, 0, rate}, sas_error_grain},
        {"init: grain 32", none, sas_init, {core, 32, 32, 0, rate}, sas_error_grain},
        {"init: output mode 2", none, sas_init, {core, 256, 32, 2, rate}, sas_error_output_mode},
        {"init: 48,000 Hz", none, sas_init, {core, 256, 32, 0, 48000}, sas_error_sample_rate},
        {"voice 32", mode0, sas_set_pitch, {core, 32, 0x1000}, sas_error_voice},
        {"voice -1", mode0, sas_key_on, {core, 0xFFFFFFFF}, sas_error_voice},
        {"noise 64", mode0, sas_set_noise, {core, 0, 64}, sas_error_noise_frequency},
        {"pitch 0x4001", mode0, sas_set_pitch, {core, 0, 0x4001}, sas_error_pitch},
        {"negative pitch", mode0, sas_set_pitch, {core, 0, 0xFFFFFFFF}, sas_error_pitch},
        {"VAG size 0", mode0, sas_set_voice, {core, 0, vag_at, 0, 0}, sas_error_size},
        {"VAG size 24", mode0, sas_set_voice, {core, 0, vag_at, 24, 0}, sas_error_size},
        {"loop flag 2", mode0, sas_set_voice, {core, 0, vag_at, 32, 2}, sas_error_loop_flag},
        {"key-off of a silent voice", mode0, sas_key_off, {core, 3}, sas_error_key_state},
        {"negative rate",
         mode0,
         sas_set_adsr,
         {core, 0, 8, 0, 0, 0, 0x80000000},
         sas_error_envelope_rate},
        {"attack curve 1",
         mode0,
         sas_set_adsr_mode,
         {core, 0, 1, 1, 1, 0, 1},
         sas_error_envelope_curve},
        {"release curve 0",
         mode0,
         sas_set_adsr_mode,
         {core, 0, 8, 0, 1, 0, 0},
         sas_error_envelope_curve},
        {"envelope word bit 13",
         mode0,
         sas_set_envelope_words,
         {core, 0, 0, 0x2000},
         sas_error_envelope_curve},
        {"effect type 9", mode0, sas_set_effect_type, {core, 9}, sas_error_effect_type},
        {"effect type -2", mode0, sas_set_effect_type, {core, 0xFFFFFFFE}, sas_error_effect_type},
        {"delay 128 before feedback",
         mode0,
         sas_set_effect_delay,
         {core, 128, 128},
         sas_error_effect_delay},
        {"feedback 128", mode0, sas_set_effect_delay, {core, 127, 128}, sas_error_effect_feedback},
        {"effect volume 4097",
         mode0,
         sas_set_effect_volume,
         {core, 0, 4097},
         sas_error_effect_volume},
        {"core buffer outside memory", mode0, sas_core, {core, 0x0BFFFF00}, sas_error_size},
        {"mix buffer outside memory",
         mode0,
         sas_core_with_mix,
         {core, 0x01000000, 0, 0},
         sas_error_size},
        {"mix volume 4097", mode0, sas_core_with_mix, {core, out_at, 4097, 0}, sas_error_volume},
        {"mix in mode 1", mode1, sas_core_with_mix, {core, out_at, 0, 0}, sas_error_mix_in_mode_1},
        {"mode 1 buffer past memory", mode1, sas_core, {core, 0x0BFFF800 + 1024}, sas_error_size},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.condition);
        // The rows marked none need a synthesizer without a core, which the init of an earlier row
        // would otherwise have left in place.
        reset_sas_state();
        if (c.before != none) {
            ASSERT_EQ(init(256, 32, c.before == mode1 ? 1 : 0), 0u);
        }
        EXPECT_EQ(call(c.handler, c.args), c.code);
    }
}

TEST_F(SasHandlers, InitAcceptsTheGrainBoundsAndClearsTheCoreBlock) {
    // The smallest and largest grain, and 96, which shows that a multiple of 32 is enough and a
    // power of two is not needed.
    for (u32 grain : {64u, 2048u, 96u}) {
        // Filled with ones first, so that the zeros read back can only come from init.
        for (u32 i = 0; i < 64; i += 4) store32(rt, core + i, 0xFFFFFFFF);
        EXPECT_EQ(init(grain), 0u) << grain;
        EXPECT_EQ(sas_state().grain, grain);
        for (u32 i = 0; i < 64; i += 4) EXPECT_EQ(load32(rt, core + i), 0u);
    }
    // A set bit means that the voice is not sounding, so after init all 32 are set.
    EXPECT_EQ(call(sas_get_end_flags, {core}), 0xFFFFFFFFu);
    EXPECT_EQ(call(sas_get_pause_flags, {core}), 0u);
}

TEST_F(SasHandlers, SixteenVoicesAtInitStillDriveVoicesSixteenToThirtyOne) {
    ASSERT_EQ(init(256, 16), 0u);
    noise_voice(31);
    // Bit 31 is clear because voice 31 sounds, although init was told 16 voices.
    EXPECT_EQ(call(sas_get_end_flags, {core}), 0x7FFFFFFFu);
    ASSERT_EQ(call(sas_core, {core, out_at}), 0u);
    // The first envelope step is 0x8000000 of 0x40000000, an eighth of full height.
    EXPECT_EQ(sample(out_at), 0x3000 / 8); // the simple envelope's first frame
}

TEST_F(SasHandlers, VolumesAreRefusedBeyondUnityAndNothingIsStored) {
    ASSERT_EQ(init(), 0u);
    // Both limits, -4096 and 4096, are themselves allowed.
    EXPECT_EQ(call(sas_set_volume, {core, 1, u32(-4096), 4096, 4096, u32(-4096)}), 0u);
    EXPECT_EQ(voice(1).left_volume, -4096);
    EXPECT_EQ(voice(1).effect_right_volume, -4096);
    // The bad value comes once last and once first. The zeros beside it are valid, so a handler
    // that stored while it checked would overwrite the -4096 and 4096 set above.
    for (u32 bad : {4097u, u32(-4097)}) {
        EXPECT_EQ(call(sas_set_volume, {core, 1, 0, 0, 0, bad}), sas_error_volume);
        EXPECT_EQ(call(sas_set_volume, {core, 1, bad, 0, 0, 0}), sas_error_volume);
    }
    EXPECT_EQ(voice(1).left_volume, -4096);
    EXPECT_EQ(voice(1).right_volume, 4096);
}

TEST_F(SasHandlers, FlaggedEnvelopeSettersStoreNothingWhenOneValueIsBad) {
    ASSERT_EQ(init(), 0u);
    // All four values are flagged and just the last is bad, so the 10 for the attack must not have
    // been stored by the time the release is refused.
    EXPECT_EQ(call(sas_set_adsr, {core, 2, 0xF, 10, 20, 30, u32(-1)}), sas_error_envelope_rate);
    EXPECT_EQ(voice(2).attack_rate, 0);
    EXPECT_FALSE(voice(2).custom_envelope);

    // Only the flagged values are tested and stored; higher flag bits mean nothing.
    EXPECT_EQ(call(sas_set_adsr, {core, 2, 0x15, 10, u32(-1), 30, 40}), 0u);
    // Flags 0x15 are bits 0, 2 and 4. Bits 0 and 2 pick attack and sustain, so the decay of -1
    // passes unread and the release of 40 is dropped.
    EXPECT_EQ(voice(2).attack_rate, 10);
    EXPECT_EQ(voice(2).decay_rate, 0);
    EXPECT_EQ(voice(2).sustain_rate, 30);
    EXPECT_EQ(voice(2).release_rate, 0);

    // Curve 1 is refused for the attack but is a valid release curve.
    EXPECT_EQ(call(sas_set_adsr_mode, {core, 3, 1, 1, 3, 0, 1}), sas_error_envelope_curve);
    EXPECT_FALSE(voice(3).custom_envelope);
    // Flag 2 picks the decay alone, so attack 1 and release 0, which would be refused if flagged,
    // do no harm. Those two curves keep their defaults, 0 and 1.
    EXPECT_EQ(call(sas_set_adsr_mode, {core, 3, 2, 1, 3, 0, 0}), 0u);
    EXPECT_EQ(voice(3).attack_curve, 0u);
    EXPECT_EQ(voice(3).decay_curve, 3u);
    EXPECT_EQ(voice(3).release_curve, 1u);
    EXPECT_TRUE(voice(3).custom_envelope);
    // Bit 31 of a curve is ignored.
    EXPECT_EQ(call(sas_set_adsr_mode, {core, 3, 8, 0, 0, 0, 0x80000005}), 0u);
    EXPECT_EQ(voice(3).release_curve, 5u);

    // None of the four low flag bits is set, so the call succeeds without making the envelope
    // custom.
    EXPECT_EQ(call(sas_set_adsr, {core, 4, 0x10, 1, 1, 1, 1}), 0u);
    EXPECT_FALSE(voice(4).custom_envelope);
}

TEST_F(SasHandlers, EnvelopeWordsAndSustainLevelMakeTheEnvelopeCustom) {
    ASSERT_EQ(init(), 0u);
    // The upper halves of the arguments are dropped. The low four bits of the first word are 0xF,
    // which gives the full sustain level, 16 << 26.
    EXPECT_EQ(call(sas_set_envelope_words, {core, 0, 0xFFFF000F, 0x1FFF}), 0u);
    EXPECT_EQ(voice(0).envelope_word1, 0x000Fu);
    EXPECT_EQ(voice(0).envelope_word2, 0x1FFFu);
    EXPECT_TRUE(voice(0).custom_envelope);
    EXPECT_EQ(voice(0).sustain_level, 0x40000000);
    // The level is taken as signed and stored without a range check: 0xFFFFFFF0 is kept as -16.
    EXPECT_EQ(call(sas_set_sustain_level, {core, 1, 0xFFFFFFF0}), 0u);
    EXPECT_EQ(voice(1).sustain_level, -16);
    EXPECT_TRUE(voice(1).custom_envelope);
}

TEST_F(SasHandlers, KeyOnTwiceAndKeyOffOfAVoiceNeverKeyedOnAreRefused) {
    ASSERT_EQ(init(), 0u);
    // Noise keeps the voice sounding between the calls, so the refusals come from the key state
    // and not from a voice that has run out.
    ASSERT_EQ(call(sas_set_noise, {core, 5, 10}), 0u);
    EXPECT_EQ(call(sas_key_off, {core, 5}), sas_error_key_state);
    EXPECT_EQ(call(sas_key_on, {core, 5}), 0u);
    EXPECT_EQ(call(sas_key_on, {core, 5}), sas_error_key_state);
    EXPECT_EQ(call(sas_key_off, {core, 5}), 0u);
    EXPECT_EQ(voice(5).phase, EnvelopePhase::Release);
    // A voice in release may be keyed on again without waiting for silence.
    EXPECT_EQ(call(sas_key_on, {core, 5}), 0u);

    // A paused voice takes neither.
    EXPECT_EQ(call(sas_set_pause, {core, 1u << 6, 1}), 0u);
    EXPECT_EQ(call(sas_key_on, {core, 6}), sas_error_key_state);

    // A voice without data is keyed on but ends at once.
    EXPECT_EQ(call(sas_key_on, {core, 7}), 0u);
    EXPECT_TRUE((call(sas_get_end_flags, {core}) >> 7) & 1);
}

TEST_F(SasHandlers, PauseTakesAVoiceMask) {
    ASSERT_EQ(init(), 0u);
    EXPECT_EQ(call(sas_set_pause, {core, 0x80000001, 1}), 0u);
    EXPECT_EQ(call(sas_get_pause_flags, {core}), 0x80000001u);
    // Voices outside the mask keep their state: clearing bit 0 leaves voice 31 paused.
    EXPECT_EQ(call(sas_set_pause, {core, 1, 0}), 0u);
    EXPECT_EQ(call(sas_get_pause_flags, {core}), 0x80000000u);
}

TEST_F(SasHandlers, VoiceDataOutsideGuestMemoryIsIgnoredAsSuccess) {
    ASSERT_EQ(init(), 0u);
    ASSERT_EQ(call(sas_set_voice, {core, 0, vag_at, 32, 1}), 0u);
    // 32 bytes from here would run 16 past the end of memory at 0x0C000000. The call still returns
    // 0, and the address, size and loop flag of the earlier call stay.
    EXPECT_EQ(call(sas_set_voice, {core, 0, 0x0BFFFFF0, 32, 0}), 0u);
    EXPECT_EQ(call(sas_set_voice, {core, 0, 0x01000000, 16, 0}), 0u);
    EXPECT_EQ(voice(0).vag_address, vag_at);
    EXPECT_EQ(voice(0).vag_size, 32);
    EXPECT_TRUE(voice(0).loop);
    // A negative size passes the checks and is kept as no data.
    EXPECT_EQ(call(sas_set_voice, {core, 1, vag_at, u32(-32), 0}), 0u);
    // -32 is a nonzero multiple of 16, so the size check lets it through. The voice becomes a VAG
    // voice of size 0.
    EXPECT_EQ(voice(1).vag_size, 0);
    EXPECT_EQ(voice(1).type, SasVoiceType::Vag);
}

TEST_F(SasHandlers, TheSameEffectTypeKeepsTheRingsAndAnotherEmptiesThem) {
    ASSERT_EQ(init(64), 0u);
    ASSERT_EQ(call(sas_set_effect_type, {core, 0}), 0u);
    ASSERT_EQ(call(sas_set_effect_switches, {core, 1, 1}), 0u);
    ASSERT_EQ(call(sas_set_effect_volume, {core, 4096, 4096}), 0u);
    // Silent on the dry side and full on the wet side, so that the noise reaches the effect rings.
    noise_voice(0, 0, 0, 4096, 4096);
    ASSERT_EQ(call(sas_core, {core, out_at}), 0u);
    // A reference into the shared state, so the later calls show through it.
    SasEffect& fx = sas_state().effect;
    ASSERT_EQ(fx.left_ring.size(), effect_ring_entries);
    ASSERT_EQ(fx.position, 64u);
    // One of the 64 entries written by that grain. It must be nonzero, or a ring cleared and
    // allocated again would look the same as one that was kept.
    const i32 held = fx.left_ring[10];
    EXPECT_NE(held, 0);

    EXPECT_EQ(call(sas_set_effect_type, {core, 0}), 0u);
    EXPECT_EQ(fx.left_ring.size(), effect_ring_entries);
    EXPECT_EQ(fx.left_ring[10], held);
    EXPECT_EQ(fx.position, 64u);

    // Changing the type drops the old echoes and starts the position again from 0.
    EXPECT_EQ(call(sas_set_effect_type, {core, 3}), 0u);
    EXPECT_TRUE(fx.left_ring.empty());
    EXPECT_EQ(fx.position, 0u);
}

// At grain 256, mode 0 writes 256 frames of two 16-bit samples, 1024 bytes, and mode 1 writes four
// streams of 512 bytes, 2048 in all.
TEST_F(SasHandlers, OutputModesWriteTheirWholeBufferAndNoMore) {
    const struct {
        u32 mode;
        u32 bytes;
    } cases[] = {{0, 1024}, {1, 2048}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Refilled for each mode. No voice sounds, so each sample must turn from the pattern to 0,
        // while the word just past the buffer must keep it.
        for (u32 i = 0; i < 4096; i += 4) store32(rt, out_at + i, 0xAAAAAAAA);
        ASSERT_EQ(init(256, 32, c.mode), 0u);
        ASSERT_EQ(call(sas_core, {core, out_at}), 0u);
        for (u32 i = 0; i < c.bytes; i += 2) ASSERT_EQ(sample(out_at + i), 0) << i;
        EXPECT_EQ(load32(rt, out_at + c.bytes), 0xAAAAAAAAu);
    }
}

TEST_F(SasHandlers, ModeOneWritesFourStreams512BytesApart) {
    ASSERT_EQ(init(256, 32, 1), 0u);
    // Dry left and wet right are at full volume and the other two at 0, so a stream written to the
    // wrong place shows.
    noise_voice(0, 4096, 0, 0, 4096);
    ASSERT_EQ(call(sas_core, {core, out_at}), 0u);
    // Frame 3 is at half the simple envelope's height; the noise's fourth step is +0x3000.
    EXPECT_EQ(sample(out_at + 2 * 3), 0x3000 / 2);        // dry left, frame 3 at half height
    EXPECT_EQ(sample(out_at + 512 + 2 * 3), 0);           // dry right
    EXPECT_EQ(sample(out_at + 1024 + 2 * 3), 0);          // wet left
    EXPECT_EQ(sample(out_at + 1536 + 2 * 3), 0x3000 / 2); // wet right
}

TEST_F(SasHandlers, TheCoreClampsLoudVoicesToSixteenBits) {
    ASSERT_EQ(init(64), 0u);
    // The voices are keyed on alike, so their noise adds up instead of cancelling. With 32 of
    // them, 1024 each is enough to pass 32767, and the opposite gains reach both limits in the
    // same frame.
    for (u32 n = 0; n < 32; ++n) noise_voice(n, 4096, -4096);
    ASSERT_EQ(call(sas_core, {core, out_at}), 0u);
    // By frame 8 the simple envelope is at full height.
    EXPECT_EQ(sample(out_at + 4 * 8), 32767);
    EXPECT_EQ(sample(out_at + 4 * 8 + 2), -32768);
}

TEST_F(SasHandlers, CoreWithMixScalesWhatTheBufferHeld) {
    // No voice is keyed on, so the output is the old content of the buffer times the two volumes:
    // 1000 * 2048 / 4096 = 500 on the left, and the right unchanged at unity.
    ASSERT_EQ(init(64), 0u);
    for (u32 i = 0; i < 64; ++i) {
        store16(rt, out_at + 4 * i, 1000);
        store16(rt, out_at + 4 * i + 2, static_cast<u16>(-1000));
    }
    ASSERT_EQ(call(sas_core_with_mix, {core, out_at, 2048, 4096}), 0u);
    EXPECT_EQ(sample(out_at), 500);
    EXPECT_EQ(sample(out_at + 2), -1000);
    // The last frame of the grain, to show that the mix covers all of it.
    EXPECT_EQ(sample(out_at + 4 * 63), 500);
}

// The first frames of a VAG voice at pitch 4,096 on the simple envelope, from
// tests/sas/sas_reference.py.
TEST_F(SasHandlers, AVagVoiceSoundsItsDecodedSamplesUnderTheEnvelope) {
    const u8 a[16] = {0x12, 0x00, 0x98, 0x70, 0xf1, 0xc3, 0x00, 0xa5,
                      0x88, 0x62, 0xf0, 0x77, 0xb4, 0x1d, 0x30, 0xe9};
    copy_in(rt, vag_at, a, 16);
    ASSERT_EQ(init(64), 0u);
    ASSERT_EQ(call(sas_set_voice, {core, 9, vag_at, 16, 0}), 0u);
    ASSERT_EQ(call(sas_set_volume, {core, 9, 3000, 0, 0, 0}), 0u);
    ASSERT_EQ(call(sas_key_on, {core, 9}), 0u);
    ASSERT_EQ(call(sas_core, {core, out_at}), 0u);
    // The first value by hand: the low nibble of 0x98 is 8, or -8 signed, and shift 2 makes it (-8
    // << 12) >> 2 = -8192. An eighth of full height gives -1024, and volume 3000 of 4096 gives
    // -750.
    const i16 left[] = {-750,  -2719, -3823, -2153, -2054, -2873,
                        -1173, -4257, -3990, -3740, 244,   -4271};
    for (u32 i = 0; i < std::size(left); ++i) EXPECT_EQ(sample(out_at + 4 * i), left[i]) << i;
    // 28 samples, then the data is over: the voice has ended.
    EXPECT_EQ(sample(out_at + 4 * 28), 0);
    EXPECT_TRUE(call(sas_get_end_flags, {core}) >> 9 & 1);
}

// A looping voice over three grains: the first rises through the envelope, the later ones run
// at full height, where whole stretches of frames are read inside one decoded block. Expected
// values from tests/sas/sas_reference.py.
TEST_F(SasHandlers, ALoopingVoiceSoundsTheSameAcrossGrainsAndBlocks) {
    const u8 a[16] = {0x12, 0x00, 0x98, 0x70, 0xf1, 0xc3, 0x00, 0xa5,
                      0x88, 0x62, 0xf0, 0x77, 0xb4, 0x1d, 0x30, 0xe9};
    const u8 b[16] = {0x21, 0x00, 0x77, 0x77, 0x88, 0x88, 0x00, 0x87,
                      0x87, 0x21, 0x43, 0x65, 0x87, 0xa9, 0xcb, 0xed};
    // The plain sum catches a wrong sample and the weighted one also a swapped or shifted one. The
    // eight frames end the second grain, so a mismatch there shows actual values. The two blocks
    // hold 56 samples: pitch 0x4000 moves four samples a frame and goes round them many times,
    // while pitch 1 stays between the first two.
    const struct {
        u32 pitch;
        i64 sum, weighted;
        i16 frames_120_to_127[8];
    } cases[] = {
        {0x1000,
         -1868479,
         -206549859,
         {-16853, -15799, -9691, -15228, -22467, -29254, -25377, -17646}},
        {0x1C00,
         -1882415,
         -190956203,
         {-17254, -9558, 18132, 32767, 15871, -27686, -32768, -32768}},
        {0x0A00, -1735542, -203170866, {-639, 1946, 2164, -1173, -3319, -4632, -3804, -3391}},
        {0x4000,
         -1768744,
         -177313379,
         {15871, -32255, -7429, -7594, 32767, -32768, -32768, -19253}},
        {0x0001, -1573873, -155518705, {-8386, -8388, -8390, -8391, -8393, -8395, -8396, -8398}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pitch);
        copy_in(rt, vag_at, a, 16);
        copy_in(rt, vag_at + 16, b, 16);
        // Voice 4 is still looping from the case before, and a sounding voice refuses a key-on.
        // The key-on below succeeds only if that voice has been cleared by then.
        ASSERT_EQ(init(64), 0u);
        ASSERT_EQ(call(sas_set_voice, {core, 4, vag_at, 32, 1}), 0u);
        ASSERT_EQ(call(sas_set_pitch, {core, 4, c.pitch}), 0u);
        ASSERT_EQ(call(sas_set_volume, {core, 4, 4096, 0, 0, 0}), 0u);
        ASSERT_EQ(call(sas_key_on, {core, 4}), 0u);
        std::vector<i16> left;
        for (u32 g = 0; g < 3; ++g) {
            ASSERT_EQ(call(sas_core, {core, out_at}), 0u);
            // Copied out after each grain, since the next call writes over the same buffer.
            for (u32 i = 0; i < 64; ++i) left.push_back(sample(out_at + 4 * i));
        }
        i64 sum = 0, weighted = 0;
        for (std::size_t i = 0; i < left.size(); ++i) {
            sum += left[i];
            // The cast keeps the product signed; an unsigned index times a negative sample would
            // be computed as unsigned.
            weighted += static_cast<i64>(i + 1) * left[i];
        }
        EXPECT_EQ(sum, c.sum);
        EXPECT_EQ(weighted, c.weighted);
        for (u32 i = 0; i < 8; ++i) EXPECT_EQ(left[120 + i], c.frames_120_to_127[i]) << i;
    }
}

TEST_F(SasHandlers, ACustomEnvelopeWaitsThirtyThreeFramesForVagAndThirtyTwoForNoise) {
    put_blocks(rt, vag_at,
               {flat_block(0, 12, 0, 7), flat_block(0, 12, 0, 7), flat_block(0, 12, 1, 7)});
    ASSERT_EQ(init(64), 0u);
    // 48 bytes are three blocks, 84 samples, so the data cannot run out within the 64 frames.
    ASSERT_EQ(call(sas_set_voice, {core, 0, vag_at, 48, 0}), 0u);
    ASSERT_EQ(call(sas_set_noise, {core, 1, 63}), 0u);
    // Voice 0 goes to the left and voice 1 to the right, so one grain shows both waits.
    for (u32 n : {0u, 1u}) {
        ASSERT_EQ(call(sas_set_volume, {core, n, n == 0 ? 4096u : 0u, n == 1 ? 4096u : 0u, 0, 0}),
                  0u);
        // An attack this fast reaches full height in one step, so the first sample heard is not
        // scaled down and marks the exact frame where the wait ends.
        ASSERT_EQ(call(sas_set_adsr, {core, n, 1, 0x7FFFFFFF, 0, 0, 0}), 0u);
        // Flags 6 set the decay and sustain curves. With their rates left at 0 and the sustain
        // level at full, the height stays at the top after the attack.
        ASSERT_EQ(call(sas_set_adsr_mode, {core, n, 6, 0, 1, 0, 0}), 0u);
        ASSERT_EQ(call(sas_set_sustain_level, {core, n, 0x40000000}), 0u);
        ASSERT_EQ(call(sas_key_on, {core, n}), 0u);
    }
    ASSERT_EQ(call(sas_core, {core, out_at}), 0u);
    for (u32 i = 0; i < 33; ++i) EXPECT_EQ(sample(out_at + 4 * i), 0) << i;
    EXPECT_EQ(sample(out_at + 4 * 33), 7);
    for (u32 i = 0; i < 32; ++i) EXPECT_EQ(sample(out_at + 4 * i + 2), 0) << i;
    EXPECT_EQ(sample(out_at + 4 * 32 + 2), 0x3000);
}

// Goes through the profile's own bindings, by library name and function number, where the tests
// above call the handlers directly.
TEST(SasProfile, TheProfileBindsTheHandlersAndResetsTheSynthesizer) {
    test::KernelFixture fx;
    EXPECT_EQ(fx.call("sceSasCore", 0x68A46B95, {core}), sas_error_not_initialised);
    EXPECT_EQ(fx.call("sceSasCore", 0x42778A9F, {core, 256, 32, 0, rate}), 0u);
    EXPECT_EQ(fx.call("sceSasCore", 0x68A46B95, {core}), 0xFFFFFFFFu);
    // Moves the effect type off its default of -1, so that the check after the reset has a change
    // to undo.
    EXPECT_EQ(fx.call("sceSasCore", 0x33D4AB37, {core, 2}), 0u);
    fx.reset();
    EXPECT_FALSE(sas_state().initialised);
    EXPECT_EQ(sas_state().effect.type, -1);
    EXPECT_EQ(fx.call("sceSasCore", 0x68A46B95, {core}), sas_error_not_initialised);
}

} // namespace
} // namespace marlix

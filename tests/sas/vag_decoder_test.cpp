// VAG decoding and pitch stepping over hand-built blocks in guest memory.
#include "tests/sas/sas_test_support.h"

#include <gtest/gtest.h>
#include <string_view>

namespace marlix {
namespace {

using test::flat_block;
using test::put_blocks;
using test::vag_at;
using test::vag_block;
using test::vag_voice;

// Expects 32 hex digits. A shorter string throws, from substr or from stoul, instead of leaving
// zero bytes in the block.
std::array<u8, 16> from_hex(std::string_view hex) {
    std::array<u8, 16> b{};
    for (u32 i = 0; i < 16; ++i)
        b[i] = static_cast<u8>(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    return b;
}

// Appends 28 samples for each decoded block until the decoder returns false. A looping voice might
// never return false, so this is for voices with loop off.
std::vector<i32> decode_all(Runtime& rt, SasVoice& v) {
    std::vector<i32> out;
    while (decode_vag_block(rt, v))
        out.insert(out.end(), v.playback.decoded.begin(), v.playback.decoded.end());
    return out;
}

// With filter 0 a sample is the signed nibble times 4096, shifted right arithmetically by the
// shift. Nibble 8 is -8, so -32768 at shift 0, -8 at shift 12 and -1 at shift 15.
TEST(VagDecoder, NibblesAreTheTopOfASixteenBitSampleShiftedDown) {
    const struct {
        u32 shift;
        u8 nibble;
        i32 sample;
    } cases[] = {
        {12, 7, 7}, {12, 8, -8}, {0, 7, 28672}, {0, 8, -32768}, {12, 15, -1}, {15, 8, -1},
    };
    for (const auto& c : cases) {
        Runtime rt;
        put_blocks(rt, vag_at, {flat_block(0, c.shift, 0, c.nibble)});
        SasVoice v = vag_voice(vag_at, 1);
        ASSERT_TRUE(decode_vag_block(rt, v));
        EXPECT_EQ(v.playback.decoded[0], c.sample) << c.shift << " " << int(c.nibble);
        EXPECT_EQ(v.playback.decoded[27], c.sample) << c.shift << " " << int(c.nibble);
    }
}

// Expected values from tests/sas/sas_reference.py.
TEST(VagDecoder, PredictionRoundsTruncatesTowardZeroAndClamps) {
    // The first header byte, 12, means filter 1 and shift 2. Nibble 8 gives -32768 >> 2 = -8192.
    // Nibble 9 then gives -7168 plus the prediction (-8192 * 60 + 32) / 64 = -7679.5, truncated to
    // -7679, so -14847. A flooring shift would give -14848.
    Runtime rt;
    put_blocks(rt, vag_at,
               {from_hex("12009870f1c300a58862f077b41d30e9"),
                from_hex("21017777888800878721436587a9cbed")});
    SasVoice v = vag_voice(vag_at, 2);
    // Two blocks of 28. The last two samples of the first block, -3581 and -5404, feed the second:
    // (115 * -5404 + 52 * 3581 + 32) / 64 truncates to -6800, and 14336 - 6800 = 7536.
    const std::vector<i32> expected = {
        -8192,  -14847, -13918, -5879,  -4487,  -5230,  -1830,  -5811,  -5447,  -5106,
        334,    -5831,  -13658, -20995, -17634, -10387, -9737,  -10151, -2348,  4968,
        8754,   3087,   -178,   858,    804,    3826,   -3581,  -5404,  7536,   32268,
        32767,  32767,  15871,  -14489, -32768, -32768, -32255, -31333, -15757, -19238,
        -7429,  -14102, -17254, -15448, -7594,  7099,   29166,  32767,  32767,  15871,
        -12441, -32768, -32768, -32768, -32768, -32768};
    EXPECT_EQ(decode_all(rt, v), expected);
    EXPECT_TRUE(v.playback.ended); // the second block carries the end flag
}

// The only block has no flags, so running out of data is what sends the voice back. The repeat
// starts from the last decoded sample, -5404, which filter 1 turns into -5065: -8192 - 5065 =
// -13257. Clearing the history would give -8192 again.
TEST(VagDecoder, LoopingWithoutALoopStartReplaysFromTheFirstBlockKeepingHistory) {
    Runtime rt;
    put_blocks(rt, vag_at, {from_hex("12009870f1c300a58862f077b41d30e9")});
    SasVoice v = vag_voice(vag_at, 1, true);
    ASSERT_TRUE(decode_vag_block(rt, v));
    EXPECT_EQ(v.playback.decoded[0], -8192);
    ASSERT_TRUE(decode_vag_block(rt, v));
    const i16 again[] = {-13257, -19595, -18369, -10052, -8399, -8897, -5268};
    for (u32 i = 0; i < std::size(again); ++i) EXPECT_EQ(v.playback.decoded[i], again[i]) << i;
    // The offset restarted at 0 and moved on by one block. It does not keep counting up to 32.
    EXPECT_EQ(v.playback.block_offset, 16u);
}

// Block b carries flags 6, the loop start, and block c flags 3, the loop end. The voice's own loop
// setting decides what flags 3 do: jump back to b, or end after c has been decoded.
TEST(VagDecoder, FlagsSteerLoopStartLoopEndAndEnd) {
    const auto a = flat_block(0, 12, 0, 1);
    const auto b = flat_block(0, 12, 6, 2);
    const auto c = flat_block(0, 12, 3, 3);
    const struct {
        const char* name;
        bool loop;
        std::vector<i32> firsts; // the first sample of each decoded block
    } cases[] = {
        {"loop end jumps to the loop start", true, {1, 2, 3, 2, 3, 2}},
        {"loop end without looping ends", false, {1, 2, 3}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Runtime rt;
        put_blocks(rt, vag_at, {a, b, c});
        SasVoice v = vag_voice(vag_at, 3, k.loop);
        std::vector<i32> firsts;
        // The limit of six blocks is what stops the looping case, whose decoder keeps returning
        // true.
        while (firsts.size() < 6 && decode_vag_block(rt, v))
            firsts.push_back(v.playback.decoded[0]);
        EXPECT_EQ(firsts, k.firsts);
    }
}

// Flags 7 end the voice without playing the block they sit in, so the fetch returns 0 and not 5,
// even though the voice is set to loop.
TEST(VagDecoder, AnEndMarkerBlockEndsTheVoiceAtItsNextFetch) {
    Runtime rt;
    put_blocks(rt, vag_at, {flat_block(0, 12, 7, 5)});
    SasVoice v = vag_voice(vag_at, 1, true);
    // Starting from full height makes the later check for 0 show that ending the voice clears the
    // envelope.
    v.height = envelope_full;
    EXPECT_EQ(fetch_sas_sample(rt, v), 0);
    EXPECT_FALSE(v.active);
    EXPECT_FALSE(v.key_on);
    EXPECT_EQ(v.height, 0u);
    EXPECT_TRUE(v.playback.ended);
}

// A block must fit whole. 0x0BFFFFF8 leaves 8 bytes before RAM ends at 0x0C000000, and 0x047FFFF8
// leaves 8 before 0x04800000. The failed decode must also make the fetch return 0 and switch the
// voice off.
TEST(VagDecoder, BlocksOutsideGuestMemoryDecodeNothing) {
    const struct {
        const char* name;
        u32 address;
        i32 size;
    } cases[] = {
        {"address 0", 0, 16},
        {"below RAM", 0x02000000, 16},
        {"across the end of RAM", 0x0BFFFFF8, 16},
        {"across the end of the EDRAM window", 0x047FFFF8, 16},
        {"size below one block", vag_at, 8},
        {"negative size", vag_at, -16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Runtime rt;
        SasVoice v = vag_voice(c.address, 1);
        v.vag_size = c.size;
        EXPECT_FALSE(decode_vag_block(rt, v));
        EXPECT_EQ(fetch_sas_sample(rt, v), 0);
        EXPECT_FALSE(v.active);
    }
}

// EDRAM repeats through its window, so a block may run from the end of one copy into the next.
TEST(VagDecoder, ABlockAcrossAnEdramMirrorReadsBothCopies) {
    Runtime rt;
    const auto b = vag_block(0, 12, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                        2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2});
    // The block starts 8 bytes before 0x04200000, where the 2 MiB repeat begins again. Its second
    // half is written at the EDRAM base, so the decoder finds it only by following the mirror.
    // Sample 0 lies in the first half and sample 27 in the second.
    copy_in(rt, 0x041FFFF8, b.data(), 8);
    copy_in(rt, 0x04000000, b.data() + 8, 8);
    SasVoice v = vag_voice(0x041FFFF8, 1);
    ASSERT_TRUE(decode_vag_block(rt, v));
    EXPECT_EQ(v.playback.decoded[0], 1);
    EXPECT_EQ(v.playback.decoded[27], 2);
}

// Pitch has 12 fraction bits, so 0x1000 moves one source sample a frame. At 0xC00 the positions
// are 0, 0.75, 1.5, 2.25, 3 and 3.75, and dropping the fraction of the interpolated ramp gives 0,
// 0, 1, 2, 3, 3.
TEST(SasPitch, StepsAndInterpolatesSourceSamples) {
    // Samples 0, 1, 2, ... 27 at shift 12 come out as the nibble value 0..7, -8..-1 repeating;
    // a ramp is easier: 1..7 then 7s.
    const auto ramp = vag_block(0, 12, 0, {0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7,
                                           7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7});
    const struct {
        const char* name;
        i32 pitch;
        std::vector<i32> out;
    } cases[] = {
        {"unity", 0x1000, {0, 1, 2, 3, 4, 5}},
        {"double takes two a frame", 0x2000, {0, 2, 4, 6, 7, 7}},
        {"zero holds the first", 0, {0, 0, 0, 0, 0, 0}},
        {"half interpolates", 0x800, {0, 0, 1, 1, 2, 2}},
        {"three quarters", 0xC00, {0, 0, 1, 2, 3, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Runtime rt;
        put_blocks(rt, vag_at, {ramp});
        SasVoice v = vag_voice(vag_at, 1);
        v.pitch = c.pitch;
        EXPECT_EQ(test::fetch(rt, v, 6), c.out);
    }
}

TEST(SasPitch, TheVoiceEndsWhenItStepsPastItsLastSample) {
    Runtime rt;
    put_blocks(rt, vag_at, {flat_block(0, 12, 1, 3)});
    SasVoice v = vag_voice(vag_at, 1);
    v.pitch = 0x4000;
    // The 100 is only an upper limit, as fetch stops once the voice is inactive. The seventh call
    // returns sample 24, and the step to 28 ends the voice within that same call.
    const std::vector<i32> out = test::fetch(rt, v, 100);
    EXPECT_EQ(out.size(), 7u); // 28 samples at four a frame
    EXPECT_FALSE(v.active);
    EXPECT_FALSE(v.key_on);
}

} // namespace
} // namespace marlix

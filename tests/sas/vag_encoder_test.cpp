// The sample game's VAG encoder, decoded by the synthesizer's own decoder.
#include "tests/sas/sas_test_support.h"
#include "tools/sample_data/vag_encoder.h"

#include <cmath>
#include <gtest/gtest.h>

namespace marlix {
namespace {

// The voice covers exactly the encoded blocks and does not loop, so the decoder stops at their end
// and leaves later guest memory unread.
std::vector<i32> decode_all(Runtime& rt, const std::vector<u8>& blocks) {
    copy_in(rt, test::vag_at, blocks.data(), blocks.size());
    SasVoice v = test::vag_voice(test::vag_at, static_cast<u32>(blocks.size() / 16));
    std::vector<i32> out;
    while (decode_vag_block(rt, v))
        out.insert(out.end(), v.playback.decoded.begin(), v.playback.decoded.end());
    EXPECT_TRUE(v.playback.ended);
    return out;
}

// The codec is lossy, so the test compares signal power with error power. More than 30 dB means
// the error holds less than a thousandth of the signal's power.
TEST(VagEncoder, ASignalSurvivesEncodingAndDecoding) {
    const struct {
        const char* name;
        double hz;
        double amplitude;
    } cases[] = {
        {"quiet low tone", 220, 2000}, {"loud tone", 1000, 30000}, {"high tone", 6000, 16000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<i16> in;
        for (int i = 0; i < 1000; ++i)
            in.push_back(static_cast<i16>(c.amplitude * std::sin(2 * M_PI * c.hz * i / 44100)));
        const std::vector<u8> blocks = sample_data::encode_vag(in);
        ASSERT_EQ(blocks.size(), 36u * 16); // 1,000 samples padded to 36 blocks
        EXPECT_EQ(blocks[1], 0);
        // Flags are byte 1 of a 16-byte block, which for the last block is 15 bytes before the
        // end: 576 - 15 = 560 + 1.
        EXPECT_EQ(blocks[blocks.size() - 15], 1); // the end flag on the last block

        Runtime rt;
        const std::vector<i32> out = decode_all(rt, blocks);
        ASSERT_EQ(out.size(), 36u * 28);
        double signal = 0;
        double noise = 0;
        // Only the 1,000 input samples are compared, not the 8 of padding.
        for (std::size_t i = 0; i < in.size(); ++i) {
            signal += double(in[i]) * in[i];
            noise += double(out[i] - in[i]) * (out[i] - in[i]);
        }
        // The floor of 1.0 avoids a division by zero when decoding is exact.
        EXPECT_GT(10 * std::log10(signal / std::max(noise, 1.0)), 30.0);
    }
}

TEST(VagEncoder, SilenceAndFullScaleStayExact) {
    Runtime rt;
    EXPECT_EQ(decode_all(rt, sample_data::encode_vag(std::vector<i16>(56, 0))),
              std::vector<i32>(56, 0));
    // -32768 can be exact because nibble 8 at shift 0 with filter 0 gives just that value.
    const std::vector<i32> loud =
        decode_all(rt, sample_data::encode_vag(std::vector<i16>(28, -32768)));
    EXPECT_EQ(loud, std::vector<i32>(28, -32768));
}

} // namespace
} // namespace marlix

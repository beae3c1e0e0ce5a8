// The feedback delay on the wet bus.
#include "hle/sas/sas_state.h"

#include <gtest/gtest.h>
#include <vector>

namespace marlix {
namespace {

// Long enough for seven echoes of the 64-frame line, at 64 to 448, and for the echo of the longest
// line tested, at 352.
constexpr u32 frames = 512;

// Volume 4096 is unity (10000 in gives 10000 out), so a test that leaves the volumes alone reads
// the line's own values.
SasEffect delay_effect(i32 type, i32 delay, i32 feedback) {
    SasEffect fx;
    fx.type = type;
    fx.delay = delay;
    fx.feedback = feedback;
    fx.left_volume = 4096;
    fx.right_volume = 4096;
    fx.wet_on = true;
    return fx;
}

// The left output of an impulse of `size` at frame 0 (the right input is silent).
std::vector<i32> impulse_response(SasEffect& fx, i32 size) {
    std::vector<i32> wet(2 * frames, 0);
    // Filled with -1, so that a frame left unwritten on either channel shows as nonzero.
    std::vector<i32> out(2 * frames, -1);
    wet[0] = size;
    apply_sas_effect(fx, wet, out, frames);
    std::vector<i32> left;
    for (u32 i = 0; i < frames; ++i) left.push_back(out[2 * i]);
    for (u32 i = 0; i < frames; ++i) EXPECT_EQ(out[2 * i + 1], 0) << i;
    return left;
}

std::vector<u32> nonzero_frames(const std::vector<i32>& left) {
    std::vector<u32> at;
    for (u32 i = 0; i < left.size(); ++i)
        if (left[i] != 0) at.push_back(i);
    return at;
}

TEST(SasEffect, AnImpulseComesBackEverySixtyFourFramesScaledByTheFeedback) {
    SasEffect fx = delay_effect(0, 0, 64);
    const std::vector<i32> left = impulse_response(fx, 10000);
    EXPECT_EQ(nonzero_frames(left), (std::vector<u32>{0, 64, 128, 192, 256, 320, 384, 448}));
    // The direct sound and the first echo are both unscaled. Feedback acts on what goes round
    // again: 10000 * 64 / 128 = 5000 at frame 128.
    EXPECT_EQ(left[0], 10000);
    EXPECT_EQ(left[64], 10000);
    EXPECT_EQ(left[128], 5000);
    EXPECT_EQ(left[192], 2500);
    EXPECT_EQ(left[448], 156); // 10000 halved six times, truncating each time
    EXPECT_EQ(fx.left_ring.size(), effect_ring_entries);
    EXPECT_EQ(fx.position, u64{frames});
}

TEST(SasEffect, TypeAndDelayLengthenTheLine) {
    const struct {
        i32 type, delay;
        u32 length;
    } cases[] = {{1, 0, 137}, {2, 3, 282}, {0, 12, 352}};
    for (const auto& c : cases) {
        // Feedback 0 stops the line after one echo, so the second nonzero frame is its length.
        // Delay 12 adds 288 frames to the 64 of type 0.
        SasEffect fx = delay_effect(c.type, c.delay, 0);
        EXPECT_EQ(nonzero_frames(impulse_response(fx, 100)), (std::vector<u32>{0, c.length}))
            << c.type << " " << c.delay;
    }
}

TEST(SasEffect, TheRingClampsToTwentyFourBitsAndTheVolumesScale) {
    SasEffect fx = delay_effect(0, 0, 127);
    fx.left_volume = 2048;
    // The direct sound is not clamped, just halved by volume 2048. The ring holds at most
    // 0x7FFFFF, and the volume is applied on the way out, after the feedback.
    const std::vector<i32> left = impulse_response(fx, 0x7FFFFFFF);
    EXPECT_EQ(left[0], 0x3FFFFFFF);
    EXPECT_EQ(left[64], 0x7FFFFF / 2);
    EXPECT_EQ(left[128], (0x7FFFFF * 127 / 128) / 2);
}

TEST(SasEffect, NoDelayPassesTheWetBusWithItsVolumes) {
    SasEffect fx = delay_effect(-1, 0, 0);
    fx.right_volume = 1024;
    std::vector<i32> wet = {4096, 4096, -4096, -4096};
    // The 7s must be replaced, not added to. On the right, 4096 * 1024 / 4096 = 1024.
    std::vector<i32> out(4, 7);
    apply_sas_effect(fx, wet, out, 2);
    EXPECT_EQ(out, (std::vector<i32>{4096, 1024, -4096, -1024}));
    EXPECT_TRUE(fx.left_ring.empty());
}

TEST(SasEffect, WetOffGivesSilence) {
    SasEffect fx = delay_effect(0, 0, 64);
    fx.wet_on = false;
    // The direct sound goes too, and the -1 fill must be overwritten with zeros.
    EXPECT_EQ(nonzero_frames(impulse_response(fx, 10000)), std::vector<u32>{});
}

} // namespace
} // namespace marlix

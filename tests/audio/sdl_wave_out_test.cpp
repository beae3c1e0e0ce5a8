// The wave-out device on SDL's audio queue, on SDL's dummy driver (which drains in real time).
#include "platform/wave_out.h"
#include "runtime/types.h"
#include "tests/support/eventually.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>
#include <vector>

namespace marlix::test {
namespace {

using platform::wave_block_done;
using platform::wave_block_prepared;

// Follows wave blocks through their life on the device: prepare, write, play, done, unprepare. The
// caller owns both samples and headers, and the device reports progress through the flags in each
// header. Pausing first keeps the queue still, so the checks before restart do not depend on
// timing; after it, the test polls until the last block is done. The second test covers an open
// that fails.
TEST(SdlWaveOut, DoneBitsFollowWhatIsStillQueued) {
    ScopedEnv env("SDL_AUDIODRIVER", "dummy");
    u32 error = 99;
    auto device = platform::open_wave_out(error);
    ASSERT_NE(device, nullptr) << "error " << error;
    EXPECT_EQ(error, 0u);
    ASSERT_EQ(device->pause(), 0u);

    std::vector<i16> samples(3 * 1024, 0);
    platform::WaveBlockHeader blocks[3];
    for (int i = 0; i < 3; ++i) {
        blocks[i] = {samples.data() + 1024 * i, 2048, 0};
        EXPECT_EQ(device->write(blocks[i]), platform::wave_out_unprepared);
        ASSERT_EQ(device->prepare(blocks[i]), 0u);
        ASSERT_EQ(device->write(blocks[i]), 0u);
    }
    device->poll();
    for (const auto& b : blocks) EXPECT_EQ(b.flags & 3, wave_block_prepared) << "paused: queued";
    EXPECT_EQ(device->unprepare(blocks[0]), platform::wave_out_still_playing);

    ASSERT_EQ(device->restart(), 0u);
    EXPECT_TRUE(eventually([&] {
        device->poll();
        return (blocks[2].flags & wave_block_done) != 0;
    }));
    EXPECT_TRUE(blocks[0].flags & wave_block_done) << "the oldest finishes first";
    EXPECT_EQ(device->unprepare(blocks[0]), 0u);
    EXPECT_EQ(blocks[0].flags & wave_block_prepared, 0u);

    // A reset hands back what is still queued.
    ASSERT_EQ(device->pause(), 0u);
    ASSERT_EQ(device->write(blocks[1]), 0u);
    ASSERT_EQ(device->reset(), 0u);
    EXPECT_TRUE(blocks[1].flags & wave_block_done);
    device->close();
    EXPECT_NE(device->write(blocks[1]), 0u) << "closed";
}

TEST(SdlWaveOut, OpenWithoutADeviceReportsTheError) {
    // No SDL driver has this name, so opening fails even on a machine with a sound card.
    ScopedEnv env("SDL_AUDIODRIVER", "marlix-none");
    // Starts at 0, the success value, so the check below passes only if the open stores an error.
    u32 error = 0;
    EXPECT_EQ(platform::open_wave_out(error), nullptr);
    EXPECT_EQ(error, platform::wave_out_no_device);
}

} // namespace
} // namespace marlix::test

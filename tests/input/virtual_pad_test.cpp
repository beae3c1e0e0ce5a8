/*
 * Sends pad states through the platform's own controller code, where the other sampler tests set a
 * snapshot directly. Each state is set on the virtual pad, pushed with an update and read back by
 * a PadSampler whose other sources are fake.
 */
#include "host/input/host_pad.h"
#include "platform/pad.h"
#include "tests/input/fake_input.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

using test::fake_input;

// SDL's virtual game controller stands in for a plugged-in pad; no window is involved.
class VirtualPad : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!platform::attach_virtual_pad()) GTEST_SKIP() << "no virtual controller support";
        test::reset_fake_input();
    }
    // GoogleTest runs this after a skipped SetUp too, and one test detaches by itself, so
    // detaching must work with no virtual pad attached.
    void TearDown() override { platform::detach_virtual_pad(); }
    HostPadSample sample_with(const platform::PadSnapshot& state) {
        platform::set_virtual_pad(state);
        platform::update_virtual_pad();
        PadSources sources = fake_input().sources();
        sources.read_pad = platform::read_pad;
        // A new sampler for each call has no cached sample, so the clock need not move between two
        // calls in one test.
        PadSampler sampler(sources);
        return sampler.sample();
    }
};

TEST_F(VirtualPad, ButtonAGivesCrossAndStickUpGivesPspUp) {
    EXPECT_TRUE(platform::read_pad().connected);
    const HostPadSample s = sample_with({true, platform::pad_bit::a, 0, 255, 0, 32767});
    EXPECT_EQ(s.buttons, psp_button::cross | psp_button::r_trigger);
    EXPECT_EQ(s.ly, 1);
    EXPECT_EQ(s.forward_held, 1);
    EXPECT_EQ(sample_with({true}).buttons, 0u);
}

TEST_F(VirtualPad, UnpluggedMeansNotConnected) {
    platform::detach_virtual_pad();
    EXPECT_FALSE(platform::read_pad().connected);
}

} // namespace
} // namespace marlix

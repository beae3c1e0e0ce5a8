/*
 * Feeds the pad sampler fake keys, mouse, wheel and pad states and checks the PSP buttons, stick
 * bytes and driving flags that come out. Tests change the fake and then call poll, which moves the
 * clock so that the sample is a fresh one. The sampler keeps state between samples: the cached
 * sample, wheel and driving countdowns that run per fresh sample, and the pad-active flag. The
 * number and order of polls therefore matter, and tables of unrelated cases start over with
 * fresh().
 */
#include "host/input/host_pad.h"
#include "tests/input/fake_input.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

using test::fake_input;

constexpr int key_w = 0x57, key_s = 0x53, key_a = 0x41, key_d = 0x44;
constexpr int key_up = 0x26, key_down = 0x28, key_alt = 0xA4, key_space = 0x20;

class PadSamplerTest : public ::testing::Test {
  protected:
    void SetUp() override { fresh(); }
    // The new sampler has no cache, countdown or active flag left from before, and the fake has no
    // keys held.
    void fresh() {
        test::reset_fake_input();
        sampler = PadSampler(fake_input().sources());
    }
    HostPadSample poll() {
        // Five milliseconds, just over the four for which a sample is kept.
        fake_input().next_poll();
        return sampler.sample();
    }
    WindowState& ws() { return fake_input().window(); }
    void connect_pad(const platform::PadSnapshot& pad) {
        fake_input().pad = pad;
        // Set here so that a snapshot passed in cannot leave the pad unplugged.
        fake_input().pad.connected = true;
    }

    PadSampler sampler{fake_input().sources()};
};

TEST_F(PadSamplerTest, SamplesInsideFourMillisecondsComeFromTheCache) {
    ws().wheel_ticks.store(1);
    fake_input().press(key_space);
    const HostPadSample first = sampler.sample();
    // Cross comes from Space and left from the wheel notch.
    EXPECT_EQ(first.buttons, psp_button::cross | psp_button::left);
    fake_input().press(key_space, false);
    // Still inside the four milliseconds, so the release of Space must not show yet.
    fake_input().now_ns += 3'000'000;
    EXPECT_EQ(sampler.sample(), first);
    // The notch taken by the first sample is not taken again; the d-pad press lasts.
    EXPECT_EQ(ws().wheel_ticks.load(), 0);
    EXPECT_EQ(poll().buttons, psp_button::left);
}

TEST_F(PadSamplerTest, NothingIsSampledWithoutAFocusedReadyWindow) {
    fake_input().press(key_space);
    // A held pad button must be ignored as well, not just the keys.
    connect_pad({true, platform::pad_bit::a});
    ws().focused.store(false);
    ws().raw_dx.store(50);
    EXPECT_EQ(poll(), HostPadSample{});
    EXPECT_EQ(ws().raw_dx.load(), 0) << "motion while unfocused is dropped";
    EXPECT_FALSE(sampler.pad_active());

    ws().focused.store(true);
    ws().ready = false;
    EXPECT_EQ(poll(), HostPadSample{});
    ws().ready = true;
    fake_input().window_enabled = false;
    EXPECT_EQ(poll(), HostPadSample{});
}

TEST_F(PadSamplerTest, KeysMoveTheLeftStick) {
    // Full deflection is 127 steps from 128, giving 1 or 255. Alt cuts it to 60 steps, so W gives
    // 128 - 60 = 68 and D gives 128 + 60 = 188. Opposite keys cancel to the centre, and the
    // forward flag stays 1 with Alt held.
    const struct {
        std::vector<int> keys;
        u8 lx, ly, forward, reverse;
    } cases[] = {
        {{key_w}, 128, 1, 1, 0},
        {{key_w, key_alt}, 128, 68, 1, 0},
        {{key_s}, 128, 255, 0, 1},
        {{key_a, key_d}, 128, 128, 0, 0},
        {{key_d, key_alt}, 188, 128, 0, 0},
        {{key_a}, 1, 128, 0, 0},
    };
    for (const auto& c : cases) {
        fresh();
        for (int k : c.keys) fake_input().press(k);
        const HostPadSample s = poll();
        EXPECT_EQ(s.lx, c.lx) << c.keys[0];
        EXPECT_EQ(s.ly, c.ly) << c.keys[0];
        EXPECT_EQ(s.forward_held, c.forward);
        EXPECT_EQ(s.reverse_held, c.reverse);
    }
}

TEST_F(PadSamplerTest, KeyAndMouseButtonMaps) {
    // A zero key or mouse value means the row does not use that device. The whole button word is
    // compared, so a key that also pressed something else would fail.
    const struct {
        int key;
        u32 mouse;
        u32 bits;
    } cases[] = {
        {0x20, 0, psp_button::cross},
        {0xA0, 0, psp_button::square},
        {0xA1, 0, psp_button::square},
        {0x46, 0, psp_button::triangle},
        {0x0D, 0, psp_button::triangle},
        {0x51, 0, psp_button::left},
        {0x45, 0, psp_button::right},
        {0x48, 0, psp_button::l_trigger},
        {0x26, 0, psp_button::up},
        {0x28, 0, psp_button::down},
        {0x25, 0, psp_button::left},
        {0x27, 0, psp_button::right},
        {0x1B, 0, psp_button::start},
        {0x09, 0, psp_button::select},
        {0, platform::mouse_left, psp_button::circle},
        {0, platform::mouse_right, psp_button::r_trigger},
        {0, platform::mouse_middle, psp_button::l_trigger},
    };
    for (const auto& c : cases) {
        fresh();
        if (c.key != 0) fake_input().press(c.key);
        ws().mouse_buttons.store(c.mouse);
        EXPECT_EQ(poll().buttons, c.bits) << c.key << " " << c.mouse;
    }
}

TEST_F(PadSamplerTest, WhileTheGameDrivesTheArrowsSteerVertically) {
    fake_input().press(key_w);
    fake_input().press(key_down);
    // Any change of the counter between samples is what marks driving; its value does not matter.
    fake_input().drive_counter = 1;
    HostPadSample s = poll();
    EXPECT_EQ(s.ly, 255) << "Down arrow, not W";
    EXPECT_EQ(s.forward_held, 1);
    EXPECT_EQ(s.buttons, psp_button::down);
    // Driving lasts 19 more polls after the counter stops changing.
    for (int i = 0; i < 19; ++i) EXPECT_EQ(poll().ly, 255) << i;
    // The poll that saw the change and the 19 after it make 20 driving polls, so this is the first
    // one outside.
    EXPECT_EQ(poll().ly, 1) << "W steers again once driving ends";
    fake_input().drive_counter = 2;
    EXPECT_EQ(poll().ly, 255);
}

TEST_F(PadSamplerTest, AWheelNotchPressesADirectionOnFourFreshSamples) {
    ws().wheel_ticks.store(1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(poll().buttons, psp_button::left) << i;
    EXPECT_EQ(poll().buttons, 0u);
    // The sign picks the direction: positive ticks press left, negative ones right.
    ws().wheel_ticks.store(-2);
    EXPECT_EQ(poll().buttons, psp_button::right);
}

TEST(StickAxisByte, DeadZoneAndFullRange) {
    // The dead zone reaches 7849, and the rest is scaled over 127 steps. For 20000 that is (20000
    // - 7849) * 127 / (32767 - 7849) = 61.9, cut to 61, and 128 + 61 = 189. The lowest value gives
    // 1, so the range is the same on both sides of 128.
    const struct {
        i32 axis;
        u8 byte;
    } cases[] = {{0, 128},     {7849, 128}, {7850, 128}, {-7849, 128},
                 {32767, 255}, {-32768, 1}, {20000, 189}};
    for (const auto& c : cases) EXPECT_EQ(stick_axis_byte(c.axis), c.byte) << c.axis;
}

TEST_F(PadSamplerTest, PadButtonsSticksAndTriggers) {
    connect_pad({true,
                 static_cast<u16>(platform::pad_bit::a | platform::pad_bit::y |
                                  platform::pad_bit::dpad_right | platform::pad_bit::back),
                 0, 0, 0, 32767, 0, 32767});
    HostPadSample s = poll();
    EXPECT_EQ(s.buttons,
              psp_button::cross | psp_button::triangle | psp_button::right | psp_button::select);
    EXPECT_EQ(s.lx, 128);
    EXPECT_EQ(s.ly, 1) << "stick up is PSP up";
    EXPECT_EQ(s.ry, 127) << "right stick Y is not inverted";
    // The sampler was not rebuilt, so the setting has to be read again for each fresh sample.
    fake_input().invert_camera_y = true;
    EXPECT_EQ(poll().ry, -127);

    connect_pad({true, 0, 64, 65});
    s = poll();
    EXPECT_EQ(s.buttons, psp_button::r_trigger) << "64 is not pulled, 65 is";
    EXPECT_EQ(s.forward_held, 1);
    EXPECT_EQ(s.reverse_held, 0);
    connect_pad({true, 0, 200, 200});
    // The counter goes from 0 to 5, so this very poll already counts as driving. The shoulder
    // buttons go away while the forward and reverse flags stay.
    fake_input().drive_counter = 5;
    s = poll();
    EXPECT_EQ(s.buttons, 0u) << "triggers press no shoulder while driving";
    EXPECT_EQ(s.forward_held, 1);
    EXPECT_EQ(s.reverse_held, 1);
}

TEST_F(PadSamplerTest, TheLeftStickOverridesKeysOnlyWhenMoved) {
    fake_input().press(key_w);
    // Connected but centred, so W must still steer.
    connect_pad({true});
    EXPECT_EQ(poll().ly, 1);
    connect_pad({true, 0, 0, 0, -32768, 0});
    EXPECT_EQ(poll().lx, 1);
}

TEST_F(PadSamplerTest, PadActiveFollowsTheLastSourceUsed) {
    connect_pad({true, platform::pad_bit::b});
    poll();
    EXPECT_TRUE(sampler.pad_active());
    connect_pad({true});
    // The two axes add up without their signs: 2 + 1 = 3. The pad is idle in this poll, so the
    // flag has just its old value to go by.
    ws().raw_dx.store(2);
    ws().raw_dy.store(-1);
    poll();
    EXPECT_TRUE(sampler.pad_active()) << "3 counts of motion are not activity";
    ws().raw_dx.store(-4);
    poll();
    EXPECT_FALSE(sampler.pad_active());

    // One past the limit of 12000 that is tried below. That limit is wider than the stick's dead
    // zone, so a small tilt can move the stick without making the pad active.
    connect_pad({true, 0, 0, 0, 12001});
    poll();
    EXPECT_TRUE(sampler.pad_active());
    // The pad stick is still tilted past the limit here, so the key has to win when both are in
    // use.
    fake_input().press(0x1B);
    poll();
    EXPECT_FALSE(sampler.pad_active()) << "a mapped key clears it";
    fake_input().press(0x1B, false);
    connect_pad({true, 0, 0, 0, 12000});
    poll();
    EXPECT_FALSE(sampler.pad_active()) << "neither source active keeps the flag";
}

TEST(SimMouse, ParsesUpToFourEntries) {
    auto e = parse_sim_mouse("5,-3,1,10;0,7,11,12");
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].dy, 7);
    EXPECT_EQ(e[1].last_poll, 12);
    // Five entries are given and the fifth is dropped.
    EXPECT_EQ(parse_sim_mouse("1,2,3,4;1,2,3,4;1,2,3,4;1,2,3,4;1,2,3,4").size(), 4u);
    // A broken entry is left out as a whole, and the one before it is kept.
    EXPECT_EQ(parse_sim_mouse("1,2,3,4;1,2,x").size(), 1u);
    EXPECT_TRUE(parse_sim_mouse("").empty());
}

} // namespace
} // namespace marlix

/*
 * Drives the frame limiter with a fake clock, so that pacing, lateness and audio drift can be
 * checked to the nanosecond without real waiting. The fixture's pace() hands the limiter the
 * clock, the guest time and two callbacks, and the tests then read back the state, the sleeps and
 * the changed guest time. The callbacks are plain functions that can't reach the fixture, so their
 * data is global and SetUp() must clear it.
 */
#include "host/frame_limiter.h"
#include "platform/timing.h"

#include <gtest/gtest.h>
#include <vector>

namespace marlix {
namespace {

// A host clock that moves only when the limiter sleeps or yields, or when the test says so.
class FakeClock final : public HostClock {
  public:
    u64 now = 5'000'000'000;
    std::vector<u64> sleeps;
    u64 yields = 0;

    u64 now_ns() override { return now; }
    void sleep_until(u64 ns) override {
        sleeps.push_back(ns);
        // Time never runs backwards: a sleep until a moment already past returns at once.
        if (ns > now) now = ns;
    }
    void yield() override {
        ++yields;
        // Each yield costs 100 us, so a loop that yields until the target ends, and overshoots by
        // less than 100'000 ns.
        now += 100'000;
    }
};

u64 fake_frames = 0;
std::vector<u64> channel_shifts;

u64 read_fake_frames() {
    return fake_frames;
}
void record_shift(u64 skip) {
    channel_shifts.push_back(skip);
}

class FrameLimiter : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_frames = 0;
        channel_shifts.clear();
    }
    void pace() { pace_frame(state, {clock, guest_us, {read_fake_frames, record_shift}, 16683}); }

    FakeClock clock;
    FrameLimiterState state;
    u64 guest_us = 123'456;
};

TEST(FrameRate, PeriodAndDisplayRate) {
    EXPECT_EQ(vblank_period_us(60), 16683u);
    // The period is rounded to nearest by adding half the rate: 1001040 / 120 = 8342.
    EXPECT_EQ(vblank_period_us(120), (60u + 1000980u) / 120u);
    EXPECT_EQ(vblank_period_us(0), 1u);
    EXPECT_EQ(target_frame_rate(), 60u);
    EXPECT_EQ(virtual_display_hz(), 60u);
}

// The value is compared as text, not parsed as a number: "0" turns the limit off but "00" leaves
// it on.
TEST(FrameRate, LimitSwitch) {
    EXPECT_TRUE(frame_limit_enabled_value(nullptr));
    EXPECT_TRUE(frame_limit_enabled_value("1"));
    EXPECT_TRUE(frame_limit_enabled_value("yes"));
    EXPECT_TRUE(frame_limit_enabled_value("00"));
    EXPECT_FALSE(frame_limit_enabled_value("0"));
    EXPECT_FALSE(frame_limit_enabled_value(""));
}

TEST_F(FrameLimiter, FirstCallOnlyTakesTheBases) {
    pace();
    EXPECT_TRUE(state.started);
    EXPECT_EQ(state.target_base_ns, 5'000'000'000u);
    EXPECT_EQ(state.base_virtual_us, 123'456u);
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(clock.yields, 0u);
    EXPECT_EQ(guest_us, 123'456u);
}

TEST_F(FrameLimiter, AheadOfTheGuestSleepsThenYieldsToTheTargetWithoutRebasing) {
    pace();
    for (int frame = 1; frame <= 3; ++frame) {
        guest_us += 16683;
        pace();
        // Targets count from the first base, not from the previous wake-up, so the overshoot of
        // the yields doesn't add up over the frames.
        const u64 target = 5'000'000'000 + 16'683'000ull * frame;
        ASSERT_EQ(clock.sleeps.size(), static_cast<std::size_t>(frame));
        EXPECT_EQ(clock.sleeps.back(), target - platform::sleep_margin_ns());
        EXPECT_GE(clock.now, target);
        EXPECT_LT(clock.now, target + 100'000);
    }
    EXPECT_EQ(state.target_base_ns, 5'000'000'000u);
    EXPECT_EQ(guest_us, 123'456u + 3 * 16683);
    EXPECT_TRUE(channel_shifts.empty());
}

TEST_F(FrameLimiter, LatenessSkipsGuestTimeUpToFourPeriods) {
    const struct {
        // A 100 ms stall is capped at 4 * 16683 = 66732 us. Channels move only from a full period
        // upwards, and 999 ns truncates to no skip at all.
        const char* name;
        u64 stall_ns;
        u64 skip;
        bool channels_moved;
    } cases[] = {
        {"stall_100ms", 100'000'000, 66'732, true},
        {"stall_10ms", 10'000'000, 10'000, false},
        {"exactly_one_period", 16'683'000, 16'683, true},
        {"under_a_microsecond", 999, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // A fresh state makes the next pace() take new bases, so the clock may run on from the
        // previous case.
        state = {};
        guest_us = 1000;
        pace();
        clock.now += c.stall_ns;
        pace();
        EXPECT_EQ(guest_us, 1000 + c.skip);
        if (c.channels_moved) {
            ASSERT_EQ(channel_shifts.size(), 1u);
            EXPECT_EQ(channel_shifts[0], c.skip);
        } else {
            EXPECT_TRUE(channel_shifts.empty());
        }
        // Any lateness rebases to the present, even when the skip rounds to zero.
        EXPECT_EQ(state.target_base_ns, clock.now);
        EXPECT_EQ(state.base_virtual_us, guest_us);
        EXPECT_TRUE(clock.sleeps.empty());
    }
}

TEST_F(FrameLimiter, AudioDriftMovesTheTargetByAnEighthClampedToSixMs) {
    const struct {
        // 1764 frames at 44100 Hz are 40 ms, and an eighth is 5 ms. 3528 frames are 80 ms, whose
        // eighth of 10 ms is clamped to 6. 705 frames are 15986 us, which gives 1998 us.
        const char* name;
        u64 played_frames; // over one second
        i64 target_moved_ns;
    } cases[] = {
        {"real_time", 44100, 0},
        {"40ms_behind", 44100 - 1764, 5'000'000},
        {"80ms_behind", 44100 - 3528, 6'000'000},
        // Audio ahead of the host moves the target earlier: signed arithmetic.
        {"16ms_ahead", 44100 + 705, -1'998'000},
        {"80ms_ahead", 44100 + 3528, -6'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        state = {};
        pace();
        fake_frames = 1000;
        guest_us += 1;
        clock.now += 1000;
        pace(); // the drift measurement starts here
        ASSERT_TRUE(state.drift_started);
        const u64 base = state.target_base_ns;
        clock.now += 1'000'000'000;
        fake_frames += c.played_frames;
        state.base_virtual_us = guest_us; // keep the pacing itself out of the picture
        state.target_base_ns = base;
        const u64 expected = static_cast<u64>(static_cast<i64>(base) + c.target_moved_ns);
        // Puts the frame's target about 2 ms after the clock, measured from the corrected base. A
        // late frame would rebase and overwrite the value under test.
        guest_us += (clock.now + 2'000'000 - expected) / 1000; // ahead, so no rebase
        pace();
        EXPECT_EQ(state.target_base_ns, expected);
        EXPECT_EQ(state.drift_ref_frames, fake_frames);
    }
}

TEST_F(FrameLimiter, NoAudioOutputNeverStartsTheDriftMeasurement) {
    pace_frame(state, {clock, guest_us, {}, 16683});
    clock.now += 2'000'000'000;
    // The guest has stood still for two seconds, so this call is also late enough to move
    // channels, with no callback to do it.
    pace_frame(state, {clock, guest_us, {}, 16683});
    EXPECT_FALSE(state.drift_started);
}

} // namespace
} // namespace marlix

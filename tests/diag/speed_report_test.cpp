/*
 * Tests the speed report's arithmetic, its diagnosis and the length of its window. The line is
 * first built directly from SpeedWindow values. The switches are tested through child processes,
 * where FakeClocks replaces the real clocks and steps them by hand, so the figures do not depend
 * on how fast the machine runs.
 */
#include "diag/speed_report.h"
#include "tests/diag/child.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

// A run paced by hand: each vblank adds the given guest and host microseconds.
struct FakeClocks {
    static inline i64 host_ns = 0;
    static inline u64 guest_us = 0;
    static inline u64 vblank = 0;

    static void install() {
        // Back to zero before the clocks are handed over, so a run starts from known values.
        host_ns = 0, guest_us = 0, vblank = 0;
        SpeedReportClocks clocks;
        clocks.host_ns = [] { return host_ns; };
        clocks.guest_us = [] { return guest_us; };
        clocks.vblank = [] { return vblank; };
        reset_realtime_speed(clocks);
    }
    static void vblanks(u64 count, u64 guest_step, u64 host_step_us) {
        for (u64 i = 0; i < count; ++i) {
            // The clocks move first and the report is called after, so a step's time belongs to
            // the vblank that is being reported. Host time is kept in nanoseconds, hence the
            // factor of 1000.
            ++vblank;
            guest_us += guest_step;
            host_ns += static_cast<i64>(host_step_us * 1000);
            report_realtime_speed();
        }
    }
};

TEST(SpeedReport, RateSpeedAndDiagnosisOfAWindow) {
    struct Case {
        u64 guest_per_vblank, host_per_vblank;
        const char* figures;
        const char* diagnosis;
    };
    // The speed is guest time over host time: 16683 / 33366 is 50 percent. The limit for slow
    // motion lies at 90 percent, since 16683 / 18536 gives 90.003 and is normal while one
    // microsecond more gives 89.998. Guest times of 15000 and 18500 per vblank are still normal.
    // At 20000 the guest clock is blamed first, although the speed of 2000 percent would also
    // count as too fast.
    const Case cases[] = {
        {16683, 16683, "simulated_vblank_hz=59.941 emulation_speed_percent=100.000", "normal"},
        {20000, 1000, "guest_us_per_vblank=20000.000", "guest-clock-mismatch"},
        {16683, 33366, "emulation_speed_percent=50.000", "host-cannot-keep-up-slow-motion"},
        {16683, 10000, "emulation_speed_percent=166.830", "running-faster-than-realtime"},
        {15000, 15000, "guest_us_per_vblank=15000.000", "normal"},
        {18500, 18500, "guest_us_per_vblank=18500.000", "normal"},
        {16683, 18536, "emulation_speed_percent=90.003", "normal"},
        {16683, 18537, "emulation_speed_percent=89.998", "host-cannot-keep-up-slow-motion"},
    };
    for (const Case& c : cases) {
        SpeedWindow w;
        w.vblank = 240;
        w.vblanks = 120;
        w.guest_us = c.guest_per_vblank * 120;
        w.host_us = c.host_per_vblank * 120;
        const std::string line = realtime_speed_line(w);
        EXPECT_NE(line.find(c.figures), std::string::npos) << line;
        EXPECT_NE(line.find(std::string(" diagnosis=") + c.diagnosis + "\n"), std::string::npos)
            << line;
    }
    // 120 vblanks of 16683 microseconds make 2001960. Guest and host times are equal, which gives
    // exactly 100 percent.
    SpeedWindow w{240, 120, 120 * 16683, 120 * 16683};
    EXPECT_EQ(realtime_speed_line(w),
              "[realtime-speed] vblank=240 window_vblanks=120 host_us=2001960 guest_us=2001960 "
              "host_us_per_vblank=16683.000 guest_us_per_vblank=16683.000 "
              "simulated_vblank_hz=59.941 emulation_speed_percent=100.000 diagnosis=normal\n");
}

TEST(SpeedReportChild, AHundredAndTwentyOneVblanks) {
    DIAG_CHILD_ONLY();
    FakeClocks::install();
    // One more than 120, because the first call just opens the window and is not counted in it.
    FakeClocks::vblanks(121, 16683, 16683);
}

std::size_t lines_of(const std::string& err) {
    std::size_t n = 0;
    for (std::size_t at = err.find("[realtime-speed]"); at != std::string::npos;
         at = err.find("[realtime-speed]", at + 1))
        ++n;
    return n;
}

TEST(SpeedReport, SwitchAndIntervalAsSet) {
    struct Case {
        const char* diag;
        const char* interval;
        std::size_t lines;
    };
    // Unset means off, but "0" still turns the report on. An interval of 0 reports at each of the
    // 120 counted vblanks, and 0x3C is 60, which gives two lines. "12x" gives one line like the
    // default, where an interval of 12 would have given ten.
    const Case cases[] = {
        {nullptr, "0", 0}, {"0", nullptr, 1}, {"0", "0", 120}, {"", "0x3C", 2}, {"1", "12x", 1},
    };
    for (const Case& c : cases) {
        const test::ChildResult child =
            test::run_diag_child("SpeedReportChild.AHundredAndTwentyOneVblanks",
                                 {{"MARLIX_REALTIME_SPEED_DIAG", c.diag},
                                  {"MARLIX_REALTIME_SPEED_INTERVAL", c.interval}});
        ASSERT_EQ(child.exit_code, 0) << child.err;
        EXPECT_EQ(lines_of(child.err), c.lines)
            << (c.diag ? c.diag : "-") << " " << (c.interval ? c.interval : "-") << "\n"
            << child.err;
    }
}

TEST(SpeedReportChild, WindowCountsFromTheFirstCall) {
    DIAG_CHILD_ONLY();
    FakeClocks::install();
    FakeClocks::vblanks(1, 0, 0); // opens the window at vblank 1, with no time passed
    FakeClocks::vblanks(60, 16683, 16683);
}

TEST(SpeedReport, FirstLineClosesTheWindowOpenedByTheFirstCall) {
    const test::ChildResult child = test::run_diag_child(
        "SpeedReportChild.WindowCountsFromTheFirstCall",
        {{"MARLIX_REALTIME_SPEED_DIAG", "1"}, {"MARLIX_REALTIME_SPEED_INTERVAL", "60"}});
    ASSERT_EQ(child.exit_code, 0) << child.err;
    // The window opened at vblank 1 closes at 61, after 60 steps of 16683 microseconds, which make
    // 1000980.
    EXPECT_NE(child.err.find("[realtime-speed] vblank=61 window_vblanks=60 host_us=1000980 "
                             "guest_us=1000980 "),
              std::string::npos)
        << child.err;
}

} // namespace
} // namespace marlix

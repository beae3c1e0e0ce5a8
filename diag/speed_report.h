// The real-time speed report: host time against the guest's virtual clock over a window of
// vblanks, with a one-word diagnosis, while MARLIX_REALTIME_SPEED_DIAG is set (any value).
//
// The frame path calls `report_realtime_speed` once per vblank, after counting it. The first
// call opens the window; once MARLIX_REALTIME_SPEED_INTERVAL vblanks (120 unless set; 0 acts as
// 1) have passed, one "[realtime-speed]" line is printed and the next window opens. The clocks
// it reads are set by profile installation, which also clears the window. Main thread only.
#pragma once

#include "runtime/types.h"

#include <string>

namespace marlix {

struct SpeedReportClocks {
    i64 (*host_ns)() = nullptr;  // a monotonic host clock; the steady clock when unset
    u64 (*guest_us)() = nullptr; // the guest's virtual clock; the report is silent when unset
    u64 (*vblank)() = nullptr;   // vblanks counted so far; the frame path's count when unset
};

// Clears the window and takes the clocks of the next reports.
void reset_realtime_speed(const SpeedReportClocks& clocks);

void report_realtime_speed();

// One window of the report, for the line and its diagnosis.
struct SpeedWindow {
    u64 vblank = 0;  // the vblank that closes the window
    u64 vblanks = 0; // its length, at least 1
    u64 host_us = 0; // at least 1
    u64 guest_us = 0;
};

std::string realtime_speed_line(const SpeedWindow& window);

} // namespace marlix

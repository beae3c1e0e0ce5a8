/*
 * Compares how far the guest's clock and the host's clock move over the same stretch of vblanks,
 * and prints the ratio with a diagnosis. Each report call samples three clocks through function
 * pointers and sets them against the samples that opened the window. When enough vblanks have
 * passed, those same samples open the next window, so no time is lost between the two. The clocks
 * and the window are file-wide state that a reset replaces together.
 */
#include "diag/speed_report.h"

#include "diag/frame_reports.h"
#include "host/display.h"
#include "runtime/config/environment.h"

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <sstream>

namespace marlix {

namespace {

struct SpeedWindowStart {
    bool started = false;
    i64 host_ns = 0;
    u64 guest_us = 0;
    u64 vblank = 0;
};

SpeedReportClocks clocks;
SpeedWindowStart window;

i64 steady_host_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

u64 counted_vblanks() {
    return vblank_count;
}

bool speed_report_on() {
    static const bool on = env_present("MARLIX_REALTIME_SPEED_DIAG");
    return on;
}

u64 speed_report_interval() {
    static const u64 interval = [] {
        const std::optional<std::string> text = env_value("MARLIX_REALTIME_SPEED_INTERVAL");
        const u64 v = text && !text->empty() ? parse_unsigned_auto(*text).value_or(120) : 120;
        // A window of 0 vblanks would close at once, and the line divides by its length.
        return v == 0 ? u64{1} : v;
    }();
    return interval;
}

const char* diagnosis(double guest_per_vblank, double speed_percent) {
    // The guest clock is judged first, since the speed percentage means little when that clock is
    // off. The accepted range of 15000 to 18500 microseconds is about 67 to 54 vblanks per guest
    // second.
    if (guest_per_vblank < 15000.0 || guest_per_vblank > 18500.0) return "guest-clock-mismatch";
    if (speed_percent < 90.0) return "host-cannot-keep-up-slow-motion";
    if (speed_percent > 110.0) return "running-faster-than-realtime";
    return "normal";
}

} // namespace

void reset_realtime_speed(const SpeedReportClocks& next) {
    clocks = next;
    if (clocks.host_ns == nullptr) clocks.host_ns = steady_host_ns;
    if (clocks.vblank == nullptr) clocks.vblank = counted_vblanks;
    window = SpeedWindowStart{};
}

std::string realtime_speed_line(const SpeedWindow& w) {
    const double vblanks = static_cast<double>(w.vblanks);
    const double host_us = static_cast<double>(w.host_us);
    const double guest_us = static_cast<double>(w.guest_us);
    const double host_per_vblank = host_us / vblanks;
    const double guest_per_vblank = guest_us / vblanks;
    const double hz = vblanks * 1'000'000.0 / host_us;
    // With 120 vblanks, 4000000 host and 2000000 guest microseconds, this is 50 percent at 30 Hz,
    // reported as slow motion.
    const double percent = guest_us * 100.0 / host_us;
    std::ostringstream line;
    line << std::fixed << std::setprecision(3) << "[realtime-speed] vblank=" << w.vblank
         << " window_vblanks=" << w.vblanks << " host_us=" << w.host_us
         << " guest_us=" << w.guest_us << " host_us_per_vblank=" << host_per_vblank
         << " guest_us_per_vblank=" << guest_per_vblank << " simulated_vblank_hz=" << hz
         << " emulation_speed_percent=" << percent
         << " diagnosis=" << diagnosis(guest_per_vblank, percent) << '\n';
    return line.str();
}

void report_realtime_speed() {
    // Before the first reset all three pointers are null, and this test keeps them from being
    // called.
    if (!speed_report_on() || clocks.guest_us == nullptr) return;
    const i64 now = clocks.host_ns();
    const u64 guest = clocks.guest_us();
    const u64 vblank = clocks.vblank();
    if (!window.started) {
        window = {true, now, guest, vblank};
        return;
    }
    const u64 length = vblank - window.vblank;
    if (length < speed_report_interval()) return;
    SpeedWindow w;
    w.vblank = vblank;
    w.vblanks = length;
    // The floor of 1 keeps the line's divisions by host time finite.
    w.host_us = std::max<i64>((now - window.host_ns) / 1000, 1);
    w.guest_us = guest - window.guest_us;
    std::ostringstream line;
    line << realtime_speed_line(w);
    write_stream_to_stderr(line);
    window = {true, now, guest, vblank};
}

} // namespace marlix

// The real-time clock module: the host's wall-clock date and time, and conversions between
// calendar dates and tick counts.
//
// A tick is an unsigned 64-bit count of microseconds since 0001-01-01 00:00:00 in the proleptic
// Gregorian calendar, with no leap seconds and no time zone; in guest memory it is 8 bytes, low
// word first. A date-time record is 16 guest bytes: year, month, day, hour, minute and second as
// u16, then the microsecond as u32. The clock is UTC; the "UTC to local" conversions copy their
// record unchanged.
//
// The handlers reach the two record converters through the process-wide `date_time_to_ticks`
// and `ticks_to_date_time`, which `install_rtc_converters` sets when the handlers are bound. The
// host clock is read through `RtcHostClock`, which tests replace.
#pragma once

#include "runtime/runtime.h"

#include <functional>

namespace marlix {

struct DateTime {
    u16 year = 0;
    u16 month = 0;
    u16 day = 0;
    u16 hour = 0;
    u16 minute = 0;
    u16 second = 0;
    u32 microsecond = 0;
};

inline constexpr u64 ticks_per_second = 1000000;
inline constexpr u64 unix_epoch_tick = 62135596800000000;
inline constexpr u32 date_time_record_size = 16;

// Out-of-range fields carry into the next larger one; month and day 0 count as 1; dates
// before 0001-01-01 wrap to very large ticks.
u64 date_to_tick(const DateTime& date);
DateTime tick_to_date(u64 tick);

DateTime read_date_time(Runtime& rt, u32 address);
void write_date_time(Runtime& rt, u32 address, const DateTime& date);

using DateTimeToTicks = std::function<u64(Runtime&, u32 record)>;
using TicksToDateTime = std::function<void(Runtime&, u32 record, u64 tick)>;
extern DateTimeToTicks date_time_to_ticks;
extern TicksToDateTime ticks_to_date_time;
void install_rtc_converters();

// The host's current UTC time in 100-nanosecond units since 1970-01-01.
using RtcHostClock = u64 (*)();
// Null restores the system clock.
void set_rtc_host_clock(RtcHostClock clock);
u64 current_rtc_tick();

void rtc_tick_resolution(Runtime& rt, AllegrexContext& ctx);
void rtc_current_tick(Runtime& rt, AllegrexContext& ctx);
void rtc_current_clock(Runtime& rt, AllegrexContext& ctx);
void rtc_date_to_tick(Runtime& rt, AllegrexContext& ctx);
void rtc_tick_to_date(Runtime& rt, AllegrexContext& ctx);
void rtc_convert_utc_local(Runtime& rt, AllegrexContext& ctx);
void rtc_compare_tick(Runtime& rt, AllegrexContext& ctx);

} // namespace marlix

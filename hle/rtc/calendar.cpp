/*
 * Converts between calendar dates and microsecond ticks with integer arithmetic alone, and moves
 * date records to and from guest memory. Both directions go through a day count that starts on
 * 0000-03-01 and differ from the tick's own day count by 306. The conversions touch no guest
 * memory, so a caller pairs them with the record functions.
 */
#include "hle/rtc/rtc.h"
#include "runtime/memory.h"

namespace marlix {

namespace {

constexpr u64 ticks_per_day = 86400 * ticks_per_second;
// From 0000-03-01, where the day count below starts, to 0001-01-01: 306 days.
constexpr i64 march_zero_to_year_one = 306;

} // namespace

// Days are counted in 400-year eras starting on March 1, so the leap day ends each year.
u64 date_to_tick(const DateTime& date) {
    const i64 month = date.month == 0 ? 1 : date.month;
    const i64 day = date.day == 0 ? 1 : date.day;
    const i64 y = i64{date.year} - (month <= 2 ? 1 : 0);
    // Rounds the era down for negative years too. January of year 0 gives y = -1, hence era -1 and
    // year-of-era 399; plain division would give era 0 and a negative year-of-era.
    const i64 era = (y >= 0 ? y : y - 399) / 400;
    const i64 yoe = y - era * 400;
    const i64 mp = month > 2 ? month - 3 : month + 9;
    // March is month 0, and the month lengths repeat every five months with 153 days in total.
    // April 1 gives (153 + 2) / 5 = 31, the days of March.
    const i64 doy = (153 * mp + 2) / 5 + day - 1;
    const i64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const i64 days = era * 146097 + doe;
    const i64 seconds = ((days * 24 + date.hour) * 60 + date.minute) * 60 + date.second;
    // For 1970-01-01 the day count is 719468; less 306 that is 719162 days, which is exactly
    // `unix_epoch_tick`.
    const i64 ticks = seconds * i64{ticks_per_second} + date.microsecond -
                      march_zero_to_year_one * i64{ticks_per_day};
    return static_cast<u64>(ticks);
}

DateTime tick_to_date(u64 tick) {
    const u64 z = tick / ticks_per_day + march_zero_to_year_one;
    const u64 era = z / 146097;
    const u64 doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. On the last day of an era, 146096, this
    // gives (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would reach 400.
    const u64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const u64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const u64 mp = (5 * doy + 2) / 153;
    const u64 month = mp < 10 ? mp + 3 : mp - 9;
    const u64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const u64 r = tick % ticks_per_day;
    DateTime date;
    date.year = static_cast<u16>(year);
    date.month = static_cast<u16>(month);
    date.day = static_cast<u16>(doy - (153 * mp + 2) / 5 + 1);
    date.hour = static_cast<u16>(r / (3600 * ticks_per_second));
    date.minute = static_cast<u16>(r / (60 * ticks_per_second) % 60);
    date.second = static_cast<u16>(r / ticks_per_second % 60);
    date.microsecond = static_cast<u32>(r % ticks_per_second);
    return date;
}

DateTime read_date_time(Runtime& rt, u32 address) {
    DateTime date;
    date.year = load16(rt, address);
    date.month = load16(rt, address + 2);
    date.day = load16(rt, address + 4);
    date.hour = load16(rt, address + 6);
    date.minute = load16(rt, address + 8);
    date.second = load16(rt, address + 10);
    date.microsecond = read32(rt, address + 12);
    return date;
}

void write_date_time(Runtime& rt, u32 address, const DateTime& date) {
    store16_checked(rt, address, date.year);
    store16_checked(rt, address + 2, date.month);
    store16_checked(rt, address + 4, date.day);
    store16_checked(rt, address + 6, date.hour);
    store16_checked(rt, address + 8, date.minute);
    store16_checked(rt, address + 10, date.second);
    store32_checked(rt, address + 12, date.microsecond);
}

} // namespace marlix

/*
 * Tests a calendar that counts microseconds from 0001-01-01, first through its plain conversion
 * functions and then through handlers that take guest addresses in registers. Handler tests place
 * ticks and 16-byte date records in guest memory, call through the fixture and read the result
 * back, so they also fix the memory layout and the return codes. The host clock is shared by the
 * whole process, which is why the fixture gives it back after each test.
 */
#include "hle/rtc/rtc.h"
#include "runtime/memory.h"

#include <chrono>
#include <gtest/gtest.h>

namespace marlix {
namespace {

// The three addresses are 0x100 apart, so a 16-byte record and the 8-byte ticks never overlap.
constexpr u32 record_at = 0x08800000;
constexpr u32 tick_at = 0x08800100;
constexpr u32 other_tick_at = 0x08800200;
// An address that the handlers must refuse.
constexpr u32 outside = 0x01000000;

struct CalendarCase {
    const char* name;
    DateTime date;
    u64 tick;
};

// Expected ticks come from an independent calendar: days since 0001-01-01 × 86400 s.
const CalendarCase round_trips[] = {
    {"first_tick", {1, 1, 1, 0, 0, 0, 0}, 0},
    {"unix_epoch", {1970, 1, 1, 0, 0, 0, 0}, 62135596800000000},
    {"leap_day", {2000, 2, 29, 12, 34, 56, 789}, 63087424496000789},
    {"after_leap_day", {2000, 3, 1, 0, 0, 0, 0}, 63087379200000000 + 86400000000},
    {"century_march", {1600, 3, 1, 0, 0, 0, 0}, 50464684800000000},
    {"recent", {2026, 12, 19, 4, 7, 24, 123456}, 63933250044123456},
    {"last_of_9999", {9999, 12, 31, 23, 59, 59, 999999}, 315537897599999999},
};

TEST(RtcCalendar, DatesAndTicksConvertBothWays) {
    // Both directions are checked against the table rather than against each other, so two errors
    // that cancel out would still show. The after_leap_day row is midnight of 29 February 2000
    // plus one day of 86400000000 microseconds.
    for (const auto& c : round_trips) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(date_to_tick(c.date), c.tick);
        const DateTime back = tick_to_date(c.tick);
        EXPECT_EQ(back.year, c.date.year);
        EXPECT_EQ(back.month, c.date.month);
        EXPECT_EQ(back.day, c.date.day);
        EXPECT_EQ(back.hour, c.date.hour);
        EXPECT_EQ(back.minute, c.date.minute);
        EXPECT_EQ(back.second, c.date.second);
        EXPECT_EQ(back.microsecond, c.date.microsecond);
    }
}

TEST(RtcCalendar, OutOfRangeFieldsCarryAndZeroMonthOrDayCountAsOne) {
    const struct {
        const char* name;
        DateTime given;
        DateTime same_as;
    } cases[] = {
        {"month_and_day_zero", {2001, 0, 0, 0, 0, 0, 0}, {2001, 1, 1, 0, 0, 0, 0}},
        {"month_13", {2000, 13, 1, 0, 0, 0, 0}, {2001, 1, 1, 0, 0, 0, 0}},
        {"january_32", {2001, 1, 32, 0, 0, 0, 0}, {2001, 2, 1, 0, 0, 0, 0}},
        {"hour_24", {2001, 1, 1, 24, 0, 0, 0}, {2001, 1, 2, 0, 0, 0, 0}},
        {"second_60", {2001, 1, 1, 0, 0, 60, 0}, {2001, 1, 1, 0, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides go through the same function, so this shows only that the two dates are
        // equal. The absolute values rest on the round-trip table.
        EXPECT_EQ(date_to_tick(c.given), date_to_tick(c.same_as));
    }
}

TEST(RtcCalendar, DatesBeforeYearOneWrapAround) {
    // This date is one day before tick 0, so the unsigned result wraps to 2^64 - 86400000000.
    EXPECT_EQ(date_to_tick({0, 12, 31, 0, 0, 0, 0}), 0 - u64{86400000000});
    // The largest tick still gives a well-formed record; the year keeps its low 16 bits.
    const DateTime last = tick_to_date(~u64{0});
    EXPECT_GE(last.month, 1);
    EXPECT_LE(last.month, 12);
    EXPECT_GE(last.day, 1);
    EXPECT_LE(last.day, 31);
    // The time of day doesn't depend on the cut-off year. The largest tick leaves 28909 whole
    // seconds after its last full day, which is 08:01:49.
    EXPECT_EQ(last.hour * 3600ull + last.minute * 60ull + last.second,
              (~u64{0} % 86400000000) / 1000000);
}

class RtcHandlers : public ::testing::Test {
  protected:
    void SetUp() override { install_rtc_converters(); }
    // Without this the fixed clock of one test would stay installed, and the test that compares
    // with the system clock would fail after it.
    void TearDown() override { set_rtc_host_clock(nullptr); }

    // Calls a handler the way guest code would: arguments in a0 and a1, result in v0. v0 is filled
    // with a marker first, so a handler that forgets to set it can't pass as having returned 0.
    u32 call(void (*handler)(Runtime&, AllegrexContext&), u32 a0, u32 a1 = 0) {
        ctx.gpr[reg_a0] = a0;
        ctx.gpr[reg_a1] = a1;
        ctx.gpr[reg_v0] = 0x12345678;
        handler(rt, ctx);
        return ctx.gpr[reg_v0];
    }
    // Stores the low word first: 2^32 becomes a 0 at the address and a 1 four bytes on.
    void put_tick(u32 address, u64 tick) {
        store32(rt, address, static_cast<u32>(tick));
        store32(rt, address + 4, static_cast<u32>(tick >> 32));
    }
    // Each word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    u64 get_tick(u32 address) {
        return u64{load32(rt, address)} | u64{load32(rt, address + 4)} << 32;
    }

    Runtime rt;
    AllegrexContext ctx{};
};

TEST_F(RtcHandlers, TickToDateWritesTheSixteenByteRecord) {
    put_tick(tick_at, 63087424496000789);
    EXPECT_EQ(call(rtc_tick_to_date, record_at, tick_at), 0u);
    // The record holds six halfwords from year to second at offsets 0 to 10, then the microseconds
    // as one word at offset 12.
    const u16 halves[] = {2000, 2, 29, 12, 34, 56};
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(load16(rt, record_at + 2 * i), halves[i]) << i;
    EXPECT_EQ(load32(rt, record_at + 12), 789u);

    // The result goes to another address than the input tick, so the value read back must have
    // been written by this call.
    EXPECT_EQ(call(rtc_date_to_tick, record_at, other_tick_at), 0u);
    EXPECT_EQ(get_tick(other_tick_at), 63087424496000789u);
}

TEST_F(RtcHandlers, CompareIsUnsignedOverBothWords) {
    // The third row has the smaller low word in the larger tick, so the high word must decide. The
    // rows with the top bit set would come out reversed in a signed comparison.
    const struct {
        u64 a, b;
        u32 expected;
    } cases[] = {
        {5, 5, 0},
        {4, 5, 0xFFFFFFFF},
        {u64{1} << 32, 0xFFFFFFFF, 1},
        {0x8000000000000000, 1, 1},
        {1, 0x8000000000000000, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        put_tick(tick_at, c.a);
        put_tick(other_tick_at, c.b);
        EXPECT_EQ(call(rtc_compare_tick, tick_at, other_tick_at), c.expected) << c.a << " " << c.b;
    }
}

TEST_F(RtcHandlers, UtcLocalConversionCopiesTheRecord) {
    // The bytes 1 to 16 make no real date (the month halfword is 0x0403), so a conversion that
    // went through the calendar would be unlikely to give them back.
    for (u32 i = 0; i < 16; ++i) store8(rt, record_at + i, static_cast<u8>(i + 1));
    // The source and the target may be the same record; the second call uses separate ones, with
    // the target in a0.
    EXPECT_EQ(call(rtc_convert_utc_local, record_at, record_at), 0u);
    for (u32 i = 0; i < 16; ++i) EXPECT_EQ(load8(rt, record_at + i), i + 1);
    EXPECT_EQ(call(rtc_convert_utc_local, record_at + 0x40, record_at), 0u);
    for (u32 i = 0; i < 16; ++i) EXPECT_EQ(load8(rt, record_at + 0x40 + i), i + 1);
}

u64 fixed_host_clock() {
    return 17661172441234567; // 2025-12-19 04:07:24.1234567 UTC in 100 ns units
}

TEST_F(RtcHandlers, CurrentTimeComesFromTheHostClockInUtc) {
    set_rtc_host_clock(fixed_host_clock);
    // The clock counts 100 ns units, so the last digit is dropped, not rounded: ...1234567 becomes
    // ...123456.
    const u64 expected = 1766117244123456 + unix_epoch_tick;
    EXPECT_EQ(call(rtc_current_tick, tick_at), 0u);
    EXPECT_EQ(get_tick(tick_at), expected);
    EXPECT_EQ(call(rtc_current_clock, record_at), 0u);
    EXPECT_EQ(load16(rt, record_at), 2025);
    EXPECT_EQ(load16(rt, record_at + 2), 12);
    EXPECT_EQ(load16(rt, record_at + 4), 19);
    EXPECT_EQ(load16(rt, record_at + 6), 4);
    EXPECT_EQ(load16(rt, record_at + 8), 7);
    EXPECT_EQ(load16(rt, record_at + 10), 24);
    EXPECT_EQ(load32(rt, record_at + 12), 123456u);
}

TEST_F(RtcHandlers, TheSystemClockCountsMicrosecondsFromTheUnixEpoch) {
    // The cast is needed because the resolution of system_clock differs between platforms.
    const auto micros = [] {
        return static_cast<u64>(std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
    };
    // The tick is read between two direct readings. The bounds are inclusive, since all three may
    // fall in the same microsecond.
    const u64 before = micros() + unix_epoch_tick;
    const u64 tick = current_rtc_tick();
    const u64 after = micros() + unix_epoch_tick;
    EXPECT_LE(before, tick);
    EXPECT_LE(tick, after);
}

TEST_F(RtcHandlers, GuestRangesOutsideMemoryAreRefused) {
    constexpr u32 illegal_address = 0x800200D3;
    // A tick takes 8 bytes, so one that starts here begins inside memory and ends outside it. A
    // record at ram_end - 8 overruns in the same way with its 16 bytes.
    const u32 last_word = ram_end - 4;
    put_tick(tick_at, 7);
    EXPECT_EQ(call(rtc_current_tick, outside), illegal_address);
    EXPECT_EQ(call(rtc_current_tick, last_word), illegal_address);
    EXPECT_EQ(call(rtc_current_clock, ram_end - 8), illegal_address);
    EXPECT_EQ(call(rtc_tick_to_date, outside, tick_at), illegal_address);
    EXPECT_EQ(call(rtc_date_to_tick, record_at, outside), illegal_address);
    EXPECT_EQ(call(rtc_compare_tick, tick_at, outside), illegal_address);
    EXPECT_EQ(call(rtc_convert_utc_local, outside, record_at), illegal_address);
    // The words that do lie in memory must still be zero: the whole range is checked before the
    // first store.
    EXPECT_EQ(load32(rt, last_word), 0u);
    EXPECT_EQ(load32(rt, ram_end - 8), 0u);
}

} // namespace
} // namespace marlix

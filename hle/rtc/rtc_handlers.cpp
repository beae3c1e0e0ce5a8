/*
 * Serves the guest's clock calls: each handler takes guest addresses or values from the argument
 * registers, works on ticks or date records in guest memory and leaves its status or result in v0.
 * Handlers that use guest memory check all their ranges first, so a bad address ends the call
 * before anything is written. Date conversions go through the two replaceable converters, and the
 * current time through the replaceable host clock, so a replacement affects every handler that
 * uses it.
 */
#include "hle/kernel/uid_table.h"
#include "hle/rtc/rtc.h"
#include "runtime/memory.h"

#include <chrono>

namespace marlix {

namespace {

u64 system_clock_100ns() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::duration<i64, std::ratio<1, 10000000>>>(since_epoch)
            .count());
}

RtcHostClock host_clock = system_clock_100ns;

u64 standard_date_time_to_ticks(Runtime& rt, u32 record) {
    return date_to_tick(read_date_time(rt, record));
}

void standard_ticks_to_date_time(Runtime& rt, u32 record, u64 tick) {
    write_date_time(rt, record, tick_to_date(tick));
}

u64 read_tick(Runtime& rt, u32 address) {
    // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // Words 5 and 1 give 4294967296 + 5 = 4294967301.
    return u64{read32(rt, address)} | u64{read32(rt, address + 4)} << 32;
}

void write_tick(Runtime& rt, u32 address, u64 tick) {
    store32(rt, address, static_cast<u32>(tick));
    store32(rt, address + 4, static_cast<u32>(tick >> 32));
}

// A handler's guest ranges must lie in guest memory; v0 says which did not.
bool require(Runtime& rt, AllegrexContext& ctx, std::initializer_list<std::pair<u32, u32>> ranges) {
    for (const auto& [address, length] : ranges) {
        if (!valid_range(rt, address, length)) {
            // The code is the same whichever range failed, and checking stops at the first
            // failure.
            ctx.gpr[reg_v0] = kernel_error_illegal_address;
            return false;
        }
    }
    return true;
}

} // namespace

DateTimeToTicks date_time_to_ticks = standard_date_time_to_ticks;
TicksToDateTime ticks_to_date_time = standard_ticks_to_date_time;

// Puts the standard pair back even if either converter was replaced, so a custom converter has to
// be set after the handlers are bound.
void install_rtc_converters() {
    date_time_to_ticks = standard_date_time_to_ticks;
    ticks_to_date_time = standard_ticks_to_date_time;
}

void set_rtc_host_clock(RtcHostClock clock) {
    host_clock = clock != nullptr ? clock : system_clock_100ns;
}

u64 current_rtc_tick() {
    // Ten host units make one microsecond and the remainder is dropped: a host value of 25 gives
    // `unix_epoch_tick` + 2.
    return host_clock() / 10 + unix_epoch_tick;
}

void rtc_tick_resolution(Runtime&, AllegrexContext& ctx) {
    ctx.gpr[reg_v0] = static_cast<u32>(ticks_per_second);
}

void rtc_current_tick(Runtime& rt, AllegrexContext& ctx) {
    const u32 tick = ctx.gpr[reg_a0];
    if (!require(rt, ctx, {{tick, 8}})) return;
    write_tick(rt, tick, current_rtc_tick());
    ctx.gpr[reg_v0] = 0;
}

void rtc_current_clock(Runtime& rt, AllegrexContext& ctx) {
    const u32 record = ctx.gpr[reg_a0];
    if (!require(rt, ctx, {{record, date_time_record_size}})) return;
    ticks_to_date_time(rt, record, current_rtc_tick());
    ctx.gpr[reg_v0] = 0;
}

void rtc_date_to_tick(Runtime& rt, AllegrexContext& ctx) {
    const u32 record = ctx.gpr[reg_a0];
    const u32 tick = ctx.gpr[reg_a1];
    if (!require(rt, ctx, {{record, date_time_record_size}, {tick, 8}})) return;
    // The conversion finishes before the first word is written, so the tick may overlap the record
    // it came from. The date itself is not validated: v0 is 0 for month 0 as well.
    write_tick(rt, tick, date_time_to_ticks(rt, record));
    ctx.gpr[reg_v0] = 0;
}

void rtc_tick_to_date(Runtime& rt, AllegrexContext& ctx) {
    const u32 record = ctx.gpr[reg_a0];
    const u32 tick = ctx.gpr[reg_a1];
    if (!require(rt, ctx, {{record, date_time_record_size}, {tick, 8}})) return;
    ticks_to_date_time(rt, record, read_tick(rt, tick));
    ctx.gpr[reg_v0] = 0;
}

void rtc_convert_utc_local(Runtime& rt, AllegrexContext& ctx) {
    const u32 destination = ctx.gpr[reg_a0];
    const u32 source = ctx.gpr[reg_a1];
    if (!require(rt, ctx, {{destination, date_time_record_size}, {source, date_time_record_size}}))
        return;
    // Copies four words in rising order; the destination may be the same address as the source.
    for (u32 offset = 0; offset < date_time_record_size; offset += 4)
        store32(rt, destination + offset, read32(rt, source + offset));
    ctx.gpr[reg_v0] = 0;
}

void rtc_compare_tick(Runtime& rt, AllegrexContext& ctx) {
    const u32 first = ctx.gpr[reg_a0];
    const u32 second = ctx.gpr[reg_a1];
    if (!require(rt, ctx, {{first, 8}, {second, 8}})) return;
    const u64 a = read_tick(rt, first);
    const u64 b = read_tick(rt, second);
    // Compares the full unsigned values instead of subtracting, because a difference cut to 32
    // bits would make 5 and 4294967301 look equal. 0xFFFFFFFF is -1 to the guest. Ticks that
    // wrapped, from dates before year 1, count as later than ordinary ones.
    ctx.gpr[reg_v0] = a < b ? 0xFFFFFFFF : a == b ? 0 : 1;
}

} // namespace marlix

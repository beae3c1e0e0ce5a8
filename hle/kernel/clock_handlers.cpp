// The system clock handlers. The clock is `virtual_time_us`: one tick is one microsecond, so
// the conversions are plain divisions.
#include "hle/kernel/thread_handlers.h"
#include "hle/kernel/thread_manager.h"
#include "runtime/memory.h"

namespace marlix {

namespace {

u32 low(u64 value) {
    return static_cast<u32>(value);
}

u32 high(u64 value) {
    return static_cast<u32>(value >> 32);
}

// The low word goes to the lower address, the same order in which sceKernelSysClock2USec reads a
// pair back. Nothing is checked here, so the caller must already have validated all 8 bytes.
void store64(Runtime& rt, u32 address, u64 value) {
    store32(rt, address, low(value));
    store32(rt, address + 4, high(value));
}

// Seconds and microseconds of a clock value; an output pointer outside guest memory is
// skipped.
void store_split_clock(Runtime& rt, u64 value, u32 seconds_ptr, u32 micros_ptr) {
    // The two pointers are tested separately, so one bad pointer does not cost the caller the
    // other half. A value of 2'500'000 stores 2 and 500'000.
    if (valid_range(rt, seconds_ptr, 4)) store32(rt, seconds_ptr, low(value / 1'000'000));
    if (valid_range(rt, micros_ptr, 4)) store32(rt, micros_ptr, low(value % 1'000'000));
}

} // namespace

// The result wraps to 0 every 4'294'967'296 microseconds, about 71.6 minutes; the wide variant
// keeps the upper word.
void sceKernelGetSystemTimeLow(Runtime&, AllegrexContext& ctx) {
    ctx.gpr[reg_v0] = low(virtual_time_us);
}

void sceKernelGetSystemTimeWide(Runtime&, AllegrexContext& ctx) {
    ctx.gpr[reg_v0] = low(virtual_time_us);
    ctx.gpr[reg_v1] = high(virtual_time_us);
}

void sceKernelGetSystemTime(Runtime& rt, AllegrexContext& ctx) {
    const u32 out = ctx.gpr[reg_a0];
    if (!valid_range(rt, out, 8)) {
        ctx.gpr[reg_v0] = error_illegal_address;
        return;
    }
    store64(rt, out, virtual_time_us);
    ctx.gpr[reg_v0] = 0;
}

void sceKernelSysClock2USec(Runtime& rt, AllegrexContext& ctx) {
    const u32 clock = ctx.gpr[reg_a0];
    if (!valid_range(rt, clock, 8)) {
        ctx.gpr[reg_v0] = error_illegal_address;
        return;
    }
    const u64 value = u64{load32(rt, clock)} | (u64{load32(rt, clock + 4)} << 32);
    store_split_clock(rt, value, ctx.gpr[reg_a1], ctx.gpr[reg_a2]);
    ctx.gpr[reg_v0] = 0;
}

// The clock arrives in registers, low word in a0 and high word in a1, so there is no input address
// to reject and the call always returns 0. With a1 = 1 and a0 = 0 the value is 4'294'967'296,
// stored as 4294 seconds and 967'296 microseconds.
void sceKernelSysClock2USecWide(Runtime& rt, AllegrexContext& ctx) {
    const u64 value = (u64{ctx.gpr[reg_a1]} << 32) | ctx.gpr[reg_a0];
    store_split_clock(rt, value, ctx.gpr[reg_a2], ctx.gpr[reg_a3]);
    ctx.gpr[reg_v0] = 0;
}

void sceKernelUSec2SysClock(Runtime& rt, AllegrexContext& ctx) {
    const u32 out = ctx.gpr[reg_a1];
    if (!valid_range(rt, out, 8)) {
        ctx.gpr[reg_v0] = error_illegal_address;
        return;
    }
    // The 32-bit count is widened to 64 bits, so the upper word stored is always zero.
    store64(rt, out, ctx.gpr[reg_a0]);
    ctx.gpr[reg_v0] = 0;
}

void sceKernelUSec2SysClockWide(Runtime&, AllegrexContext& ctx) {
    ctx.gpr[reg_v0] = ctx.gpr[reg_a0];
    ctx.gpr[reg_v1] = 0;
}

} // namespace marlix

// The ThreadManForUser thread and clock handlers.
//
// Each reads its arguments from a0..a3 and t0 and answers in v0 (and v1); guest-visible
// failures are kernel error codes in v0. A handler that switches threads returns at once. The
// system clock of these handlers is `virtual_time_us` itself: one clock tick is one microsecond.
#pragma once

#include "runtime/runtime.h"

namespace marlix {

inline constexpr u32 error_illegal_priority = 0x80020193;
inline constexpr u32 error_illegal_stack_size = 0x80020194;
inline constexpr u32 error_illegal_thread = 0x80020197;
inline constexpr u32 error_unknown_thread = 0x80020198;
inline constexpr u32 error_illegal_attr = 0x800200D2;
inline constexpr u32 error_illegal_address = 0x800200D3;
inline constexpr u32 error_dormant = 0x800201A2;
inline constexpr u32 error_suspended = 0x800201A3;
inline constexpr u32 error_not_dormant = 0x800201A4;
inline constexpr u32 error_not_suspended = 0x800201A5;
inline constexpr u32 error_thread_terminated = 0x800201AC;

void sceKernelCreateThread(Runtime& rt, AllegrexContext& ctx);
void sceKernelStartThread(Runtime& rt, AllegrexContext& ctx);
void sceKernelExitDeleteThread(Runtime& rt, AllegrexContext& ctx);
void exit_thread_with_status(Runtime& rt, AllegrexContext& ctx);
void terminate_and_delete_thread(Runtime& rt, AllegrexContext& ctx);
void delete_dormant_thread(Runtime& rt, AllegrexContext& ctx);
void suspend_thread(Runtime& rt, AllegrexContext& ctx);
void resume_thread(Runtime& rt, AllegrexContext& ctx);
void change_thread_priority(Runtime& rt, AllegrexContext& ctx);
void sceKernelWaitThreadEnd(Runtime& rt, AllegrexContext& ctx);
void sleep_thread_handler(Runtime& rt, AllegrexContext& ctx);
void wakeup_thread_handler(Runtime& rt, AllegrexContext& ctx);
void cancel_thread_wakeups(Runtime& rt, AllegrexContext& ctx);
void sceKernelDelayThread(Runtime& rt, AllegrexContext& ctx);
void sceKernelChangeCurrentThreadAttr(Runtime& rt, AllegrexContext& ctx);
void sceKernelGetThreadId(Runtime& rt, AllegrexContext& ctx);

void sceKernelGetSystemTimeLow(Runtime& rt, AllegrexContext& ctx);
void sceKernelGetSystemTimeWide(Runtime& rt, AllegrexContext& ctx);
void sceKernelGetSystemTime(Runtime& rt, AllegrexContext& ctx);
void sceKernelSysClock2USec(Runtime& rt, AllegrexContext& ctx);
void sceKernelSysClock2USecWide(Runtime& rt, AllegrexContext& ctx);
void sceKernelUSec2SysClock(Runtime& rt, AllegrexContext& ctx);
void sceKernelUSec2SysClockWide(Runtime& rt, AllegrexContext& ctx);

} // namespace marlix

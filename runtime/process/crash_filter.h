// The crash filter.
//
// When a host fault reaches no handler, on any thread, a short report "OmbrelNative_crash.txt"
// is written beside the program (in the current directory when the program's directory cannot
// be found) and the process ends. The report names the fault, the program's load address and
// the guest function and thread that were running; a later crash overwrites it. The guest state
// is read without locking, so from another thread it shows the main thread's last values.
// Everything done at crash time is async-signal-safe: the report path is fixed at installation
// and the report is formatted into a fixed buffer.
#pragma once

#include "platform/crash_signals.h"
#include "runtime/types.h"

#include <cstddef>

namespace marlix {

struct GuestCrashState {
    u32 dispatch_pc;
    i32 thread_uid;
    char thread_name[64];
};

// Installed first thing in `main`. Threads started later may call
// `platform::install_crash_stack_for_thread` so that a stack overflow on them is reported too.
void install_crash_filter();

// The running guest function and thread as the globals hold them.
GuestCrashState current_guest_crash_state();

// The report's lines, each ended by CR LF, into `out`; returns the length (cut at `capacity`).
std::size_t format_crash_report(const platform::CrashFacts& facts, const GuestCrashState& guest,
                                char* out, std::size_t capacity);

} // namespace marlix

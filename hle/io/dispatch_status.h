// The periodic dispatch status: a short text of where the run is ("vblank 1200 | dispatch 48M |
// pc 0x08804000"), shown in the game window's status while the window is up.
#pragma once

#include "runtime/types.h"

#include <string>

namespace marlix {

// The runtime's dispatch status callback (every 4,000,000 dispatches while a window is shown).
void dispatch_status_report(u64 dispatches, u32 pc);

// Builds the status text and hands it to the window when one is up; returns the text.
std::string format_stall_trace(u64 dispatches, u32 pc);

// Where the window takes its status text, under its own lock; unset while there is no window.
using WindowStatusSink = void (*)(const std::string& text);
extern WindowStatusSink window_status_sink;

} // namespace marlix

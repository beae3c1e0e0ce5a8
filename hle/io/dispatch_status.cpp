/*
 * Formats the run's position as one line and offers it to the window's sink, with dispatches cut
 * to whole millions: 4,999,999 reads as 4M.
 */
#include "hle/io/dispatch_status.h"

#include "host/display.h"
#include "runtime/format.h"

namespace marlix {

WindowStatusSink window_status_sink = nullptr;

std::string format_stall_trace(u64 dispatches, u32 pc) {
    const std::string text = "vblank " + std::to_string(vblank_count) + " | dispatch " +
                             std::to_string(dispatches / 1'000'000) + "M | pc " + hex32(pc);
    if (window_enabled() && window_status_sink != nullptr) window_status_sink(text);
    return text;
}

void dispatch_status_report(u64 dispatches, u32 pc) {
    format_stall_trace(dispatches, pc);
}

} // namespace marlix

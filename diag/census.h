// The diagnostics the dispatch loop and the run report call.
//
// diag/ owns what the program reports about a run rather than what it runs: the frame dump,
// the controller pulses, the per-vblank reports (frame_reports.h), the collision probes and the
// presentation census printed at shutdown
// (diag/collision_probes.h, ram_dump.h, gpu_frame_dump.h, speed_report.h hold the others). Each is
// switched by its own MARLIX_ variable, read once; switched off, a diagnostic costs a test at most.
// They run on the main thread.
#pragma once

#include "diag/collision_probes.h"
#include "runtime/runtime.h"

namespace marlix {
// Forgets the frames dumped so far (diag/frame_dump.h).
void reset_frame_dump();

// Frames presented by the frame path: through the swapchain, through the software chain, and
// through the software chain after the swapchain had presented once. Main thread only.
extern u64 swapchain_present_count;
extern u64 software_present_count;
extern u64 software_after_swapchain_count;

// Prints the presentation census on standard error and, when the asynchronous GE worker ran,
// its totals ("[ge-async-summary]"); the worker is stopped after its counters are read.
void print_shutdown_census();

} // namespace marlix

// The diagnostics the dispatch loop and the run report call.
//
// diag/ owns what the program reports about a run rather than what it runs: the frame dump,
// the controller pulses, the per-vblank reports (frame_reports.h), the collision probes and the
// presentation census printed at shutdown. Each is switched by its own MARLIX_ variable, read
// once; switched off, a diagnostic costs a test at most. They run on the main thread.
#pragma once

#include "runtime/runtime.h"

namespace marlix {

void collision_pre_dispatch_hook(Runtime& rt, AllegrexContext& context, u32 pc, i32 uid);

// True when MARLIX_COLLISION_ROOT_PROBE or MARLIX_COLLISION_CHAIN_TRACE is set (read once).
bool collision_diag_enabled();
// True when the collision probes or MARLIX_PHYSICS_VCALL_CENSUS are on (read once).
bool pre_dispatch_diag_enabled();
// Forgets the frames dumped so far (diag/frame_dump.h).
void reset_frame_dump();

// Frames presented by the frame path: through the swapchain, through the software chain, and
// through the software chain after the swapchain had presented once. Main thread only.
extern u64 swapchain_present_count;
extern u64 software_present_count;
extern u64 software_after_swapchain_count;

// Stops the asynchronous GE worker and prints the presentation census on standard error.
void print_shutdown_census();

} // namespace marlix

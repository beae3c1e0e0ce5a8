// Probes of four routines of this game, watched in the diagnostic form of the dispatch loop:
// the heap manager's free list, the request allocator, the world-streaming manager and the
// file objects. Each prints one line when the loop is about to dispatch one of its PCs, from
// registers and guest data read under `valid_range`, so a probe never throws.
#pragma once

#include "runtime/runtime.h"

namespace marlix {

struct ProbeSwitches {
    bool heap = false;
    bool request_alloc = false;
    bool world_stream = false;
    bool world_stream_stop_at_callback = false;
    u32 world_stream_manager = 0x08E91200;
    bool file_object = false;
    bool file_object_stop_on_null = false;

    static ProbeSwitches from_environment();
    // Any switch that selects the diagnostic loop (all but the manager address).
    bool any() const;
};

// Per-run state of the probes that look back at an earlier dispatch.
struct ProbeState {
    bool world_active_seen = false;
    u32 world_active = 0;
};

// Runs the probes due before dispatching pc; false when one of them stopped the run.
bool run_probes_before(Runtime& rt, const ProbeSwitches& switches, u32 pc, i32 uid);

// The world-stream lines after a dispatch of pc by thread uid.
void run_probes_after(Runtime& rt, const ProbeSwitches& switches, ProbeState& state, u32 pc,
                      i32 uid);

} // namespace marlix

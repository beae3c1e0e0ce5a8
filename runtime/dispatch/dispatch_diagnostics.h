// Diagnostics of the dispatch loop, switched by MARLIX_ environment variables.
//
// The normal loop pays only for counted PCs, progress lines, the strict PC check and the
// dispatch-count line. Tracing, the recent-dispatch ring, the dispatch profile and the game
// probes live in separate, slower forms of the loop chosen when `run` starts.
#pragma once

#include "runtime/runtime.h"

namespace marlix {

struct NormalLoopSwitches {
    u64 progress_every = 0;
    bool report_dispatch_count = false;
    bool strict_pc_progress = false;
    bool count_pcs = false; // MARLIX_COUNT_PC named at least one PC
};

// Reads the switches; after `parse_count_pc`.
NormalLoopSwitches read_normal_loop_switches();

// MARLIX_COUNT_PC: up to eight PCs whose dispatches are counted over the whole process.
void parse_count_pc();
void count_pc_hit(u32 pc);
struct CountedPc {
    u32 pc;
    u64 hits;
};
std::vector<CountedPc> counted_pc_hits();

void print_progress_line(u64 dispatches, u32 pc);
void print_dispatch_count(const Runtime& rt, u64 executed);

// Stops the run when the function dispatched at pc left the context's pc unchanged.
void check_pc_progress(Runtime& rt, u32 pc);

// Runs one of the diagnostic forms of the loop when a switch asks for it; false when the
// normal loop should run.
bool run_diagnostic_forms(Runtime& rt, u64 max_dispatches);

} // namespace marlix

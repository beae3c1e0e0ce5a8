/*
 * Accumulates GE timings in process-wide atomics behind two independent environment switches, each
 * read once on first use. A phase timer or timing scope decides at its start whether it is active,
 * and the matching end call follows that decision.
 */
#include "ge/phase_timers.h"

#include "runtime/config/environment.h"

#include <chrono>

namespace marlix {

GeFrameStats& ge_frame_stats() {
    static GeFrameStats stats;
    return stats;
}

GeFrameStatsSnapshot& snapshot_ge_frame_stats(GeFrameStatsSnapshot& out) {
    const GeFrameStats& s = ge_frame_stats();
    // The initialiser is positional, so its order must match the snapshot's fields. Each value is
    // loaded separately, so a snapshot taken while workers add can mix slightly different moments.
    out = {s.pixel_ns.load(),   s.triangles.load(), s.setup_ns.load(),   s.texupload_ns.load(),
           s.vdecode_ns.load(), s.stage_ns.load(),  s.triprep_ns.load(), s.accum_ns.load(),
           s.draws.load(),      s.vertices.load()};
    return out;
}

void reset_ge_frame_stats() {
    GeFrameStats& s = ge_frame_stats();
    for (std::atomic<u64>* value :
         {&s.pixel_ns, &s.triangles, &s.setup_ns, &s.texupload_ns, &s.vdecode_ns, &s.stage_ns,
          &s.triprep_ns, &s.accum_ns, &s.draws, &s.vertices})
        value->store(0);
}

bool ge_phase_diag_enabled() {
    static const bool on = env_present("MARLIX_GE_PHASE_DIAG");
    return on;
}

bool ge_frame_time_diag_enabled() {
    static const bool on = env_present("MARLIX_FRAME_TIME_DIAG");
    return on;
}

i64 ge_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

GePhaseTimer& ge_phase_begin(GePhaseTimer& timer, std::atomic<u64>* accumulator) {
    const bool on = ge_phase_diag_enabled();
    // The null accumulator is what turns ge_phase_end into a no-op.
    timer.accumulator = on ? accumulator : nullptr;
    timer.start = on ? ge_clock_ns() : 0;
    return timer;
}

void ge_phase_end(const GePhaseTimer& timer) {
    if (timer.accumulator) timer.accumulator->fetch_add(u64(ge_clock_ns() - timer.start));
}

GeFrameTime& ge_frame_time() {
    static GeFrameTime counters;
    return counters;
}

GeTimingScope begin_ge_timing_scope() {
    if (!ge_frame_time_diag_enabled()) return {};
    return {true, ge_clock_ns()};
}

void end_ge_timing_scope(const GeTimingScope& scope) {
    if (!scope.active) return;
    GeFrameTime& counters = ge_frame_time();
    // Two runs of 2 ms and 3 ms leave 5000000 in ge_time_ns and 2 in ge_calls.
    counters.ge_time_ns.fetch_add(ge_clock_ns() - scope.start);
    counters.ge_calls.fetch_add(1);
}

} // namespace marlix

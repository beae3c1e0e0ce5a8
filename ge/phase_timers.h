// Where the GE spends its time: phase accumulators and the display-list timing scope.
//
// Phase statistics (`GeFrameStats`) run only when MARLIX_GE_PHASE_DIAG is present (any value,
// "0" too): a `GePhaseTimer` adds the nanoseconds of one block to one accumulator, and the
// draw code adds draw, vertex and triangle counts. The GE timing scope runs only when
// MARLIX_FRAME_TIME_DIAG is present and adds the time of every display-list execution to the
// frame GE time. The frame path reads and zeroes both once per vblank.
//
// With both variables unset no clock is read: a timer stores a null accumulator.
//
// Threads: the accumulators are atomics, added to by the thread that executes display lists and
// the raster workers, read and zeroed by the frame path on the main thread.
#pragma once

#include "runtime/types.h"

#include <atomic>

namespace marlix {

struct GeFrameStats {
    std::atomic<u64> pixel_ns{0};
    std::atomic<u64> triangles{0};
    std::atomic<u64> setup_ns{0};
    std::atomic<u64> texupload_ns{0};
    std::atomic<u64> vdecode_ns{0};
    std::atomic<u64> stage_ns{0};
    std::atomic<u64> triprep_ns{0};
    std::atomic<u64> accum_ns{0};
    std::atomic<u64> draws{0};
    std::atomic<u64> vertices{0};
};

// The same ten values, copied out in the same order.
struct GeFrameStatsSnapshot {
    u64 pixel_ns;
    u64 triangles;
    u64 setup_ns;
    u64 texupload_ns;
    u64 vdecode_ns;
    u64 stage_ns;
    u64 triprep_ns;
    u64 accum_ns;
    u64 draws;
    u64 vertices;
};

GeFrameStats& ge_frame_stats();
GeFrameStatsSnapshot& snapshot_ge_frame_stats(GeFrameStatsSnapshot& out);
void reset_ge_frame_stats();

bool ge_phase_diag_enabled();
bool ge_frame_time_diag_enabled();

// Monotonic nanoseconds.
i64 ge_clock_ns();

struct GePhaseTimer {
    std::atomic<u64>* accumulator = nullptr;
    i64 start = 0;
};

GePhaseTimer& ge_phase_begin(GePhaseTimer& timer, std::atomic<u64>* accumulator);
void ge_phase_end(const GePhaseTimer& timer);

// Times one block into one accumulator and ends on every way out, exceptions included.
class GePhaseScope {
  public:
    explicit GePhaseScope(std::atomic<u64>& accumulator) { ge_phase_begin(timer_, &accumulator); }
    ~GePhaseScope() { ge_phase_end(timer_); }
    GePhaseScope(const GePhaseScope&) = delete;
    GePhaseScope& operator=(const GePhaseScope&) = delete;

  private:
    GePhaseTimer timer_;
};

// The frame counters the frame path reads and zeroes at every vblank.
struct GeFrameTime {
    std::atomic<i64> ge_time_ns{0};
    std::atomic<u64> ge_calls{0};
    // One per executed command word while MARLIX_GE_PHASE_DIAG is present.
    std::atomic<u64> ge_command_count{0};
};
GeFrameTime& ge_frame_time();

struct GeTimingScope {
    bool active = false;
    i64 start = 0;
};

GeTimingScope begin_ge_timing_scope();
void end_ge_timing_scope(const GeTimingScope& scope);

} // namespace marlix

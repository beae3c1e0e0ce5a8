// The per-vblank diagnostics the frame path calls: the real-time speed report, the frame, RAM
// and GPU internal-frame dumps, and the stream writer its own report lines go through.
//
// The dumps and the speed report are switched by their own MARLIX_ variables; until they are
// built into this program each of them has nothing to write, so the calls cost nothing.
#pragma once

#include "host/display_frame.h"
#include "runtime/runtime.h"

#include <sstream>

namespace marlix {

void report_realtime_speed();
void dump_frame(Runtime& rt, const DisplayFrame& frame);
void dump_ram_for_vblank(Runtime& rt);
void dump_gpu_internal_frame();

// Writes the stream's text to standard error in one piece.
void write_stream_to_stderr(const std::ostringstream& stream);

} // namespace marlix

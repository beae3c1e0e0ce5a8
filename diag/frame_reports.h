// The per-vblank diagnostics the frame path calls: the real-time speed report, the frame, RAM
// and GPU internal-frame dumps, and the stream writer its own report lines go through.
//
// Each is switched by its own MARLIX_ variables (see its header); switched off, a call costs a
// test of a cached switch.
#pragma once

#include "diag/frame_dump.h"
#include "diag/gpu_frame_dump.h"
#include "diag/ram_dump.h"
#include "diag/speed_report.h"

#include <sstream>

namespace marlix {

// Writes the stream's text to standard error in one piece.
void write_stream_to_stderr(const std::ostringstream& stream);

} // namespace marlix

#include "diag/frame_reports.h"

#include <cstdio>

namespace marlix {

void report_realtime_speed() {}
void dump_ram_for_vblank(Runtime&) {}
void dump_gpu_internal_frame() {}

void write_stream_to_stderr(const std::ostringstream& stream) {
    const std::string text = stream.str();
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace marlix

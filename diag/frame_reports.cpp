/*
 * Copies a stream's text out, writes it with one call and flushes at once.
 */
#include "diag/frame_reports.h"

#include <cstdio>

namespace marlix {

void write_stream_to_stderr(const std::ostringstream& stream) {
    const std::string text = stream.str();
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace marlix

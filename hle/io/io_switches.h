// The diagnostic switches of file I/O. Each is on when its variable exists, whatever its value,
// and is read once, on first use.
#pragma once

#include "runtime/config/environment.h"

namespace marlix {

inline bool io_diag() {
    static const bool on = env_present("MARLIX_IO_DIAG");
    return on;
}

inline bool file_object_diag() {
    static const bool on = env_present("MARLIX_FILE_OBJECT_DIAG");
    return on;
}

inline bool umd_stream_diag() {
    static const bool on = env_present("MARLIX_UMD_STREAM_DIAG");
    return on;
}

inline bool frame_time_diag() {
    static const bool on = env_present("MARLIX_FRAME_TIME_DIAG");
    return on;
}

inline bool trace_diag() {
    static const bool on = env_present("MARLIX_TRACE");
    return on;
}

} // namespace marlix

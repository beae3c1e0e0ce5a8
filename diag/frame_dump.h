// The frame dump: the displayed guest framebuffer written as binary PPM files, one per changed
// frame, while MARLIX_FRAME_DUMP_DIR names a folder.
//
// The frame path calls `dump_frame` once per vblank. Files are named "frame_" + the call's
// index (six digits at least, counted from 1 since the last reset) + ".ppm"; a frame equal to
// the last one written is skipped unless MARLIX_FRAME_DUMP_DUPLICATES is set, calls before
// MARLIX_FRAME_DUMP_START write nothing, and MARLIX_FRAME_DUMP_LIMIT files at most are
// written (8 unless set; 0 is no limit). The variables are read on the first call after a
// reset; profile installation resets the dump. Main thread only.
#pragma once

#include "host/display_frame.h"
#include "runtime/runtime.h"

#include <filesystem>
#include <vector>

namespace marlix {

void dump_frame(Runtime& rt, const DisplayFrame& frame);
void reset_frame_dump();

// One binary PPM of width x height RGB bytes. Raises `Error` when the bytes do not match the
// size or the file cannot be written.
void write_ppm(const std::filesystem::path& path, const DisplayFrame& frame,
               const std::vector<u8>& rgb);

} // namespace marlix

// The audio of a PMF movie as bytes: the payload of its private-stream-1 packets, and the
// ATRAC3plus frame layout inside it. Pure functions over bytes, without FFmpeg; the movie file
// is outside input, so every length read from it is checked against the bytes there are.
#pragma once

#include "runtime/types.h"

#include <span>
#include <vector>

namespace marlix {

// The concatenated payload of every 00 00 01 BD packet of `file`, in file order, each less its
// PES header and the 4 bytes that follow it. A packet whose declared length runs past the end,
// whose header does not fit its length, or that carries 4 payload bytes or fewer is skipped,
// and the scan goes on one byte later.
std::vector<u8> scan_private_stream_payload(std::span<const u8> file);

struct AtracFrameLayout {
    u64 first = 0; // offset of the first frame sync 0F D0
    u64 size = 0;  // bytes per frame including its 8-byte header; 0 when none was found
};

// The first sync and the frame size. A distance to a later sync counts only when the sync
// recurs at that distance for the following frames the stream still holds (up to eight), so a
// 0F D0 pair inside a frame's data cannot pass for the next frame.
AtracFrameLayout find_atrac_frame_layout(std::span<const u8> elementary);

} // namespace marlix

/*
 * Two byte scans meant to run one after the other. The first strips a movie file down to the audio
 * payload of its private-stream packets; the second finds where the frames begin in that payload
 * and how far apart they lie. Neither keeps state between calls.
 */
#include "hle/media/pes_scan.h"

namespace marlix {

namespace {

// Reads four bytes without a bounds check of its own; the caller's loop condition keeps p + 9
// inside the file.
bool private_stream_marker(std::span<const u8> b, u64 p) {
    return b[p] == 0x00 && b[p + 1] == 0x00 && b[p + 2] == 0x01 && b[p + 3] == 0xBD;
}

bool sync_at(std::span<const u8> b, u64 p) {
    return p + 1 < b.size() && b[p] == 0x0F && b[p + 1] == 0xD0;
}

constexpr u32 frames_checked = 8;

// True when every frame start j + m * d (m = 1 .. 8) that lies inside the stream holds a sync.
bool sync_recurs(std::span<const u8> b, u64 j, u64 d) {
    for (u32 m = 1; m <= frames_checked; ++m) {
        const u64 p = j + m * d;
        // Running off the end counts as agreement, so a stream with few frames left can still
        // confirm a distance.
        if (p + 1 >= b.size()) return true;
        if (!sync_at(b, p)) return false;
    }
    return true;
}

} // namespace

std::vector<u8> scan_private_stream_payload(std::span<const u8> file) {
    std::vector<u8> out;
    if (file.size() < 10) return out;
    const u64 size = file.size();
    u64 p = 0;
    while (p + 9 < size) {
        if (!private_stream_marker(file, p)) {
            ++p;
            continue;
        }
        // Big-endian, counted from byte 6: bytes 01 2C give 300, so a packet at 0 ends at 306.
        const u64 length = (u64{file[p + 4]} << 8) | file[p + 5];
        const u64 header = file[p + 8];
        const u64 end = p + 6 + length;
        // The first test keeps the unsigned subtraction in the last from wrapping. With length 300
        // and header 5, the copy runs from p + 18 to p + 306, 288 bytes.
        if (length >= header + 3 && end <= size && length - header - 3 > 4) {
            const u64 start = p + 13 + header;
            out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(start),
                       file.begin() + static_cast<std::ptrdiff_t>(end));
            p = end;
        } else {
            ++p;
        }
    }
    return out;
}

AtracFrameLayout find_atrac_frame_layout(std::span<const u8> elementary) {
    AtracFrameLayout layout;
    u64 j = 0;
    while (j + 1 < elementary.size() && !sync_at(elementary, j)) ++j;
    if (j + 1 >= elementary.size()) return layout;
    layout.first = j;
    for (u64 k = j + 2; k + 1 < elementary.size(); ++k) {
        if (sync_at(elementary, k) && sync_recurs(elementary, j, k - j)) {
            layout.size = k - j;
            return layout;
        }
    }
    return layout;
}

} // namespace marlix

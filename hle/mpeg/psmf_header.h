// The PSMF header of a PMF movie: its first 2048 bytes, big-endian, of which the version, the
// program stream's offset and size, the first and last time stamps (90 kHz ticks) and the
// picture size in units of 16 pixels are read. The header is outside input.
#pragma once

#include "runtime/types.h"

#include <span>
#include <string>

namespace marlix {

inline constexpr std::size_t psmf_header_size = 2048;

struct PsmfInfo {
    u32 version = 0; // the four version characters as a little-endian word
    u32 stream_offset = 0;
    u32 stream_size = 0;
    u64 first_timestamp = 0;
    u64 last_timestamp = 0;
    u32 width = 0; // pixels
    u32 height = 0;
};

// True for a header of at least 2048 bytes with the magic "PSMF" and a version "0012" to
// "0015"; the callers test the stream offset themselves.
bool parse_psmf_header(std::span<const u8> header, PsmfInfo& info);

// The 6-byte time stamp at `p`: byte 0 counts from bit 36 and overlaps byte 1 above its bit 3.
u64 read_psmf_timestamp(const u8* p);

std::string psmf_version_text(u32 version);

} // namespace marlix

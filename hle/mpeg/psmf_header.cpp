/*
 * Checks a PSMF header and decodes its fixed fields into a PsmfInfo, which stays untouched when
 * the header is refused.
 */
#include "hle/mpeg/psmf_header.h"

#include <cstring>

namespace marlix {

namespace {

u32 be32(const u8* p) {
    return (u32{p[0]} << 24) | (u32{p[1]} << 16) | (u32{p[2]} << 8) | p[3];
}

bool accepted_version(const u8* v) {
    return std::memcmp(v, "001", 3) == 0 && v[3] >= '2' && v[3] <= '5';
}

} // namespace

// Bytes 00 00 00 01 5F 90 give 90000, which is one second of 90 kHz ticks.
u64 read_psmf_timestamp(const u8* p) {
    return (((u64{p[0]} * 16) | p[1]) << 32) | (u64{p[2]} << 24) | (u64{p[3]} << 16) |
           (u64{p[4]} << 8) | p[5];
}

bool parse_psmf_header(std::span<const u8> header, PsmfInfo& info) {
    if (header.size() < psmf_header_size) return false;
    const u8* h = header.data();
    if (std::memcmp(h, "PSMF", 4) != 0 || !accepted_version(h + 4)) return false;
    info.version = u32{h[4]} | (u32{h[5]} << 8) | (u32{h[6]} << 16) | (u32{h[7]} << 24);
    info.stream_offset = be32(h + 8);
    info.stream_size = be32(h + 12);
    info.first_timestamp = read_psmf_timestamp(h + 84);
    info.last_timestamp = read_psmf_timestamp(h + 90);
    // One byte per side: 30 gives 480 pixels, 17 gives 272, and 255 gives the maximum of 4080.
    info.width = u32{h[142]} * 16;
    info.height = u32{h[143]} * 16;
    return true;
}

std::string psmf_version_text(u32 version) {
    std::string text(4, '\0');
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((version >> (8 * i)) & 0xFF);
    return text;
}

} // namespace marlix

/*
 * Reads the header fields of an ATRAC sound file from the leading bytes at hand. Once the RIFF and
 * WAVE tags match, one walk over the chunks fills At3Info and notes whether "fmt " and "data" were
 * met. The checks on channels, rate, block size and format come after the walk, so they do not
 * depend on chunk order. The byte readers check no bounds and rely on their callers for that.
 */
#include "hle/atrac/at3_riff.h"

#include <cstring>

namespace marlix {

namespace {

u16 le16(std::span<const u8> b, u64 at) {
    return static_cast<u16>(b[at] | b[at + 1] << 8);
}

u32 le32(std::span<const u8> b, u64 at) {
    return u32{b[at]} | u32{b[at + 1]} << 8 | u32{b[at + 2]} << 16 | u32{b[at + 3]} << 24;
}

bool tag_is(std::span<const u8> b, u64 at, const char (&tag)[5]) {
    return std::memcmp(b.data() + at, tag, 4) == 0;
}

struct ChunksSeen {
    bool fmt = false;
    bool data = false;
};

// One chunk whose body lies wholly inside the bytes.
void read_chunk(std::span<const u8> b, u64 c, u32 size, At3Info& info, ChunksSeen& seen) {
    const u64 body = c + 8;
    if (tag_is(b, c, "fmt ") && size >= 16) {
        info.format_tag = le16(b, body);
        info.channels = le16(b, body + 2);
        info.sample_rate = le32(b, body + 4);
        info.byte_rate = le32(b, body + 8);
        info.block_align = le16(b, body + 12);
        info.bits_per_sample = le16(b, body + 14);
        seen.fmt = true;
    } else if (tag_is(b, c, "fact") && size >= 4) {
        info.total_samples = le32(b, body);
    } else if (tag_is(b, c, "smpl") && size >= 60) {
        // The word at c + 36 is the loop count. The 60-byte minimum covers 36 fixed bytes and one
        // 24-byte loop record, so only the first loop is read.
        if (le32(b, c + 36) != 0) {
            info.loop_start = static_cast<i32>(le32(b, c + 52));
            info.loop_end = static_cast<i32>(le32(b, c + 56));
        }
    } else if (tag_is(b, c, "data")) {
        info.data_offset = static_cast<u32>(body);
        info.data_size = size;
        seen.data = true;
    }
}

// Offsets are 64-bit so that a huge chunk size cannot wrap the walk back into the header.
ChunksSeen walk_chunks(std::span<const u8> b, At3Info& info) {
    ChunksSeen seen;
    u64 c = 12;
    while (c + 8 <= b.size()) {
        const u32 size = le32(b, c + 4);
        // Odd bodies are padded to an even length: a 5-byte body at c = 12 puts the next chunk at
        // 26.
        const u64 next = c + 8 + size + (size & 1);
        if (next > b.size()) {
            // A cut-off "data" chunk can be passed on because its branch stores only offset and
            // size and reads no body bytes.
            if (tag_is(b, c, "data")) read_chunk(b, c, size, info, seen);
            break;
        }
        read_chunk(b, c, size, info, seen);
        c = next;
    }
    return seen;
}

} // namespace

bool parse_at3_riff(std::span<const u8> bytes, At3Info& info) {
    if (bytes.size() < 12 || !tag_is(bytes, 0, "RIFF") || !tag_is(bytes, 8, "WAVE")) return false;
    const u32 riff_size = le32(bytes, 4);
    // From this value on, the + 8 below would wrap round to a tiny file size.
    if (riff_size >= 0xFFFFFFF8u) return false;
    info = At3Info{};
    info.file_size = riff_size + 8;
    if (bytes.size() < 20) return false;
    const ChunksSeen seen = walk_chunks(bytes, info);
    if (!seen.fmt || !seen.data) return false;
    if (info.channels != 1 && info.channels != 2) return false;
    if (info.sample_rate == 0 || info.block_align == 0) return false;
    if (info.format_tag != at3_format_atrac3plus && info.format_tag != at3_format_atrac3)
        return false;
    info.is_atrac3plus = info.format_tag == at3_format_atrac3plus;
    // Without a total from "fact", whole frames are counted: 2800 data bytes in blocks of 280 give
    // 10 frames, or 20480 samples for ATRAC3plus. is_atrac3plus must be set before this.
    if (info.total_samples == 0)
        info.total_samples = info.data_size / info.block_align * at3_frame_samples(info);
    return true;
}

} // namespace marlix

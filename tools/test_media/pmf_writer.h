// Writes PMF movies for tests and the sample: a PSMF header, then an MPEG program stream of
// 2048-byte packs that carry an H.264 elementary stream in video packets and ATRAC3plus frames
// in private-stream-1 packets, interleaved in step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace marlix::media {

struct PmfLayout {
    std::uint32_t header_width = 480; // pixels, a multiple of 16
    std::uint32_t header_height = 272;
    std::uint32_t frames = 0;              // pictures in the H.264 stream
    std::uint64_t first_timestamp = 90000; // 90 kHz ticks
    std::uint32_t audio_frame_size = 384;  // bytes per ATRAC3plus frame, header included
    std::uint32_t audio_frames = 0;        // 0: as many as the pictures last
    std::uint32_t audio_tail = 0;          // bytes of a partial frame after the last whole one
};

// The ATRAC3plus frames of a silent track: each an 8-byte header starting with the sync 0F D0,
// then data whose first byte is 0x60 (no channel units) and the rest zero.
std::vector<std::uint8_t> silent_atrac_frames(std::uint32_t count, std::uint32_t frame_size);

// The 2048-byte PSMF header of a stream of `stream_size` bytes at offset 2048.
std::vector<std::uint8_t> psmf_header(const PmfLayout& layout, std::uint32_t stream_size);

// The whole movie: header and program stream.
std::vector<std::uint8_t> build_pmf(const PmfLayout& layout, std::span<const std::uint8_t> h264);

bool write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

} // namespace marlix::media

// The sound of one movie: the ATRAC3plus frames carried in the PMF file's private-stream-1
// packets, decoded whole into 44100 Hz 16-bit stereo PCM by one call, so that the guest's
// per-block requests are plain copies. With MARLIX_MPEG_DIAG set, "[pmf-audio]" lines say how
// far the decoding got.
#pragma once

#include "hle/media/media_decoder.h"

#include <filesystem>
#include <vector>

namespace marlix {

struct PmfAudioTrack {
    FfmpegPtr<AVCodecContext> codec;
    FfmpegPtr<AVPacket> packet;
    FfmpegPtr<AVFrame> frame;
    FfmpegPtr<SwrContext> resampler; // never created here
    std::vector<u8> elementary;
    u64 read_offset = 0;
    u64 frame_size = 0; // bytes per frame including its 8-byte header
    bool diagnostics = false;
    std::vector<i16> pcm;    // interleaved left, right
    u64 pcm_read_offset = 0; // bytes already handed to the guest
};

// The concatenated audio payload of a PMF file; empty when the file cannot be read.
std::vector<u8> read_pmf_audio_elementary(const std::filesystem::path& path);
bool decode_pmf_audio(PmfAudioTrack& track, const std::filesystem::path& path);
void close_pmf_audio(PmfAudioTrack& track);

} // namespace marlix

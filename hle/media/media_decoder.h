// Media decoders over FFmpeg: the sound of ATRAC files and the pictures and sound of movies,
// decoded from the host files of the game tree rather than from what the guest streams.
//
// Objects:
// - `MediaDecoder`: one opened container, its chosen stream and decoder, and the converted
//   output of the most recent frame with the caller's read position in it;
// - `AudioDecoder`: adds a resampler to 16-bit signed stereo at a chosen rate, able to start at
//   a sample position (ATRAC sound);
// - `VideoDecoder`: adds a scaler to 32-bit RGBA (movie pictures);
// - `PmfAudioTrack` (pmf_audio_track.h): a movie's whole sound, decoded to PCM at once.
//
// Lifecycle: a decoder is closed (no container, stream index -1) or open. Opening always closes
// first, so reopening is how a stream restarts. Once the container is exhausted the decoder
// drains: it sends the codec one empty packet and hands out the frames still buffered inside,
// one per call, until the codec reports the end.
//
// Output as a byte stream (`pull_decoded_bytes`): callers take bytes from the output and decode
// the next frame only when all of the current one has been taken, so a request may end in the
// middle of a frame and the next one continues there.
//
// `MARLIX_DECODE_DIAG` (read at every open and decode; on when set, whatever its value) prints
// "[decode-diag]" lines and bounds one decode call to 500 iterations. Main host thread only;
// nothing here throws or locks.
#pragma once

#include "runtime/types.h"

#include <filesystem>
#include <memory>
#include <span>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;
struct SwsContext;

namespace marlix {

struct FfmpegDeleter {
    void operator()(AVFormatContext* p) const;
    void operator()(AVCodecContext* p) const;
    void operator()(AVPacket* p) const;
    void operator()(AVFrame* p) const;
    void operator()(SwrContext* p) const;
    void operator()(SwsContext* p) const;
};

template <typename T> using FfmpegPtr = std::unique_ptr<T, FfmpegDeleter>;

enum class MediaType : i32 { Video = 0, Audio = 1 };

struct MediaDecoder {
    FfmpegPtr<AVFormatContext> format;
    FfmpegPtr<AVCodecContext> codec;
    FfmpegPtr<AVPacket> packet;
    FfmpegPtr<AVFrame> frame;
    i32 stream_index = -1;
    bool end_of_input = false;
    std::vector<u8> output;
    u64 read_position = 0;
};

struct AudioDecoder : MediaDecoder {
    FfmpegPtr<SwrContext> resampler;
    i32 output_rate = 0;
    i32 output_channels = 2;
    i32 input_rate = 0;
    i32 input_format = -1; // the sample format and channel count the resampler reads
    i32 input_channels = 0;
};

struct VideoDecoder : MediaDecoder {
    FfmpegPtr<SwsContext> scaler;
    i32 width = 0; // the source size and pixel format the scaler was built for
    i32 height = 0;
    i32 pixel_format = -1;
    // The picture size the output is scaled to; 0 keeps each frame's own size.
    i32 target_width = 0;
    i32 target_height = 0;
    i32 scaled_width = 0; // the output size the scaler was built for
    i32 scaled_height = 0;
};

// Closes the stream, keeping the output's storage for the next one; `close_media_decoder` also
// gives the storage back.
void reset_media_decoder(MediaDecoder& d);
void close_media_decoder(MediaDecoder& d);
bool open_media_stream(MediaDecoder& d, const std::filesystem::path& path, MediaType type);
bool seek_media_stream(AudioDecoder& d, const std::filesystem::path& path, u32 output_rate,
                       u64 start_sample);

// One decoded frame into the output: resampled to the output rate as S16 stereo, or scaled to
// RGBA (bytes R, G, B, A) at the target size.
void resample_audio_frame(AudioDecoder& d, const AVFrame* frame);
void convert_video_frame(VideoDecoder& d, const AVFrame* frame);

// Exactly one more frame into the output; false at the end of the stream or on an error.
bool decode_audio_frame(AudioDecoder& d);
bool decode_video_frame(VideoDecoder& d);

// Frees the scaler and closes the decoder; the owner slot becomes empty.
void destroy_video_decoder(std::unique_ptr<VideoDecoder>& slot);

// Takes up to out.size() bytes by the byte-stream rule; the count taken. A decoder without an
// open codec yields 0.
u64 pull_decoded_bytes(AudioDecoder& d, std::span<u8> out);
u64 pull_decoded_bytes(VideoDecoder& d, std::span<u8> out);

} // namespace marlix

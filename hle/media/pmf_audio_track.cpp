/*
 * Decodes a movie's whole sound in one call. The file is read into memory, cut down to its audio
 * payload, measured for its frame size and fed frame by frame to FFmpeg's ATRAC3plus decoder,
 * whose float output is appended to the track as 16-bit stereo. The track carries the state from
 * step to step. The layout scan must come before the codec is opened, because the codec's block
 * size is derived from the frame size.
 */
#include "hle/media/pmf_audio_track.h"

#include "hle/media/ffmpeg_headers.h"
#include "hle/media/pcm_convert.h"
#include "hle/media/pes_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>

namespace marlix {

namespace {

constexpr int atrac_rate = 44100;
constexpr u64 frame_header = 8;
constexpr u64 pcm_bytes_per_frame = 8192;

// Opening at the end makes `tellg` give the size. A file that cannot be opened, is empty, reaches
// 2 GiB or reads short gives an empty vector.
std::vector<u8> read_whole_file(const std::filesystem::path& path) {
    std::vector<u8> bytes;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return bytes;
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > 0x7FFFFFFF) return bytes;
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) bytes.clear();
    return bytes;
}

// No demuxer describes the stream, so rate, channels and block size are filled in by hand before
// `avcodec_open2`. The block size leaves out the 8-byte header, so `frame_size` must already be
// above 8.
bool open_atrac_codec(PmfAudioTrack& t) {
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_ATRAC3P);
    if (!decoder) return false;
    t.codec.reset(avcodec_alloc_context3(decoder));
    if (!t.codec) return false;
    t.codec->sample_rate = atrac_rate;
    t.codec->block_align = static_cast<int>(t.frame_size - frame_header);
    av_channel_layout_uninit(&t.codec->ch_layout);
    av_channel_layout_default(&t.codec->ch_layout, 2);
    if (avcodec_open2(t.codec.get(), decoder, nullptr) < 0) {
        if (t.diagnostics) std::fprintf(stderr, "[pmf-audio] avcodec_open2 failed\n");
        t.codec.reset();
        return false;
    }
    t.packet.reset(av_packet_alloc());
    t.frame.reset(av_frame_alloc());
    return t.packet && t.frame;
}

// Takes planar float only, one plane per channel; a frame in any other format adds nothing. With
// one channel `right` stays empty, which the converter reads as mono.
void append_frame_pcm(PmfAudioTrack& t, const AVFrame* f) {
    if (f->format != AV_SAMPLE_FMT_FLTP || f->nb_samples <= 0 || !f->extended_data[0]) return;
    const std::size_t n = static_cast<std::size_t>(f->nb_samples);
    const auto* left = reinterpret_cast<const float*>(f->extended_data[0]);
    std::span<const float> right;
    if (f->ch_layout.nb_channels >= 2 && f->extended_data[1])
        right = {reinterpret_cast<const float*>(f->extended_data[1]), n};
    append_stereo_s16({left, n}, right, t.pcm);
}

// One packet per frame, the 8-byte frame header left out; one receive per packet.
void decode_frames(PmfAudioTrack& t) {
    const u64 size = t.elementary.size();
    while (t.read_offset + t.frame_size <= size) {
        const u64 start = t.read_offset + frame_header;
        // Moves on before anything can fail, so the `continue` paths below cannot meet the same
        // frame again.
        t.read_offset += t.frame_size;
        const int payload = static_cast<int>(t.frame_size - frame_header);
        // The packet's own buffer has the zeroed padding that FFmpeg decoders may read beyond the
        // payload; a pointer into `elementary` would not offer it.
        if (av_new_packet(t.packet.get(), payload) < 0) break;
        std::copy_n(t.elementary.begin() + static_cast<std::ptrdiff_t>(start), payload,
                    t.packet->data);
        const int sent = avcodec_send_packet(t.codec.get(), t.packet.get());
        av_packet_unref(t.packet.get());
        // A frame the codec refuses loses only its own sound; decoding goes on with the next.
        if (sent < 0) {
            if (t.diagnostics) std::fprintf(stderr, "[pmf-audio] send_packet=%d\n", sent);
            continue;
        }
        if (avcodec_receive_frame(t.codec.get(), t.frame.get()) < 0) continue;
        append_frame_pcm(t, t.frame.get());
        av_frame_unref(t.frame.get());
    }
}

} // namespace

std::vector<u8> read_pmf_audio_elementary(const std::filesystem::path& path) {
    const std::vector<u8> file = read_whole_file(path);
    return scan_private_stream_payload(file);
}

void close_pmf_audio(PmfAudioTrack& t) {
    t.resampler.reset();
    t.frame.reset();
    t.packet.reset();
    t.codec.reset();
    // Swapping with an empty vector gives the storage back, which `clear` would not do.
    std::vector<u8>().swap(t.elementary);
    std::vector<i16>().swap(t.pcm);
    t.read_offset = 0;
    t.frame_size = 0;
    t.pcm_read_offset = 0;
}

bool decode_pmf_audio(PmfAudioTrack& t, const std::filesystem::path& path) {
    close_pmf_audio(t);
    t.elementary = read_pmf_audio_elementary(path);
    t.diagnostics = std::getenv("MARLIX_MPEG_DIAG") != nullptr;
    if (t.diagnostics)
        std::fprintf(stderr, "[pmf-audio] elementary=%zu bytes\n", t.elementary.size());
    if (t.elementary.empty()) return false;
    const AtracFrameLayout layout = find_atrac_frame_layout(t.elementary);
    t.frame_size = layout.size;
    if (t.diagnostics)
        std::fprintf(stderr, "[pmf-audio] frame_size=%zu\n",
                     static_cast<std::size_t>(t.frame_size));
    // Catches both a size of 0, when no layout was found, and one too small to leave payload,
    // where `frame_size - frame_header` would be 0 or wrap.
    if (t.frame_size <= frame_header) return false;
    t.read_offset = layout.first;
    if (!open_atrac_codec(t)) return false;
    // Only an estimate to save reallocations: 1000 frames at 8192 bytes each reserve 4,096,000
    // values.
    t.pcm.reserve(t.elementary.size() / t.frame_size * pcm_bytes_per_frame / sizeof(i16));
    decode_frames(t);
    if (t.diagnostics)
        std::fprintf(stderr, "[pmf-audio] pcm=%zu bytes\n", t.pcm.size() * sizeof(i16));
    t.pcm_read_offset = 0;
    return !t.pcm.empty();
}

} // namespace marlix

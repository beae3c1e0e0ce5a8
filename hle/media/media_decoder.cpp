/*
 * Opens a media file with FFmpeg, decodes one stream of it and serves the result as a plain run of
 * bytes. Opening picks the stream and readies codec, packet and frame; a pull then runs the decode
 * loop whenever the output buffer is used up, and the loop passes each received frame to the audio
 * or video converter. The decoder object carries everything between calls: the unread part of the
 * output, the read position and the end-of-input flag. Resetting it returns it to the closed
 * state, in which decoding fails and pulls yield nothing.
 */
#include "hle/media/media_decoder.h"

#include "hle/media/decode_diag.h"
#include "hle/media/ffmpeg_headers.h"

#include <algorithm>
#include <cstdio>

namespace marlix {

// Closes the input file as well as freeing the context; the call nulls only this local copy of the
// pointer.
void FfmpegDeleter::operator()(AVFormatContext* p) const {
    avformat_close_input(&p);
}
void FfmpegDeleter::operator()(AVCodecContext* p) const {
    avcodec_free_context(&p);
}
void FfmpegDeleter::operator()(AVPacket* p) const {
    av_packet_free(&p);
}
void FfmpegDeleter::operator()(AVFrame* p) const {
    av_frame_free(&p);
}
void FfmpegDeleter::operator()(SwrContext* p) const {
    swr_free(&p);
}
void FfmpegDeleter::operator()(SwsContext* p) const {
    sws_freeContext(p);
}

// Works on a decoder in any state, including one left half open by a failed open. The output is
// cleared but keeps its capacity for the next stream.
void reset_media_decoder(MediaDecoder& d) {
    d.frame.reset();
    d.packet.reset();
    d.codec.reset();
    d.format.reset();
    d.stream_index = -1;
    d.end_of_input = false;
    d.output.clear();
    d.read_position = 0;
}

void close_media_decoder(MediaDecoder& d) {
    reset_media_decoder(d);
    // Swapping with an empty temporary gives the memory back, which `clear` would not do.
    std::vector<u8>().swap(d.output);
}

namespace {

void print_streams(const AVFormatContext* f) {
    std::fprintf(stderr, "[decode-diag] nb_streams=%u\n", f->nb_streams);
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        const AVCodecParameters* p = f->streams[i]->codecpar;
        std::fprintf(stderr, "[decode-diag]   stream[%u] codec_type=%d codec_id=%d\n", i,
                     static_cast<int>(p->codec_type), static_cast<int>(p->codec_id));
    }
}

// Needs `format` and `stream_index` already set, since the codec takes its parameters from that
// stream.
bool open_codec(MediaDecoder& d, const AVCodec* decoder, bool diag) {
    d.codec.reset(avcodec_alloc_context3(decoder));
    if (!d.codec) return false;
    const AVStream* stream = d.format->streams[d.stream_index];
    if (avcodec_parameters_to_context(d.codec.get(), stream->codecpar) < 0) {
        if (diag) std::fprintf(stderr, "[decode-diag] avcodec_parameters_to_context failed\n");
        return false;
    }
    if (avcodec_open2(d.codec.get(), decoder, nullptr) < 0) {
        if (diag) std::fprintf(stderr, "[decode-diag] avcodec_open2 failed\n");
        // Dropping the unopened codec makes the null checks in `decode_one` and `pull_bytes` treat
        // the decoder as closed.
        d.codec.reset();
        return false;
    }
    return true;
}

// The shared decode loop; `convert` turns one received frame into the output.
template <typename Decoder, typename Convert> bool decode_one(Decoder& d, Convert convert) {
    if (!d.codec || !d.packet || !d.frame) return false;
    const bool diag = decode_diag_on();
    AVCodecContext* codec = d.codec.get();
    AVFrame* frame = d.frame.get();
    AVPacket* packet = d.packet.get();
    int iterations = 0;
    for (;;) {
        ++iterations;
        // The limit holds only with diagnostics on. Skipped packets count too, and pass 501 gives
        // up.
        if (diag && iterations > 500) {
            std::fprintf(stderr, "[decode-diag] decode_one: bailing after %d iterations, eof=%d\n",
                         iterations - 1, d.end_of_input ? 1 : 0);
            return false;
        }
        // Asks for a frame before feeding input, because one packet can yield several frames and
        // the rest wait in the codec from the previous call.
        int r = avcodec_receive_frame(codec, frame);
        if (r == 0) {
            if (diag)
                std::fprintf(stderr, "[decode-diag] frame received: nb_samples=%d\n",
                             frame->nb_samples);
            // The converter has to finish with the frame's data here, as the unref that follows
            // releases it.
            convert(d, frame);
            av_frame_unref(frame);
            return true;
        }
        // EAGAIN means the codec wants more input; any other code, the end of a drained stream
        // included, ends decoding.
        if (r != AVERROR(EAGAIN)) {
            if (diag) {
                if (r == AVERROR_EOF)
                    std::fprintf(stderr, "[decode-diag] avcodec_receive_frame EOF\n");
                else
                    std::fprintf(stderr, "[decode-diag] avcodec_receive_frame hard error=%d\n", r);
            }
            return false;
        }
        if (d.end_of_input) {
            // A null packet starts draining the frames the codec still holds back. Later calls get
            // the remaining ones from the receive at the top of the loop, until it reports EOF.
            if (avcodec_send_packet(codec, nullptr) < 0) {
                if (diag) std::fprintf(stderr, "[decode-diag] flush send_packet(null) failed\n");
                return false;
            }
            r = avcodec_receive_frame(codec, frame);
            if (r < 0) {
                if (diag) std::fprintf(stderr, "[decode-diag] flush receive_frame failed=%d\n", r);
                return false;
            }
            if (diag)
                std::fprintf(stderr, "[decode-diag] flush frame: nb_samples=%d\n",
                             frame->nb_samples);
            convert(d, frame);
            av_frame_unref(frame);
            return true;
        }
        r = av_read_frame(d.format.get(), packet);
        if (r < 0) {
            if (diag)
                std::fprintf(stderr,
                             "[decode-diag] av_read_frame EOF/error=%d after %d iterations\n", r,
                             iterations);
            // A read error counts as the end of the file too. The next pass finds the codec still
            // wanting input and takes the drain branch.
            d.end_of_input = true;
            continue;
        }
        // The demuxer returns packets of every stream in the file, so those of other streams are
        // released and passed over.
        if (packet->stream_index != d.stream_index) {
            if (diag)
                std::fprintf(stderr, "[decode-diag] packet for stream %d (want %d), skipping\n",
                             packet->stream_index, d.stream_index);
            av_packet_unref(packet);
            continue;
        }
        if (diag)
            std::fprintf(stderr, "[decode-diag] packet size=%d pts=%lld, sending\n", packet->size,
                         static_cast<long long>(packet->pts));
        r = avcodec_send_packet(codec, packet);
        if (r < 0 && diag) std::fprintf(stderr, "[decode-diag] send_packet failed=%d\n", r);
        // The codec keeps its own reference to the data, so the packet can be emptied for the next
        // read.
        av_packet_unref(packet);
        if (r < 0 && r != AVERROR(EAGAIN)) return false;
    }
}

// Fills `out` across frame boundaries and returns fewer bytes when decoding stops. With 3764 bytes
// per frame and 4096 wanted, it copies 3764, decodes again and copies 332; the next call resumes
// at position 332.
template <typename Decoder>
u64 pull_bytes(Decoder& d, std::span<u8> out, bool (*decode)(Decoder&)) {
    if (!d.codec) return 0;
    u64 taken = 0;
    while (taken < out.size()) {
        if (d.read_position >= d.output.size()) {
            // Emptied before decoding, so a failed decode leaves no old bytes to be served again.
            d.output.clear();
            d.read_position = 0;
            // A decode can succeed and still leave no output, as when the resampler rejects a
            // frame's layout; the pull ends there instead of looking for the next frame.
            if (!decode(d) || d.output.empty()) break;
        }
        const u64 n = std::min<u64>(out.size() - taken, d.output.size() - d.read_position);
        std::copy_n(d.output.begin() + static_cast<std::ptrdiff_t>(d.read_position), n,
                    out.begin() + static_cast<std::ptrdiff_t>(taken));
        d.read_position += n;
        taken += n;
    }
    return taken;
}

} // namespace

// On failure the parts opened so far stay in `d` until the next reset, and `decode_one` refuses to
// run on them.
bool open_media_stream(MediaDecoder& d, const std::filesystem::path& path, MediaType type) {
    reset_media_decoder(d);
    const bool diag = decode_diag_on();
    const std::string narrow = path.string();
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, narrow.c_str(), nullptr, nullptr) < 0) {
        if (diag)
            std::fprintf(stderr, "[decode-diag] avformat_open_input failed: %s\n", narrow.c_str());
        return false;
    }
    // Taken over only after success, because `avformat_open_input` frees the context itself when
    // it fails.
    d.format.reset(format);
    if (avformat_find_stream_info(format, nullptr) < 0) {
        if (diag) std::fprintf(stderr, "[decode-diag] avformat_find_stream_info failed\n");
        return false;
    }
    if (diag) print_streams(format);
    const AVMediaType wanted = type == MediaType::Audio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
    const AVCodec* decoder = nullptr;
    // Also supplies the decoder, and passes over streams for which FFmpeg has none.
    d.stream_index = av_find_best_stream(format, wanted, -1, -1, &decoder, 0);
    if (d.stream_index < 0 || !decoder) {
        if (diag)
            std::fprintf(stderr, "[decode-diag] av_find_best_stream failed: index=%d decoder=%p\n",
                         d.stream_index, static_cast<const void*>(decoder));
        return false;
    }
    if (diag)
        std::fprintf(stderr, "[decode-diag] chosen stream_index=%d decoder=%s\n", d.stream_index,
                     decoder->name ? decoder->name : "?");
    if (!open_codec(d, decoder, diag)) return false;
    // One packet and one frame are allocated here and reused by every later decode.
    d.packet.reset(av_packet_alloc());
    d.frame.reset(av_frame_alloc());
    if (!d.packet || !d.frame) return false;
    if (diag) std::fprintf(stderr, "[decode-diag] open_stream success\n");
    return true;
}

bool decode_audio_frame(AudioDecoder& d) {
    return decode_one(d, [](AudioDecoder& a, const AVFrame* f) { resample_audio_frame(a, f); });
}

bool decode_video_frame(VideoDecoder& d) {
    return decode_one(d, [](VideoDecoder& v, const AVFrame* f) { convert_video_frame(v, f); });
}

// `out` need not hold whole 4-byte stereo samples; the next call continues at the exact byte.
u64 pull_decoded_bytes(AudioDecoder& d, std::span<u8> out) {
    return pull_bytes<AudioDecoder>(d, out, decode_audio_frame);
}

u64 pull_decoded_bytes(VideoDecoder& d, std::span<u8> out) {
    return pull_bytes<VideoDecoder>(d, out, decode_video_frame);
}

} // namespace marlix

/*
 * Opens an audio stream near a chosen sample and turns its decoded frames into interleaved 16-bit
 * stereo at the caller's rate. Seeking comes first, because it builds the resampler and records
 * the sample format and channel count that later frames are checked against. The decode loop then
 * hands over one frame at a time, and each replaces the whole output buffer.
 */
#include "hle/media/ffmpeg_headers.h"
#include "hle/media/media_decoder.h"

namespace marlix {

namespace {

bool build_resampler(AudioDecoder& d) {
    AVChannelLayout out_layout;
    av_channel_layout_default(&out_layout, 2);
    AVCodecContext* c = d.codec.get();
    SwrContext* swr = nullptr;
    const int r = swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_S16, d.output_rate,
                                      &c->ch_layout, c->sample_fmt, c->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out_layout);
    if (r < 0 || !swr) return false;
    d.input_format = c->sample_fmt;
    d.input_channels = c->ch_layout.nb_channels;
    // Owned before `swr_init` runs, so a failed initialisation still leaves the context to be
    // freed.
    d.resampler.reset(swr);
    return swr_init(swr) >= 0;
}

} // namespace

bool seek_media_stream(AudioDecoder& d, const std::filesystem::path& path, u32 output_rate,
                       u64 start_sample) {
    d.resampler.reset();
    reset_media_decoder(d);
    if (output_rate == 0 || output_rate > 0x7FFFFFFF) return false;
    if (!open_media_stream(d, path, MediaType::Audio)) return false;
    d.output_rate = static_cast<i32>(output_rate);
    d.output_channels = 2;
    d.input_rate = d.codec->sample_rate;
    if (d.input_rate <= 0 || !build_resampler(d)) return false;
    if (start_sample == 0) return true;
    const AVStream* stream = d.format->streams[d.stream_index];
    // Output samples become stream ticks: sample 44100 at 44100 Hz is tick 48000 in a 1/48000 time
    // base.
    const i64 target = av_rescale_q(static_cast<i64>(start_sample), AVRational{1, d.output_rate},
                                    stream->time_base);
    // Backward lands at or before the target, so output may begin earlier than asked.
    if (av_seek_frame(d.format.get(), d.stream_index, target, AVSEEK_FLAG_BACKWARD) >= 0)
        avcodec_flush_buffers(d.codec.get());
    return true;
}

void resample_audio_frame(AudioDecoder& d, const AVFrame* frame) {
    // A frame laid out unlike the stream's start would be read with the wrong planes.
    if (!d.resampler || frame->format != d.input_format ||
        frame->ch_layout.nb_channels != d.input_channels) {
        d.output.clear();
        return;
    }
    const i64 delay = swr_get_delay(d.resampler.get(), d.input_rate);
    // Counts input samples still held in the resampler and rounds up: 1024 samples from 48000 to
    // 44100 Hz give 940.8, so room for 941.
    const int room = static_cast<int>(
        av_rescale_rnd(delay + frame->nb_samples, d.output_rate, d.input_rate, AV_ROUND_UP));
    if (room <= 0) {
        d.output.clear();
        return;
    }
    const std::size_t frame_bytes = static_cast<std::size_t>(d.output_channels) * 2;
    d.output.resize(static_cast<std::size_t>(room) * frame_bytes);
    u8* planes[1] = {d.output.data()};
    const int converted =
        swr_convert(d.resampler.get(), planes, room, const_cast<const u8**>(frame->extended_data),
                    frame->nb_samples);
    // Trims the estimate to what was written; an error leaves the output empty.
    d.output.resize(converted > 0 ? static_cast<std::size_t>(converted) * frame_bytes : 0);
}

} // namespace marlix

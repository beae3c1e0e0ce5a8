/*
 * Converts decoded pictures to RGBA in the decoder's output buffer and tears a video decoder down.
 * One scaler is kept and reused for as long as the source size, pixel format and output size stay
 * the same.
 */
#include "hle/media/ffmpeg_headers.h"
#include "hle/media/media_decoder.h"

namespace marlix {

void convert_video_frame(VideoDecoder& d, const AVFrame* frame) {
    if (frame->width <= 0 || frame->height <= 0) return;
    const int out_w = d.target_width > 0 ? d.target_width : frame->width;
    const int out_h = d.target_height > 0 ? d.target_height : frame->height;
    // A new pixel format rebuilds the scaler too: one built for other planes would read past
    // the frame's.
    if (!d.scaler || d.width != frame->width || d.height != frame->height ||
        d.pixel_format != frame->format || d.scaled_width != out_w || d.scaled_height != out_h) {
        d.scaler.reset(sws_getContext(frame->width, frame->height,
                                      static_cast<AVPixelFormat>(frame->format), out_w, out_h,
                                      AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
        // Recorded even when `sws_getContext` failed; the null scaler by itself makes the next
        // frame try again.
        d.width = frame->width;
        d.height = frame->height;
        d.pixel_format = frame->format;
        d.scaled_width = out_w;
        d.scaled_height = out_h;
    }
    if (!d.scaler) return;
    // Four bytes per pixel, rows without padding: 480 x 272 gives 522,240 bytes. The cast widens
    // the product before it is multiplied out.
    d.output.resize(static_cast<std::size_t>(out_w) * out_h * 4);
    u8* planes[1] = {d.output.data()};
    const int strides[1] = {out_w * 4};
    sws_scale(d.scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
}

// An empty slot is accepted, so a second call does nothing. `close_media_decoder` sees only the
// base part, so the scaler is released here.
void destroy_video_decoder(std::unique_ptr<VideoDecoder>& slot) {
    if (!slot) return;
    slot->scaler.reset();
    close_media_decoder(*slot);
    slot.reset();
}

} // namespace marlix

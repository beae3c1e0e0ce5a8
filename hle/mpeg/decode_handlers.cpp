// sceMpeg picture and sound decoding from the movie's host file.
#include "hle/kernel/thread_manager.h"
#include "hle/mpeg/mpeg_handlers.h"
#include "hle/mpeg/mpeg_instance.h"
#include "hle/mpeg/ring_record.h"
#include "host/movie_frames.h"
#include "runtime/format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace marlix {

namespace {

constexpr u32 au_size = 24;
constexpr u32 pcm_block = 8192;
constexpr u64 video_pts_step = 3003;
constexpr u64 audio_pts_step = 4180;
constexpr u32 first_picture_delay_us = 3600;
constexpr u32 picture_delay_us = 5400;
constexpr u32 audio_delay_us = 3000;

bool valid_word(const Runtime& rt, u32 address) {
    return valid_range(rt, address, 4);
}

// The packets one more picture drains: the movie's share of the stream so far, less what the
// earlier pictures drained.
u32 drain_ring(Runtime& rt, MpegInstance& m) {
    // Rounds up to whole packets: 5000 bytes make 3.
    const u64 total_packets = (u64{m.info.stream_size} + 2047) / 2048;
    // Timestamps that do not increase give a span of 0; the floor of 1 below then keeps the
    // division valid.
    const u64 span = m.info.last_timestamp > m.info.first_timestamp
                         ? m.info.last_timestamp - m.info.first_timestamp
                         : 0;
    const u32 movie_frames = std::max<u32>(static_cast<u32>(span / video_pts_step), 1);
    // Worked out from the whole each time, so rounding does not add up. With 100 packets and 30
    // pictures the targets are 3, 6 and 10, and the first three pictures drain 3, 3 and 4. The
    // outer `min` holds pictures beyond the estimate at the total.
    const u64 target = std::min(total_packets, total_packets * m.frames_decoded / movie_frames);
    const u32 drained = static_cast<u32>(target - std::min<u64>(target, m.packets_consumed));
    m.packets_consumed = static_cast<u32>(target);
    if (drained != 0 && ring::valid(rt, m.ring)) {
        const u32 held = ring::get(rt, m.ring, ring::packets_held);
        // The ring may hold less than the share; the count stops at 0 rather than wrapping.
        ring::set(rt, m.ring, ring::packets_held, held > drained ? held - drained : 0);
    }
    return drained;
}

// Decodes into the instance's own buffer and copies to the guest only once a full picture is
// there. A short read leaves guest memory and `frames_decoded` as they were.
bool decode_picture(Runtime& rt, MpegInstance& m, u32 destination, u32 stride) {
    std::vector<u8>& picture = m.picture;
    picture.resize(u64{m.info.width} * m.info.height * 4);
    if (picture.empty() || !open_movie_decoder(m)) return false;
    if (pull_decoded_bytes(*m.video, picture) < picture.size()) return false;
    ++m.frames_decoded;
    // The mask drops the top three address bits, so 0x48800000 and 0x08800000 become the same
    // entry.
    movie_frame_addresses().insert(destination & 0x1FFFFFFF);
    const u32 row_bytes = m.info.width * 4;
    // With equal widths the rows lie back to back and one copy does. Otherwise each row goes to
    // its own start: for width 480 and stride 512, 1920 bytes are written every 2048 and the 128
    // between are left alone.
    if (stride == m.info.width) {
        copy_in(rt, destination, picture.data(), picture.size());
        return true;
    }
    for (u32 r = 0; r < m.info.height; ++r)
        copy_in(rt, destination + r * stride * 4, picture.data() + u64{r} * row_bytes, row_bytes);
    return true;
}

} // namespace

// The access unit in a1 is only checked for range; the picture comes from the movie's host file,
// in file order. a3 points to a word holding the destination address, and t0 to a word that
// receives 1 or 0 for whether a picture was written.
void mpeg_decode_avc(Runtime& rt, AllegrexContext& ctx) {
    MpegInstance* m = find_mpeg_instance(ctx.gpr[reg_a0]);
    const u32 au = ctx.gpr[reg_a1];
    const u32 width = ctx.gpr[reg_a2];
    const u32 buffer = ctx.gpr[reg_a3];
    const u32 got = ctx.gpr[reg_t0];
    if (!m || !m->header_accepted || !valid_range(rt, au, au_size) || !valid_word(rt, buffer) ||
        !valid_word(rt, got)) {
        ctx.gpr[reg_v0] = mpeg_error_invalid_value;
        return;
    }
    // Width 0 stands for the movie's own width. A narrower one is refused, since each row would
    // run into the next.
    const u32 stride = width == 0 ? m->info.width : width;
    if (width != 0 && width < m->info.width) {
        ctx.gpr[reg_v0] = mpeg_error_frame_width;
        return;
    }
    const u32 destination = read32(rt, buffer);
    if (destination == 0 || !valid_range(rt, destination, u64{stride} * m->info.height * 4)) {
        ctx.gpr[reg_v0] = mpeg_error_invalid_value;
        return;
    }
    // Without a picture the ring is not drained and the thread is not delayed.
    if (!decode_picture(rt, *m, destination, stride)) {
        store32_checked(rt, got, 0);
        ctx.gpr[reg_v0] = mpeg_error_no_picture;
        return;
    }
    store32_checked(rt, got, 1);
    // Has to follow `decode_picture`, which has already counted this picture in `frames_decoded`.
    const u32 drained = drain_ring(rt, *m);
    if (mpeg_diag_enabled() && (m->frames_decoded < 4 || m->frames_decoded % 30 == 0))
        std::fprintf(stderr, "[mpeg] decoded frame=%u destination=%s stride=%u consume=%u\n",
                     m->frames_decoded, hex32(destination).c_str(), stride, drained);
    ctx.gpr[reg_v0] = 0;
    delay_current_thread(rt, ctx,
                         m->frames_decoded == 1 ? first_picture_delay_us : picture_delay_us, 0);
}

// `mpeg_decode_avc` delivers its picture before it returns, so none is pending here: the status
// word gets 0, and the buffer word is checked but not written.
void mpeg_stop_avc_decode(Runtime& rt, AllegrexContext& ctx) {
    if (!find_mpeg_instance(ctx.gpr[reg_a0])) {
        ctx.gpr[reg_v0] = mpeg_error_invalid;
        return;
    }
    const u32 buffer = ctx.gpr[reg_a2];
    const u32 status = ctx.gpr[reg_a3];
    if (!valid_word(rt, buffer) || !valid_word(rt, status)) {
        ctx.gpr[reg_v0] = mpeg_error_invalid_value;
        return;
    }
    store32_checked(rt, status, 0);
    if (mpeg_diag_enabled()) std::fprintf(stderr, "[mpeg] AVC decode stop: no pending frame\n");
    ctx.gpr[reg_v0] = 0;
}

// Hands out the next 8192 bytes, 2048 stereo samples, of the movie's sound. The first call for a
// source decodes the whole track; later ones only copy. Once the track is used up, or if it never
// decoded, the guest gets silence and still a result of 0.
void mpeg_decode_atrac(Runtime& rt, AllegrexContext& ctx) {
    MpegInstance* m = find_mpeg_instance(ctx.gpr[reg_a0]);
    const u32 au = ctx.gpr[reg_a1];
    const u32 output = ctx.gpr[reg_a2];
    if (!m || !valid_range(rt, au, au_size) || !valid_range(rt, output, pcm_block)) {
        ctx.gpr[reg_v0] = mpeg_error_invalid_value;
        return;
    }
    // One attempt per source: a track that fails to decode is not read again until the source
    // changes or the decoders close.
    if (!m->source.empty() && m->audio_source != m->source) {
        m->audio_source = m->source;
        decode_pmf_audio(*m->audio, m->source);
    }
    PmfAudioTrack& track = *m->audio;
    const u64 pcm_bytes = track.pcm.size() * sizeof(i16);
    // The inner `min` keeps the subtraction from wrapping. A track of 20,000 bytes is handed out
    // as 8192, 8192, 3616 and then 0.
    const u64 n = std::min<u64>(pcm_block, pcm_bytes - std::min(pcm_bytes, track.pcm_read_offset));
    // Zeroed because the full block is copied to the guest even when `n` is short.
    u8 block[pcm_block] = {};
    if (n > 0) {
        std::memcpy(block, reinterpret_cast<const u8*>(track.pcm.data()) + track.pcm_read_offset,
                    n);
        track.pcm_read_offset += n;
    }
    copy_in(rt, output, block, pcm_block);
    // The count is advanced by `mpeg_get_atrac_au`, not here, so two decodes without a new access
    // unit write the same time.
    const u64 pts = m->info.first_timestamp + u64{m->atrac_au_count} * audio_pts_step;
    store32_checked(rt, au + 0, static_cast<u32>(pts >> 32));
    store32_checked(rt, au + 4, static_cast<u32>(pts));
    if (mpeg_diag_enabled() && m->atrac_au_count <= 3)
        std::fprintf(stderr, "[mpeg] ATRAC decode bytes=%llu pts=%llu output=%s\n",
                     static_cast<unsigned long long>(n), static_cast<unsigned long long>(pts),
                     hex32(output).c_str());
    ctx.gpr[reg_v0] = 0;
    delay_current_thread(rt, ctx, audio_delay_us, 0);
}

} // namespace marlix

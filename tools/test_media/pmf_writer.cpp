/*
 * Builds a PSMF movie file: a 2,048-byte header, then an MPEG program stream of 2,048-byte packs.
 * build_pmf wraps the H.264 bytes and generated silent audio in two Elementary cursors, and
 * append_pack cuts the next piece from whichever stream is less far along, moving its cursor. The
 * header is made after the stream because it records the stream's size. Multi-byte fields here are
 * big-endian, and put_be32 overwrites bytes that must already exist instead of appending.
 */
#include "tools/test_media/pmf_writer.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace marlix::media {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t pack_size = 2048;
constexpr std::size_t pack_header_size = 14;
constexpr std::size_t pes_room = pack_size - pack_header_size; // the one PES packet per pack
constexpr std::uint8_t video_stream = 0xE0;
constexpr std::uint8_t private_stream_1 = 0xBD;

void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A six-byte field whose top two bytes stay zero, so only the low 32 bits of v are kept: 90000
// becomes 00 00 00 01 5F 90.
void put_timestamp(Bytes& b, std::size_t at, std::uint64_t v) {
    b[at] = 0;
    b[at + 1] = 0;
    put_be32(b, at + 2, static_cast<std::uint32_t>(v));
}

// An MPEG-2 pack header with a zero clock reference.
void append_pack_header(Bytes& out) {
    const std::uint8_t header[pack_header_size] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04,
                                                   0x00, 0x04, 0x01, 0x01, 0x38, 0x83, 0xF8};
    out.insert(out.end(), header, header + pack_header_size);
}

// Spreads the 33-bit time stamp over five bytes as 3, 8, 7, 8 and 7 bits, with a marker bit set at
// the end of the first, third and fifth: 90000 becomes 21 00 05 BF 21.
void append_pts(Bytes& out, std::uint64_t pts) {
    out.push_back(static_cast<std::uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
    out.push_back(static_cast<std::uint8_t>(pts >> 22));
    out.push_back(static_cast<std::uint8_t>(0x01 | ((pts >> 14) & 0xFE)));
    out.push_back(static_cast<std::uint8_t>(pts >> 7));
    out.push_back(static_cast<std::uint8_t>(0x01 | ((pts << 1) & 0xFE)));
}

// A read cursor over one stream. data does not own its bytes, so the buffer behind it must stay
// alive and unchanged while packs are being cut.
struct Elementary {
    std::uint8_t stream_id;
    std::span<const std::uint8_t> data;
    std::size_t written = 0;
    std::uint64_t pts;
    std::size_t prefix = 0; // bytes of sub-stream header after the PES header (4 for audio)

    bool done() const { return written >= data.size(); }
    double progress() const { return data.empty() ? 1.0 : double(written) / double(data.size()); }
};

// One pack holding one PES packet of `e`, then a padding packet for what is left of the pack.
void append_pack(Bytes& out, Elementary& e) {
    append_pack_header(out);
    // Video carries a time stamp in its first pack only; audio, the stream with a prefix, in every
    // pack.
    const bool with_pts = e.written == 0 || e.prefix != 0;
    std::size_t header = with_pts ? 5 : 0;
    // 6 bytes of start code and length, 3 of flags and header length, then the optional fields.
    // This leaves 2,020 bytes for the first video pack, 2,025 for later ones and 2,016 for audio.
    const std::size_t room = pes_room - 6 - 3 - header - e.prefix;
    const std::size_t payload = std::min(room, e.data.size() - e.written);
    std::size_t rest = room - payload;
    std::size_t stuffing = 0;
    // A padding packet needs 6 bytes for its own head. With 3 bytes left over, header grows by 3
    // instead, and the pack still ends at exactly 2,048.
    if (rest > 0 && rest < 6) {
        stuffing = rest; // too little for a padding packet: stuff the PES header instead
        rest = 0;
    }
    header += stuffing;
    // Counts what follows the length field: a full audio packet has 3 + 5 + 4 + 2016 = 2028.
    const std::size_t length = 3 + header + e.prefix + payload;
    out.insert(out.end(), {0x00, 0x00, 0x01, e.stream_id, static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(length), 0x81,
                           static_cast<std::uint8_t>(with_pts ? 0x80 : 0x00),
                           static_cast<std::uint8_t>(header)});
    if (with_pts) append_pts(out, e.pts);
    // Stuffing belongs to the PES header and is counted in its length byte, so it must come before
    // the sub-stream prefix, which is already packet data.
    out.insert(out.end(), stuffing, 0xFF);
    out.insert(out.end(), e.prefix, 0x00);
    const auto from = e.data.begin() + static_cast<std::ptrdiff_t>(e.written);
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(payload));
    e.written += payload;
    if (rest > 0) {
        const std::size_t pad = rest - 6;
        out.insert(out.end(), {0x00, 0x00, 0x01, 0xBE, static_cast<std::uint8_t>(pad >> 8),
                               static_cast<std::uint8_t>(pad)});
        out.insert(out.end(), pad, 0xFF);
    }
}

} // namespace

// frame_size must be at least 4, as the first four bytes are written unconditionally.
Bytes silent_atrac_frames(std::uint32_t count, std::uint32_t frame_size) {
    Bytes out;
    out.reserve(std::size_t{count} * frame_size);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = out.size();
        out.resize(at + frame_size, 0);
        out[at] = 0x0F;
        out[at + 1] = 0xD0;
        out[at + 2] = 0x28;
        out[at + 3] = 0x5C;
        if (frame_size > 8) out[at + 8] = 0x60;
    }
    return out;
}

Bytes psmf_header(const PmfLayout& layout, std::uint32_t stream_size) {
    Bytes h(pack_size, 0);
    const char magic[8] = {'P', 'S', 'M', 'F', '0', '0', '1', '5'};
    std::copy(magic, magic + 8, h.begin());
    put_be32(h, 8, pack_size);
    put_be32(h, 12, stream_size);
    put_timestamp(h, 84, layout.first_timestamp);
    // The end time: 3,003 ticks of a 90 kHz clock per frame is 29.97 frames a second, so 30 frames
    // add 90,090. Widening first keeps the product from wrapping at 32 bits.
    put_timestamp(h, 90, layout.first_timestamp + std::uint64_t{layout.frames} * 3003);
    // Sizes are stored in units of 16 pixels, so 480 becomes 30.
    h[142] = static_cast<std::uint8_t>(layout.header_width / 16);
    h[143] = static_cast<std::uint8_t>(layout.header_height / 16);
    return h;
}

Bytes build_pmf(const PmfLayout& layout, std::span<const std::uint8_t> h264) {
    std::uint32_t audio_frames = layout.audio_frames;
    // Zero asks for enough audio to cover the video, rounded up: 30 video frames last 1.001 s, or
    // 21.6 audio frames, giving 22.
    if (audio_frames == 0)
        audio_frames = static_cast<std::uint32_t>(
            std::ceil(layout.frames * 1001.0 / 30000.0 * 44100.0 / 2048.0));
    Bytes audio = silent_atrac_frames(audio_frames, layout.audio_frame_size);
    const Bytes tail = silent_atrac_frames(1, layout.audio_frame_size);
    // Adds the start of one more frame, at most a whole one, so the audio can end in a cut frame.
    // This has to precede the creation of sound, whose span would dangle if audio reallocated.
    audio.insert(audio.end(), tail.begin(),
                 tail.begin() + std::min<std::ptrdiff_t>(layout.audio_tail,
                                                         static_cast<std::ptrdiff_t>(tail.size())));
    Elementary video{video_stream, h264, 0, layout.first_timestamp, 0};
    Elementary sound{private_stream_1, audio, 0, layout.first_timestamp, 4};
    Bytes stream;
    while (!video.done() || !sound.done()) {
        // On equal progress video goes first, so the stream opens with a video pack if there is
        // any video; once one stream is done the other takes all remaining packs.
        const bool audio_next =
            !sound.done() && (video.done() || sound.progress() < video.progress());
        append_pack(stream, audio_next ? sound : video);
        // 2,048 samples at 44,100 Hz last 4,179.6 ticks at 90 kHz, rounded to 4180.
        if (audio_next) sound.pts += 4180;
    }
    Bytes file = psmf_header(layout, static_cast<std::uint32_t>(stream.size()));
    file.insert(file.end(), stream.begin(), stream.end());
    return file;
}

bool write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace marlix::media

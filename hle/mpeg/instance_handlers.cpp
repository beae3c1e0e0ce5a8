// sceMpeg instances, stream headers, streams, ES buffers and access units.
#include "hle/mpeg/movie_source.h"
#include "hle/mpeg/mpeg_handlers.h"
#include "hle/mpeg/mpeg_instance.h"
#include "hle/mpeg/ring_record.h"

#include <array>
#include <cstdio>

namespace marlix {

namespace {

constexpr u32 handle_offset = 48;
constexpr u32 au_size = 24;
constexpr u32 video_au_bytes = 2048;
constexpr u32 audio_au_bytes = 2112;
constexpr u32 audio_pcm_bytes = 8192;
constexpr u64 video_pts_step = 3003;
constexpr u64 audio_pts_step = 4180;

bool valid_word(const Runtime& rt, u32 address) {
    return valid_range(rt, address, 4);
}

// Copies and parses the 2048-byte header at `address`; false when it does not parse.
bool read_header(Runtime& rt, u32 address, std::array<u8, psmf_header_size>& bytes,
                 PsmfInfo& info) {
    copy_out(rt, address, bytes.data(), bytes.size());
    return parse_psmf_header(bytes, info);
}

// Each 64-bit time is stored as two words, high word first: 0x100000005 becomes 1, then 5. A
// single 64-bit store on this little-endian guest would put them the other way round.
void write_timestamps(Runtime& rt, u32 au, u64 pts, u64 dts) {
    store32_checked(rt, au + 0, static_cast<u32>(pts >> 32));
    store32_checked(rt, au + 4, static_cast<u32>(pts));
    store32_checked(rt, au + 8, static_cast<u32>(dts >> 32));
    store32_checked(rt, au + 12, static_cast<u32>(dts));
}

bool is_video(u32 type) {
    return type == 0;
}
// Registration takes any type number, but a stream that is neither video nor one of these two
// cannot pass `get_au`.
bool is_audio(u32 type) {
    return type == 1 || type == 15;
}

// Makes up the next access unit instead of extracting one: the times follow from the number of
// units issued so far, and the sizes are constants. The ring only tells whether there is data. Its
// packet count is not lowered here but when a picture is decoded.
void get_au(Runtime& rt, AllegrexContext& ctx, bool video) {
    MpegInstance* m = find_mpeg_instance(ctx.gpr[reg_a0]);
    const u32 id = ctx.gpr[reg_a1];
    const u32 au = ctx.gpr[reg_a2];
    const u32 attribute = ctx.gpr[reg_a3];
    // Without an instance this is a placeholder iterator; the test of `m` comes first below, so it
    // is not compared.
    const auto stream = m ? m->streams.find(id) : decltype(m->streams.end()){};
    if (!m || stream == m->streams.end() ||
        !(video ? is_video(stream->second.type) : is_audio(stream->second.type)) ||
        !valid_range(rt, au, au_size)) {
        ctx.gpr[reg_v0] = mpeg_error_invalid;
        return;
    }
    // An invalid ring counts as empty, so the guest gets the no-data error and zeroed times.
    const u32 held = ring::valid(rt, m->ring) ? ring::get(rt, m->ring, ring::packets_held) : 0;
    if (held == 0) {
        write_timestamps(rt, au, 0, 0);
        ctx.gpr[reg_v0] = mpeg_error_no_data;
        return;
    }
    u64 pts, dts;
    if (video) {
        pts = m->info.first_timestamp + u64{m->avc_au_count} * video_pts_step;
        // The decode time runs one step ahead of the display time. With a first timestamp of
        // 90000, the second unit gets 93003 and 90000. A display time below 3003 gives 0 instead
        // of wrapping.
        dts = pts < video_pts_step ? 0 : pts - video_pts_step;
    } else {
        pts = dts = m->info.first_timestamp + u64{m->atrac_au_count} * audio_pts_step;
    }
    write_timestamps(rt, au, pts, dts);
    store32_checked(rt, au + 16, stream->second.number);
    store32_checked(rt, au + 20, video ? video_au_bytes : audio_au_bytes);
    // The attribute word is optional: a null or invalid address is passed over without an error.
    if (attribute != 0 && valid_word(rt, attribute)) store32_checked(rt, attribute, video ? 1 : 0);
    // Reached only on success, so a call refused for lack of data does not use up a time step.
    ++(video ? m->avc_au_count : m->atrac_au_count);
    if (mpeg_diag_enabled()) {
        if (video)
            std::fprintf(stderr, "[mpeg] AVC AU stream=%u pts=%llu dts=%llu used_packets=%u\n", id,
                         static_cast<unsigned long long>(pts), static_cast<unsigned long long>(dts),
                         held);
        else
            std::fprintf(stderr, "[mpeg] ATRAC AU stream=%u pts=%llu used_packets=%u\n", id,
                         static_cast<unsigned long long>(pts), held);
    }
    ctx.gpr[reg_v0] = 0;
}

} // namespace

// Agrees with `mpeg_create`, which refuses a block of 0xFFFF bytes or fewer.
void mpeg_query_memory_size(Runtime&, AllegrexContext& ctx) {
    ctx.gpr[reg_v0] = 0x10000;
}

// Sets up two halves: a 24-byte record inside the guest's data block and a host-side instance. The
// instance is keyed by `out`, the address of the guest's handle word, not by the handle stored
// there; `mpeg_delete` erases it by that same address.
void mpeg_create(Runtime& rt, AllegrexContext& ctx) {
    const u32 out = ctx.gpr[reg_a0];
    const u32 data = ctx.gpr[reg_a1];
    const u32 size = ctx.gpr[reg_a2];
    const u32 r = ctx.gpr[reg_a3];
    if (size <= 0xFFFF || !valid_word(rt, out) || !valid_range(rt, data, size) ||
        !ring::valid(rt, r)) {
        ctx.gpr[reg_v0] = mpeg_error_invalid_value;
        return;
    }
    // With data at 0x08900000 the handle is 0x08900030. From there come 12 bytes of text, a word
    // of all ones, the ring's address at 16 and the end of its data at 20. `mpeg_delete` reads the
    // ring's address back from offset 16.
    const u32 handle = data + handle_offset;
    if (!valid_range(rt, handle, 24)) {
        ctx.gpr[reg_v0] = mpeg_error_bad_address;
        return;
    }
    store32_checked(rt, out, handle);
    static constexpr u8 text[12] = {'L', 'I', 'B', 'M', 'P', 'E', 'G', 0, '0', '0', '1', 0};
    copy_in(rt, handle, text, sizeof text);
    store32_checked(rt, handle + 12, 0xFFFFFFFF);
    store32_checked(rt, handle + 16, r);
    store32_checked(rt, handle + 20, ring::get(rt, r, ring::data_end));
    // The link back from the ring to the handle word; `mpeg_delete` sets it to 0 again.
    ring::set(rt, r, ring::mpeg, out);
    MpegInstance instance;
    instance.handle = handle;
    instance.ring = r;
    // Assignment replaces an instance already held under this address, so creating again without a
    // delete starts from a fresh one.
    mpeg_instances()[out] = std::move(instance);
    ctx.gpr[reg_v0] = 0;
}

// The ring is reached through the guest's record and the instance through the host table, so
// either is dealt with when the other is gone. A readable address without an instance still gives
// 0.
void mpeg_delete(Runtime& rt, AllegrexContext& ctx) {
    const u32 mpeg = ctx.gpr[reg_a0];
    if (mpeg == 0 || !valid_word(rt, mpeg)) {
        ctx.gpr[reg_v0] = mpeg_error_bad_address;
        return;
    }
    const u32 handle = read32(rt, mpeg);
    if (handle != 0 && valid_range(rt, handle, 24)) {
        const u32 r = read32(rt, handle + 16);
        if (r != 0 && ring::valid(rt, r)) ring::set(rt, r, ring::mpeg, 0);
    }
    if (MpegInstance* m = find_mpeg_instance(mpeg)) {
        // Must come before the erase, which ends the instance `m` points to.
        close_movie_decoder(*m);
        mpeg_instances().erase(mpeg);
    }
    ctx.gpr[reg_v0] = 0;
}

// More than a query: it finds the movie's host file, keeps the parsed header and sets
// `header_accepted`, without which `mpeg_decode_avc` refuses to work. The guest has to call it
// before the first picture and again after `mpeg_flush_streams`.
void mpeg_query_stream_offset(Runtime& rt, AllegrexContext& ctx) {
    MpegInstance* m = find_mpeg_instance(ctx.gpr[reg_a0]);
    const u32 header = ctx.gpr[reg_a1];
    const u32 out = ctx.gpr[reg_a2];
    if (!m || !valid_range(rt, header, psmf_header_size) || !valid_word(rt, out)) {
        ctx.gpr[reg_v0] = mpeg_error_invalid_value;
        return;
    }
    std::array<u8, psmf_header_size> bytes;
    PsmfInfo info;
    // The offset must be a non-zero multiple of 2048: 4096 passes, 3000 does not. On refusal the
    // guest reads 0, and the instance keeps its former header and source.
    if (!read_header(rt, header, bytes, info) || info.stream_offset == 0 ||
        info.stream_offset % 2048 != 0) {
        store32_checked(rt, out, 0);
        ctx.gpr[reg_v0] = mpeg_error_invalid;
        return;
    }
    const std::filesystem::path source = find_movie_source(bytes, info);
    // Asking again about the same movie keeps the decoders and counts, so playback does not start
    // over. Another movie closes the decoders first and counts its access units from 0.
    if (source != m->source) {
        close_movie_decoder(*m);
        m->source = source;
        m->avc_au_count = 0;
        m->atrac_au_count = 0;
    }
    m->info = info;
    m->header_accepted = true;
    store32_checked(rt, out, info.stream_offset);
    if (mpeg_diag_enabled())
        std::fprintf(stderr,
                     "[mpeg] PSMF version=%s offset=%u size=%u dimensions=%ux%u first_pts=%llu "
                     "last_pts=%llu source=\"%s\"\n",
                     psmf_version_text(info.version).c_str(), info.stream_offset, info.stream_size,
                     info.width, info.height, static_cast<unsigned long long>(info.first_timestamp),
                     static_cast<unsigned long long>(info.last_timestamp), source.string().c_str());
    ctx.gpr[reg_v0] = 0;
}

// Needs no instance: a0 is the header itself, and nothing is remembered on the host.
void mpeg_query_stream_size(Runtime& rt, AllegrexContext& ctx) {
    const u32 header = ctx.gpr[reg_a0];
    const u32 out = ctx.gpr[reg_a1];
    if (!valid_range(rt, header, psmf_header_size) || !valid_word(rt, out)) {
        ctx.gpr[reg_v0] = mpeg_error_invalid_value;
        return;
    }
    std::array<u8, psmf_header_size> bytes;
    PsmfInfo info;
    if (!read_header(rt, header, bytes, info) || info.stream_offset % 2048 != 0) {
        store32_checked(rt, out, 0);
        ctx.gpr[reg_v0] = mpeg_error_invalid;
        return;
    }
    store32_checked(rt, out, info.stream_size);
    ctx.gpr[reg_v0] = 0;
}

void mpeg_register_stream(Runtime&, AllegrexContext& ctx) {
    MpegInstance* m = find_mpeg_instance(ctx.gpr[reg_a0]);
    if (!m) {
        ctx.gpr[reg_v0] = mpeg_error_invalid;
        return;
    }
    // The counter does not belong to one instance, so streams of different instances draw their
    // ids from the same sequence.
    const u32 id = next_mpeg_stream_id()++;
    m->streams[id] = {ctx.gpr[reg_a1], ctx.gpr[reg_a2]};
    if (mpeg_diag_enabled())
        std::fprintf(stderr, "[mpeg] register stream id=%u type=%u number=%u\n", id,
                     ctx.gpr[reg_a1], ctx.gpr[reg_a2]);
    ctx.gpr[reg_v0] = id;
}

void mpeg_unregister_stream(Runtime&, AllegrexContext& ctx) {
    MpegInstance* m = find_mpeg_instance(ctx.gpr[reg_a0]);
    // `erase` returns how many entries went, so an unknown id, or one already unregistered, is an
    // error.
    ctx.gpr[reg_v0] = (m && m->streams.erase(ctx.gpr[reg_a1]) != 0) ? 0 : mpeg_error_invalid;
}

// Takes the instance back to the state before a header was accepted. The counts are cleared here
// because a later offset query for the same movie would leave them alone. Registered streams and
// the ES buffer flags are not touched here.
void mpeg_flush_streams(Runtime& rt, AllegrexContext& ctx) {
    MpegInstance* m = find_mpeg_instance(ctx.gpr[reg_a0]);
    if (!m) {
        ctx.gpr[reg_v0] = mpeg_error_invalid;
        return;
    }
    m->header_accepted = false;
    m->avc_au_count = 0;
    m->atrac_au_count = 0;
    close_movie_decoder(*m);
    // With `packets_held` at 0, `get_au` reports no data until the ring is filled again.
    if (m->ring != 0 && ring::valid(rt, m->ring)) {
        ring::set(rt, m->ring, ring::packets_put, 0);
        ring::set(rt, m->ring, ring::write_index, 0);
        ring::set(rt, m->ring, ring::packets_held, 0);
    }
    ctx.gpr[reg_v0] = 0;
}

// The two buffers are numbered 1 and 2, which leaves 0 to say that none is free: a third call
// without a release returns 0, not an error code.
void mpeg_reserve_es_buffer(Runtime&, AllegrexContext& ctx) {
    MpegInstance* m = find_mpeg_instance(ctx.gpr[reg_a0]);
    if (!m) {
        ctx.gpr[reg_v0] = mpeg_error_invalid;
        return;
    }
    ctx.gpr[reg_v0] = 0;
    for (u32 i = 0; i < 2; ++i) {
        if (!m->es_in_use[i]) {
            m->es_in_use[i] = true;
            ctx.gpr[reg_v0] = i + 1;
            return;
        }
    }
}

void mpeg_release_es_buffer(Runtime&, AllegrexContext& ctx) {
    MpegInstance* m = find_mpeg_instance(ctx.gpr[reg_a0]);
    const u32 es = ctx.gpr[reg_a1];
    // The range test must precede the array access, since es - 1 is the index and 0 would wrap.
    // Releasing a buffer that is not reserved is an error.
    if (!m || (es != 1 && es != 2) || !m->es_in_use[es - 1]) {
        ctx.gpr[reg_v0] = mpeg_error_invalid;
        return;
    }
    m->es_in_use[es - 1] = false;
    ctx.gpr[reg_v0] = 0;
}

// The ES buffer number alone decides the kind of unit: 1 or 2, if reserved, makes a video unit,
// and any other value an audio one.
void mpeg_init_au(Runtime& rt, AllegrexContext& ctx) {
    MpegInstance* m = find_mpeg_instance(ctx.gpr[reg_a0]);
    const u32 es = ctx.gpr[reg_a1];
    const u32 au = ctx.gpr[reg_a2];
    if (!m || !valid_range(rt, au, au_size)) {
        ctx.gpr[reg_v0] = mpeg_error_invalid_value;
        return;
    }
    zero(rt, au, au_size);
    if ((es == 1 || es == 2) && m->es_in_use[es - 1]) {
        store32_checked(rt, au + 20, video_au_bytes);
    } else {
        // Offsets 8 and 12 hold the decode time. An audio unit starts with all ones there, a video
        // unit with the zeros written above; `get_au` overwrites both.
        store32_checked(rt, au + 8, 0xFFFFFFFF);
        store32_checked(rt, au + 12, 0xFFFFFFFF);
        store32_checked(rt, au + 20, audio_au_bytes);
    }
    ctx.gpr[reg_v0] = 0;
}

// Both answers are constants, whatever the movie. The output size equals the block that
// `mpeg_decode_atrac` writes on each successful call, so a guest buffer of this size holds it.
void mpeg_query_atrac_es_size(Runtime& rt, AllegrexContext& ctx) {
    MpegInstance* m = find_mpeg_instance(ctx.gpr[reg_a0]);
    const u32 es_size = ctx.gpr[reg_a1];
    const u32 out_size = ctx.gpr[reg_a2];
    if (!m || !valid_word(rt, es_size) || !valid_word(rt, out_size)) {
        ctx.gpr[reg_v0] = mpeg_error_invalid_value;
        return;
    }
    store32_checked(rt, es_size, audio_au_bytes);
    store32_checked(rt, out_size, audio_pcm_bytes);
    ctx.gpr[reg_v0] = 0;
}

void mpeg_get_avc_au(Runtime& rt, AllegrexContext& ctx) {
    get_au(rt, ctx, true);
}

void mpeg_get_atrac_au(Runtime& rt, AllegrexContext& ctx) {
    get_au(rt, ctx, false);
}

} // namespace marlix

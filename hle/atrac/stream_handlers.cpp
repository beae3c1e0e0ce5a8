// sceAtrac3plus ids, the streaming of the guest's buffer and decoding.
#include "hle/atrac/atrac_slot_lookup.h"
#include "hle/atrac/atrac_source.h"
#include "runtime/format.h"
#include "runtime/memory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace marlix {

namespace {

bool summary_enabled() {
    static const bool on = [] {
        const char* value = std::getenv("MARLIX_AUDIO_SUMMARY");
        return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
    }();
    return on;
}

// Running totals for the whole process, shared by all slots and not cleared when a slot is freed.
struct DecodeSummary {
    u64 calls = 0;
    u64 total_ns = 0;
    u64 max_ns = 0;
};

DecodeSummary& decode_summary() {
    static DecodeSummary s;
    return s;
}

// Decoded PCM passes through here on its way to the guest; it only grows.
std::vector<u8>& pcm_scratch() {
    static std::vector<u8> scratch;
    return scratch;
}

void record_decode_time(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const u64 ns =
        static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
    DecodeSummary& s = decode_summary();
    s.total_ns += ns;
    s.max_ns = std::max(s.max_ns, ns);
    // The average covers every timed call so far, not just the last 256: 128,000,000 ns over 256
    // calls prints avg_us=500.
    if (++s.calls % 256 == 0)
        std::fprintf(stderr, "[atrac-summary] calls=%llu avg_us=%llu max_us=%llu\n",
                     static_cast<unsigned long long>(s.calls),
                     static_cast<unsigned long long>(s.total_ns / s.calls / 1000),
                     static_cast<unsigned long long>(s.max_ns / 1000));
}

// Frees the slot and gives it a new decoder.
void free_slot(AtracSlot& slot) {
    // Closing must come before the assignment, which destroys the old AudioDecoder object.
    close_atrac_decoder(slot);
    slot = AtracSlot{};
}

// Sets only what the header and the guest's buffer decide. Position, loop count, writable and
// internal error must already hold their defaults, which is why the caller runs free_slot first.
void fill_slot(AtracSlot& slot, const At3Info& info, u32 buffer, u32 read, u32 size) {
    slot.in_use = true;
    slot.info = info;
    slot.buffer = buffer;
    slot.buffer_size = size;
    // Header bytes do not count as coded data: 32768 bytes read with a data offset of 100 leave
    // 32668. A read that ends inside the header gives 0 instead of wrapping.
    const u32 past_header = read > info.data_offset ? read - info.data_offset : 0;
    slot.data_available = std::min(info.data_size, past_header);
    slot.file_loaded = std::min(info.file_size, read);
    slot.write_position = size == 0 ? 0 : read % size;
}

// The decode's outputs: the samples, the end flag and the coded frames still buffered.
struct DecodeResult {
    u32 samples = 0;
    u32 finish = 0;
    u32 remaining_frames = 0;
};

// Zero pointers are skipped by store_optional; atrac_decode checks all three before it changes
// anything.
void store_decode_result(Runtime& rt, AllegrexContext& ctx, const DecodeResult& r) {
    store_optional(rt, ctx.gpr[reg_a2], r.samples);
    store_optional(rt, ctx.gpr[reg_a3], r.finish);
    store_optional(rt, ctx.gpr[reg_t0], r.remaining_frames);
    ctx.gpr[reg_v0] = 0;
}

// Pulls up to one frame of PCM into the scratch vector; the bytes pulled.
u64 pull_frame(AtracSlot& slot, u64 samples) {
    std::vector<u8>& scratch = pcm_scratch();
    // A sample is two 16-bit channels, hence 4 bytes. The vector may be longer than this request,
    // so the span below is cut to the exact size.
    if (scratch.size() < samples * 4) scratch.resize(samples * 4);
    const bool timed = summary_enabled();
    const auto start =
        timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    const std::span<u8> out(scratch.data(), samples * 4);
    u64 bytes = read_atrac_pcm(slot, out);
    // The host stream can run dry before the position reaches the total. The loop then gets one
    // chance and the read is tried once more; by that time slot.position is the loop start, and
    // the caller adds its samples to that.
    if (bytes == 0 && atrac_handle_stream_end(slot)) bytes = read_atrac_pcm(slot, out);
    if (timed) record_decode_time(start);
    return bytes;
}

} // namespace

void atrac_set_halfway_buffer(Runtime& rt, AllegrexContext& ctx) {
    const u32 buffer = ctx.gpr[reg_a0];
    const u32 read = ctx.gpr[reg_a1];
    const u32 size = ctx.gpr[reg_a2];
    if (size < read) {
        ctx.gpr[reg_v0] = atrac_error_too_much;
        return;
    }
    // At least 12 bytes must be there, and the guest range must be valid, before the header is
    // copied to host memory.
    if (read <= 11 || !valid_range(rt, buffer, read)) {
        ctx.gpr[reg_v0] = atrac_error_bad_data;
        return;
    }
    std::vector<u8> header(read);
    copy_out(rt, buffer, header.data(), header.size());
    At3Info info;
    if (!parse_at3_riff(header, info)) {
        ctx.gpr[reg_v0] = atrac_error_bad_data;
        return;
    }
    auto& slots = atrac_slots();
    // Takes the lowest free slot, whose index becomes the id. Parsing comes earlier, so a bad
    // header is reported even when all slots are taken.
    const auto free =
        std::find_if(slots.begin(), slots.end(), [](const AtracSlot& s) { return !s.in_use; });
    if (free == slots.end()) {
        ctx.gpr[reg_v0] = atrac_error_no_free_id;
        return;
    }
    const u32 id = static_cast<u32>(free - slots.begin());
    free_slot(*free);
    fill_slot(*free, info, buffer, read, size);
    // The id is handed out even if the source stays empty; the failure then shows up on the first
    // decode.
    free->source = find_atrac_source(header, info);
    if (atrac_diag())
        std::fprintf(stderr,
                     "[atrac] set-halfway id=%u buffer=%s read=%u capacity=%u file=%u frame=%u "
                     "samples=%u source=\"%s\"\n",
                     id, hex32(buffer).c_str(), read, size, info.file_size, info.block_align,
                     info.total_samples, free->source.string().c_str());
    ctx.gpr[reg_v0] = id;
}

void atrac_release_id(Runtime&, AllegrexContext& ctx) {
    AtracSlot* slot = slot_argument(ctx);
    if (!slot) return;
    free_slot(*slot);
    ctx.gpr[reg_v0] = 0;
}

void atrac_get_stream_info(Runtime& rt, AllegrexContext& ctx) {
    AtracSlot* slot = slot_argument(ctx);
    if (!slot) return;
    const u32 write_out = ctx.gpr[reg_a1], writable_out = ctx.gpr[reg_a2],
              offset_out = ctx.gpr[reg_a3];
    // All three pointers are checked before the first store, so a refused call writes nothing and
    // keeps the earlier offer in writable.
    if (!optional_word_valid(rt, write_out) || !optional_word_valid(rt, writable_out) ||
        !optional_word_valid(rt, offset_out)) {
        ctx.gpr[reg_v0] = atrac_error_bad_address;
        return;
    }
    const AtracSlot& s = *slot;
    const u32 file_left = s.info.file_size > s.file_loaded ? s.info.file_size - s.file_loaded : 0;
    const u32 room = s.buffer_size > s.data_available ? s.buffer_size - s.data_available : 0;
    const u32 to_end = s.buffer_size > s.write_position ? s.buffer_size - s.write_position : 0;
    // The offer is one contiguous piece. With a buffer of 32768, write position 30000, 10000 bytes
    // available and 50000 left in the file, room is 22768 but only 2768 reach the buffer's end.
    // Once these are added, the write position wraps to 0 and the next query offers the rest.
    slot->writable = std::min({file_left, room, to_end});
    store_optional(rt, write_out, s.buffer + s.write_position);
    store_optional(rt, writable_out, s.writable);
    store_optional(rt, offset_out, s.file_loaded);
    ctx.gpr[reg_v0] = 0;
}

void atrac_add_stream_data(Runtime&, AllegrexContext& ctx) {
    AtracSlot* slot = slot_argument(ctx);
    if (!slot) return;
    const u32 added = ctx.gpr[reg_a1];
    AtracSlot& s = *slot;
    // With the file fully loaded, adding 0 bytes still succeeds.
    if (s.file_loaded >= s.info.file_size) {
        ctx.gpr[reg_v0] = added != 0 ? atrac_error_all_loaded : 0;
        return;
    }
    // The limit is the offer of the last atrac_get_stream_info call, so that query has to come
    // before each addition.
    if (added > s.writable) {
        ctx.gpr[reg_v0] = atrac_error_too_much;
        return;
    }
    s.data_available =
        static_cast<u32>(std::min<u64>(u64{s.data_available} + added, s.buffer_size));
    s.file_loaded = static_cast<u32>(std::min<u64>(u64{s.file_loaded} + added, s.info.file_size));
    if (s.buffer_size != 0)
        s.write_position = static_cast<u32>((u64{s.write_position} + added) % s.buffer_size);
    // The offer is used up; a second non-zero addition without a new query is refused.
    s.writable = 0;
    ctx.gpr[reg_v0] = 0;
}

void atrac_decode(Runtime& rt, AllegrexContext& ctx) {
    AtracSlot* slot = slot_argument(ctx);
    if (!slot) return;
    AtracSlot& s = *slot;
    const u32 out = ctx.gpr[reg_a1];
    const u32 frame = at3_frame_samples(s.info);
    // A zero output pointer is allowed: the frame is decoded and the position advances, but no PCM
    // is copied. The range check covers a full frame even if fewer samples come out.
    if ((out != 0 && !valid_range(rt, out, u64{frame} * 4)) ||
        !optional_word_valid(rt, ctx.gpr[reg_a2]) || !optional_word_valid(rt, ctx.gpr[reg_a3]) ||
        !optional_word_valid(rt, ctx.gpr[reg_t0])) {
        ctx.gpr[reg_v0] = atrac_error_bad_address;
        return;
    }
    if (s.source.empty()) {
        s.internal_error = atrac_error_bad_data;
        ctx.gpr[reg_v0] = atrac_error_no_source;
        return;
    }
    const u64 total = s.info.total_samples;
    // At the end, either the loop moves the position back and decoding goes on, or the call
    // succeeds with 0 samples and the finish flag set.
    if (s.position >= total && !atrac_handle_stream_end(s)) {
        store_decode_result(rt, ctx, {0, 1, 0});
        return;
    }
    // The last frame is cut at the total: with 5000 samples, a position of 4096 and frames of
    // 2048, only 904 are wanted.
    const u64 wanted = s.position < total ? std::min<u64>(frame, total - s.position) : frame;
    const u64 bytes = pull_frame(s, wanted);
    const u32 samples = static_cast<u32>(bytes / 4);
    if (out != 0 && samples > 0) copy_in(rt, out, pcm_scratch().data(), u64{samples} * 4);
    s.position += samples;
    // Each decode uses up one coded frame of the counted bytes, however many samples came out;
    // this is what makes room for the next stream-info query.
    s.data_available =
        s.data_available > s.info.block_align ? s.data_available - s.info.block_align : 0;
    DecodeResult r;
    r.samples = samples;
    // The conditional applies to the whole || expression. A non-zero loop count keeps the flag at
    // 0 on the last frame, so the next call can apply the loop.
    r.finish = samples == 0 || (s.position >= total && s.loop_count == 0) ? 1 : 0;
    r.remaining_frames = s.data_available / s.info.block_align;
    if (atrac_diag())
        std::fprintf(stderr,
                     "[atrac] decode id=%u samples=%u stream_channels=%u stream_rate=%u "
                     "position=%llu finish=%u buffered_frames=%u\n",
                     ctx.gpr[reg_a0], samples, s.info.channels, s.info.sample_rate,
                     static_cast<unsigned long long>(s.position), r.finish, r.remaining_frames);
    store_decode_result(rt, ctx, r);
}

} // namespace marlix

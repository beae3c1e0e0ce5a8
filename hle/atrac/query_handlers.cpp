// sceAtrac3plus queries, the loop count and the resetting of the play position.
#include "hle/atrac/atrac_slot_lookup.h"
#include "runtime/memory.h"

#include <algorithm>

namespace marlix {

namespace {

// Eight 32-bit words, the size of the array that atrac_get_reset_buffer_info writes out.
constexpr u32 reset_record_bytes = 32;

// The file offset of the frame that holds `sample`, in 64 bits.
u64 frame_offset(const At3Info& info, u64 sample) {
    // The shift drops the position inside the frame. If the shift is 11, sample 5000 lies in frame
    // 2; with a block align of 376 and a data offset of 100 the result is 852.
    return (sample >> at3_frame_shift(info)) * info.block_align + info.data_offset;
}

// Stores at each non-zero pointer in turn, each checked just before its store; false at the
// first bad one, after the stores before it.
bool store_each(Runtime& rt, std::initializer_list<std::pair<u32, u32>> outputs) {
    for (const auto& [address, value] : outputs) {
        if (!optional_word_valid(rt, address)) return false;
        store_optional(rt, address, value);
    }
    return true;
}

} // namespace

void atrac_get_remaining_frames(Runtime& rt, AllegrexContext& ctx) {
    AtracSlot* slot = slot_argument(ctx);
    if (!slot) return;
    const u32 out = ctx.gpr[reg_a1];
    if (!valid_range(rt, out, 4)) {
        ctx.gpr[reg_v0] = atrac_error_bad_address;
        return;
    }
    // Once the whole file is handed over, the answer is 0xFFFFFFFF instead of a count. Before that
    // only whole frames count: 1000 bytes at a block align of 376 give 2.
    const bool all_loaded = slot->file_loaded >= slot->info.file_size;
    store32_checked(rt, out,
                    all_loaded ? 0xFFFFFFFFu : slot->data_available / slot->info.block_align);
    ctx.gpr[reg_v0] = 0;
}

// Kilobits per second from the frame size. 64-bit arithmetic: the block align is the guest's
// and block align x 352800 does not fit 32 bits past 12,173.
void atrac_get_bitrate(Runtime& rt, AllegrexContext& ctx) {
    AtracSlot* slot = slot_argument(ctx);
    if (!slot) return;
    const u32 out = ctx.gpr[reg_a1];
    if (!valid_range(rt, out, 4)) {
        ctx.gpr[reg_v0] = atrac_error_bad_address;
        return;
    }
    const u64 x = u64{slot->info.block_align} * 352800 / 1000;
    // ATRAC3plus rounds to the nearest multiple of 16, the other format to the nearest whole
    // number. A plus block align of 376 gives x = 132652, then 64 + 8 = 72, masked to 64. A
    // non-plus block align of 384 gives x = 135475 and 132.
    const u64 kbps = slot->info.is_atrac3plus ? (x / 2048 + 8) & ~u64{15} : (x + 511) / 1024;
    store32_checked(rt, out, static_cast<u32>(kbps));
    ctx.gpr[reg_v0] = 0;
}

void atrac_get_sound_sample(Runtime& rt, AllegrexContext& ctx) {
    AtracSlot* slot = slot_argument(ctx);
    if (!slot) return;
    const At3Info& info = slot->info;
    // The guest gets the index of the last sample, not the count; the test for 0 keeps an empty
    // total from wrapping to 0xFFFFFFFF.
    const u32 end = info.total_samples == 0 ? 0 : info.total_samples - 1;
    const bool ok = store_each(rt, {{ctx.gpr[reg_a1], end},
                                    {ctx.gpr[reg_a2], static_cast<u32>(info.loop_start)},
                                    {ctx.gpr[reg_a3], static_cast<u32>(info.loop_end)}});
    ctx.gpr[reg_v0] = ok ? 0 : atrac_error_bad_address;
}

void atrac_get_loop_status(Runtime& rt, AllegrexContext& ctx) {
    AtracSlot* slot = slot_argument(ctx);
    if (!slot) return;
    const bool ok = store_each(rt, {{ctx.gpr[reg_a1], static_cast<u32>(slot->loop_count)},
                                    {ctx.gpr[reg_a2], slot->info.loop_start >= 0 ? 1u : 0u}});
    ctx.gpr[reg_v0] = ok ? 0 : atrac_error_bad_address;
}

void atrac_set_loop_count(Runtime&, AllegrexContext& ctx) {
    AtracSlot* slot = slot_argument(ctx);
    if (!slot) return;
    // The count is signed, so 0xFFFFFFFF becomes -1 and loops for ever. It is accepted without a
    // loop region too; atrac_handle_stream_end then ignores it.
    slot->loop_count = static_cast<i32>(ctx.gpr[reg_a1]);
    ctx.gpr[reg_v0] = 0;
}

void atrac_get_internal_error(Runtime& rt, AllegrexContext& ctx) {
    AtracSlot* slot = slot_argument(ctx);
    if (!slot) return;
    const bool ok = store_each(rt, {{ctx.gpr[reg_a1], slot->internal_error}});
    ctx.gpr[reg_v0] = ok ? 0 : atrac_error_bad_address;
}

void atrac_get_reset_buffer_info(Runtime& rt, AllegrexContext& ctx) {
    AtracSlot* slot = slot_argument(ctx);
    if (!slot) return;
    const u32 record = ctx.gpr[reg_a2];
    if (!valid_range(rt, record, reset_record_bytes)) {
        ctx.gpr[reg_v0] = atrac_error_bad_address;
        return;
    }
    const At3Info& info = slot->info;
    // Limiting the start to the file size keeps the subtraction on the next line from wrapping.
    // With a file of 100000 bytes, a start of 80000 and a buffer of 32768, the load is 20000.
    const u64 start = std::min<u64>(info.file_size, frame_offset(info, ctx.gpr[reg_a1]));
    const u64 load = std::min<u64>(info.file_size - start, slot->buffer_size);
    // The last four words are not listed and so go out as 0. The slot itself does not change here;
    // atrac_reset_position does that.
    const u32 words[8] = {slot->buffer, static_cast<u32>(load),
                          static_cast<u32>(std::min<u64>(info.block_align, load)),
                          static_cast<u32>(start)};
    for (u32 i = 0; i < 8; ++i) store32_checked(rt, record + i * 4, words[i]);
    ctx.gpr[reg_v0] = 0;
}

void atrac_reset_position(Runtime&, AllegrexContext& ctx) {
    AtracSlot* slot = slot_argument(ctx);
    if (!slot) return;
    AtracSlot& s = *slot;
    const u32 written = ctx.gpr[reg_a2];
    s.position = std::min<u64>(s.info.total_samples, ctx.gpr[reg_a1]);
    // The guest has refilled its buffer from the frame's file offset, so the next bytes to load
    // follow that offset plus what it wrote.
    s.file_loaded = static_cast<u32>(
        std::min<u64>(s.info.file_size, frame_offset(s.info, s.position) + written));
    s.data_available = std::min(s.buffer_size, written);
    // A completely filled buffer wraps to 0, so the next load goes to its start.
    s.write_position = s.buffer_size == 0 ? 0 : written % s.buffer_size;
    // The next decode reopens the source at the new position; a decoder left open would go on from
    // the old one.
    close_atrac_decoder(s);
    ctx.gpr[reg_v0] = 0;
}

} // namespace marlix

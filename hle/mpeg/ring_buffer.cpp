// The ring buffer of 2048-byte packets that the guest's fill callback fills.
//
// A put is a two-stage call: `mpeg_ring_put` saves the caller's context in a ring-callback
// frame and enters the callback on the same thread with ra = 4; every return of the callback
// comes through `psp_interrupt_return` to `complete_mpeg_ringbuffer_callback`, which either
// enters the callback again (the packets that wrap around the ring's end, or still remain) or
// restores the caller with the count put.
#include "hle/kernel/callbacks.h"
#include "hle/mpeg/mpeg_handlers.h"
#include "hle/mpeg/mpeg_instance.h"
#include "hle/mpeg/ring_record.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/format.h"

#include <algorithm>
#include <cstdio>

namespace marlix {

namespace {

constexpr u32 interrupt_return_address = 4;

// The frame's four words.
enum Aux { aux_ring = 0, aux_remaining = 1, aux_requested = 2, aux_put = 3 };

// Signed arithmetic makes a record that claims more packets than it has room for count as full: 32
// slots with 40 held give 0, not a huge unsigned number.
i64 free_slots(i64 packets, i64 held) {
    return std::max<i64>(packets - held, 0);
}

// Points the thread at the guest callback with a0 = address of the slot, a1 = packet count and a2
// = the callback argument. The caller must keep slot + count within the ring, because the callback
// writes one contiguous run. The other registers stay as they are in ctx.
void enter_callback(Runtime& rt, AllegrexContext& ctx, u32 r, u32 slot, u32 count) {
    ctx.gpr[reg_a0] = ring::get(rt, r, ring::data) + slot * ring::packet_size;
    ctx.gpr[reg_a1] = count;
    ctx.gpr[reg_a2] = ring::get(rt, r, ring::callback_arg);
    ctx.gpr[reg_ra] = interrupt_return_address;
    ctx.pc = ring::get(rt, r, ring::callback);
}

} // namespace

void mpeg_ring_query_memory_size(Runtime&, AllegrexContext& ctx) {
    const i32 packets = static_cast<i32>(ctx.gpr[reg_a0]);
    ctx.gpr[reg_v0] =
        packets < 0 ? mpeg_error_invalid_value : static_cast<u32>(packets) * ring::bytes_per_packet;
}

// Checks everything before it writes, so a refused call leaves the record as it was. The negative
// test must precede the widening to u64, which would turn -1 into a huge count. For 4 packets the
// size must be at least 8608 bytes, while the data range tested is 8192. Zero packets are accepted
// here and refused later by a put.
void mpeg_ring_construct(Runtime& rt, AllegrexContext& ctx) {
    const u32 r = ctx.gpr[reg_a0];
    const i32 packets = static_cast<i32>(ctx.gpr[reg_a1]);
    const u32 data = ctx.gpr[reg_a2];
    const u32 size = ctx.gpr[reg_a3];
    if (packets < 0 || !ring::valid(rt, r)) {
        ctx.gpr[reg_v0] = mpeg_error_bad_address;
        return;
    }
    const u64 p = static_cast<u64>(packets);
    if (size < p * ring::bytes_per_packet || !valid_range(rt, data, p * ring::packet_size)) {
        ctx.gpr[reg_v0] = mpeg_error_invalid_value;
        return;
    }
    // Zeroing first starts the put, write and held counters at 0 and leaves the ring attached to
    // no mpeg.
    zero(rt, r, ring::record_size);
    ring::set(rt, r, ring::packets, static_cast<u32>(packets));
    ring::set(rt, r, ring::packet_bytes, ring::packet_size);
    ring::set(rt, r, ring::data, data);
    ring::set(rt, r, ring::callback, ctx.gpr[reg_t0]);
    ring::set(rt, r, ring::callback_arg, ctx.gpr[reg_t0 + 1]);
    ring::set(rt, r, ring::data_end, data + static_cast<u32>(p * ring::packet_size));
    ring::set(rt, r, ring::gp, ctx.gpr[reg_gp]);
    ctx.gpr[reg_v0] = 0;
}

// Leaves the packet count, data address, callback and write index in the record, so only the held
// count and the mpeg link change.
void mpeg_ring_destruct(Runtime& rt, AllegrexContext& ctx) {
    const u32 r = ctx.gpr[reg_a0];
    if (r != 0 && ring::valid(rt, r)) {
        ring::set(rt, r, ring::packets_held, 0);
        ring::set(rt, r, ring::mpeg, 0);
    }
    ctx.gpr[reg_v0] = 0;
}

void mpeg_ring_free_packets(Runtime& rt, AllegrexContext& ctx) {
    const u32 r = ctx.gpr[reg_a0];
    if (!ring::valid(rt, r)) {
        ctx.gpr[reg_v0] = mpeg_error_bad_address;
        return;
    }
    const i32 free = static_cast<i32>(ring::get(rt, r, ring::packets)) -
                     static_cast<i32>(ring::get(rt, r, ring::packets_held));
    ctx.gpr[reg_v0] = free > 0 ? static_cast<u32>(free) : 0;
}

// Fills at most the smallest of a1, a2 and the free slots, and answers 0 when that is not
// positive. The first callback gets only what fits before the ring's end. With 8 slots, write
// index 6, 1 held and 5 asked for, total is 5, slot is 6, first is 2 and 3 remain for a second
// callback at slot 0.
void mpeg_ring_put(Runtime& rt, AllegrexContext& ctx) {
    const u32 r = ctx.gpr[reg_a0];
    if (!ring::valid(rt, r)) {
        ctx.gpr[reg_v0] = mpeg_error_invalid_value;
        return;
    }
    const i64 packets = static_cast<i32>(ring::get(rt, r, ring::packets));
    const u32 callback = ring::get(rt, r, ring::callback);
    if (packets <= 0 || callback == 0) {
        ctx.gpr[reg_v0] = mpeg_error_invalid;
        return;
    }
    const i64 held = static_cast<i32>(ring::get(rt, r, ring::packets_held));
    const i64 total = std::min({i64{static_cast<i32>(ctx.gpr[reg_a1])},
                                i64{static_cast<i32>(ctx.gpr[reg_a2])}, free_slots(packets, held)});
    if (total <= 0) {
        ctx.gpr[reg_v0] = 0;
        return;
    }
    const u32 slot = ring::get(rt, r, ring::write_index) % static_cast<u32>(packets);
    const i64 first = std::min<i64>(total, packets - slot);
    const i32 uid = current_thread_id();
    // A thread that already has an open frame cannot start another put, so a callback calling put
    // on its own thread stops the run.
    if (open_frame_count(uid) != 0) {
        stop(rt, "Nested MPEG ringbuffer callback on one PSP thread");
        return;
    }
    SavedThreadContext frame;
    frame.kind = SavedContextKind::MpegRingCallback;
    // Taken before enter_callback overwrites a0 to a2, ra and pc, which the caller needs back
    // afterwards.
    frame.context = resume_at_ra(ctx, 0);
    frame.aux[aux_ring] = r;
    frame.aux[aux_remaining] = static_cast<u32>(total - first);
    frame.aux[aux_requested] = static_cast<u32>(first);
    frame.aux[aux_put] = 0;
    push_saved_frame(uid, frame);
    enter_callback(rt, ctx, r, slot, static_cast<u32>(first));
    if (mpeg_diag_enabled())
        std::fprintf(stderr,
                     "[mpeg] ring put ring=%s callback=%s data=%s desired=%lld remaining=%u\n",
                     hex32(r).c_str(), hex32(callback).c_str(), hex32(ctx.gpr[reg_a0]).c_str(),
                     static_cast<long long>(first), frame.aux[aux_remaining]);
}

// Books what the callback delivered, then returns true if it entered the callback again, with the
// frame still in use, or false when the put is finished or the run was stopped.
bool complete_mpeg_ringbuffer_callback(Runtime& rt, AllegrexContext& ctx,
                                       SavedThreadContext& frame) {
    const u32 r = frame.aux[aux_ring];
    // The callback is guest code and may have changed the record, so its range and packet count
    // are checked again; the count is a divisor below.
    if (!ring::valid(rt, r)) {
        stop(rt, "MPEG ringbuffer callback returned to an invalid ringbuffer");
        return false;
    }
    const i64 packets = static_cast<i32>(ring::get(rt, r, ring::packets));
    if (packets <= 0) {
        stop(rt, "MPEG ringbuffer callback returned to a ring with no packets");
        return false;
    }
    const i32 got = static_cast<i32>(ctx.gpr[reg_v0]);
    i64 held = static_cast<i32>(ring::get(rt, r, ring::packets_held));
    u32 write_index = ring::get(rt, r, ring::write_index);
    if (got >= 1) {
        // The callback's claim is capped by what it was asked for and by the free slots, so an
        // inflated return value cannot overfill the ring.
        const u32 added = static_cast<u32>(
            std::min<i64>({got, i64{frame.aux[aux_requested]}, free_slots(packets, held)}));
        frame.aux[aux_put] += added;
        ring::set(rt, r, ring::packets_put, ring::get(rt, r, ring::packets_put) + added);
        write_index += added;
        ring::set(rt, r, ring::write_index, write_index);
        held += added;
        ring::set(rt, r, ring::packets_held, static_cast<u32>(held));
    }
    if (mpeg_diag_enabled())
        std::fprintf(
            stderr,
            "[mpeg] ring callback returned=%d total=%u remaining=%u write_pos=%u used=%lld\n", got,
            frame.aux[aux_put], frame.aux[aux_remaining], write_index,
            static_cast<long long>(held));
    const u32 slot = write_index % static_cast<u32>(packets);
    // A zero or negative return ends the put. A short one does not, but the shortfall is not asked
    // for again: remaining drops by the count requested, not by the count delivered.
    if (got > 0 && frame.aux[aux_remaining] > 0 && held < packets) {
        const i64 next =
            std::min<i64>({i64{frame.aux[aux_remaining]}, packets - held, packets - slot});
        if (next > 0) {
            frame.aux[aux_remaining] -= static_cast<u32>(next);
            frame.aux[aux_requested] = static_cast<u32>(next);
            // Drops whatever the callback left in the registers, so the next round starts from the
            // caller's context.
            ctx = frame.context;
            enter_callback(rt, ctx, r, slot, static_cast<u32>(next));
            return true;
        }
    }
    ctx = frame.context;
    // An error code reaches the caller only if nothing was put: 2 packets followed by a return of
    // -1 give 2.
    ctx.gpr[reg_v0] =
        (got < 0 && frame.aux[aux_put] == 0) ? static_cast<u32>(got) : frame.aux[aux_put];
    return false;
}

} // namespace marlix

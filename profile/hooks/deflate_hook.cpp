/*
 * Serves a guest thread's DEFLATE call in two phases. The first entry decodes the whole stream,
 * sets v0 and, when the work exceeds one dispatch, files a pending entry under the thread's uid
 * and points pc back at the routine. Later entries on that thread find the entry and only count it
 * down, until the last one sets pc to the saved return address and erases it.
 */
#include "profile/hooks/deflate_hook.h"

#include "profile/hooks/profile_hooks.h"
#include "profile/inflate.h"
#include "runtime/config/environment.h"
#include "runtime/format.h"
#include "runtime/memory.h"

#include <cstdio>
#include <unordered_map>

namespace ombrel {

using marlix::hex32;
using marlix::i32;

namespace {

struct PendingDeflate {
    u32 return_pc = 0;
    u64 remaining = 0;
    u64 call = 0;
};

struct DeflateHookState {
    std::unordered_map<i32, PendingDeflate> pending;
    u64 calls = 0;
};

DeflateHookState& state() {
    static DeflateHookState s;
    return s;
}

bool diag_on() {
    static const bool on = marlix::env_present("MARLIX_DEFLATE_DIAG");
    return on;
}

bool timing_off() {
    static const bool off = marlix::env_present("MARLIX_NO_FAST_DEFLATE_TIMING");
    return off;
}

// Streams the game is known to load, with the guest work measured for them.
struct KnownStream {
    u32 consumed;
    u32 produced;
    u64 work;
};
constexpr KnownStream known_streams[] = {
    {2267436, 6300880, 21431},
    {38278, 132636, 330},
    {2236400, 3849816, 19418},
    {1741959, 3710400, 15635},
};

// A re-entry: spends one dispatch, or returns once the work is spent.
void reenter(Runtime&, AllegrexContext& ctx, std::unordered_map<i32, PendingDeflate>::iterator it) {
    // `p` refers into the map, so the return address has to be read before the erase below. With
    // 329 remaining, 328 entries count down to 1 and the 329th returns.
    PendingDeflate& p = it->second;
    if (p.remaining > 1) {
        --p.remaining;
        ctx.pc = raw_deflate_pc;
        return;
    }
    if (diag_on())
        std::fprintf(stderr, "[deflate-fast-timing-complete] call=%llu uid=%d return=%s\n",
                     static_cast<unsigned long long>(p.call), it->first,
                     hex32(p.return_pc).c_str());
    ctx.pc = p.return_pc;
    state().pending.erase(it);
}

// v0 for a decode result; stores the input end at a3 when asked.
u32 guest_result(Runtime& rt, const InflateResult& r, u32 input, u32 end_address) {
    if (r.status == inflate_output_full) return deflate_output_full;
    if (r.status != inflate_done) return deflate_bad_input;
    // A zero a3 means the caller does not want the input end. An address that fails the range
    // check turns v0 into an error although the output is already written.
    if (end_address == 0) return r.produced;
    if (!marlix::valid_range(rt, end_address, 4)) return deflate_bad_input;
    marlix::store32_checked(rt, end_address, input + r.consumed);
    return r.produced;
}

} // namespace

u64 deflate_guest_work(u32 consumed, u32 produced) {
    // Both sizes must match exactly. The measured work can differ from the estimate: 38278 bytes
    // in and 132636 out give 330 here, while the formula gives 331.
    for (const KnownStream& s : known_streams)
        if (s.consumed == consumed && s.produced == produced) return s.work;
    // Computed in 64 bits, since 2267436 * 7455 alone exceeds 32. The 500000 makes the division by
    // a million round to nearest.
    const u64 h = u64{produced} * 727 + u64{consumed} * 7455 + 500000;
    // Keeps the unsigned subtraction of 51 from wrapping for small streams; exactly 52000000 gives
    // 1.
    if (h < 52000000) return 1;
    const u64 work = h / 1000000 - 51;
    return work < 1 ? 1 : work;
}

void ombrel_raw_deflate_fast(Runtime& rt, AllegrexContext& ctx) {
    DeflateHookState& s = state();
    const i32 uid = marlix::current_thread_uid;
    // Looked up before the argument registers are read: a re-entry must neither decode again nor
    // touch v0.
    if (const auto it = s.pending.find(uid); it != s.pending.end()) {
        reenter(rt, ctx, it);
        return;
    }
    const u64 call = ++s.calls;
    const u32 output = ctx.gpr[marlix::reg_a0];
    const u32 capacity = ctx.gpr[marlix::reg_a1];
    const u32 input = ctx.gpr[marlix::reg_a2];
    const u32 end_address = ctx.gpr[marlix::reg_a3];
    if (diag_on())
        std::fprintf(stderr, "[deflate-fast-begin] call=%llu input=%s output=%s capacity=%u\n",
                     static_cast<unsigned long long>(call), hex32(input).c_str(),
                     hex32(output).c_str(), capacity);

    const InflateResult r = inflate_guest(rt, output, capacity, input);
    ctx.gpr[marlix::reg_v0] = guest_result(rt, r, input, end_address);
    // Follows the decoder's status, not v0, so a bad end address still costs the full work.
    const u64 work = r.status == inflate_done ? deflate_guest_work(r.consumed, r.produced) : 1;
    if (diag_on() && (call <= 16 || call % 1000 == 0))
        std::fprintf(stderr,
                     "[deflate-fast] call=%llu input=%s output=%s capacity=%u produced=%u "
                     "consumed=%u status=%u guest_work=%llu\n",
                     static_cast<unsigned long long>(call), hex32(input).c_str(),
                     hex32(output).c_str(), capacity, r.produced, r.consumed, r.status,
                     static_cast<unsigned long long>(work));

    if (r.status == inflate_done && work > 1 && !timing_off()) {
        // This entry is itself one dispatch, so one less is owed.
        s.pending[uid] = {ctx.gpr[marlix::reg_ra], work - 1, call};
        ctx.pc = raw_deflate_pc;
        return;
    }
    ctx.pc = ctx.gpr[marlix::reg_ra];
}

void reset_deflate_hook() {
    state().pending.clear();
}

u64 pending_deflate_entries(i32 thread_uid) {
    const auto& pending = state().pending;
    const auto it = pending.find(thread_uid);
    return it == pending.end() ? 0 : it->second.remaining;
}

} // namespace ombrel

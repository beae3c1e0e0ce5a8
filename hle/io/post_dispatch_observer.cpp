/*
 * Does the work due after a dispatch: probe lines first, then the count of dispatches while time
 * stands still, then the waking of readers parked in `deferred_io`. A guard that stops the run
 * ends the pass before any reader is released. A release can switch threads, so `ctx` may belong
 * to another thread when the observer returns. The hook is chosen from `deferred_io`, the probes,
 * the tick period and the guard limit, so `update_post_dispatch_hook` has to run again when one of
 * them changes.
 */
#include "hle/io/post_dispatch_observer.h"

#include "diag/collision_probes.h"
#include "hle/io/io_handoff.h"
#include "hle/kernel/thread_manager.h"
#include "host/display.h"
#include "runtime/config/environment.h"
#include "runtime/dispatch/dispatch.h"

#include <cstdio>
#include <optional>
#include <sstream>
#include <vector>

namespace marlix {

// A limit of 0 turns the guard off.
u64 frozen_clock_guard_dispatches = 5'000'000;
// The vblank that `frozen_guard_count` belongs to; a different `vblank_count` starts the count
// over.
u64 frozen_guard_vblank = 0;
u64 frozen_guard_count = 0;

namespace {

constexpr const char* frozen_clock_message =
    "Execution-driven PSP clock is disabled while delayed threads are pending. Remove "
    "MARLIX_TIME_TICK_DISPATCHES=0 (default is 256), or set MARLIX_FROZEN_CLOCK_GUARD_DISPATCHES=0 "
    "only for an isolated ordering test.";

bool handoff_diag_release() {
    static const bool on =
        env_present("MARLIX_UMD_STREAM_DIAG") || env_present("MARLIX_SCHED_DIAG");
    return on;
}

std::string exit_line_head(const char* tag, Runtime&, const AllegrexContext& ctx, u32 pc,
                           i32 uid_before) {
    std::ostringstream line;
    line << tag << " vblank=" << vblank_count << " uid=" << uid_before << " pc=" << hex32(pc)
         << " next=" << hex32(ctx.pc) << " v0=" << hex32(ctx.gpr[reg_v0])
         << " v1=" << hex32(ctx.gpr[reg_v1]) << " f0=" << ctx.fpr[0];
    return line.str();
}

// The registers are read after the dispatch, so a0 and a1 show what the guest code left in them,
// not necessarily its arguments. The two probes are independent and can both print for one pc.
void collision_exit_lines(Runtime& rt, const AllegrexContext& ctx, u32 pc, i32 uid_before) {
    const u32 a0 = ctx.gpr[reg_a0];
    const u32 a1 = ctx.gpr[reg_a1];
    if (collision_root_probe_active() && collision_root_probe_pc_match(pc))
        std::fprintf(stderr, "%s a0=%s a0_words=%s a0_ptr70=%s a1=%s a1_words=%s\n",
                     exit_line_head("[collision-root-outer-exit]", rt, ctx, pc, uid_before).c_str(),
                     hex32(a0).c_str(), format_guest_block(rt, a0).c_str(),
                     format_guest_ptr70(rt, a0).c_str(), hex32(a1).c_str(),
                     format_guest_quad(rt, a1).c_str());
    if (collision_chain_trace_active() && collision_chain_root_start() <= pc &&
        pc <= collision_chain_root_range())
        std::fprintf(stderr, "%s a1=%s a1_words=%s\n",
                     exit_line_head("[collision-outer-exit]", rt, ctx, pc, uid_before).c_str(),
                     hex32(a1).c_str(), format_guest_quad(rt, a1).c_str());
}

// The pointers lead into the thread manager's own table, so use the list before a thread is added
// or removed.
std::vector<std::pair<i32, const KernelThread*>> delayed_threads() {
    std::vector<std::pair<i32, const KernelThread*>> delayed;
    for (const auto& [uid, thread] : thread_manager().threads)
        if (thread.state == ThreadState::Delayed) delayed.emplace_back(uid, &thread);
    return delayed;
}

// True when the guard stopped the run.
bool frozen_clock_guard(Runtime& rt, u32 pc) {
    const auto delayed = delayed_threads();
    // The count restarts when nobody is delayed or a vblank has passed. With a limit of 3, the
    // call that sees a new vblank sets 0 and the third call after it stops the run.
    if (delayed.empty() || vblank_count != frozen_guard_vblank) {
        frozen_guard_vblank = vblank_count;
        frozen_guard_count = 0;
        return false;
    }
    if (++frozen_guard_count < frozen_clock_guard_dispatches) return false;
    std::ostringstream line;
    line << "[frozen-clock-guard] vblank=" << vblank_count << " dispatches=" << frozen_guard_count
         << " pc=" << hex32(pc) << " current_uid=" << thread_manager().current_uid << " delayed=";
    // At most eight threads are named, which bounds the line however many are delayed.
    for (std::size_t i = 0; i < delayed.size() && i < 8; ++i)
        line << (i != 0 ? "," : "") << delayed[i].first << ':' << delayed[i].second->name << '@'
             << delayed[i].second->delay_until;
    line << " virtual_time_us=" << virtual_time_us << '\n';
    std::fputs(line.str().c_str(), stderr);
    stop(rt, frozen_clock_message);
    return true;
}

// Takes uids and looks each one up again, so a worker whose entry has gone is passed over.
void release_noted_readers(const std::vector<i32>& noted) {
    for (i32 worker : noted) {
        const auto entry = deferred_io().find(worker);
        if (entry == deferred_io().end()) continue;
        const KernelThread* reader = find_thread(worker);
        if (reader != nullptr && reader->state == ThreadState::IoDeferred) {
            if (handoff_diag_release())
                std::fprintf(stderr,
                             "[io-handoff] release worker=%d handoff_uid=%d handoff_pc=%s "
                             "release_pc=%s observed=%llu resume=%s\n",
                             worker, entry->second.handoff_uid,
                             hex32(entry->second.handoff_pc).c_str(),
                             hex32(entry->second.release_pc).c_str(),
                             static_cast<unsigned long long>(entry->second.observed),
                             hex32(reader->saved_context.pc).c_str());
            release_parked_reader(worker);
        }
        // The entry goes even when its thread is missing or no longer IoDeferred; otherwise it
        // would keep the hook installed and be counted on.
        deferred_io().erase(entry);
    }
}

void handoff_release(AllegrexContext& ctx, u32 pc, i32 uid_before) {
    // Matches are collected first because erasing from the map inside the range loop would
    // invalidate its iterator.
    std::vector<i32> noted;
    for (auto& [worker, entry] : deferred_io()) {
        ++entry.observed;
        // Both the thread and the pc must match, so another thread passing through the same pc
        // releases nobody.
        if (entry.handoff_uid == uid_before && entry.release_pc == pc) noted.push_back(worker);
    }
    if (noted.empty()) return;
    release_noted_readers(noted);
    // The last parked reader may just have left, in which case the hook may no longer be needed.
    update_post_dispatch_hook();
    const KernelThread* current = current_thread();
    const Continuation* next = most_urgent_ready();
    // A lower number is more urgent, and a tie does not preempt: with the current thread at 32, a
    // ready thread at 30 takes over, while one at 32 waits.
    if (current == nullptr || current->state != ThreadState::Running || next == nullptr ||
        priority_of(next->uid) >= current->priority)
        return;
    // The running thread is queued with its context before the switch, which replaces `ctx` with
    // that of the next thread.
    make_thread_ready(thread_manager().current_uid, ctx);
    switch_to_next_thread(ctx, "io-handoff-complete");
}

} // namespace

void post_dispatch_observer(Runtime& rt, AllegrexContext& ctx, u32 pc, i32 uid_before) {
    collision_exit_lines(rt, ctx, pc, uid_before);
    // Tested again here because the hook may be installed only for a parked reader or the probes.
    if (tick_period == 0 && frozen_clock_guard_dispatches != 0 && frozen_clock_guard(rt, pc))
        return;
    if (!deferred_io().empty()) handoff_release(ctx, pc, uid_before);
}

void update_post_dispatch_hook() {
    const bool needed = !deferred_io().empty() || collision_diag_enabled() ||
                        (tick_period == 0 && frozen_clock_guard_dispatches != 0);
    post_dispatch_hook = needed ? post_dispatch_observer : nullptr;
}

void reset_frozen_clock_guard() {
    frozen_guard_vblank = 0;
    frozen_guard_count = 0;
}

} // namespace marlix

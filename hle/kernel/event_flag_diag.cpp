/*
 * Decides which event flags are traced and writes a snapshot of the scheduler to stderr when
 * polling one of them has gone on too long. The environment switches are read once and cached,
 * while the poll counter, its limit and the dump marker sit in one shared state that the
 * event-flag handlers update. The snapshot is built as a single string: a summary line first, then
 * threads, ready queue and parked readers, then selected flags and semaphores. It reads the kernel
 * tables without modifying them, so the caller is the one that stops the run.
 */
#include "hle/kernel/event_flag_diag.h"

#include "hle/io/io_handoff.h"
#include "hle/kernel/semaphores.h"
#include "hle/kernel/thread_manager.h"
#include "host/display.h"
#include "runtime/config/environment.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace marlix {

namespace {

struct EventDiagSwitches {
    bool on = false;
    std::string filter;
};

// The initialiser runs on the first call only, so changing the environment later has no effect. An
// unset filter is stored as an empty string, which event_diag_enabled takes as "every name".
const EventDiagSwitches& switches() {
    static const EventDiagSwitches cached = [] {
        EventDiagSwitches s;
        s.on = env_present("MARLIX_EVENT_DIAG");
        s.filter = env_value("MARLIX_EVENT_DIAG_FILTER").value_or("");
        return s;
    }();
    return cached;
}

std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

// The search is case-sensitive and matches anywhere in the name, which is why the semaphore dump
// passes both spellings of one word.
bool contains_any(const std::string& name, const char* a, const char* b) {
    return name.find(a) != std::string::npos || name.find(b) != std::string::npos;
}

void dump_threads(std::string& out) {
    const ThreadManagerState& tm = thread_manager();
    std::vector<i32> uids;
    for (const auto& entry : tm.threads) uids.push_back(entry.first);
    // Sorting gives the lines a fixed order that does not depend on how the thread table iterates,
    // so two dumps can be compared line by line. The lookups by uid below cannot miss, since the
    // uids were just taken from the same table.
    std::sort(uids.begin(), uids.end());
    for (i32 uid : uids) {
        const KernelThread& t = tm.threads.at(uid);
        out += "[event-stall-thread] uid=" + std::to_string(uid) + " name=" + quoted(t.name) +
               " priority=" + std::to_string(t.priority) + " state=" + thread_state_name(t.state) +
               " external=" + (t.external != 0 ? "1" : "0") + " pc=" + hex32(t.saved_context.pc) +
               " ra=" + hex32(t.saved_context.gpr[reg_ra]) +
               " delay_until=" + std::to_string(t.delay_until) +
               " wakeups=" + std::to_string(t.wakeups) + "\n";
    }
    // The queue is printed in its stored order, not sorted, because the position of an entry is
    // itself part of the evidence.
    for (const Continuation& c : tm.ready)
        out += "[event-stall-ready] uid=" + std::to_string(c.uid) + " pc=" + hex32(c.context.pc) +
               " ra=" + hex32(c.context.gpr[reg_ra]) + " sequence=" + std::to_string(c.sequence) +
               "\n";
    for (const auto& [worker, io] : deferred_io())
        out += "[event-stall-io] worker=" + std::to_string(worker) +
               " handoff_uid=" + std::to_string(io.handoff_uid) +
               " handoff_pc=" + hex32(io.handoff_pc) + " release_pc=" + hex32(io.release_pc) +
               " observed=" + std::to_string(io.observed) + "\n";
}

// The event flags and semaphores a stalled stream or disc load usually waits on.
void dump_objects(std::string& out) {
    // Flags whose name matches neither word are left out together with their waiters, so a thread
    // blocked on such a flag shows up only in the thread lines.
    for (const auto& [uid, flag] : event_flags().items) {
        if (!contains_any(flag.name, "World", "Umd")) continue;
        out += "[event-stall-flag] uid=" + std::to_string(uid) + " name=" + quoted(flag.name) +
               " pattern=" + hex32(flag.pattern) +
               " waiters=" + std::to_string(flag.waiters.size()) + "\n";
        // The pc and ra come from the context the waiter will resume with, so they show where the
        // guest continues after the wait, not the address of the wait call itself.
        for (const EventFlagWaiter& w : flag.waiters)
            out += "[event-stall-waiter] flag_uid=" + std::to_string(uid) +
                   " thread_uid=" + std::to_string(w.uid) + " requested=" + hex32(w.bits) +
                   " mode=" + hex32(w.mode) + " pc=" + hex32(w.resume.pc) +
                   " ra=" + hex32(w.resume.gpr[reg_ra]) + "\n";
    }
    for (const auto& [uid, sema] : semaphores().items)
        if (contains_any(sema.name, "Stream", "stream"))
            out += "[event-stall-sema] uid=" + std::to_string(uid) + " name=" + quoted(sema.name) +
                   " count=" + std::to_string(sema.count) + " maximum=" + std::to_string(sema.max) +
                   " waiters=" + std::to_string(sema.waiters.size()) + "\n";
}

} // namespace

// One instance serves all flags: the poll count is a total over every flag that passes the filter,
// not a count per flag.
EventFlagDiagState& event_flag_diag() {
    static EventFlagDiagState state;
    return state;
}

// With the filter "Umd", a flag named "UmdReady" is traced and one named "umd" is not. The name is
// not searched at all while the main switch is off.
bool event_diag_enabled(const std::string& name) {
    const auto& s = switches();
    return s.on && (s.filter.empty() || name.find(s.filter) != std::string::npos);
}

void dump_event_stall(const EventFlag& flag, u32 uid, const AllegrexContext& ctx) {
    const ThreadManagerState& tm = thread_manager();
    // The uid is printed as signed, the form the thread uids have. The poll count already includes
    // the poll that led here, because the counter is raised before the limit is tested.
    std::string out = "[event-stall] uid=" + std::to_string(static_cast<i32>(uid)) +
                      " name=" + quoted(flag.name) + " pattern=" + hex32(flag.pattern) +
                      " polls=" + std::to_string(event_flag_diag().polls) +
                      " vblank=" + std::to_string(vblank_count) +
                      " virtual_time_us=" + std::to_string(virtual_time_us) +
                      " dispatch_pc=" + hex32(current_dispatch_pc) + " ctx_pc=" + hex32(ctx.pc) +
                      " ra=" + hex32(ctx.gpr[reg_ra]) +
                      " current_uid=" + std::to_string(tm.current_uid) +
                      " ready=" + std::to_string(tm.ready.size()) +
                      " deferred_io=" + std::to_string(deferred_io().size()) + "\n";
    dump_threads(out);
    dump_objects(out);
    // One write for the whole text keeps the snapshot together instead of spreading it over many
    // small writes.
    std::fwrite(out.data(), 1, out.size(), stderr);
}

} // namespace marlix

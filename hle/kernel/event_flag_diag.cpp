#include "hle/kernel/event_flag_diag.h"

#include "hle/io/io_handoff.h"
#include "hle/kernel/semaphores.h"
#include "hle/kernel/thread_manager.h"
#include "host/display.h"
#include "runtime/config/environment.h"

#include <cstdio>
#include <optional>

namespace marlix {

namespace {

struct EventDiagSwitches {
    bool on = false;
    std::string filter;
};

const EventDiagSwitches& switches() {
    static const EventDiagSwitches cached = [] {
        EventDiagSwitches s;
        s.on = env_present("MARLIX_EVENT_DIAG");
        s.filter = env_value("MARLIX_EVENT_DIAG_FILTER").value_or("");
        return s;
    }();
    return cached;
}

void stall_line(const std::string& text) {
    const std::string line = "[event-stall] " + text + "\n";
    std::fputs(line.c_str(), stderr);
}

void dump_threads() {
    const auto& tm = thread_manager();
    for (const auto& [uid, t] : tm.threads)
        stall_line("thread uid=" + std::to_string(uid) + " name=\"" + t.name + "\" state=" +
                   thread_state_name(t.state) + " priority=" + std::to_string(t.priority) +
                   " external=" + std::to_string(t.external) + " pc=" + hex32(t.saved_context.pc) +
                   " ra=" + hex32(t.saved_context.gpr[reg_ra]) +
                   " delay_until=" + std::to_string(t.delay_until));
    for (const auto& c : tm.ready)
        stall_line("ready uid=" + std::to_string(c.uid) +
                   " sequence=" + std::to_string(c.sequence) + " pc=" + hex32(c.context.pc));
    for (const auto& [uid, io] : deferred_io())
        stall_line("deferred_io uid=" + std::to_string(uid) + " handoff_uid=" +
                   std::to_string(io.handoff_uid) + " release_pc=" + hex32(io.release_pc) +
                   " observed=" + std::to_string(io.observed));
}

void dump_objects() {
    for (const auto& [uid, flag] : event_flags().items) {
        stall_line("event_flag uid=" + std::to_string(uid) + " name=\"" + flag.name +
                   "\" pattern=" + hex32(flag.pattern) +
                   " waiters=" + std::to_string(flag.waiters.size()));
        for (const auto& w : flag.waiters)
            stall_line("event_waiter flag=" + std::to_string(uid) +
                       " uid=" + std::to_string(w.uid) + " bits=" + hex32(w.bits) +
                       " mode=" + hex32(w.mode) + " resume=" + hex32(w.resume.pc));
    }
    for (const auto& [uid, sema] : semaphores().items)
        stall_line("semaphore uid=" + std::to_string(uid) + " name=\"" + sema.name +
                   "\" count=" + std::to_string(sema.count) + " max=" + std::to_string(sema.max) +
                   " waiters=" + std::to_string(sema.waiters.size()));
}

} // namespace

EventFlagDiagState& event_flag_diag() {
    static EventFlagDiagState state;
    return state;
}

bool event_diag_enabled(const std::string& name) {
    const auto& s = switches();
    return s.on && (s.filter.empty() || name.find(s.filter) != std::string::npos);
}

void dump_event_stall(const EventFlag& flag, u32 uid, const AllegrexContext& ctx) {
    stall_line("flag uid=" + std::to_string(uid) + " name=\"" + flag.name + "\" pattern=" +
               hex32(flag.pattern) + " polls=" + std::to_string(event_flag_diag().polls) +
               " thread=" + std::to_string(current_thread_id()) + " pc=" + hex32(ctx.pc) +
               " ra=" + hex32(ctx.gpr[reg_ra]));
    stall_line("clock virtual_time_us=" + std::to_string(virtual_time_us) +
               " vblank_count=" + std::to_string(vblank_count));
    dump_threads();
    dump_objects();
}

} // namespace marlix

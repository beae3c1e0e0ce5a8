/*
 * Keeps the table of event flags and carries out the guest calls that create, delete, set, clear,
 * wait on and poll them. Arguments come from a0 to a3 and the result goes to v0, except that a
 * wait which blocks gets its v0 from whoever wakes it. Wait, poll and set share one matching test
 * and one routine that reports the pattern and then clears bits, so a thread sees the same effects
 * whether it was satisfied at once or later. Set and delete may ready other threads, so they end
 * with a preemption check. Tracing is mixed into the handlers and can end a poll early.
 */
#include "hle/kernel/event_flags.h"

#include "hle/kernel/event_flag_diag.h"
#include "hle/kernel/object_waits.h"
#include "runtime/config/environment.h"
#include "runtime/dispatch/dispatch.h"

#include <algorithm>
#include <cstdio>

namespace marlix {

namespace {

constexpr u32 error_unknown_flag = 0x8002019A;
constexpr u32 error_poll_unmatched = 0x800201AF;
constexpr u32 error_illegal_mode = 0x800201B1;
constexpr u32 allowed_modes = wait_match_any | wait_clear_all | wait_clear_requested;

// With pattern 0x06 and bits 0x03 the common part is 0x02: enough in any-bit mode, but not in
// all-bits mode, where it would have to equal 0x03.
bool satisfies(u32 pattern, u32 bits, u32 mode) {
    const u32 common = pattern & bits;
    return (mode & wait_match_any) != 0 ? common != 0 : common == bits;
}

// The store must come before the clearing, or the thread would read a pattern from which its own
// bits are already gone. Pattern 0x07 with bits 0x03 and the clear-requested mode reports 0x07 and
// leaves 0x04. If both clear modes are given, the pattern ends as 0.
void satisfy(Runtime& rt, EventFlag& flag, u32 bits, u32 mode, u32 result_addr) {
    if (result_addr != 0 && valid_word(rt, result_addr)) store32(rt, result_addr, flag.pattern);
    if ((mode & wait_clear_requested) != 0) flag.pattern &= ~bits;
    if ((mode & wait_clear_all) != 0) flag.pattern = 0;
}

// One pass is enough: satisfying a waiter can only remove bits, so a waiter that was passed over
// cannot start to match later in the walk. If two waiters want bit 0x01 and the first one clears
// it, setting 0x01 wakes the first and leaves the second on the list.
void wake_satisfied(Runtime& rt, EventFlag& flag) {
    auto& waiters = flag.waiters;
    for (auto it = waiters.begin(); it != waiters.end();) {
        if (!satisfies(flag.pattern, it->bits, it->mode)) {
            ++it;
            continue;
        }
        satisfy(rt, flag, it->bits, it->mode, it->result_addr);
        // The entry is used before it is erased, because the erase destroys the resume context;
        // erase then returns the next waiter, so the loop must not advance again.
        ready_waiter(it->uid, it->resume, 0);
        it = waiters.erase(it);
    }
}

// The tail every event line shares: who called and from where.
std::string caller_fields(const AllegrexContext& ctx, bool with_pc) {
    std::string text = " thread=" + std::to_string(current_thread_id()) +
                       " dispatch_pc=" + hex32(current_dispatch_pc);
    if (with_pc) text += " ctx_pc=" + hex32(ctx.pc);
    return text + " ra=" + hex32(ctx.gpr[reg_ra]) + "\n";
}

std::string flag_fields(u32 uid, const EventFlag& flag) {
    return " uid=" + std::to_string(uid) + " name=\"" + flag.name + "\"";
}

void write_line(const std::string& line) {
    std::fputs(line.c_str(), stderr);
}

void write_change_line(const char* what, const char* operand_name, u32 uid, const EventFlag& flag,
                       u32 operand, u32 old_pattern, const AllegrexContext& ctx) {
    if (!event_diag_enabled(flag.name)) return;
    write_line(std::string("[event] ") + what + flag_fields(uid, flag) + " " + operand_name + "=" +
               hex32(operand) + " old=" + hex32(old_pattern) + " new=" + hex32(flag.pattern) +
               caller_fields(ctx, true));
}

// Counts the poll and writes its line; false when the poll limit stopped the run.
bool poll_diagnostics(Runtime& rt, u32 uid, const EventFlag& flag, const AllegrexContext& ctx) {
    // Here the polls are counted, before the caller evaluates the flag. The first 32 polls get a
    // line each, after that every 100000th, so that a spinning thread does not flood the output.
    // The match shown is only computed for the line; it clears nothing.
    auto& diag = event_flag_diag();
    const u64 count = ++diag.polls;
    const u32 bits = ctx.gpr[reg_a1];
    const u32 mode = ctx.gpr[reg_a2];
    if (count <= 32 || count % 100000 == 0)
        write_line("[event] poll count=" + std::to_string(count) + flag_fields(uid, flag) +
                   " requested=" + hex32(bits) + " mode=" + hex32(mode) +
                   " current=" + hex32(flag.pattern) + " match=" +
                   (satisfies(flag.pattern, bits, mode) ? "1" : "0") + caller_fields(ctx, true));
    // With a limit of 50 the 50th counted poll dumps and stops. The marker is set before the dump,
    // so later polls pass through here without repeating it.
    if (diag.stall_dumped || diag.poll_limit == 0 || count < diag.poll_limit) return true;
    diag.stall_dumped = true;
    dump_event_stall(flag, uid, ctx);
    stop(rt, "Target event flag exceeded MARLIX_EVENT_DIAG_STOP_POLLS; scheduler state captured.");
    return false;
}

} // namespace

UidTable<EventFlag>& event_flags() {
    static UidTable<EventFlag> table;
    return table;
}

void reset_event_flags() {
    event_flags().reset(first_event_flag_uid);
    add_wait_list_remover(remove_event_flag_waits);
    auto& diag = event_flag_diag();
    diag.polls = 0;
    diag.poll_limit = env_u64("MARLIX_EVENT_DIAG_STOP_POLLS", 0);
    diag.stall_dumped = false;
}

// Only the list entries go: the pattern stays as it is and no thread is readied, so the caller
// decides what becomes of the thread. Without this, a later set could ready a thread that no
// longer waits.
void remove_event_flag_waits(i32 uid) {
    for (auto& [id, flag] : event_flags().items)
        std::erase_if(flag.waiters, [uid](const EventFlagWaiter& w) { return w.uid == uid; });
}

void sceKernelCreateEventFlag(Runtime& rt, AllegrexContext& ctx) {
    const std::string name = read_object_name(rt, ctx.gpr[reg_a0], "event_flag");
    const u32 pattern = ctx.gpr[reg_a2];
    // The pattern is passed twice, as the initial value that is kept and as the current value that
    // set, clear and satisfied waits change.
    const u32 uid = event_flags().insert(EventFlag{name, ctx.gpr[reg_a1], pattern, pattern, {}});
    if (event_diag_enabled(name))
        write_line("[event] create" + flag_fields(uid, *event_flags().find(uid)) +
                   " attr=" + hex32(ctx.gpr[reg_a1]) + " initial=" + hex32(pattern) +
                   caller_fields(ctx, false));
    ctx.gpr[reg_v0] = uid;
}

void sceKernelDeleteEventFlag(Runtime&, AllegrexContext& ctx) {
    const u32 uid = ctx.gpr[reg_a0];
    EventFlag* flag = event_flags().find(uid);
    if (flag == nullptr) {
        ctx.gpr[reg_v0] = error_unknown_flag;
        return;
    }
    // The waiters are readied before the erase because the list lives inside the flag. After the
    // erase the pointer must not be used.
    for (const auto& waiter : flag->waiters)
        ready_waiter(waiter.uid, waiter.resume, kernel_error_wait_deleted);
    event_flags().erase(uid);
    ctx.gpr[reg_v0] = 0;
    // The result is put in v0 before this check, so the caller's context already holds it if
    // another thread takes over.
    preempt_if_higher_priority(ctx, "event-flag-delete");
}

void sceKernelSetEventFlag(Runtime& rt, AllegrexContext& ctx) {
    const u32 uid = ctx.gpr[reg_a0];
    EventFlag* flag = event_flags().find(uid);
    if (flag == nullptr) {
        ctx.gpr[reg_v0] = error_unknown_flag;
        return;
    }
    const u32 bits = ctx.gpr[reg_a1];
    const u32 old_pattern = flag->pattern;
    flag->pattern |= bits;
    // This is written before the waiters are served, so the new value shown is the plain OR: old
    // 0x01 with bits 0x04 gives 0x05, even if a waiter then clears it.
    write_change_line("set", "bits", uid, *flag, bits, old_pattern, ctx);
    wake_satisfied(rt, *flag);
    ctx.gpr[reg_v0] = 0;
    preempt_if_higher_priority(ctx, "event-flag-set");
}

void sceKernelClearEventFlag(Runtime&, AllegrexContext& ctx) {
    const u32 uid = ctx.gpr[reg_a0];
    EventFlag* flag = event_flags().find(uid);
    if (flag == nullptr) {
        ctx.gpr[reg_v0] = error_unknown_flag;
        return;
    }
    const u32 mask = ctx.gpr[reg_a1];
    const u32 old_pattern = flag->pattern;
    // The operand is the set of bits to keep, not the bits to remove: mask 0xFFFFFFFE clears bit 0
    // alone. Since bits can only disappear, no waiter could start to match and none are examined.
    flag->pattern &= mask;
    write_change_line("clear", "mask", uid, *flag, mask, old_pattern, ctx);
    ctx.gpr[reg_v0] = 0;
}

void sceKernelWaitEventFlag(Runtime& rt, AllegrexContext& ctx) {
    const u32 uid = ctx.gpr[reg_a0];
    EventFlag* flag = event_flags().find(uid);
    const u32 bits = ctx.gpr[reg_a1];
    const u32 mode = ctx.gpr[reg_a2];
    const u32 result_addr = ctx.gpr[reg_a3];
    if (flag == nullptr) {
        ctx.gpr[reg_v0] = error_unknown_flag;
        return;
    }
    // The allowed modes combine to 0x31, so a mode such as 0x02 is refused. Zero bits are refused
    // as well: in all-bits mode they would match any pattern, and in any-bit mode they never
    // would.
    if (bits == 0 || (mode & ~allowed_modes) != 0) {
        ctx.gpr[reg_v0] = error_illegal_mode;
        return;
    }
    if (satisfies(flag->pattern, bits, mode)) {
        satisfy(rt, *flag, bits, mode, result_addr);
        ctx.gpr[reg_v0] = 0;
        return;
    }
    // The thread is entered on the wait list before it is blocked, while it is still the current
    // thread. v0 is not written on this path; the waker supplies it through ready_waiter.
    const AllegrexContext resume = resume_at_ra(ctx);
    flag->waiters.push_back({current_thread_id(), resume, bits, mode, result_addr});
    block_current_thread(rt, ctx, resume, "event flag " + std::to_string(uid));
}

void sceKernelPollEventFlag(Runtime& rt, AllegrexContext& ctx) {
    const u32 uid = ctx.gpr[reg_a0];
    EventFlag* flag = event_flags().find(uid);
    if (flag == nullptr) {
        ctx.gpr[reg_v0] = error_unknown_flag;
        return;
    }
    // When the poll limit has stopped the run, the handler leaves at once, with v0, the result
    // word and the pattern untouched.
    if (event_diag_enabled(flag->name) && !poll_diagnostics(rt, uid, *flag, ctx)) return;
    const u32 bits = ctx.gpr[reg_a1];
    const u32 mode = ctx.gpr[reg_a2];
    const u32 result_addr = ctx.gpr[reg_a3];
    if (satisfies(flag->pattern, bits, mode)) {
        satisfy(rt, *flag, bits, mode, result_addr);
        ctx.gpr[reg_v0] = 0;
        return;
    }
    // A failed poll still reports the current pattern, but clears nothing whatever the mode says.
    if (result_addr != 0 && valid_word(rt, result_addr)) store32(rt, result_addr, flag->pattern);
    ctx.gpr[reg_v0] = error_poll_unmatched;
}

} // namespace marlix

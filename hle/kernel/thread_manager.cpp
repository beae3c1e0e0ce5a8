/*
 * Schedules guest threads one at a time by swapping register contexts: a switch copies a queued
 * continuation over ctx. A thread that must wait has its state and resume context stored in its
 * record, then switch_to_next_thread picks the most urgent ready continuation; ending the wait
 * goes through make_thread_ready. Time is a virtual microsecond clock, moved here by timer ticks,
 * or straight to the next delay's end when nothing is ready. Other modules hook in through
 * wait-list removers, thread cleanups and a deadlock rescue.
 */
#include "hle/kernel/thread_manager.h"

#include "hle/kernel/callbacks.h"
#include "runtime/config/environment.h"
#include "runtime/dispatch/dispatch.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace marlix {

// The clock and the tick length lie outside ThreadManagerState, so reset_thread_manager leaves
// them unchanged, as it does the registered hooks.
u64 virtual_time_us = 0;
u64 tick_us = 64;

namespace {

ThreadManagerState& state_storage() {
    static ThreadManagerState state;
    return state;
}

std::vector<WaitListRemover>& wait_list_removers() {
    static std::vector<WaitListRemover> removers;
    return removers;
}

std::vector<ThreadCleanup>& thread_cleanups() {
    static std::vector<ThreadCleanup> cleanups;
    return cleanups;
}

DeadlockRescue deadlock_rescue = nullptr;

// Skipping duplicates lets a module register again on each reset without its hook running twice.
template <typename F> void add_unique(std::vector<F>& list, F f) {
    if (f != nullptr && std::find(list.begin(), list.end(), f) == list.end()) list.push_back(f);
}

bool sched_lines_on() {
    static const bool on = env_present("MARLIX_SCHED_DIAG") || env_present("MARLIX_TRACE");
    return on;
}

bool trace_on() {
    static const bool on = env_present("MARLIX_TRACE");
    return on;
}

Continuation* find_ready(i32 uid) {
    for (Continuation& c : thread_manager().ready)
        if (c.uid == uid) return &c;
    return nullptr;
}

// Called after the switch, so current_uid and ctx already belong to the incoming thread.
void write_switch_line(const char* reason, i32 from, const KernelThread& thread,
                       const AllegrexContext& ctx) {
    static constexpr std::pair<const char*, u32> registers[] = {
        {" sp=", 29}, {" ra=", 31}, {" gp=", 28}, {" a0=", 4},  {" a1=", 5},
        {" a2=", 6},  {" a3=", 7},  {" t0=", 8},  {" t1=", 9},  {" t2=", 10},
        {" t3=", 11}, {" s0=", 16}, {" s1=", 17}, {" s2=", 18}, {" s3=", 19},
        {" s4=", 20}, {" s5=", 21}, {" s6=", 22}, {" s7=", 23}};
    const ThreadManagerState& s = thread_manager();
    std::string line = std::string("[sched] reason=") + reason +
                       " from_uid=" + std::to_string(from) +
                       " to_uid=" + std::to_string(s.current_uid) + " name=" + thread.name +
                       " priority=" + std::to_string(thread.priority) + " pc=" + hex32(ctx.pc);
    for (const auto& [label, index] : registers) line += label + hex32(ctx.gpr[index]);
    line += " ready=" + std::to_string(s.ready.size()) +
            " pending_callbacks=" + std::to_string(pending_ge_callback_count(s.current_uid)) +
            " async_frames=" + std::to_string(open_frame_count(s.current_uid)) + "\n";
    std::fputs(line.c_str(), stderr);
}

// Removes continuations of threads that no longer exist or are suspended, keeping the order.
void discard_stale_continuations() {
    auto& ready = thread_manager().ready;
    std::erase_if(ready, [](const Continuation& c) {
        const KernelThread* t = find_thread(c.uid);
        return t == nullptr || t->external != 0;
    });
}

// Moves the clock to the earliest delay when nothing is ready. Never moves it backwards.
// Suspended threads do not count: stopping at a suspended thread's earlier end would wake
// nothing that can run and end the run as a deadlock while another thread's delay is pending.
// Their delays still end on the way (they become Ready for their resume).
void idle_skip() {
    // With the clock at 1000 and delays ending at 1200 and 1500, the clock goes to 1200 and only
    // the first thread wakes. The all-ones start value means that no delay was found.
    u64 earliest = ~u64{0};
    for (const auto& [uid, t] : thread_manager().threads)
        if (t.state == ThreadState::Delayed && t.external == 0)
            earliest = std::min(earliest, t.delay_until);
    if (earliest == ~u64{0}) return;
    virtual_time_us = std::max(virtual_time_us, earliest);
    wake_expired_delays();
}

// Whether the current thread is Running and a strictly more urgent continuation waits.
const Continuation* more_urgent_than_current() {
    const ThreadManagerState& s = thread_manager();
    const KernelThread* current = find_thread(s.current_uid);
    if (current == nullptr || current->state != ThreadState::Running) return nullptr;
    const Continuation* best = most_urgent_ready();
    // The comparison is strict, so a ready thread of equal priority does not interrupt the running
    // one and has to wait until it blocks or gives way.
    if (best == nullptr || priority_of(best->uid) >= current->priority) return nullptr;
    return best;
}

} // namespace

const char* thread_state_name(ThreadState state) {
    // The names follow the order of ThreadState's values, so a new state needs its name at the
    // matching index.
    static constexpr const char* names[] = {"Created", "Ready",      "Running",  "Sleeping",
                                            "Delayed", "IoDeferred", "Completed"};
    const auto index = static_cast<u32>(state);
    return index < std::size(names) ? names[index] : "Unknown";
}

ThreadManagerState& thread_manager() {
    return state_storage();
}

void reset_thread_manager() {
    state_storage() = ThreadManagerState{};
}

KernelThread* find_thread(i32 uid) {
    auto& threads = thread_manager().threads;
    const auto found = threads.find(uid);
    return found == threads.end() ? nullptr : &found->second;
}

KernelThread* current_thread() {
    return find_thread(thread_manager().current_uid);
}

void set_current_kernel_thread(i32 uid) {
    thread_manager().current_uid = uid;
    const KernelThread* t = find_thread(uid);
    set_current_thread(uid, t != nullptr ? t->name : std::string());
}

AllegrexContext resume_at_ra(const AllegrexContext& ctx, u32 result) {
    AllegrexContext resume = ctx;
    // Only the copy changes. ra holds the return address of the guest's call, so the thread goes
    // on after that call with result in v0.
    resume.pc = ctx.gpr[reg_ra];
    resume.gpr[reg_v0] = result;
    return resume;
}

u32 priority_of(i32 uid) {
    const KernelThread* t = find_thread(uid);
    // An unknown thread gets the least urgent value there is.
    return t != nullptr ? t->priority : 0xFFFFFFFFu;
}

bool continuation_precedes(const Continuation& a, const Continuation& b) {
    // Lower numbers go first and ties go to the older entry: priority 32 with sequence 9 precedes
    // priority 40 with sequence 2, but follows priority 32 with sequence 5.
    const u32 pa = priority_of(a.uid);
    const u32 pb = priority_of(b.uid);
    if (pa != pb) return pa < pb;
    return a.sequence < b.sequence;
}

const Continuation* most_urgent_ready() {
    // The queue is scanned rather than kept sorted, so a changed priority counts at once. The
    // result points into the vector and lasts only until the queue changes; it is null when the
    // queue is empty.
    const auto& ready = thread_manager().ready;
    const Continuation* best = nullptr;
    for (const Continuation& c : ready)
        if (best == nullptr || continuation_precedes(c, *best)) best = &c;
    return best;
}

void remove_ready_continuations(i32 uid) {
    std::erase_if(thread_manager().ready, [uid](const Continuation& c) { return c.uid == uid; });
}

void make_thread_ready(i32 uid, const AllegrexContext& ctx) {
    ThreadManagerState& s = thread_manager();
    if (KernelThread* t = find_thread(uid)) {
        t->state = ThreadState::Ready;
        t->saved_context = ctx;
        // A suspended thread becomes Ready but gets no queue entry; resume_thread queues it later
        // from saved_context.
        if (t->external != 0) {
            remove_ready_continuations(uid);
            return;
        }
    }
    // A thread already queued keeps its sequence number, and so its place among equals; only its
    // context is replaced.
    if (Continuation* queued = find_ready(uid)) {
        queued->context = ctx;
        return;
    }
    s.ready.push_back({uid, ctx, s.next_sequence++});
}

void wake_expired_delays() {
    struct Due {
        u64 until;
        u64 sequence;
        i32 uid;
    };
    std::vector<Due> due;
    for (const auto& [uid, t] : thread_manager().threads)
        if (t.state == ThreadState::Delayed && t.delay_until <= virtual_time_us)
            due.push_back({t.delay_until, t.delay_sequence, uid});
    if (due.empty()) return;
    // Queueing order decides who runs first among equal priorities, so expired delays are sorted
    // by end time and then by the order in which they began. With the clock at 500, a delay that
    // ended at 300 is queued before one that ended at 480.
    std::sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
        if (a.until != b.until) return a.until < b.until;
        if (a.sequence != b.sequence) return a.sequence < b.sequence;
        return a.uid < b.uid;
    });
    for (const Due& d : due) make_thread_ready(d.uid, find_thread(d.uid)->saved_context);
}

bool switch_to_next_thread(AllegrexContext& ctx, const char* reason) {
    ThreadManagerState& s = thread_manager();
    const i32 previous = s.current_uid;
    // The steps go from cheapest to last resort: expired delays, then a time skip if the queue is
    // empty, then the rescue if that readied nothing. When all fail, the function returns false
    // without having replaced ctx or the current thread.
    wake_expired_delays();
    discard_stale_continuations();
    if (s.ready.empty()) idle_skip();
    discard_stale_continuations();
    if (s.ready.empty() && deadlock_rescue != nullptr && deadlock_rescue())
        discard_stale_continuations();
    if (s.ready.empty()) return false;

    const Continuation* best = most_urgent_ready();
    // Copied because best points into the vector that the next statement erases from.
    const Continuation next = *best;
    s.ready.erase(s.ready.begin() + (best - s.ready.data()));
    KernelThread& thread = *find_thread(next.uid);
    thread.state = ThreadState::Running;
    ctx = next.context;
    set_current_kernel_thread(next.uid);
    if (sched_lines_on()) write_switch_line(reason, previous, thread, ctx);
    deliver_thread_callbacks(ctx);
    return true;
}

bool preempt_if_higher_priority(AllegrexContext& ctx, const char* reason) {
    const Continuation* target = more_urgent_than_current();
    if (target == nullptr) return false;
    ThreadManagerState& s = thread_manager();
    // Taken now, as queueing the caller may reallocate the vector that target points into.
    const i32 target_uid = target->uid;
    const u32 caller_priority = priority_of(s.current_uid);
    AllegrexContext resume = ctx;
    // Only pc is replaced. v0 stays as the handler left it, so a handler must store its result
    // before calling this.
    resume.pc = ctx.gpr[reg_ra];
    make_thread_ready(s.current_uid, resume);
    if (sched_lines_on())
        std::fprintf(stderr,
                     "[sched] preempt reason=%s caller=%d caller_priority=%u target=%d "
                     "target_priority=%u\n",
                     reason, s.current_uid, caller_priority, target_uid, priority_of(target_uid));
    return switch_to_next_thread(ctx, reason);
}

void timer_preempt(Runtime&, AllegrexContext& ctx) {
    // Delays checked here end on a tick: with the clock at 960 and a tick of 64, a delay due at
    // 1000 ends at 1024.
    virtual_time_us += tick_us;
    wake_expired_delays();
    if (more_urgent_than_current() == nullptr) return;
    // ctx is queued unchanged, pc included, because the thread is interrupted in its own code and
    // is not returning from a call.
    make_thread_ready(thread_manager().current_uid, ctx);
    switch_to_next_thread(ctx, "timer-preempt");
}

bool delay_current_thread(Runtime& rt, AllegrexContext& ctx, u32 usec, u32 result) {
    ThreadManagerState& s = thread_manager();
    KernelThread* t = current_thread();
    if (t == nullptr) {
        ctx.gpr[reg_v0] = 0x80020198;
        return false;
    }
    t->state = ThreadState::Delayed;
    t->saved_context = resume_at_ra(ctx, result);
    // A delay of 0 is already due, so the switch queues the caller again at once, behind ready
    // threads of equal priority.
    t->delay_until = virtual_time_us + usec;
    t->delay_sequence = s.next_delay_sequence++;
    if (trace_on())
        std::fprintf(stderr, "[sched] delay uid=%d usec=%u resume=%s\n", s.current_uid, usec,
                     hex32(t->saved_context.pc).c_str());
    if (switch_to_next_thread(ctx, "delay")) return true;
    stop(rt, "PSP scheduler deadlock while delaying thread");
    return false;
}

bool block_current_thread(Runtime& rt, AllegrexContext& ctx, const AllegrexContext& resume,
                          const std::string& reason) {
    const i32 uid = thread_manager().current_uid;
    KernelThread* t = current_thread();
    if (t != nullptr) {
        // Joining an object's wait list is left to the caller and has to happen before this call.
        // The context saved here lets wakeup_thread end the wait early.
        t->state = ThreadState::Sleeping;
        t->saved_context = resume;
    }
    if (trace_on())
        std::fprintf(stderr, "[sched] block uid=%d name=%s reason=%s resume=%s\n", uid,
                     t != nullptr ? t->name.c_str() : "unknown", reason.c_str(),
                     hex32(resume.pc).c_str());
    if (switch_to_next_thread(ctx, reason.c_str())) return true;
    stop(rt, "PSP scheduler deadlock while waiting for " + reason);
    return false;
}

bool sleep_current_thread(Runtime& rt, AllegrexContext& ctx) {
    KernelThread* t = current_thread();
    if (t == nullptr) {
        ctx.gpr[reg_v0] = 0x80020198;
        return false;
    }
    // Each stored wakeup cancels one sleep: with 2 stored, two sleeps return at once and the third
    // parks the thread.
    if (t->wakeups > 0) {
        --t->wakeups;
        ctx.gpr[reg_v0] = 0;
        return true;
    }
    t->state = ThreadState::Sleeping;
    t->saved_context = resume_at_ra(ctx, 0);
    if (switch_to_next_thread(ctx, "sleep")) return true;
    stop(rt, "PSP scheduler deadlock: every thread is sleeping");
    return false;
}

u32 wakeup_thread(i32 uid) {
    KernelThread* t = find_thread(uid);
    if (t == nullptr) return 0x80020198;
    if (t->state == ThreadState::Created || t->state == ThreadState::Completed) return 0x800201A2;
    // A thread that is active but not Sleeping is left as it is and the wakeup is stored for a
    // later sleep, so a delay is not cut short.
    if (t->state != ThreadState::Sleeping) {
        ++t->wakeups;
        return 0;
    }
    // The thread may sit in an object wait: take it off that list first, so the object cannot
    // ready it a second time with a resume context that has already been used.
    remove_from_wait_lists(uid);
    make_thread_ready(uid, t->saved_context);
    return 0;
}

void wake_thread_end_waiters(i32 uid, u32 status) {
    auto& waiters = thread_manager().end_waiters;
    const auto found = waiters.find(uid);
    if (found == waiters.end()) return;
    // The list leaves the map before anyone is readied, so each waiter is released once, with the
    // status in its own v0.
    std::vector<Continuation> list = std::move(found->second);
    waiters.erase(found);
    for (Continuation& c : list) {
        c.context.gpr[reg_v0] = status;
        make_thread_ready(c.uid, c.context);
    }
}

void remove_from_wait_lists(i32 uid) {
    auto& waiters = thread_manager().end_waiters;
    for (auto it = waiters.begin(); it != waiters.end();) {
        // Drops uid as a waiter under whichever target it chose. Threads that wait for uid itself
        // stay listed; wake_thread_end_waiters deals with those.
        std::erase_if(it->second, [uid](const Continuation& c) { return c.uid == uid; });
        it = it->second.empty() ? waiters.erase(it) : std::next(it);
    }
    for (WaitListRemover remover : wait_list_removers()) remover(uid);
}

void purge_thread_waits(i32 uid) {
    remove_from_wait_lists(uid);
    // wakeup_thread uses remove_from_wait_lists alone, for a thread that lives on; here the thread
    // is going away, so the callbacks it owns go too.
    auto& callbacks = callback_table().items;
    std::erase_if(callbacks, [uid](const auto& entry) { return entry.second.owner_uid == uid; });
}

void add_wait_list_remover(WaitListRemover remover) {
    add_unique(wait_list_removers(), remover);
}

void add_thread_cleanup(ThreadCleanup cleanup) {
    add_unique(thread_cleanups(), cleanup);
}

void run_thread_cleanups(i32 uid) {
    for (ThreadCleanup cleanup : thread_cleanups()) cleanup(uid);
}

void set_deadlock_rescue(DeadlockRescue rescue) {
    // There is one slot: a later call replaces the earlier rescue, and null turns it off.
    deadlock_rescue = rescue;
}

} // namespace marlix

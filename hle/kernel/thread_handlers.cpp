/*
 * Carries out the guest's thread calls on top of the scheduler in thread_manager.cpp. Creating a
 * thread reserves its stack and stores a record, starting it builds the first register context and
 * queues it, and the later calls change the record, the ready queue or the wait lists. A switch
 * overwrites ctx with the next thread's registers, so handlers set v0 and copy the resume context
 * before it and write nothing to ctx afterwards. Removing a thread takes it off the lists before
 * its record is erased.
 */
#include "hle/kernel/thread_handlers.h"

#include "hle/kernel/callbacks.h"
#include "hle/kernel/thread_manager.h"
#include "hle/kernel/uid_table.h"
#include "runtime/config/environment.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/memory.h"
#include "runtime/vfpu.h"

#include <cstdio>
#include <string>
#include <vector>

namespace marlix {

namespace {

bool create_lines_on() {
    static const bool on = env_present("MARLIX_TRACE") || env_present("MARLIX_THREAD_DIAG");
    return on;
}

bool thread_lines_on() {
    static const bool on = env_present("MARLIX_THREAD_DIAG");
    return on;
}

bool trace_on() {
    static const bool on = env_present("MARLIX_TRACE");
    return on;
}

i32 arg_uid(const AllegrexContext& ctx) {
    return static_cast<i32>(ctx.gpr[reg_a0]);
}

// Starting a thread is stricter than this test: it accepts Created only.
bool dormant(const KernelThread& t) {
    return t.state == ThreadState::Created || t.state == ThreadState::Completed;
}

// The check shared by the handlers that may not act on thread 0 or on the caller: the error,
// or 0 with `thread` set.
u32 find_other_thread(i32 uid, u32 self_error, KernelThread*& thread) {
    if (uid == 0 || uid == current_thread_id()) return self_error;
    thread = find_thread(uid);
    return thread == nullptr ? error_unknown_thread : 0;
}

// The caller gives way: it resumes after the import call with v0 = 0.
void requeue_caller_and_switch(AllegrexContext& ctx, const char* reason) {
    ctx.gpr[reg_v0] = 0;
    make_thread_ready(current_thread_id(), resume_at_ra(ctx, 0));
    switch_to_next_thread(ctx, reason);
}

// Everything a removed thread leaves behind, except its end-waiters and wait-list entries.
void forget_thread(i32 uid) {
    remove_ready_continuations(uid);
    drop_thread_frames(uid);
    run_thread_cleanups(uid);
}

void remove_thread_record(i32 uid) {
    ThreadManagerState& s = thread_manager();
    // The stack range is read from the record, so it is released before the erase. at() throws for
    // an unknown uid, so callers look the thread up first.
    release_thread_stack(s.threads.at(uid));
    s.threads.erase(uid);
}

void write_control_line(const char* what, i32 uid, const KernelThread& t) {
    if (!thread_lines_on()) return;
    std::fprintf(stderr, "[thread] %s requested=%d current=%d name=%s state=%d continuations=%zu\n",
                 what, uid, current_thread_id(), t.name.c_str(), static_cast<int>(t.state),
                 thread_manager().ready.size());
}

// Copies the start arguments below the k0 block; the destination, 0 when nothing is copied,
// or nothing when they do not fit or the source is not guest memory.
std::optional<u32> place_start_arguments(Runtime& rt, const KernelThread& t, u32 length,
                                         u32 source) {
    if (length == 0 || source == 0) return 0;
    // Rounds up to 16 bytes, so 20 becomes 32. The sum is in 64 bits because a length near 4 GiB
    // would otherwise wrap to a small one.
    const u64 aligned = (u64{length} + 15) & ~u64{15};
    // The extra 64 bytes are the gap that start_context leaves under the arguments. With a
    // 512-byte stack, k0_block is base + 256, so 192 bytes fit (192 + 64 = 256) while 193, rounded
    // to 208, do not.
    if (u64{t.k0_block} < u64{t.stack_base} + aligned + 64) return std::nullopt;
    if (!valid_range(rt, source, length)) return std::nullopt;
    const u32 dest = static_cast<u32>(t.k0_block - aligned);
    // The host buffer makes overlap between source and destination harmless, and the stack check
    // above bounds its size.
    std::vector<u8> bytes(length);
    copy_out(rt, source, bytes.data(), length);
    copy_in(rt, dest, bytes.data(), length);
    return dest;
}

AllegrexContext start_context(const KernelThread& t, const AllegrexContext& caller, u32 length,
                              u32 dest) {
    // Registers not set below start at zero, and gp is taken over from the caller. sp and fp sit
    // 64 bytes below the arguments, or below the k0 block when nothing was copied; in that case a0
    // is 0 even if the guest gave a length.
    AllegrexContext start{};
    vfpu_reset_prefixes(start);
    start.gpr[reg_a0] = dest != 0 ? length : 0;
    start.gpr[reg_a1] = dest;
    start.gpr[26] = t.k0_block;
    start.gpr[reg_gp] = caller.gpr[reg_gp];
    const u32 base = dest != 0 ? dest : t.k0_block;
    start.gpr[reg_sp] = base - 64;
    start.gpr[reg_fp] = base - 64;
    start.gpr[reg_ra] = 0;
    start.pc = t.entry;
    return start;
}

} // namespace

void sceKernelCreateThread(Runtime& rt, AllegrexContext& ctx) {
    const std::string name = read_object_name(rt, ctx.gpr[reg_a0], "unnamed");
    const u32 requested = ctx.gpr[reg_a3];
    if (requested < 512) {
        ctx.gpr[reg_v0] = error_illegal_stack_size;
        return;
    }
    // Rounds up to 256 bytes, so 1000 becomes 1024. A request of 0xFFFFFF01 becomes 0x100000000,
    // which does not fit in 32 bits and is answered as no stack memory.
    const u64 size = (u64{requested} + 255) & ~u64{255};
    const std::optional<StackRange> stack =
        size > 0xFFFFFFFFull ? std::nullopt : allocate_thread_stack(static_cast<u32>(size));
    if (!stack) {
        ctx.gpr[reg_v0] = error_no_stack_memory;
        return;
    }
    ThreadManagerState& s = thread_manager();
    // The uid is drawn only once the stack is secured, so a failed creation uses none up.
    const i32 uid = s.next_uid++;
    KernelThread t;
    t.name = name;
    t.entry = ctx.gpr[reg_a1];
    t.priority = ctx.gpr[reg_a2];
    t.stack_size = static_cast<u32>(size);
    t.attr = ctx.gpr[reg_t0];
    t.stack_end = stack->hi;
    t.stack_base = stack->lo;
    t.k0_block = stack->hi - 256;
    write_thread_stack_image(rt, uid, t);
    if (create_lines_on())
        std::fprintf(stderr,
                     "[sched] create uid=%d name=%s entry=%s priority=%u stack=%u range=%s-%s\n",
                     uid, name.c_str(), hex32(t.entry).c_str(), t.priority, t.stack_size,
                     hex32(t.stack_base).c_str(), hex32(t.stack_end).c_str());
    // The record is moved into the table last, because the stack image and the trace line above
    // still read t.
    s.threads.emplace(uid, std::move(t));
    ctx.gpr[reg_v0] = static_cast<u32>(uid);
}

void sceKernelStartThread(Runtime& rt, AllegrexContext& ctx) {
    const i32 uid = arg_uid(ctx);
    KernelThread* t = find_thread(uid);
    if (t == nullptr) {
        ctx.gpr[reg_v0] = error_unknown_thread;
        return;
    }
    if (t->state != ThreadState::Created) {
        ctx.gpr[reg_v0] = error_not_dormant;
        return;
    }
    const u32 length = ctx.gpr[reg_a1];
    // Arguments are placed before the thread is queued, so a failure leaves it in Created and it
    // can be started again.
    const std::optional<u32> dest = place_start_arguments(rt, *t, length, ctx.gpr[reg_a2]);
    if (!dest) {
        ctx.gpr[reg_v0] = error_illegal_address;
        return;
    }
    make_thread_ready(uid, start_context(*t, ctx, length, *dest));
    const u32 caller_priority = priority_of(current_thread_id());
    if (create_lines_on())
        std::fprintf(stderr,
                     "[sched] start uid=%d name=%s entry=%s priority=%u caller=%d "
                     "caller_priority=%u\n",
                     uid, t->name.c_str(), hex32(t->entry).c_str(), t->priority,
                     current_thread_id(), caller_priority);
    // Lower numbers are more urgent: a caller at 32 gives way to a new thread at 31 but keeps
    // running beside one at 32.
    if (t->priority < caller_priority) return requeue_caller_and_switch(ctx, "thread-control");
    ctx.gpr[reg_v0] = 0;
}

void sceKernelExitDeleteThread(Runtime& rt, AllegrexContext& ctx) {
    exit_current_thread(rt, ctx);
}

void exit_thread_with_status(Runtime& rt, AllegrexContext& ctx) {
    const u32 status = ctx.gpr[reg_a0];
    KernelThread* t = current_thread();
    if (t != nullptr) t->exit_status = status;
    if (thread_lines_on())
        std::fprintf(stderr, "[thread] exit uid=%d name=%s status=%s\n", current_thread_id(),
                     t != nullptr ? t->name.c_str() : "", hex32(status).c_str());
    exit_current_thread(rt, ctx);
}

void terminate_and_delete_thread(Runtime&, AllegrexContext& ctx) {
    const i32 uid = arg_uid(ctx);
    KernelThread* t = nullptr;
    if (const u32 error = find_other_thread(uid, error_illegal_thread, t)) {
        ctx.gpr[reg_v0] = error;
        return;
    }
    // Sampled before the removal steps. Threads waiting for this one's end get the terminated
    // error if it was active and 0 if it was dormant. They are only queued; this handler does not
    // switch to them, whatever their priority.
    const bool active = !dormant(*t);
    if (thread_lines_on())
        std::fprintf(stderr, "[thread] terminate-delete uid=%d name=%s active=%d\n", uid,
                     t->name.c_str(), active ? 1 : 0);
    forget_thread(uid);
    wake_thread_end_waiters(uid, active ? error_thread_terminated : 0);
    purge_thread_waits(uid);
    remove_thread_record(uid);
    ctx.gpr[reg_v0] = 0;
}

void delete_dormant_thread(Runtime&, AllegrexContext& ctx) {
    const i32 uid = arg_uid(ctx);
    KernelThread* t = nullptr;
    if (const u32 error = find_other_thread(uid, error_not_dormant, t)) {
        ctx.gpr[reg_v0] = error;
        return;
    }
    if (!dormant(*t)) {
        ctx.gpr[reg_v0] = error_not_dormant;
        return;
    }
    if (thread_lines_on())
        std::fprintf(stderr, "[thread] delete uid=%d name=%s\n", uid, t->name.c_str());
    purge_thread_waits(uid);
    forget_thread(uid);
    // Threads waiting for the end of a thread that never started would otherwise sleep for
    // ever; they end their wait as if it had been terminated while dormant.
    wake_thread_end_waiters(uid, 0);
    remove_thread_record(uid);
    ctx.gpr[reg_v0] = 0;
}

void suspend_thread(Runtime&, AllegrexContext& ctx) {
    const i32 uid = arg_uid(ctx);
    KernelThread* t = nullptr;
    if (const u32 error = find_other_thread(uid, error_illegal_thread, t)) {
        ctx.gpr[reg_v0] = error;
        return;
    }
    write_control_line("suspend", uid, *t);
    if (dormant(*t)) {
        ctx.gpr[reg_v0] = error_dormant;
        return;
    }
    if (t->external != 0) {
        ctx.gpr[reg_v0] = error_suspended;
        return;
    }
    // From here on make_thread_ready keeps the thread out of the ready queue. A Sleeping or
    // Delayed thread has no entry to take out, and its wait goes on while it is suspended.
    t->external = 1;
    auto& ready = thread_manager().ready;
    for (auto it = ready.begin(); it != ready.end(); ++it) {
        if (it->uid != uid) continue;
        // The queued context moves to the record, and the Ready state tells resume_thread to queue
        // it again. A thread has at most one entry, so the loop can stop, and it must, since the
        // erase invalidates the iterator.
        t->saved_context = it->context;
        t->state = ThreadState::Ready;
        ready.erase(it);
        break;
    }
    ctx.gpr[reg_v0] = 0;
}

void resume_thread(Runtime&, AllegrexContext& ctx) {
    const i32 uid = arg_uid(ctx);
    KernelThread* t = nullptr;
    if (const u32 error = find_other_thread(uid, error_illegal_thread, t)) {
        ctx.gpr[reg_v0] = error;
        return;
    }
    write_control_line("resume", uid, *t);
    if (t->external == 0) {
        ctx.gpr[reg_v0] = error_not_suspended;
        return;
    }
    // The flag is cleared first, or make_thread_ready would hold the thread back again. A thread
    // still Sleeping or Delayed is not queued and goes on with its wait.
    t->external = 0;
    if (t->state == ThreadState::Ready) make_thread_ready(uid, t->saved_context);
    ctx.gpr[reg_v0] = 0;
    preempt_if_higher_priority(ctx, "thread-resume");
}

void change_thread_priority(Runtime&, AllegrexContext& ctx) {
    const i32 current = current_thread_id();
    // Uid 0 means the caller, and priority 0 means the caller's own priority, even when another
    // thread is the target.
    const i32 uid = arg_uid(ctx) != 0 ? arg_uid(ctx) : current;
    const u32 value = ctx.gpr[reg_a1] != 0 ? ctx.gpr[reg_a1] : priority_of(current);
    KernelThread* t = find_thread(uid);
    if (t == nullptr) {
        ctx.gpr[reg_v0] = error_unknown_thread;
        return;
    }
    if (dormant(*t)) {
        ctx.gpr[reg_v0] = error_dormant;
        return;
    }
    if (value < 8 || value > 119) {
        ctx.gpr[reg_v0] = error_illegal_priority;
        return;
    }
    // No queue entry has to move, as priorities are looked up when the next thread is chosen.
    t->priority = value;
    if (thread_lines_on())
        std::fprintf(stderr, "[thread] priority uid=%d current=%d value=%u\n", uid, current, value);
    // Covers both directions: a caller at 32 that lowers itself to 60 gives way to a ready thread
    // at 40, and so does a caller that lifts a ready thread above itself.
    const Continuation* best = most_urgent_ready();
    if (best != nullptr && priority_of(best->uid) < priority_of(current))
        return requeue_caller_and_switch(ctx, "thread-control");
    ctx.gpr[reg_v0] = 0;
}

void sceKernelWaitThreadEnd(Runtime& rt, AllegrexContext& ctx) {
    const i32 target = arg_uid(ctx);
    const KernelThread* t = target > 0 ? find_thread(target) : nullptr;
    if (t == nullptr) {
        ctx.gpr[reg_v0] = error_unknown_thread;
        return;
    }
    // Waiting for one's own end can never finish.
    if (target == current_thread_id()) {
        ctx.gpr[reg_v0] = error_illegal_thread;
        return;
    }
    ctx.gpr[reg_v0] = 0;
    // A thread that has already completed needs no wait, and v0 is 0 whatever its exit status.
    if (t->state == ThreadState::Completed) return;
    const i32 uid = current_thread_id();
    const AllegrexContext resume = resume_at_ra(ctx, 0);
    // The entry sits under the target's uid, where wake_thread_end_waiters finds it and replaces
    // v0 with the final status. Its sequence 0 is not used, as make_thread_ready assigns a number
    // when the wait ends.
    thread_manager().end_waiters[target].push_back({uid, resume, 0});
    if (KernelThread* caller = current_thread()) {
        caller->state = ThreadState::Sleeping;
        caller->saved_context = resume;
    }
    if (!switch_to_next_thread(ctx, "kernel-wait"))
        stop(rt, "PSP thread wait deadlock on uid " + std::to_string(target));
}

void sleep_thread_handler(Runtime& rt, AllegrexContext& ctx) {
    sleep_current_thread(rt, ctx);
}

void wakeup_thread_handler(Runtime&, AllegrexContext& ctx) {
    const u32 result = wakeup_thread(arg_uid(ctx));
    // v0 is written before the possible switch, since preempt_if_higher_priority copies ctx as the
    // caller's resume state.
    ctx.gpr[reg_v0] = result;
    if (result == 0) preempt_if_higher_priority(ctx, "thread-wakeup");
}

void cancel_thread_wakeups(Runtime&, AllegrexContext& ctx) {
    KernelThread* t = find_thread(arg_uid(ctx));
    if (t == nullptr) {
        ctx.gpr[reg_v0] = error_unknown_thread;
        return;
    }
    // With 3 wakeups stored, v0 becomes 3 and the next sleep blocks unless a new wakeup arrives
    // first.
    ctx.gpr[reg_v0] = static_cast<u32>(t->wakeups);
    t->wakeups = 0;
}

void sceKernelDelayThread(Runtime& rt, AllegrexContext& ctx) {
    ctx.gpr[reg_v0] = 0;
    delay_current_thread(rt, ctx, ctx.gpr[reg_a0], 0);
}

void sceKernelChangeCurrentThreadAttr(Runtime&, AllegrexContext& ctx) {
    if (ctx.gpr[reg_a0] != 0) {
        ctx.gpr[reg_v0] = error_illegal_attr;
        return;
    }
    // Attribute bits can only be added: a nonzero a0 has been refused, and a1 is ORed in, so
    // repeating the call changes nothing.
    const u32 add = ctx.gpr[reg_a1];
    if (KernelThread* t = current_thread()) t->attr |= add;
    if (trace_on())
        std::fprintf(stderr, "[hle] sceKernelChangeCurrentThreadAttr uid=%d add=0x%X\n",
                     current_thread_id(), add);
    ctx.gpr[reg_v0] = 0;
}

void sceKernelGetThreadId(Runtime&, AllegrexContext& ctx) {
    ctx.gpr[reg_v0] = static_cast<u32>(current_thread_id());
}

} // namespace marlix

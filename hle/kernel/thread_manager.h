// Guest threads, the cooperative scheduler and the virtual clock.
//
// Guest threads are not host threads: every guest thread runs on the main host thread, and the
// one live `AllegrexContext` of the `Runtime` belongs to the thread named by `current_uid`. A
// switch is a copy: the running thread's context goes into a `Continuation` (or into its
// `saved_context`), the chosen thread's context is copied into the live one, and the dispatcher
// simply continues at the new pc. A thread leaves the processor only inside a handler (a wait,
// a delay, a call that readies a more urgent thread), when the tick hook finds a more urgent
// ready thread, or when the I/O hand-off or the vblank path switches. Equal priorities are never
// time-sliced.
//
// Terms:
// - priority: smaller number = more urgent, compared unsigned;
// - ready queue: `ready`, kept in insertion order; the order of service is computed at each
//   pick (`continuation_precedes`: priority, then sequence), so a priority change takes effect
//   at the next pick;
// - resume context: what a blocked thread continues with, normally its context at the import
//   call with pc = ra and v0 = 0 (`resume_at_ra`); a later wake or delete may overwrite v0;
// - virtual time: `virtual_time_us`, microseconds of guest time; it moves only by `tick_us` per
//   tick (`timer_preempt`), by the idle skip to the earliest delay when nothing can run, by the
//   callback-check handler, and by the frame limiter. Host time never enters it here.
//
// Rules for callers:
// - when an operation here that switches returns true, the live context belongs to another
//   thread: the calling handler must have written its own v0 before and must return to the
//   dispatcher without touching the context again;
// - every object that keeps its own list of waiting `Continuation`s (semaphores, event flags)
//   registers a remover with `add_wait_list_remover`. `remove_from_wait_lists` runs all of them,
//   plus the end-waiter lists kept here, whenever a thread leaves a wait other than through the
//   object it waits on (a wakeup, a terminate, a delete), so no stale entry can ready it again
//   later. An object that wakes its own waiter drops that entry itself and then calls
//   `make_thread_ready`; `make_thread_ready` never calls the removers, so an object may call it
//   while it walks its own list.
// - code that removes a thread or ends it registers a cleanup with `add_thread_cleanup` (the
//   deferred I/O map uses it); cleanups run when a thread exits, is terminated or is deleted.
//
// Lifecycle: `reset_thread_manager` (from `install_profile`) replaces the state with a fresh
// record; `install_profile` then inserts thread 0 "module_start" as Running. Main host thread
// only; no lock.
#pragma once

#include "runtime/runtime.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace marlix {

enum class ThreadState : i32 {
    Created = 0,
    Ready = 1,
    Running = 2,
    Sleeping = 3,
    Delayed = 4,
    IoDeferred = 5,
    Completed = 6,
};

// The name diagnostics print for a state ("Created" ... "Completed").
const char* thread_state_name(ThreadState state);

struct Continuation {
    i32 uid = 0;
    AllegrexContext context{};
    u64 sequence = 0;
};

enum class SavedContextKind : u8 {
    GeCallback = 0,
    SubInterrupt = 1,
    MpegRingCallback = 2,
    ThreadCallback = 3,
};

// One open callback or interrupt frame on a thread: the interrupted context, four words owned
// by whoever pushed the frame, and the callback uid of a thread-callback frame.
struct SavedThreadContext {
    SavedContextKind kind = SavedContextKind::GeCallback;
    AllegrexContext context{};
    u32 aux[4] = {0, 0, 0, 0};
    u32 object_uid = 0;
};

struct StackRange {
    u32 lo = 0; // first byte
    u32 hi = 0; // end, exclusive
};

struct KernelThread {
    std::string name;
    u32 entry = 0;
    u32 priority = 0;
    u32 stack_size = 0;
    u32 attr = 0;
    u32 stack_end = 0;
    u32 stack_base = 0;
    u32 k0_block = 0;
    ThreadState state = ThreadState::Created;
    u32 exit_status = 0;
    u8 external = 0; // suspended by another thread: never in `ready`
    AllegrexContext saved_context{};
    i32 wakeups = 0;
    u64 delay_until = 0;
    u64 delay_sequence = 0;
};

struct ThreadManagerState {
    i32 next_uid = 1;
    i32 current_uid = 0;
    u32 stack_top = 0x0A000000;
    u64 next_sequence = 1;
    u64 next_delay_sequence = 1;
    std::unordered_map<i32, KernelThread> threads;
    std::vector<Continuation> ready;
    std::unordered_map<i32, std::vector<Continuation>> end_waiters;
    std::vector<StackRange> free_stacks;
};

// Guest time in microseconds, and microseconds per tick (set once at start-up).
extern u64 virtual_time_us;
extern u64 tick_us;

ThreadManagerState& thread_manager();
void reset_thread_manager();

// The thread record of uid, or null.
KernelThread* find_thread(i32 uid);
// The record of the thread that owns the live context, or null.
KernelThread* current_thread();
inline i32 current_thread_id() {
    return thread_manager().current_uid;
}

// Makes uid the current thread here and in the runtime (`set_current_thread`), so both
// identities always agree.
void set_current_kernel_thread(i32 uid);

// ctx with pc = ra and v0 = result: how a caller resumes after the import call.
AllegrexContext resume_at_ra(const AllegrexContext& ctx, u32 result = 0);

// Scheduler operations. Reasons appear in the "[sched]" lines and deadlock texts.
void make_thread_ready(i32 uid, const AllegrexContext& ctx);
bool continuation_precedes(const Continuation& a, const Continuation& b);
void wake_expired_delays();
bool switch_to_next_thread(AllegrexContext& ctx, const char* reason);
bool preempt_if_higher_priority(AllegrexContext& ctx, const char* reason);
void timer_preempt(Runtime& rt, AllegrexContext& ctx);
bool delay_current_thread(Runtime& rt, AllegrexContext& ctx, u32 usec, u32 result);
bool block_current_thread(Runtime& rt, AllegrexContext& ctx, const AllegrexContext& resume,
                          const std::string& reason);
bool sleep_current_thread(Runtime& rt, AllegrexContext& ctx);
u32 wakeup_thread(i32 uid);
void wake_thread_end_waiters(i32 uid, u32 status);
void purge_thread_waits(i32 uid);

// The most urgent ready continuation, or null when `ready` is empty.
const Continuation* most_urgent_ready();
// The priority a uid is ordered by: its thread's, or 0xFFFFFFFF when it has none.
u32 priority_of(i32 uid);
// Drops every continuation of uid from `ready`.
void remove_ready_continuations(i32 uid);

// Wait lists kept outside this file.
using WaitListRemover = void (*)(i32 uid);
void add_wait_list_remover(WaitListRemover remover); // adding the same one twice keeps one
void remove_from_wait_lists(i32 uid);

using ThreadCleanup = void (*)(i32 uid);
void add_thread_cleanup(ThreadCleanup cleanup); // adding the same one twice keeps one
void run_thread_cleanups(i32 uid);

// Called when a switch finds nothing runnable, before the caller reports a deadlock; true when
// it made some thread ready. The I/O hand-off installs the release of parked readers here.
using DeadlockRescue = bool (*)();
void set_deadlock_rescue(DeadlockRescue rescue);

// Thread stacks: carved below `stack_top`, never below the partition heap's cursor.
inline constexpr u32 error_no_stack_memory = 0x80020190;
std::optional<StackRange> allocate_thread_stack(u32 size);
void release_thread_stack(const KernelThread& thread);

// Writes the stack image of a new thread: the stack zeroed, the uid at its base, and the k0
// block (uid at +0xC0, stack base at +0xC8, 0xFFFFFFFF at +0xF8 and +0xFC).
void write_thread_stack_image(Runtime& rt, i32 uid, const KernelThread& thread);

} // namespace marlix

/*
 * Diverts a guest thread into callback code and later puts it back where it was. GE events are
 * queued per thread, and delivery saves `ctx` as a frame and points it at the callback; on return
 * the next event is chained under that frame or the saved context is restored. Thread callbacks
 * use the same frames but start from a notification count that the thread itself checks. Queues
 * and frames are keyed by thread uid in one shared state, so a thread that ends must have its
 * entries dropped.
 */
#include "hle/kernel/callbacks.h"

#include "ge/ge_async.h"
#include "runtime/config/environment.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/memory.h"

#include <algorithm>
#include <cstdio>

namespace marlix {

namespace {

struct CallbackState {
    UidTable<KernelCallback> callbacks;
    std::unordered_map<i32, std::vector<GeCallbackEvent>> pending;
    // Events not yet bound to a thread, unlike `pending`, which is keyed by uid.
    std::vector<GeCallbackEvent> interrupts;
    // A stack per thread, with the innermost frame last.
    std::unordered_map<i32, std::vector<SavedThreadContext>> frames;
};

CallbackState& callback_state() {
    // The first uid is set during construction, so the table is usable even before a reset.
    static CallbackState state = [] {
        CallbackState fresh;
        fresh.callbacks.reset(first_callback_uid);
        return fresh;
    }();
    return state;
}

bool callback_lines_on() {
    static const bool on = env_present("MARLIX_GE_DIAG") || env_present("MARLIX_SCHED_DIAG");
    return on;
}

bool running_without_frame() {
    const KernelThread* t = current_thread();
    return t != nullptr && t->state == ThreadState::Running &&
           open_frame_count(current_thread_id()) == 0;
}

// Changes only a0 to a2, ra and pc. The other registers, the stack pointer among them, carry over
// from the interrupted code, so the callback runs on that thread's stack.
void enter_guest_function(AllegrexContext& ctx, u32 function, u32 a0, u32 a1, u32 a2) {
    ctx.gpr[reg_a0] = a0;
    ctx.gpr[reg_a1] = a1;
    ctx.gpr[reg_a2] = a2;
    ctx.gpr[reg_ra] = 4;
    ctx.pc = function;
}

// Pops the innermost frame of the current thread and continues its interrupted code.
void close_frame(AllegrexContext& ctx, const SavedThreadContext& frame) {
    const i32 uid = current_thread_id();
    // The kind and the context are copied out before the pop, because `frame` refers to the stack
    // entry that the pop destroys.
    const SavedContextKind kind = frame.kind;
    ctx = frame.context;
    pop_saved_frame(uid);
    if (callback_lines_on() && kind != SavedContextKind::ThreadCallback)
        std::fprintf(stderr, "[async-return] uid=%d kind=%s resume=%s\n", uid,
                     kind == SavedContextKind::GeCallback ? "ge" : "subintr",
                     hex32(ctx.pc).c_str());
    // Has to follow the pop, since an open frame blocks delivery.
    deliver_thread_callbacks(ctx);
}

// The first callback of the current thread with a notification waiting and a function.
std::pair<u32, KernelCallback*> notified_callback() {
    const i32 uid = current_thread_id();
    std::pair<u32, KernelCallback*> found{0, nullptr};
    // Table order is ascending uid, so the oldest callback is served first.
    for (auto& [id, cb] : callback_table().items) {
        // A callback without a function is passed over and keeps its count, so it cannot hold up
        // the others.
        if (cb.owner_uid != uid || cb.notify_count == 0 || cb.function == 0) continue;
        if (found.second == nullptr || id < found.first) found = {id, &cb};
    }
    return found;
}

} // namespace

UidTable<KernelCallback>& callback_table() {
    return callback_state().callbacks;
}

std::unordered_map<i32, std::vector<GeCallbackEvent>>& pending_ge_callbacks() {
    return callback_state().pending;
}

std::vector<GeCallbackEvent>& pending_ge_interrupts() {
    return callback_state().interrupts;
}

std::unordered_map<i32, std::vector<SavedThreadContext>>& saved_thread_contexts() {
    return callback_state().frames;
}

void reset_callback_table() {
    callback_table().reset(first_callback_uid);
}

void reset_thread_frames() {
    pending_ge_callbacks().clear();
    saved_thread_contexts().clear();
    pending_ge_interrupts().clear();
}

void push_saved_frame(i32 uid, const SavedThreadContext& frame) {
    saved_thread_contexts()[uid].push_back(frame);
}

// The pointer leads into the thread's frame vector; a push or pop for that thread can invalidate
// it.
SavedThreadContext* top_saved_frame(i32 uid) {
    auto& frames = saved_thread_contexts();
    const auto found = frames.find(uid);
    if (found == frames.end() || found->second.empty()) return nullptr;
    return &found->second.back();
}

void pop_saved_frame(i32 uid) {
    auto& frames = saved_thread_contexts();
    const auto found = frames.find(uid);
    if (found == frames.end()) return;
    if (!found->second.empty()) found->second.pop_back();
    // An emptied stack is removed from the map, so only threads with open frames have an entry
    // after a pop.
    if (found->second.empty()) frames.erase(found);
}

std::size_t open_frame_count(i32 uid) {
    const auto& frames = saved_thread_contexts();
    const auto found = frames.find(uid);
    return found == frames.end() ? 0 : found->second.size();
}

std::size_t pending_ge_callback_count(i32 uid) {
    const auto& pending = pending_ge_callbacks();
    const auto found = pending.find(uid);
    return found == pending.end() ? 0 : found->second.size();
}

void drop_thread_frames(i32 uid) {
    pending_ge_callbacks().erase(uid);
    saved_thread_contexts().erase(uid);
}

// Only queues: the context comes back unchanged and the events start at a later delivery point.
AllegrexContext queue_callbacks_for_current(const AllegrexContext& ctx,
                                            std::vector<GeCallbackEvent> events) {
    // An event without a function must not be started, as a jump to address 0 would reach
    // `psp_thread_return` and end the thread.
    std::erase_if(events, [](const GeCallbackEvent& e) { return e.function == 0; });
    if (events.empty()) return ctx;
    const i32 uid = current_thread_id();
    auto& queue = pending_ge_callbacks()[uid];
    queue.insert(queue.end(), events.begin(), events.end());
    if (callback_lines_on())
        std::fprintf(stderr, "[callback] queued uid=%d count=%zu total=%zu resume=%s\n", uid,
                     events.size(), queue.size(), hex32(ctx.pc).c_str());
    return ctx;
}

// Starts the oldest queued event of the current thread. With `save_frame` it opens a frame and
// requires that none is open; without it, the innermost frame must already be a `GeCallback`,
// which is reused. When it returns false, neither `ctx` nor the queue has changed.
bool start_pending_callback(AllegrexContext& ctx, bool save_frame) {
    const i32 uid = current_thread_id();
    auto& pending = pending_ge_callbacks();
    const auto found = pending.find(uid);
    if (found == pending.end() || found->second.empty()) return false;
    const SavedThreadContext* top = top_saved_frame(uid);
    if (save_frame) {
        if (top != nullptr) return false;
        push_saved_frame(uid, {SavedContextKind::GeCallback, ctx, {0, 0, 0, 0}, 0});
    } else if (top == nullptr || top->kind != SavedContextKind::GeCallback) {
        return false;
    }
    // Copied before the erase, which would leave a reference pointing at another event or at
    // nothing.
    const GeCallbackEvent event = found->second.front();
    found->second.erase(found->second.begin());
    const std::size_t remaining = found->second.size();
    if (remaining == 0) pending.erase(found);
    enter_guest_function(ctx, event.function, event.value, event.callback_arg, event.next_pc);
    if (callback_lines_on())
        std::fprintf(stderr,
                     "[callback] start uid=%d function=%s a0=%s a1=%s a2=%s remaining=%zu\n", uid,
                     hex32(event.function).c_str(), hex32(event.value).c_str(),
                     hex32(event.callback_arg).c_str(), hex32(event.next_pc).c_str(), remaining);
    return true;
}

bool deliver_thread_callbacks(AllegrexContext& ctx) {
    if (!running_without_frame()) return false;
    auto& interrupts = pending_ge_interrupts();
    if (!interrupts.empty()) {
        // Worker events go behind those the thread already has: with A queued and B and C
        // completed by the worker, the order is A, B, C. The shared list is then cleared so that
        // no other thread receives them too.
        auto& queue = pending_ge_callbacks()[current_thread_id()];
        queue.insert(queue.end(), interrupts.begin(), interrupts.end());
        interrupts.clear();
    }
    return start_pending_callback(ctx, true);
}

void post_hle_callback_hook(Runtime& rt, AllegrexContext& ctx) {
    if (ge_async_worker_started()) {
        // Completions are drained before the delivery below, so they can start in this same call.
        // After a worker failure nothing is delivered.
        drain_ge_async_completions();
        if (!check_ge_async_failure(rt)) return;
    }
    deliver_thread_callbacks(ctx);
}

void psp_thread_return(Runtime& rt, AllegrexContext& ctx) {
    exit_current_thread(rt, ctx);
}

void psp_interrupt_return(Runtime& rt, AllegrexContext& ctx) {
    const i32 uid = current_thread_id();
    SavedThreadContext* frame = top_saved_frame(uid);
    if (frame == nullptr) {
        stop(rt, "PSP interrupt/callback return without a saved thread context");
        return;
    }
    switch (frame->kind) {
    case SavedContextKind::MpegRingCallback:
        // When this returns false, `ctx` is already settled, so the frame is popped without going
        // through `close_frame`, which would copy the saved context over it.
        if (complete_mpeg_ringbuffer_callback(rt, ctx, *frame)) return;
        pop_saved_frame(uid);
        deliver_thread_callbacks(ctx);
        return;
    case SavedContextKind::GeCallback:
        // Restored before chaining, so the next callback starts from the interrupted registers and
        // not from what the last one left. If the queue is empty, the frame is closed below.
        ctx = frame->context;
        if (start_pending_callback(ctx, false)) return;
        break;
    default: break;
    }
    close_frame(ctx, *top_saved_frame(uid));
}

// Everything that could resume the thread is removed before the switch. Threads waiting for its
// end are woken before it too, so one of them can be chosen next. The run stops only when there is
// no thread to switch to.
void exit_current_thread(Runtime& rt, AllegrexContext& ctx) {
    const i32 uid = current_thread_id();
    if (KernelThread* t = current_thread()) t->state = ThreadState::Completed;
    remove_ready_continuations(uid);
    drop_thread_frames(uid);
    run_thread_cleanups(uid);
    wake_thread_end_waiters(uid, 0);
    if (switch_to_next_thread(ctx, "thread-complete")) return;
    ctx.gpr[reg_v0] = 0;
    stop(rt, "All PSP threads completed");
}

void sceKernelCreateCallback(Runtime& rt, AllegrexContext& ctx) {
    KernelCallback cb;
    cb.name = read_object_name(rt, ctx.gpr[reg_a0], "callback");
    cb.function = ctx.gpr[reg_a1];
    cb.common_arg = ctx.gpr[reg_a2];
    // The creating thread becomes the owner, and only its own checks can run the callback.
    cb.owner_uid = current_thread_id();
    ctx.gpr[reg_v0] = callback_table().insert(std::move(cb));
}

// An unknown uid gives the error code. The owner is not checked, so another thread may delete the
// callback.
void sceKernelDeleteCallback(Runtime&, AllegrexContext& ctx) {
    ctx.gpr[reg_v0] = callback_table().erase(ctx.gpr[reg_a0]) ? 0 : 0x800201A1;
}

void check_thread_callbacks(Runtime&, AllegrexContext& ctx) {
    // Each check costs 25 microseconds of guest time, so a thread that polls in a loop still moves
    // the clock and lets delays expire.
    virtual_time_us += 25;
    wake_expired_delays();
    const auto [id, cb] = notified_callback();
    if (cb == nullptr) {
        // The result is set before the possible preemption, which can hand `ctx` to another
        // thread.
        ctx.gpr[reg_v0] = 0;
        preempt_if_higher_priority(ctx, "check-callback");
        return;
    }
    const i32 uid = current_thread_id();
    // A thread inside a frame cannot enter the callback now; its notification stays pending
    // for a later check instead of being lost.
    if (open_frame_count(uid) != 0) {
        ctx.gpr[reg_v0] = 0;
        return;
    }
    // Taken and cleared before the callback runs, so a notification raised during it is kept for
    // the next check. A count of 3 gives one call with a0 = 3, not three calls.
    const u32 count = cb->notify_count;
    const u32 arg = cb->notify_arg;
    cb->notify_count = 0;
    // The frame is built from `ctx` as the caller left it, so it must be pushed before the
    // registers are redirected.
    push_saved_frame(uid,
                     {SavedContextKind::ThreadCallback, resume_at_ra(ctx, 1), {0, 0, 0, 0}, id});
    enter_guest_function(ctx, cb->function, count, arg, cb->common_arg);
}

} // namespace marlix

// Guest code that runs on a thread out of turn: GE callbacks, the vblank sub-interrupt handler,
// MPEG ring-buffer callbacks and thread callbacks, and the two native return points.
//
// Running such code pushes a `SavedThreadContext` frame on the thread (its interrupted context)
// and redirects the live context into the guest function with ra = 4. The function returns to
// guest address 4, where `psp_interrupt_return` pops the innermost frame and resumes the
// interrupted code exactly as it was. Guest address 0 holds `psp_thread_return`: a thread whose
// entry function returns ends there.
//
// GE callback events (`GeCallbackEvent`, ge/ge_callback_event.h) wait per thread in
// `pending_ge_callbacks`, in FIFO order; events the asynchronous GE worker completed wait in
// `pending_ge_interrupts` until they are bound to whichever thread runs at the next delivery
// point. The delivery points are: after every HLE handler (`post_hle_callback_hook`), at the
// end of every thread switch, and after each `psp_interrupt_return`. A GE callback never starts
// on a thread that has an open frame; callbacks queued for one thread run one after another
// under one `GeCallback` frame.
//
// Pushing a frame of another kind (the vblank path's `SubInterrupt`, the MPEG put's
// `MpegRingCallback`): `push_saved_frame`, then set a0.., ra = 4 and pc yourself.
//
// Lifecycle: `reset_callback_state` (from `install_profile`) empties the callback table (first
// uid 512) and both per-thread maps. Main host thread only.
#pragma once

#include "ge/ge_callback_event.h"
#include "hle/kernel/thread_manager.h"
#include "hle/kernel/uid_table.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace marlix {

struct KernelCallback {
    std::string name;
    u32 function = 0;
    u32 common_arg = 0;
    i32 owner_uid = 0;
    u32 notify_count = 0;
    u32 notify_arg = 0;
};

UidTable<KernelCallback>& callback_table();
std::unordered_map<i32, std::vector<GeCallbackEvent>>& pending_ge_callbacks();
std::vector<GeCallbackEvent>& pending_ge_interrupts();
std::unordered_map<i32, std::vector<SavedThreadContext>>& saved_thread_contexts();

// Empties the callback table and sets its next uid to 512.
void reset_callback_table();
// Empties the pending GE callbacks and the saved-frame stacks of every thread.
void reset_thread_frames();

// Frame stack of a thread.
void push_saved_frame(i32 uid, const SavedThreadContext& frame);
// The innermost open frame of uid, or null.
SavedThreadContext* top_saved_frame(i32 uid);
void pop_saved_frame(i32 uid);
std::size_t open_frame_count(i32 uid);
std::size_t pending_ge_callback_count(i32 uid);
// Drops the pending GE callbacks and open frames of a thread that ends or is removed.
void drop_thread_frames(i32 uid);

AllegrexContext queue_callbacks_for_current(const AllegrexContext& ctx,
                                            std::vector<GeCallbackEvent> events);
bool start_pending_callback(AllegrexContext& ctx, bool save_frame);
bool deliver_thread_callbacks(AllegrexContext& ctx);
void post_hle_callback_hook(Runtime& rt, AllegrexContext& ctx);

void psp_thread_return(Runtime& rt, AllegrexContext& ctx);
void psp_interrupt_return(Runtime& rt, AllegrexContext& ctx);
void exit_current_thread(Runtime& rt, AllegrexContext& ctx);

// ThreadManForUser callback handlers.
void sceKernelCreateCallback(Runtime& rt, AllegrexContext& ctx);
void sceKernelDeleteCallback(Runtime& rt, AllegrexContext& ctx);
void check_thread_callbacks(Runtime& rt, AllegrexContext& ctx);

// The movie subsystem's end of a ring-buffer callback: true when the put entered the guest
// callback again (the frame stays open), false when the frame's context has been restored or
// the run stopped (the caller pops the frame).
bool complete_mpeg_ringbuffer_callback(Runtime& rt, AllegrexContext& ctx,
                                       SavedThreadContext& frame);

} // namespace marlix

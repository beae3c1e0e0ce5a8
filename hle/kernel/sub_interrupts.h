// Sub-interrupt handlers: the guest's registrations for (interrupt, sub-interrupt) pairs.
//
// One entry per pair, keyed by (interrupt << 32) | sub-interrupt. A registration starts
// disabled and not triggered; enable, disable, suspend and resume change only `enabled`.
// Nothing here raises an interrupt. The only one delivered is the vblank (30, 15): at each
// vblank wait the frame path looks the entry up with `vblank_sub_interrupt`, runs the handler
// when it is enabled (with `arg` in a1), and then calls `mark_triggered`. `triggered` stays set
// until the entry is released; the query handler reports it.
#pragma once

#include "runtime/runtime.h"

#include <unordered_map>

namespace marlix {

struct SubInterruptHandler {
    u32 handler = 0;
    u32 arg = 0;
    bool enabled = false;
    bool triggered = false;

    // The entry is one the frame path should enter now.
    bool runnable() const { return enabled && handler != 0; }
};

inline constexpr u32 vblank_interrupt = 30;
inline constexpr u32 vblank_sub_interrupt_number = 15;
inline constexpr u32 interrupt_count = 67;

using SubInterruptTable = std::unordered_map<u64, SubInterruptHandler>;

SubInterruptTable& sub_interrupt_table();
void reset_sub_interrupts();

inline u64 sub_interrupt_key(u32 interrupt, u32 sub_interrupt) {
    return (u64{interrupt} << 32) | sub_interrupt;
}

// The registered entry of a pair, or nullptr. The pointer lasts until the table changes.
SubInterruptHandler* find_sub_interrupt(u32 interrupt, u32 sub_interrupt);

// The vblank entry, or nullptr when the guest registered none.
inline SubInterruptHandler* vblank_sub_interrupt() {
    return find_sub_interrupt(vblank_interrupt, vblank_sub_interrupt_number);
}

inline void mark_triggered(SubInterruptHandler& entry) {
    entry.triggered = true;
}

void register_sub_interrupt_handler(Runtime& rt, AllegrexContext& ctx);
void release_sub_interrupt_handler(Runtime& rt, AllegrexContext& ctx);
void enable_sub_interrupt(Runtime& rt, AllegrexContext& ctx);
void disable_sub_interrupt(Runtime& rt, AllegrexContext& ctx);
void suspend_sub_interrupts(Runtime& rt, AllegrexContext& ctx);
void resume_sub_interrupts(Runtime& rt, AllegrexContext& ctx);
void query_sub_interrupt_occurred(Runtime& rt, AllegrexContext& ctx);

} // namespace marlix

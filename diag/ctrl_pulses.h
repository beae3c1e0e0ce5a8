// Controller pulses: buttons held and stick positions fixed on chosen vblanks, so a run can be
// repeated without a person at the keyboard. Slot 1 reads MARLIX_CTRL_PULSE_*, slots 2 to 8
// MARLIX_CTRL_PULSE2_* .. MARLIX_CTRL_PULSE8_* (BUTTONS, START_VBLANK, END_VBLANK, LX, LY).
// The table is built once, on first use, and never changes.
#pragma once

#include "runtime/types.h"

#include <array>

namespace marlix {

struct CtrlPulseSlot {
    u32 buttons = 0;
    u64 first_vblank = 0;
    u64 last_vblank = 0;
    u8 lx = 0x80;
    u8 ly = 0x80;
    bool lx_given = false;
    bool ly_given = false;

    bool active(u64 vblank) const { return first_vblank <= vblank && vblank <= last_vblank; }
};

using CtrlPulseSlots = std::array<CtrlPulseSlot, 8>;

const CtrlPulseSlots& ctrl_pulse_slots();

// The table for an environment lookup (tests pass their own).
CtrlPulseSlots build_ctrl_pulse_slots(const char* (*lookup)(const char* name));

} // namespace marlix

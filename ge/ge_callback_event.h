// One pending GE callback, produced by SIGNAL and FINISH and run later on a guest thread with
// a0 = value, a1 = callback_arg, a2 = next_pc, ra = 4 and pc = function.
#pragma once

#include "runtime/types.h"

namespace marlix {

struct GeCallbackEvent {
    u32 function;
    u32 value;
    u32 callback_arg;
    // The address after the END, or 0 when the game was built with an SDK before 2.00.11.
    u32 next_pc;
};

} // namespace marlix

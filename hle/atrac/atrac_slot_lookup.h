// The slot a handler's a0 names, shared by the handler files.
#pragma once

#include "hle/atrac/atrac_handlers.h"
#include "hle/atrac/atrac_state.h"
#include "runtime/memory.h"

namespace marlix {

// The slot in use that a0 names; otherwise null, with v0 set to the id error.
inline AtracSlot* slot_argument(AllegrexContext& ctx) {
    const u32 id = ctx.gpr[reg_a0];
    if (id < atrac_slot_count && atrac_slots()[id].in_use) return &atrac_slots()[id];
    ctx.gpr[reg_v0] = atrac_error_bad_id;
    return nullptr;
}

// A zero output pointer is skipped; any other must be a whole valid word.
inline bool optional_word_valid(const Runtime& rt, u32 address) {
    return address == 0 || valid_range(rt, address, 4);
}

inline void store_optional(Runtime& rt, u32 address, u32 value) {
    if (address != 0) store32_checked(rt, address, value);
}

} // namespace marlix

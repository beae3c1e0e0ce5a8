// The function registry and the unit table.
//
// Every host function that runs at a guest address is registered here: generated unit entry
// points (named "recomp_unit_NNNN"), import stubs, and the native functions and hooks of the
// system services and the game profile. A hash map keeps the record of each PC exactly as
// registered; two dense tables, one slot per guest word from `dense_base`, make the lookup of
// any word-aligned RAM PC one indexed load. Only functions named as generated unit entries are
// chainable. Any other function switches off the fast entry of the unit whose window holds it,
// so that native code at a guest address is always entered from the dispatch loop.
#pragma once

#include "runtime/compiler.h"
#include "runtime/runtime.h"

namespace marlix {

void register_function(Runtime& rt, u32 pc, RecompiledFunction function, std::string name);
void register_unit(Runtime& rt, u32 index, u32 guest_base, u32 size, RecompiledFunction entry,
                   UnitBody body);

RecompiledFunction lookup_function(const Runtime& rt, u32 pc);
const FunctionRecord* find_function_record(const Runtime& rt, u32 pc);

// The registry name of pc, or "unknown".
std::string function_name_or_unknown(const Runtime& rt, u32 pc);

// The dense-table slot index of a masked PC, or -1 when the PC has no slot.
inline i64 dense_slot(const Runtime& rt, u32 masked_pc) {
    const u32 off = masked_pc - rt.dense_base;
    if ((off & 3) != 0 || (off >> 2) >= rt.dense_functions.size()) return -1;
    return off >> 2;
}

// The unit whose window holds a masked PC, or -1. Windows are 16 KiB in every generated
// program, so that stride takes one shift and one compare: a PC below the base wraps to an
// index far above the table.
inline i64 unit_index_of(const Runtime& rt, u32 masked_pc) {
    const u32 delta = masked_pc - rt.unit_base;
    u32 index;
    if (MARLIX_LIKELY(rt.unit_stride == 0x4000)) {
        index = delta >> 14;
    } else {
        if (rt.unit_stride == 0 || masked_pc < rt.unit_base) return -1;
        index = delta / rt.unit_stride;
    }
    return index < max_units ? i64{index} : i64{-1};
}

// The entry of the unit whose window holds pc by any stride, or null.
inline RecompiledFunction lookup_unit_entry_by_stride(const Runtime& rt, u32 pc) {
    if (!rt.units_enabled) return nullptr;
    const i64 unit = unit_index_of(rt, pc & guest_mask);
    return unit < 0 ? nullptr : rt.unit_entry[unit];
}

// The common table, units on with 16 KiB windows, takes one bound test against a constant:
// the registry keeps `unit_shift_base` at the table's base then, and at `unit_shift_off`
// otherwise, a base above every masked PC, from which each one wraps past the table. The unit
// index of pc when it is below `max_units`; any other value means "past the table, below its
// base, or the shift is off".
inline u32 unit_shift_index(const Runtime& rt, u32 pc) {
    return ((pc & guest_mask) - rt.unit_shift_base) >> 14;
}

// The entry for a pc past the one-test lookup's table: by the stride when the shift is off,
// else none. Out of line, so that the dispatch loop holds only the common test.
RecompiledFunction lookup_unit_entry_past_shift(const Runtime& rt, u32 pc);

// The entry of the unit whose window holds pc, or null. Inline: the dispatch loop asks it for
// every dispatch.
inline RecompiledFunction lookup_unit_entry(const Runtime& rt, u32 pc) {
    if (const u32 index = unit_shift_index(rt, pc); MARLIX_LIKELY(index < max_units))
        return rt.unit_entry[index];
    return lookup_unit_entry_past_shift(rt, pc);
}

} // namespace marlix

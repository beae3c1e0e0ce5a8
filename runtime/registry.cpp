/*
 * Records host functions for guest addresses in a hash map, in dense tables and in a table of
 * units. `register_function` fills the first two and withdraws the fast entry of a unit when a
 * function without a unit name lands in its window. `register_unit` fills the third, and the first
 * unit accepted fixes base and stride for the rest. While the stride is 0 no address belongs to a
 * unit, so an override takes hold only after that first unit.
 */
#include "runtime/registry.h"

namespace marlix {

namespace {

// Must stay a power of two, because the rounding in `ensure_dense_slot` masks with `dense_step -
// 1`.
constexpr u32 dense_step = 0x40000; // slots; one step covers 1 MiB of guest code
constexpr u32 dense_alignment = 0xFFF00000;

bool is_unit_entry_name(const std::string& name) {
    return name.starts_with("recomp_unit_");
}

// Grows both tables together so that one index serves both. Growing at the front moves the
// existing slots, so an index taken earlier is stale: with base 0x08800000, address 0x08712344
// moves the base to 0x08700000 and inserts 0x40000 slots.
void ensure_dense_slot(Runtime& rt, u32 m) {
    if (rt.dense_functions.empty()) {
        rt.dense_base = m & dense_alignment;
        rt.dense_functions.assign(dense_step, nullptr);
        rt.dense_chainable.assign(dense_step, nullptr);
    } else if (m < rt.dense_base) {
        const u32 new_base = m & dense_alignment;
        const std::size_t extra = (rt.dense_base - new_base) / 4;
        rt.dense_functions.insert(rt.dense_functions.begin(), extra, nullptr);
        rt.dense_chainable.insert(rt.dense_chainable.begin(), extra, nullptr);
        rt.dense_base = new_base;
    }
    const std::size_t i = (m - rt.dense_base) / 4;
    if (i >= rt.dense_functions.size()) {
        // Rounds up to whole steps: slot 0x40005 gives a length of 0x80000.
        const std::size_t length = (i & ~std::size_t{dense_step - 1}) + dense_step;
        rt.dense_functions.resize(length, nullptr);
        rt.dense_chainable.resize(length, nullptr);
    }
}

void override_unit_at(Runtime& rt, u32 m) {
    const i64 unit = unit_index_of(rt, m);
    if (unit < 0) return;
    // The mark outlasts this call, so a later `register_unit` for the same index does not bring
    // the entry back.
    rt.unit_overridden[unit] = 1;
    rt.unit_entry[unit] = nullptr;
    rt.unit_tail_enter[unit] = 0;
}

void abandon_unit_table(Runtime& rt) {
    rt.unit_entry.fill(nullptr);
    rt.unit_overridden.fill(0);
    rt.unit_tail_enter.fill(0);
    rt.unit_base = 0;
    rt.unit_stride = 0;
    rt.unit_shift_base = unit_shift_off;
    rt.units_enabled = false;
}

} // namespace

void register_function(Runtime& rt, u32 pc, RecompiledFunction function, std::string name) {
    if (function == nullptr) throw Error("Attempted to register a null recompiled function");
    const bool chainable = is_unit_entry_name(name);
    rt.functions[pc] = FunctionRecord{function, std::move(name)};

    const u32 m = pc & guest_mask;
    // Such a PC lives in the hash map alone, where `lookup_function` finds it when `dense_slot`
    // returns -1.
    if ((m & 3) != 0 || m < ram_start) return;
    ensure_dense_slot(rt, m);
    const std::size_t i = (m - rt.dense_base) / 4;
    rt.dense_functions[i] = function;
    if (chainable) {
        rt.dense_chainable[i] = function;
        return;
    }
    rt.dense_chainable[i] = nullptr;
    override_unit_at(rt, m);
}

void register_unit(Runtime& rt, u32 index, u32 guest_base, u32 size, RecompiledFunction entry,
                   UnitBody body) {
    const u32 masked_base = guest_base & guest_mask;
    // The product is taken in 64 bits so that a large index cannot wrap it; passing this test
    // keeps the subtraction below from going under zero.
    if (entry == nullptr || size == 0 || !rt.units_enabled || index >= max_units ||
        masked_base < u64{index} * size)
        return;
    // Every unit must imply the same base: index 3 of size 0x4000 at 0x0880C000 implies
    // 0x08800000. One that disagrees in base or size abandons the whole table, as a lookup
    // computes the index from a single base and stride.
    const u32 implied_base = masked_base - index * size;
    if (rt.unit_stride == 0) {
        rt.unit_base = implied_base;
        rt.unit_stride = size;
        rt.unit_shift_base = size == 0x4000 ? implied_base : unit_shift_off;
    } else if (implied_base != rt.unit_base || size != rt.unit_stride) {
        abandon_unit_table(rt);
        return;
    }
    if (rt.unit_overridden[index] == 0) rt.unit_entry[index] = entry;
    rt.unit_body[index] = body;
    rt.unit_tail_enter[index] = rt.unit_overridden[index] == 0 && body != nullptr ? 1 : 0;
}

RecompiledFunction lookup_unit_entry_past_shift(const Runtime& rt, u32 pc) {
    return rt.unit_shift_base == unit_shift_off ? lookup_unit_entry_by_stride(rt, pc) : nullptr;
}

RecompiledFunction lookup_function(const Runtime& rt, u32 pc) {
    // PCs differing only in the masked-off bits share a slot but have separate map records, so
    // this may find a function where `find_function_record` finds none.
    if (const i64 slot = dense_slot(rt, pc & guest_mask); slot >= 0)
        return rt.dense_functions[slot];
    const auto it = rt.functions.find(pc);
    return it == rt.functions.end() ? nullptr : it->second.function;
}

const FunctionRecord* find_function_record(const Runtime& rt, u32 pc) {
    const auto it = rt.functions.find(pc);
    return it == rt.functions.end() ? nullptr : &it->second;
}

std::string function_name_or_unknown(const Runtime& rt, u32 pc) {
    const FunctionRecord* record = find_function_record(rt, pc);
    return record ? record->name : "unknown";
}

} // namespace marlix

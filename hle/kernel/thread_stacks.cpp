// Thread stacks live in the area that grows down from `stack_top` towards the partition heap.
// Returned stacks are kept as merged free ranges and reused best-fit; when the lowest stacks
// come back, the area shrinks back up.
#include "hle/kernel/partition_memory.h"
#include "hle/kernel/thread_manager.h"
#include "runtime/memory.h"

#include <algorithm>

namespace marlix {

namespace {

// Whole inside RAM, or whole inside the EDRAM window, after masking.
bool inside_guest_memory(u32 lo, u32 hi) {
    const u64 a = lo & guest_mask;
    const u64 length = u64{hi} - lo;
    if (a >= edram_start && a < edram_window_end) return a + length <= edram_window_end;
    return a >= ram_start && a + length <= ram_end;
}

// The free range with the smallest length that holds `size` (the lowest among equals).
std::vector<StackRange>::iterator best_fit(std::vector<StackRange>& free, u32 size) {
    auto best = free.end();
    for (auto it = free.begin(); it != free.end(); ++it) {
        const u32 length = it->hi - it->lo;
        if (length < size) continue;
        if (best == free.end() || length < best->hi - best->lo) best = it;
    }
    return best;
}

} // namespace

std::optional<StackRange> allocate_thread_stack(u32 size) {
    ThreadManagerState& s = thread_manager();
    const auto fit = best_fit(s.free_stacks, size);
    if (fit != s.free_stacks.end()) {
        // Carved from the top of the free range.
        const StackRange range{fit->hi - size, fit->hi};
        if (!inside_guest_memory(range.lo, range.hi)) return std::nullopt;
        if (range.lo == fit->lo)
            s.free_stacks.erase(fit);
        else
            fit->hi = range.lo;
        return range;
    }
    const u32 top = s.stack_top & ~u32{255};
    if (top < size || top - size < partition_heap_cursor()) return std::nullopt;
    const StackRange range{top - size, top};
    if (!inside_guest_memory(range.lo, range.hi)) return std::nullopt;
    s.stack_top = range.lo;
    return range;
}

void release_thread_stack(const KernelThread& thread) {
    if (thread.stack_base == 0 || thread.stack_end <= thread.stack_base) return;
    ThreadManagerState& s = thread_manager();
    auto& free = s.free_stacks;
    free.push_back({thread.stack_base, thread.stack_end});
    std::sort(free.begin(), free.end(),
              [](const StackRange& a, const StackRange& b) { return a.lo < b.lo; });
    std::vector<StackRange> merged;
    for (const StackRange& r : free) {
        if (!merged.empty() && r.lo <= merged.back().hi)
            merged.back().hi = std::max(merged.back().hi, r.hi);
        else
            merged.push_back(r);
    }
    free = std::move(merged);
    for (bool moved = true; moved;) {
        moved = false;
        for (auto it = free.begin(); it != free.end(); ++it) {
            if (it->lo != s.stack_top) continue;
            s.stack_top = it->hi;
            free.erase(it);
            moved = true;
            break;
        }
    }
}

void write_thread_stack_image(Runtime& rt, i32 uid, const KernelThread& thread) {
    zero(rt, thread.stack_base, u64{thread.stack_end} - thread.stack_base);
    store32(rt, thread.stack_base, static_cast<u32>(uid));
    store32(rt, thread.k0_block + 0xC0, static_cast<u32>(uid));
    store32(rt, thread.k0_block + 0xC8, thread.stack_base);
    store32(rt, thread.k0_block + 0xF8, 0xFFFFFFFF);
    store32(rt, thread.k0_block + 0xFC, 0xFFFFFFFF);
}

} // namespace marlix

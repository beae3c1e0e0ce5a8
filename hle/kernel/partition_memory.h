// Partition memory: the guest's kernel heap.
//
// Guest RAM above the loaded executable holds two areas that grow towards each other: the
// partition heap, a bump allocator growing up from the end of the image, and the thread-stack
// area growing down from the thread manager's stack top. Partition blocks and fixed pools are
// both carved from the heap at its cursor, 256-aligned and contiguous; nothing carved may pass
// the stack top, so heap memory and live thread stacks never overlap. Freeing a partition block
// drops its record only: the heap never reuses memory, except that deleting the pool carved
// last moves the cursor back (fixed_pools.h).
//
// The cursor is `heap_cursor` of the partition-block table. `reset_partition_memory` empties the
// table at installation and puts the cursor at the image end rounded up to 256.
#pragma once

#include "hle/kernel/uid_table.h"

#include <optional>
#include <string>

namespace marlix {

struct PartitionBlock {
    std::string name;
    u32 address = 0;
    u32 size = 0;
};

UidTable<PartitionBlock>& partition_blocks();

void reset_partition_memory(u32 heap_start);

// The address up to which the heap is handed out; thread stacks stay above it.
u32 partition_heap_cursor();

// Where `bytes` would go from the current cursor: at the cursor rounded up to 256, `bytes`
// rounded up to 256 long. Nothing when that range would leave guest memory or pass
// `stack_top`. Computed in 64 bits, so a request near 4 GiB never fits.
struct HeapPlacement {
    u32 address = 0;
    u32 size = 0;
};
std::optional<HeapPlacement> place_in_heap(const Runtime& rt, u64 bytes, u32 stack_top);

inline u32 round_up_256(u32 value) {
    return static_cast<u32>((u64{value} + 255) & ~u64{255});
}

// The thread manager's stack top: the lowest address given to thread stacks so far.
u32 thread_stack_top();

void sceKernelAllocPartitionMemory(Runtime& rt, AllegrexContext& ctx);
void sceKernelFreePartitionMemory(Runtime& rt, AllegrexContext& ctx);
void sceKernelGetBlockHeadAddr(Runtime& rt, AllegrexContext& ctx);
void sceKernelMaxFreeMemSize(Runtime& rt, AllegrexContext& ctx);

} // namespace marlix

// Fixed pools: pools of equal-sized blocks carved from the partition heap.
//
// A pool takes block_size × block_count bytes, rounded up to 256, at the heap cursor, and must
// end at or below the thread manager's stack top. Allocation hands out the lowest free block and
// never blocks: an exhausted pool answers "no memory" at once. Deleting the pool that ends at the
// cursor gives its memory back to the heap; deleting any other pool only drops its record.
// Blocks still handed out when a pool is deleted are not looked at.
#pragma once

#include "hle/kernel/uid_table.h"

#include <string>
#include <vector>

namespace marlix {

struct FixedPool {
    std::string name;
    u32 base = 0;
    u32 block_size = 0;
    u32 block_count = 0;
    std::vector<bool> used;

    u32 end() const;
};

UidTable<FixedPool>& fixed_pools();

void reset_fixed_pools();

void sceKernelCreateFpl(Runtime& rt, AllegrexContext& ctx);
void sceKernelAllocateFpl(Runtime& rt, AllegrexContext& ctx);
// The non-waiting allocation: the same call as sceKernelAllocateFpl, made through the bridge.
void try_allocate_fpl_block(Runtime& rt, AllegrexContext& ctx);
void free_fpl_block(Runtime& rt, AllegrexContext& ctx);
void delete_fpl(Runtime& rt, AllegrexContext& ctx);

} // namespace marlix

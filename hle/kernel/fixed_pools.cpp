/*
 * Creates pools of equal-sized blocks on the partition heap and hands their blocks out to the
 * guest. Creation reserves and zeroes the whole range and advances the heap cursor that partition
 * blocks also use, so pools and partition blocks follow each other in one sequence. After that a
 * pool is only bookkeeping: one used bit per block, with addresses computed from the base and the
 * index. Deletion compares the pool's end with the cursor to see whether the memory can go back to
 * the heap.
 */
#include "hle/kernel/fixed_pools.h"

#include "hle/kernel/partition_memory.h"
#include "runtime/config/environment.h"
#include "runtime/imports/hle_bridge.h"

#include <algorithm>
#include <cstdio>

namespace marlix {

namespace {

constexpr u32 error_illegal_size = 0x800201B0;
constexpr u32 error_unknown_pool = 0x800201A8;
constexpr u32 error_not_a_block = 0x800201A9;

std::string hex_upper(u32 value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

void write_create_line(u32 uid, const FixedPool& pool) {
    static const bool trace = env_present("MARLIX_TRACE");
    if (!trace) return;
    const std::string line = "[hle] sceKernelCreateFpl uid=" + std::to_string(uid) +
                             " name=" + pool.name + " block=0x" + hex_upper(pool.block_size) +
                             " count=" + std::to_string(pool.block_count) + " base=0x" +
                             hex_upper(pool.base) + "\n";
    std::fputs(line.c_str(), stderr);
}

} // namespace

// This has to give the same end that creation left in the cursor, since delete_fpl compares the
// two. Three blocks of 100 bytes are 300 bytes and end 512 above the base. The product fits in 32
// bits because creation refuses larger pools.
u32 FixedPool::end() const {
    return base + round_up_256(block_size * block_count);
}

UidTable<FixedPool>& fixed_pools() {
    static UidTable<FixedPool> table;
    return table;
}

void reset_fixed_pools() {
    fixed_pools().reset(first_fixed_pool_uid);
}

void sceKernelCreateFpl(Runtime& rt, AllegrexContext& ctx) {
    const std::string name = read_object_name(rt, ctx.gpr[reg_a0], "fpl");
    const u32 block_size = ctx.gpr[reg_a3];
    const u32 count = ctx.gpr[reg_t0];
    // The product is formed in 64 bits so that a huge request is refused instead of wrapping to a
    // small one: 0x10000 blocks of 0x10000 bytes would otherwise come out as 0. Refusing a zero
    // block size here also protects the divisions in free_fpl_block.
    const u64 bytes = u64{block_size} * count;
    if (block_size == 0 || count == 0 || bytes > 0xFFFFFFFF) {
        ctx.gpr[reg_v0] = error_illegal_size;
        return;
    }
    const auto place = place_in_heap(rt, bytes, thread_stack_top());
    if (!place) {
        ctx.gpr[reg_v0] = kernel_error_no_memory;
        return;
    }
    zero(rt, place->address, place->size);
    FixedPool pool{name, place->address, block_size, count, std::vector<bool>(count, false)};
    partition_blocks().heap_cursor = place->address + place->size;
    auto& table = fixed_pools();
    // The id is read ahead of the insert because the trace line needs the pool before it is moved
    // into the table. The code relies on the insert using this same id.
    const u32 uid = table.next_uid;
    write_create_line(uid, pool);
    table.insert(std::move(pool));
    ctx.gpr[reg_v0] = uid;
}

void sceKernelAllocateFpl(Runtime& rt, AllegrexContext& ctx) {
    FixedPool* pool = fixed_pools().find(ctx.gpr[reg_a0]);
    const u32 result = ctx.gpr[reg_a1];
    // The result address is checked before a block is marked, so a bad pointer cannot use up a
    // block. Both failures share one error code.
    if (pool == nullptr || !valid_word(rt, result)) {
        ctx.gpr[reg_v0] = error_unknown_pool;
        return;
    }
    const auto free_block = std::find(pool->used.begin(), pool->used.end(), false);
    if (free_block == pool->used.end()) {
        ctx.gpr[reg_v0] = kernel_error_no_memory;
        return;
    }
    *free_block = true;
    const u32 index = static_cast<u32>(free_block - pool->used.begin());
    // In a pool of 0x40-byte blocks, index 2 lies at base + 0x80. The block is not cleared here,
    // so a reused one still holds its previous contents.
    store32(rt, result, pool->base + index * pool->block_size);
    ctx.gpr[reg_v0] = 0;
}

void try_allocate_fpl_block(Runtime& rt, AllegrexContext& ctx) {
    call_hle_direct(rt, "ThreadManForUser", 0xD979E9BF, ctx);
}

void free_fpl_block(Runtime&, AllegrexContext& ctx) {
    FixedPool* pool = fixed_pools().find(ctx.gpr[reg_a0]);
    if (pool == nullptr) {
        ctx.gpr[reg_v0] = error_unknown_pool;
        return;
    }
    const u32 address = ctx.gpr[reg_a1];
    const u32 offset = address - pool->base;
    // The first test must stay first, because the subtraction wraps for an address below the base.
    // With four blocks of 0x40 bytes, base + 0x80 is block 2, base + 0x20 is not a block start,
    // and base + 0x100 would be index 4, past the end.
    const bool is_block = address >= pool->base && offset % pool->block_size == 0 &&
                          offset / pool->block_size < pool->block_count;
    if (!is_block) {
        ctx.gpr[reg_v0] = error_not_a_block;
        return;
    }
    pool->used[offset / pool->block_size] = false;
    ctx.gpr[reg_v0] = 0;
}

void delete_fpl(Runtime&, AllegrexContext& ctx) {
    const u32 uid = ctx.gpr[reg_a0];
    const FixedPool* pool = fixed_pools().find(uid);
    if (pool == nullptr) {
        ctx.gpr[reg_v0] = error_unknown_pool;
        return;
    }
    auto& heap = partition_blocks();
    // With pools A and B carved in that order, deleting A first only drops its record, and
    // deleting B later moves the cursor back to B's base, not to A's. This must run before the
    // erase, which ends the life of the pool record.
    if (pool->end() == heap.heap_cursor) heap.heap_cursor = pool->base;
    fixed_pools().erase(uid);
    ctx.gpr[reg_v0] = 0;
}

} // namespace marlix

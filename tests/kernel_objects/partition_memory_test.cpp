/*
 * Checks partition blocks and fixed pools, which take their memory from one shared heap cursor.
 * The cursor climbs from the heap start in 256-byte steps and may not pass the stack top, which
 * tests move to make the heap small. Block and pool creation return an id or an error in v0, while
 * a pool allocation returns a status and writes the block's address to guest memory. Comparing the
 * cursor before and after a call shows whether a refused request consumed memory.
 */
#include "hle/kernel/fixed_pools.h"
#include "hle/kernel/partition_memory.h"
#include "runtime/error.h"
#include "runtime/imports/hle_bridge.h"
#include "tests/kernel_objects/object_fixture.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

constexpr u32 no_memory = 0x80020190;
constexpr u32 heap_start = 0x08A00000;
constexpr u32 name_at = 0x08800000;
constexpr u32 result_at = 0x08800100;

class PartitionMemory : public ObjectFixture {
  protected:
    // Pools draw on the partition heap, so their table is cleared whenever the cursor goes back to
    // the start. A leftover pool would refer to memory that is about to be handed out again.
    void SetUp() override {
        ObjectFixture::SetUp();
        reset_partition_memory(heap_start);
        reset_fixed_pools();
    }
    u32 alloc(u32 size, u32 name = 0) {
        return call(sceKernelAllocPartitionMemory, {2, name, 0, size});
    }
    u32 create_pool(u32 block_size, u32 count) {
        return call(sceKernelCreateFpl, {0, 2, 0, block_size, count});
    }
    // The return value is only a status; the block's address has to be read from `result`.
    u32 allocate_block(u32 pool, u32 result = result_at) {
        return call(sceKernelAllocateFpl, {pool, result});
    }
};

TEST_F(PartitionMemory, BlocksAreContiguousZeroedAnd256Aligned) {
    // The marker lies beyond the single byte requested but inside the 256 bytes it is rounded up
    // to, so it shows that the whole rounded block is zeroed.
    store32(rt, heap_start + 0x80, 0xDEADBEEF);
    EXPECT_EQ(alloc(1), first_partition_uid);
    EXPECT_EQ(call(sceKernelGetBlockHeadAddr, {first_partition_uid}), heap_start);
    EXPECT_EQ(load32(rt, heap_start + 0x80), 0u);
    EXPECT_EQ(alloc(0x1000), first_partition_uid + 1);
    EXPECT_EQ(call(sceKernelGetBlockHeadAddr, {first_partition_uid + 1}), heap_start + 0x100);
    // 1 rounds up to 0x100 and 0x1000 is already aligned, so the cursor stands at 0x1100 past the
    // start.
    EXPECT_EQ(partition_heap_cursor(), heap_start + 0x1100);
    EXPECT_EQ(call(sceKernelGetBlockHeadAddr, {first_partition_uid + 2}), 0u);
}

TEST_F(PartitionMemory, TheHeapStartsAtTheImageEndRoundedUp) {
    reset_partition_memory(heap_start + 1);
    EXPECT_EQ(partition_heap_cursor(), heap_start + 0x100);
    reset_partition_memory(heap_start);
    EXPECT_EQ(partition_heap_cursor(), heap_start);
}

// The gap is exactly 0x10000 bytes. The two huge sizes would wrap to 0 if rounded up to 256 in 32
// bits: 0xFFFFFF01 + 0xFF is 0x100000000. They must be refused and not treated as tiny blocks.
TEST_F(PartitionMemory, RefusedRequestsTakeNoIdAndNoMemory) {
    set_stack_top(heap_start + 0x10000);
    const struct {
        const char* name;
        u32 size;
    } refused[] = {
        {"zero", 0},
        {"past_the_stack_top", 0x10001},
        {"near_4_gib", 0xFFFFFF01},
        {"largest", 0xFFFFFFFF},
    };
    for (const auto& c : refused) EXPECT_EQ(alloc(c.size), no_memory) << c.name;
    EXPECT_EQ(partition_heap_cursor(), heap_start);
    EXPECT_EQ(alloc(0x10000), first_partition_uid) << "a block may end at the stack top";
}

TEST_F(PartitionMemory, ABlockNeverReachesIntoThreadStacks) {
    // A thread stack lives just above the stack top; wiping it would crash its thread.
    set_stack_top(heap_start + 0x10000);
    store32(rt, heap_start + 0x10000, 0x5AC0FFEE);
    EXPECT_EQ(alloc(0x20000), no_memory);
    // 0x20 blocks of 0x1000 come to 0x20000, twice the gap, so a pool is held to the same limit as
    // a block.
    EXPECT_EQ(create_pool(0x1000, 0x20), no_memory);
    EXPECT_EQ(load32(rt, heap_start + 0x10000), 0x5AC0FFEEu);
    EXPECT_EQ(partition_heap_cursor(), heap_start);
}

// Freeing removes the id but leaves the cursor alone, so the second block starts at 0x100 even
// though the first 0x100 bytes are no longer in use.
TEST_F(PartitionMemory, FreeForgetsTheBlockButNeverReusesItsMemory) {
    const u32 first = alloc(0x100);
    EXPECT_EQ(call(sceKernelFreePartitionMemory, {first}), 0u);
    EXPECT_EQ(call(sceKernelFreePartitionMemory, {first}), 0x800200CBu);
    EXPECT_EQ(call(sceKernelGetBlockHeadAddr, {first}), 0u);
    const u32 second = alloc(0x100);
    EXPECT_EQ(call(sceKernelGetBlockHeadAddr, {second}), heap_start + 0x100);
}

TEST_F(PartitionMemory, MaxFreeMemSizeIsTheGapUpToTheStackTop) {
    // The odd 0x80 bytes can't hold a 256-byte unit, so the reported size is rounded down to
    // 0x10000.
    set_stack_top(heap_start + 0x10080);
    EXPECT_EQ(call(sceKernelMaxFreeMemSize, {}), 0x10000u);
    // With the stack top below the cursor, a plain unsigned subtraction would give 0xFFFFFF00; the
    // answer has to be 0.
    set_stack_top(heap_start - 0x100);
    EXPECT_EQ(call(sceKernelMaxFreeMemSize, {}), 0u);
}

TEST_F(PartitionMemory, BadNamesEndTheRunBeforeTheHeapMoves) {
    std::string long_name(127, 'n');
    copy_in(rt, name_at, long_name.c_str(), long_name.size() + 1);
    const u32 uid = alloc(0x100, name_at);
    EXPECT_EQ(partition_blocks().find(uid)->name, long_name);
    EXPECT_EQ(partition_blocks().find(alloc(0x100))->name, "partition");

    EXPECT_THROW(alloc(0x100, 0x00010000), Error);
    copy_in(rt, ram_end - 3, "abc", 3); // no terminator before the end of RAM
    EXPECT_THROW(alloc(0x100, ram_end - 3), Error);
    EXPECT_THROW(call(sceKernelCreateFpl, {0x00010000, 2, 0, 16, 4}), Error);
    // Only the two successful allocations of 0x100 count. None of the three that threw moved the
    // cursor.
    EXPECT_EQ(partition_heap_cursor(), heap_start + 0x200);
}

TEST_F(PartitionMemory, PoolsHandOutTheLowestFreeBlock) {
    const u32 pool = create_pool(100, 3);
    EXPECT_EQ(pool, first_fixed_pool_uid);
    // Three blocks of 100 make 300 bytes, which round up to 0x200 for the pool as a whole. The
    // blocks inside are packed 100 bytes apart without rounding.
    EXPECT_EQ(partition_heap_cursor(), heap_start + 0x200);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(allocate_block(pool), 0u);
        EXPECT_EQ(load32(rt, result_at), heap_start + 100 * i);
    }
    // The marker shows that a full pool leaves the caller's result word alone.
    store32(rt, result_at, 0x11111111);
    EXPECT_EQ(allocate_block(pool), no_memory);
    EXPECT_EQ(load32(rt, result_at), 0x11111111u);

    EXPECT_EQ(call(free_fpl_block, {pool, heap_start + 100}), 0u);
    EXPECT_EQ(call(free_fpl_block, {pool, heap_start + 100}), 0u) << "a free block frees again";
    EXPECT_EQ(allocate_block(pool), 0u);
    EXPECT_EQ(load32(rt, result_at), heap_start + 100);
}

TEST_F(PartitionMemory, PoolErrors) {
    // The table's cells call the handlers while the array is being built, in the order written, so
    // this pool has to exist first. Its blocks start at 0, 100 and 200 from the heap start.
    const u32 pool = create_pool(100, 3);
    const struct {
        const char* name;
        u32 got, expected;
    } cases[] = {
        {"size_0", create_pool(0, 4), 0x800201B0},
        {"count_0", create_pool(16, 0), 0x800201B0},
        {"product_over_32_bits", create_pool(0x10000, 0x10001), 0x800201B0},
        {"past_the_end_of_ram", create_pool(0x100000, 0x100), no_memory},
        {"allocate_unknown_pool", allocate_block(pool + 1), 0x800201A8},
        {"allocate_bad_result", allocate_block(pool, ram_end - 2), 0x800201A8},
        {"free_unknown_pool", call(free_fpl_block, {pool + 1, heap_start}), 0x800201A8},
        {"free_inside_a_block", call(free_fpl_block, {pool, heap_start + 50}), 0x800201A9},
        {"free_below_base", call(free_fpl_block, {pool, heap_start - 100}), 0x800201A9},
        {"free_past_last", call(free_fpl_block, {pool, heap_start + 300}), 0x800201A9},
        {"delete_unknown_pool", call(delete_fpl, {pool + 1}), 0x800201A8},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
    EXPECT_EQ(create_pool(16, 1), pool + 1) << "failed creations take no id";
}

// The pools occupy 0x200 and, for 3 * 0x40 = 0xC0 rounded up, 0x100 bytes. Deleting the lower one
// can't move the cursor because the other lies above it. Deleting the top one moves it back to
// that pool's base, 0x200, and no further.
TEST_F(PartitionMemory, DeletingTheLastPoolGivesItsMemoryBack) {
    const u32 first = create_pool(0x100, 2);
    const u32 second = create_pool(0x40, 3);
    EXPECT_EQ(partition_heap_cursor(), heap_start + 0x300);
    EXPECT_EQ(call(delete_fpl, {first}), 0u);
    EXPECT_EQ(partition_heap_cursor(), heap_start + 0x300);
    EXPECT_EQ(call(delete_fpl, {second}), 0u);
    EXPECT_EQ(partition_heap_cursor(), heap_start + 0x200);
    EXPECT_EQ(allocate_block(second), 0x800201A8u);
}

// The test registers its own handler under the import that try_allocate_fpl_block looks up. The
// counter proves that the call went through that registration and not straight to the allocator.
TEST_F(PartitionMemory, TheNonWaitingAllocationGoesThroughTheBridge) {
    int forwarded = 0;
    register_hle(rt, "ThreadManForUser", 0xD979E9BF, [&](Runtime& r, AllegrexContext& c) {
        ++forwarded;
        sceKernelAllocateFpl(r, c);
    });
    const u32 pool = create_pool(32, 2);
    EXPECT_EQ(call(try_allocate_fpl_block, {pool, result_at}), 0u);
    EXPECT_EQ(forwarded, 1);
    EXPECT_EQ(load32(rt, result_at), heap_start);
    // A null result address is passed on as well, so the error comes from the forwarded handler
    // and the counter still rises.
    EXPECT_EQ(call(try_allocate_fpl_block, {pool, 0}), 0x800201A8u);
    EXPECT_EQ(forwarded, 2);
}

} // namespace
} // namespace marlix

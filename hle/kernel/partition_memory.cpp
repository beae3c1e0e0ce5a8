/*
 * Hands out guest memory from a heap that grows upwards and records each block under an id.
 * Placement and commitment are separate: one function only computes where a request would go, and
 * its caller then zeroes the range, moves the cursor and inserts the record. Fixed pools use the
 * same placement function and the same cursor. The limit is the current thread stack top, read
 * again for each request because it moves as stacks are given out.
 */
#include "hle/kernel/partition_memory.h"

#include "hle/kernel/thread_manager.h"
#include "runtime/config/environment.h"

#include <cstdio>

namespace marlix {

namespace {

bool partition_diag() {
    static const bool on = env_present("MARLIX_PARTITION_DIAG");
    return on;
}

// Call this after the cursor has moved, since the "next" field is meant to show where the
// following allocation starts.
void write_alloc_line(u32 uid, const PartitionBlock& block) {
    if (!partition_diag()) return;
    const std::string line = "[partition] alloc uid=" + std::to_string(uid) + " name=\"" +
                             block.name + "\" addr=" + hex32(block.address) +
                             " size=" + hex32(block.size) +
                             " next=" + hex32(partition_heap_cursor()) +
                             " stack_top=" + hex32(thread_stack_top()) + "\n";
    std::fputs(line.c_str(), stderr);
}

void write_free_line(u32 uid, const PartitionBlock* block) {
    if (!partition_diag()) return;
    std::string line = "[partition] free uid=" + std::to_string(uid);
    if (block != nullptr)
        line += " name=\"" + block->name + "\" addr=" + hex32(block->address) +
                " size=" + hex32(block->size);
    line += "\n";
    std::fputs(line.c_str(), stderr);
}

} // namespace

UidTable<PartitionBlock>& partition_blocks() {
    static UidTable<PartitionBlock> table;
    return table;
}

void reset_partition_memory(u32 heap_start) {
    auto& table = partition_blocks();
    table.reset(first_partition_uid);
    table.heap_cursor = round_up_256(heap_start);
}

u32 thread_stack_top() {
    return thread_manager().stack_top;
}

u32 partition_heap_cursor() {
    return partition_blocks().heap_cursor;
}

std::optional<HeapPlacement> place_in_heap(const Runtime& rt, u64 bytes, u32 stack_top) {
    // From cursor 0x10000, a request for 300 bytes gets address 0x10000 and size 0x200. Nothing is
    // reserved: a second call before the cursor moves returns the same place.
    const u64 address = (u64{partition_heap_cursor()} + 255) & ~u64{255};
    const u64 size = (bytes + 255) & ~u64{255};
    if (address > 0xFFFFFFFF || size > 0xFFFFFFFF) return std::nullopt;
    if (!valid_range(rt, static_cast<u32>(address), size)) return std::nullopt;
    // A range that ends exactly at the stack top still fits. Both values are 64-bit, so the sum
    // cannot wrap past the test.
    if (address + size > stack_top) return std::nullopt;
    return HeapPlacement{static_cast<u32>(address), static_cast<u32>(size)};
}

void sceKernelAllocPartitionMemory(Runtime& rt, AllegrexContext& ctx) {
    const std::string name = read_object_name(rt, ctx.gpr[reg_a1], "partition");
    const u32 size = ctx.gpr[reg_a3];
    // Size zero is refused here because place_in_heap would round it to an empty range, and the
    // next block would then get the same address.
    const auto place = size == 0 ? std::nullopt : place_in_heap(rt, size, thread_stack_top());
    if (!place) {
        ctx.gpr[reg_v0] = kernel_error_no_memory;
        return;
    }
    zero(rt, place->address, place->size);
    auto& table = partition_blocks();
    const PartitionBlock block{name, place->address, place->size};
    table.heap_cursor = place->address + place->size;
    const u32 uid = table.insert(block);
    write_alloc_line(uid, block);
    ctx.gpr[reg_v0] = uid;
}

void sceKernelFreePartitionMemory(Runtime&, AllegrexContext& ctx) {
    const u32 uid = ctx.gpr[reg_a0];
    auto& table = partition_blocks();
    // The line is written before the erase, while the record can still be read; for an unknown id
    // the lookup gives null and the line shows the uid alone.
    write_free_line(uid, table.find(uid));
    ctx.gpr[reg_v0] = table.erase(uid) ? 0 : 0x800200CB;
}

void sceKernelGetBlockHeadAddr(Runtime&, AllegrexContext& ctx) {
    const PartitionBlock* block = partition_blocks().find(ctx.gpr[reg_a0]);
    // An unknown id yields address 0, not an error code.
    ctx.gpr[reg_v0] = block == nullptr ? 0 : block->address;
}

void sceKernelMaxFreeMemSize(Runtime&, AllegrexContext& ctx) {
    // The heap side is rounded up and the stack side down, so the answer is a multiple of 256 that
    // still passes the stack-top test in place_in_heap. With the cursor at 0x10000 and the stack
    // top at 0x10350 the result is 0x300; asking for 0x301 would round to 0x400 and fail.
    const u64 heap = (u64{partition_heap_cursor()} + 255) & ~u64{255};
    const u64 stacks = thread_stack_top() & ~u32{255};
    // The comparison keeps the unsigned subtraction from wrapping to a huge size when the two
    // areas have met.
    ctx.gpr[reg_v0] = stacks > heap ? static_cast<u32>(stacks - heap) : 0;
}

} // namespace marlix

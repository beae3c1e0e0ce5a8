/*
 * Hands out pieces of one mapped buffer and gathers the copies that read them into one batch. A
 * reservation creates the Vulkan objects if needed, opens a batch when none is recording and moves
 * the offset on; a flush submits the batch, and settling waits for it and rewinds. All of them
 * share the one StagingRing, which holds at most one batch being recorded and one in flight. No
 * lock is taken here, so calls must not overlap.
 */
#include "gpu/vulkan/staging_ring.h"

#include "gpu/vulkan/gpu_buffers.h"

namespace marlix {

StagingRing& staging_ring() {
    static StagingRing ring;
    return ring;
}

std::optional<u64> ring_slot(u64 offset, u64 request) {
    // The request is tested against the ring size first, so the subtraction cannot wrap below
    // zero.
    if (request > staging_ring_size || offset > staging_ring_size - request) return std::nullopt;
    return offset;
}

u64 ring_advance(u64 offset, u64 request) {
    // Rounds the request up to whole 256-byte steps: 300 bytes move the offset by 512. The ring
    // size is itself a multiple of 256, so a reservation that fits never moves the offset past the
    // end.
    return offset + (request + staging_alignment - 1) / staging_alignment * staging_alignment;
}

namespace {

bool ring_ready(VulkanGeState& state, StagingRing& ring) {
    // The mapping is made last, so a non-null pointer means that the fence and buffer exist too.
    // After a failure, whatever was already made is kept and the next call resumes from there.
    if (ring.staging_map) return true;
    if (!ring.staging_fence) {
        VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        if (vkCreateFence(state.device, &info, nullptr, &ring.staging_fence) != VK_SUCCESS) {
            ring.staging_fence = VK_NULL_HANDLE;
            return false;
        }
    }
    if (!ring.staging_buffer &&
        !create_host_buffer(state, staging_ring_size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                            ring.staging_buffer, ring.staging_memory))
        return false;
    if (vkMapMemory(state.device, ring.staging_memory, 0, VK_WHOLE_SIZE, 0, &ring.staging_map) !=
        VK_SUCCESS) {
        ring.staging_map = nullptr;
        return false;
    }
    return true;
}

} // namespace

void settle_staging(VulkanGeState& state) {
    StagingRing& ring = staging_ring();
    if (ring.staging_in_flight) {
        wait_for_fence(state, ring.staging_fence);
        vkFreeCommandBuffers(state.device, state.command_pool, 1, &ring.staging_in_flight_commands);
        ring.staging_in_flight_commands = VK_NULL_HANDLE;
        ring.staging_in_flight = 0;
    }
    // Rewinds even when nothing was in flight. A batch still being recorded must be flushed first,
    // or later reservations would overwrite bytes its copies have yet to read.
    ring.staging_offset = 0;
}

bool reserve_staging(VulkanGeState& state, u64 bytes, VkCommandBuffer& commands, u64& offset) {
    StagingRing& ring = staging_ring();
    if (!ring_ready(state, ring) || bytes > staging_ring_size) return false;
    const bool fits = ring_slot(ring.staging_offset, bytes).has_value();
    // At offset 40 MiB a request for 10 MiB does not fit: the current batch is submitted and
    // waited for, and the request starts at 0 in a new one. A command buffer from an earlier
    // reservation may thus be gone after this call, so callers record each copy before reserving
    // again.
    if (!ring.staging_commands || !fits) {
        if (ring.staging_commands) flush_staging(state);
        settle_staging(state);
        ring.staging_commands = begin_one_shot(state);
        if (!ring.staging_commands) return false;
    }
    commands = ring.staging_commands;
    offset = ring.staging_offset;
    ring.staging_offset = ring_advance(ring.staging_offset, bytes);
    return true;
}

void flush_staging(VulkanGeState& state) {
    StagingRing& ring = staging_ring();
    if (!ring.staging_commands) return;
    VkCommandBuffer commands = ring.staging_commands;
    // Cleared before anything can fail, so every exit below leaves no batch recording and the next
    // reservation opens a new one.
    ring.staging_commands = VK_NULL_HANDLE;
    const auto release = [&] {
        vkFreeCommandBuffers(state.device, state.command_pool, 1, &commands);
    };
    if (vkEndCommandBuffer(commands) != VK_SUCCESS) {
        release();
        return;
    }
    // A batch still in flight shares the fence: it must have signalled before the reset.
    if (ring.staging_in_flight) settle_staging(state);
    vkResetFences(state.device, 1, &ring.staging_fence);
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    // On failure staging_in_flight stays 0, so settle_staging will not wait for a fence that
    // nothing is going to signal.
    if (vkQueueSubmit(state.queue, 1, &submit, ring.staging_fence) != VK_SUCCESS) {
        release();
        return;
    }
    // Vulkan forbids freeing a command buffer that is still pending, so it is kept until
    // settle_staging has waited for the fence.
    ring.staging_in_flight_commands = commands;
    ring.staging_in_flight = 1;
}

void destroy_staging_ring(VulkanGeState& state) {
    StagingRing& ring = staging_ring();
    VkCommandBuffer buffers[2] = {ring.staging_commands, ring.staging_in_flight_commands};
    for (VkCommandBuffer b : buffers)
        if (b) vkFreeCommandBuffers(state.device, state.command_pool, 1, &b);
    if (ring.staging_map) vkUnmapMemory(state.device, ring.staging_memory);
    if (ring.staging_buffer) vkDestroyBuffer(state.device, ring.staging_buffer, nullptr);
    if (ring.staging_memory) vkFreeMemory(state.device, ring.staging_memory, nullptr);
    if (ring.staging_fence) vkDestroyFence(state.device, ring.staging_fence, nullptr);
    // Back to null handles, so a later reservation builds the ring again.
    ring = StagingRing{};
}

} // namespace marlix

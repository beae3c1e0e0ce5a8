// The staging ring: one 48 MiB host buffer through which game textures reach the GPU.
//
// Uploads between two flushes share one command buffer and one submission. The ring restarts
// at offset 0 only after the previous submission's fence has signalled, so no bytes the GPU may
// still read are overwritten. Made on first use, destroyed by `vulkan_ge_shutdown`.
#pragma once

#include "gpu/vulkan/vulkan_ge_state.h"

#include <optional>

namespace marlix {

constexpr u64 staging_ring_size = 0x3000000; // 48 MiB
constexpr u64 staging_alignment = 256;

struct StagingRing {
    VkFence staging_fence = VK_NULL_HANDLE;
    VkCommandBuffer staging_in_flight_commands = VK_NULL_HANDLE;
    u8 staging_in_flight = 0;
    VkBuffer staging_buffer = VK_NULL_HANDLE;
    VkDeviceMemory staging_memory = VK_NULL_HANDLE;
    void* staging_map = nullptr;
    u64 staging_offset = 0; // next free byte, a multiple of 256
    VkCommandBuffer staging_commands = VK_NULL_HANDLE;
};

StagingRing& staging_ring();

// Where a reservation of `request` bytes goes in a batch at `offset`: nothing when it does not
// fit the ring's remainder, else the offset it starts at.
std::optional<u64> ring_slot(u64 offset, u64 request);
u64 ring_advance(u64 offset, u64 request);

// Room for `bytes` in the ring and the command buffer to record the copy into. The caller
// writes its bytes at `staging_map + offset` and records reads of `staging_buffer` there.
bool reserve_staging(VulkanGeState& state, u64 bytes, VkCommandBuffer& commands, u64& offset);

// Submits the batch being recorded, if any, with `staging_fence`; does not wait.
void flush_staging(VulkanGeState& state);

// Waits for the submitted batch, frees its command buffer and rewinds the ring.
void settle_staging(VulkanGeState& state);

// Frees both command buffers and destroys the buffer and fence (the device must be idle).
void destroy_staging_ring(VulkanGeState& state);

} // namespace marlix

/*
 * Provides the memory and submission helpers that the rest of the back end builds on. Buffers and
 * images find their memory through `find_memory_type`, and creation that fails halfway leaves its
 * handles with the caller. One-shot work goes from `begin_one_shot` to `submit_and_wait`, which
 * blocks until the device has finished. That path shares `state.fence` and the queue with the
 * frame in flight, so it must settle the pending frame before touching the fence. An unrecoverable
 * wait ends in `revert_to_software`.
 */
#include "gpu/vulkan/gpu_buffers.h"

#include "gpu/vulkan/present/window_owner.h"
#include "runtime/log.h"

namespace marlix {

std::optional<u32> find_memory_type(VkPhysicalDevice device, u32 type_bits,
                                    VkMemoryPropertyFlags wanted) {
    VkPhysicalDeviceMemoryProperties properties{};
    vkGetPhysicalDeviceMemoryProperties(device, &properties);
    for (u32 i = 0; i < properties.memoryTypeCount; ++i) {
        // Bit i of `type_bits` stands for memory type i: a mask of 10 (binary 1010) allows types 1
        // and 3 only. The flags must contain all of `wanted`; extra ones do no harm.
        const bool allowed = (type_bits & (1u << i)) != 0;
        if (allowed && (properties.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
    }
    return std::nullopt;
}

bool create_host_buffer(VulkanGeState& state, u64 size, VkBufferUsageFlags usage, VkBuffer& buffer,
                        VkDeviceMemory& memory) {
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(state.device, &info, nullptr, &buffer) != VK_SUCCESS) return false;
    VkMemoryRequirements needs{};
    vkGetBufferMemoryRequirements(state.device, buffer, &needs);
    // Coherent memory lets host writes through a mapping reach the device without explicit
    // flushes, and device writes reach the host without invalidation.
    const auto type = find_memory_type(state.physical_device, needs.memoryTypeBits,
                                       VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                           VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (!type) return false;
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    // The size comes from the requirements, not from `size`, because the driver may ask for more
    // than the buffer holds.
    allocate.allocationSize = needs.size;
    allocate.memoryTypeIndex = *type;
    if (vkAllocateMemory(state.device, &allocate, nullptr, &memory) != VK_SUCCESS) return false;
    return vkBindBufferMemory(state.device, buffer, memory, 0) == VK_SUCCESS;
}

bool create_mapped_buffer(VulkanGeState& state, u64 size, VkBufferUsageFlags usage,
                          MappedBuffer& out) {
    if (!create_host_buffer(state, size, usage, out.buffer, out.memory)) return false;
    if (vkMapMemory(state.device, out.memory, 0, VK_WHOLE_SIZE, 0, &out.map) != VK_SUCCESS) {
        // Keeps `destroy_mapped_buffer` from unmapping memory that was never mapped.
        out.map = nullptr;
        return false;
    }
    // The requested size, not the possibly larger allocation, since the buffer itself ends there.
    out.capacity = size;
    return true;
}

// Tests each handle, so a buffer whose creation stopped halfway can be passed too. The device must
// have finished with it. The reset at the end leaves no stale handles for a second call to free.
void destroy_mapped_buffer(VulkanGeState& state, MappedBuffer& b) {
    if (b.map) vkUnmapMemory(state.device, b.memory);
    if (b.buffer) vkDestroyBuffer(state.device, b.buffer, nullptr);
    if (b.memory) vkFreeMemory(state.device, b.memory, nullptr);
    b = MappedBuffer{};
}

// The image must not have memory bound yet. If only the final bind fails, `memory` already holds
// an allocation that the caller has to free.
bool bind_image_memory(VulkanGeState& state, VkImage image, VkMemoryPropertyFlags wanted,
                       VkDeviceMemory& memory) {
    VkMemoryRequirements needs{};
    vkGetImageMemoryRequirements(state.device, image, &needs);
    const auto type = find_memory_type(state.physical_device, needs.memoryTypeBits, wanted);
    if (!type) return false;
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocate.allocationSize = needs.size;
    allocate.memoryTypeIndex = *type;
    if (vkAllocateMemory(state.device, &allocate, nullptr, &memory) != VK_SUCCESS) return false;
    return vkBindImageMemory(state.device, image, memory, 0) == VK_SUCCESS;
}

// Clears flags and reports, but destroys no Vulkan object and does not stop the function that
// called it. Callers therefore return on their own or test `active`, as `end_vulkan_frame` does
// before it renders.
void revert_to_software(VulkanGeState& state, const std::string& reason) {
    state.active = 0;
    state.active_backend = 0;
    set_window_owned(false);
    state.status = reason + "; reverted to software GE";
    log_status("vulkan ge", state.status);
}

bool wait_for_fence(VulkanGeState& state, VkFence fence) {
    for (;;) {
        const VkResult r = vkWaitForFences(state.device, 1, &fence, VK_TRUE, fence_timeout_ns);
        if (r == VK_SUCCESS) return true;
        if (r == VK_TIMEOUT) continue;
        // Any result other than success or a timeout is treated as a lost device, because
        // repeating the wait could not be relied on to end.
        revert_to_software(state, "device lost");
        return false;
    }
}

VkCommandBuffer begin_one_shot(VulkanGeState& state) {
    VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocate.commandPool = state.command_pool;
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate.commandBufferCount = 1;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    if (vkAllocateCommandBuffers(state.device, &allocate, &commands) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(commands, &begin) != VK_SUCCESS) {
        // The buffer was already allocated from the pool, and the caller gets only null, so it has
        // to be given back here.
        vkFreeCommandBuffers(state.device, state.command_pool, 1, &commands);
        return VK_NULL_HANDLE;
    }
    return commands;
}

// Takes over the command buffer: apart from null, every path frees it, so the caller must not use
// it again.
bool submit_and_wait(VulkanGeState& state, VkCommandBuffer commands) {
    if (!commands) return false;
    const auto release = [&] {
        vkFreeCommandBuffers(state.device, state.command_pool, 1, &commands);
    };
    if (vkEndCommandBuffer(commands) != VK_SUCCESS) {
        release();
        return false;
    }
    // The fence may still belong to the frame in flight: it is reset only once that frame is
    // done, and its delivery then finds the fence signalled by this submission, which follows it.
    if (state.frame_pending && !wait_for_fence(state, state.fence)) {
        release();
        return false;
    }
    vkResetFences(state.device, 1, &state.fence);
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    if (vkQueueSubmit(state.queue, 1, &submit, state.fence) != VK_SUCCESS) {
        // The frame's delivery waits for this fence: signal it with an empty submission.
        if (state.frame_pending &&
            vkQueueSubmit(state.queue, 0, nullptr, state.fence) != VK_SUCCESS)
            revert_to_software(state, "queue submission failed");
        release();
        return false;
    }
    // The command buffer may be freed only after this wait, as the device could still be executing
    // it. `frame_pending` is left as it was, so an earlier frame is still delivered at its own
    // vblank.
    const bool done = wait_for_fence(state, state.fence);
    release();
    return done;
}

} // namespace marlix

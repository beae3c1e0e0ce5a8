// The GE back end on the GPU as start-up and the run report see it: its start, statistics and
// shutdown.
#pragma once

#include "runtime/types.h"

#include <string>

namespace marlix {

// 0 software, 1 directx12, 2 vulkan.
using GeBackendCode = u8;

struct VulkanGeStats {
    GeBackendCode requested_backend = 0;
    GeBackendCode active_backend = 0;
    std::string status;
    u32 device_count = 0;
    u32 target_width = 0;
    u32 target_height = 0;
    bool depth_attachment = false;
    u32 depth_bits = 0;
    u64 frames = 0, draws = 0, triangles = 0, vertices = 0, captured = 0, pipelines = 0;
    u64 textures = 0, textured_draws = 0, textured_pending = 0, rejected = 0, off_target = 0;
    u64 tex_uploads = 0, tex_rejected = 0, overflows = 0, readback_bytes = 0;
};

struct VulkanGeState {
    VulkanGeStats stats;
};

bool vulkan_ge_initialize(std::string& status);
VulkanGeState& vulkan_ge_state();
void copy_vulkan_ge_stats(VulkanGeStats& out, VulkanGeState& state);
void vulkan_ge_shutdown(VulkanGeState& state);

} // namespace marlix

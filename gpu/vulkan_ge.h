// The GE back end on the GPU as start-up and the run report see it: its start, statistics and
// shutdown.
//
// gpu/ holds the back ends of the contract in ge/ge_backend.h: the GPU back end, which installs
// its `GeBackend` when it starts, and the CPU presenter (software_presenter.h) that shows frames
// when no GPU presenter is there. The GE never includes this folder; it calls whichever back end
// is installed. Lifecycle: `vulkan_ge_initialize` once at start-up (it reports the request and
// the outcome in `VulkanGeState`), the frame path reading and writing the state each vblank, and
// `vulkan_ge_shutdown` at the end of the run. In this build the GPU back end is not built: a
// request for it fails and the software GE runs.
#pragma once

#include "ge/ge_backend.h"
#include "runtime/types.h"

#include <string>
#include <vector>

namespace marlix {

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
    // Per-frame timing counters ("_ns" in nanoseconds), as the frame-time report prints them.
    u64 finish_calls = 0, finish_ns = 0, fence_calls = 0, fence_ns = 0;
    u64 flush_wait_calls = 0, flush_wait_ns = 0, acquire_calls = 0, acquire_ns = 0;
    u64 submit_calls = 0, submit_ns = 0, present_calls = 0, queue_present_ns = 0;
    u64 tex_requests = 0, tex_hits = 0, tex_evictions = 0, transfer_submits = 0;
    u64 game_draws = 0, game_tris = 0;
    bool swapchain = false;      // frames go out through the swapchain
    bool direct_present = false; // the frame path presented the readback itself
    u32 readback_width = 0;
    u32 readback_height = 0;
};

// What the frame path reads and writes besides the statistics. The back end fills these in;
// without one they stay at their defaults (no swapchain, no readback, no presented batch).
struct VulkanGeState {
    VulkanGeStats stats;
    u32 display_target_key = 0; // framebuffer address & 0x1FFFF0, set every vblank
    bool window_attached = false;
    bool swapchain_created = false;
    bool swapchain_present = false;
    std::vector<u8> readback;
    u32 readback_width = 0;
    u32 readback_height = 0;
    bool readback_ready = false;
    u32 presented_key = 0;
    bool presented_key_valid = false;
    bool direct_present = false;
};

bool vulkan_ge_initialize(std::string& status);
VulkanGeState& vulkan_ge_state();
void copy_vulkan_ge_stats(VulkanGeStats& out, VulkanGeState& state);
void vulkan_ge_shutdown(VulkanGeState& state);
// The statistics with the installed back end's code as the active one.
VulkanGeStats vulkan_ge_stats();

} // namespace marlix

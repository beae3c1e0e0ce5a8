// The end of a vblank on the GPU: deliver the frame submitted at the previous vblank, then
// choose one framebuffer batch of this vblank, upload it, record its scene pass and the copy to
// the readback buffer, and submit. One frame is in flight: the frame recorded at the end of
// vblank N is read back at the end of vblank N + 1.
//
// The frame command buffer is recorded only once the previous frame's fence has signalled; a
// wait that cannot finish (a lost device) reverts to the software GE instead of re-recording a
// buffer the device may still run. The frame fence is reset only just before a submit.
//
// The GE frame space (`vulkan_ge_frame_size`) is larger than the visible screen; the visible
// 480 x 272 is scaled onto the whole target, and what lies past it falls outside the target,
// so the GPU picture is framed as the software GE's framebuffer is.
#pragma once

#include "gpu/vulkan/vulkan_ge_state.h"

#include <optional>
#include <vector>

namespace marlix {

constexpr float visible_screen_width = 480.0f;
constexpr float visible_screen_height = 272.0f;

u64 batch_vertex_total(const GeBatch& batch);

// The batch to render: the one with the most vertices (first on ties), unless the batch of the
// previous target has more than two thirds of that; nothing when there are no batches.
std::optional<std::size_t> choose_batch(const std::vector<GeBatch>& batches, u32 last_key,
                                        bool last_valid);

// A draw's scissor in target pixels, at `sx` x `sy` target pixels per GE pixel; nothing when it
// is empty. Coordinates are clamped to the frame first.
struct TargetRect {
    i32 x = 0, y = 0;
    u32 width = 0, height = 0;
};
std::optional<TargetRect> scissor_in_target(const DrawScissor& scissor, float frame_width,
                                            float frame_height, float sx, float sy,
                                            u32 target_width, u32 target_height);

// The back end's frame end for `vblank`: true when the previous vblank's frame was delivered
// (presented in the window's swapchain, or its pixels are in `readback_pixels`); false when
// inactive or nothing was pending.
bool end_vulkan_frame(VulkanGeState& state, u64 vblank);

} // namespace marlix

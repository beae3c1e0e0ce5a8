// Presenting into the window's swapchain: the frame the GPU rendered, and frames that exist
// only as host pixels (the software GE's framebuffer, movie frames).
//
// Both go through the one present command buffer and the present fence. The fence is waited
// for before the buffer is recorded again and reset only just before a submit; a failed
// submit puts a signalled fence in its place, so a later present never waits on a fence that
// nothing will signal. A failure after an image was acquired marks the swapchain out of date:
// its recreation starts from an idle device with new semaphores.
//
// Both pictures are placed with `fit_viewport` as the window places the software frame. The
// rendered target holds the visible 480 x 272 screen at the internal size, so it is fitted as
// a 480 x 272 picture: the window shows the same rectangle whichever path drew the frame.
//
// Main thread, under `render_mutex`.
#pragma once

#include "ge/ge_backend.h"
#include "gpu/vulkan/vulkan_ge_state.h"
#include "runtime/config/viewport_fit.h"

namespace marlix {

// Where a picture of `width` x `height` goes in the swapchain image, with the [Display]
// settings; a movie frame is never stretched. Each side at least 1.
ViewportRect present_viewport(const VulkanGeState& state, u32 width, u32 height, bool movie);

// The frame whose fence has signalled, delivered to the window: true when the swapchain is
// up (presented, or skipped while the window is minimised); the frame then counts as
// delivered and its readback bytes are not ready. False when the frame must be read back.
bool deliver_to_window(VulkanGeState& state);

// Host RGBA8 pixels into the window; false when the caller must present them its own way.
bool present_software_frame(VulkanGeState& state, ByteSpan pixels, u32 width, u32 height,
                            bool movie);

} // namespace marlix

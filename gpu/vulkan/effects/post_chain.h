// The post effects after the scene pass, in order: bloom (into its own target, copied to the
// host buffer the next delivery adds to the frame), anti-aliasing (SMAA when ready, else FXAA)
// and the colour grade. Each pass reads the previous result and writes its own target.
//
// Layouts: the scene pass leaves the colour target ready to be copied, and so do the effect
// passes with theirs; a pass turns its source to shader-read for its draw and back afterwards,
// so at the end of the frame every one of these targets is in TRANSFER_SRC_OPTIMAL again.
#pragma once

#include "gpu/vulkan/sky/time_of_day.h"
#include "gpu/vulkan/vulkan_ge_state.h"

#include <array>

namespace marlix {

// Records the effects that are ready and returns the image that holds the finished frame: the
// grading target, else the anti-aliasing target, else the scene colour.
VkImage record_post_effects(VulkanGeState& state, VkCommandBuffer commands);

// The grade's fifteen push values, with the time-of-day shift when that grade is on and the
// clock holds a time; `seconds` is the time since the effects' origin.
std::array<float, 15> grading_push_values(const VulkanGeState& state, const TimeOfDay& time_of_day,
                                          double seconds);

} // namespace marlix

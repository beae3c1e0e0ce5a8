// The words of the cloud pass and of its composite, and the history they are built from.
//
// The march renders into one of two history targets in turn. Between frames the last camera
// is kept: the temporal words carry it, with a history weight of 0 on the first frame and
// after a camera jump of more than 50 units, and 1 otherwise.
#pragma once

#include "gpu/vulkan/sky/cloud_uniforms.h"

namespace marlix {

struct CloudHistory {
    bool valid = false;
    u32 index = 0; // the history target holding the newest clouds
    u64 frame = 0; // advances once per cloud pass; picks the jitter
    std::array<float, 3> position{}, right{}, up{}, forward{};
};

struct CloudPassUniforms {
    std::array<float, 60> pass{};
    std::array<float, 60> composite{};
    u32 target = 0; // the history target the pass renders into
};

struct CloudPassSizes {
    u32 history_width = 1, history_height = 1; // of the target rendered into
    u32 internal_width = 1, internal_height = 1;
};

// The words for a frame drawn with `block` (valid) after `history`.
CloudPassUniforms cloud_pass_uniforms(const CloudBlock& block, const CloudHistory& history,
                                      const VolumetricCloudsConfig& config,
                                      const CloudPassSizes& sizes);

// The history after the pass: the new target, the next frame, the camera of `block`.
void advance_cloud_history(CloudHistory& history, const CloudBlock& block, u32 target);

} // namespace marlix

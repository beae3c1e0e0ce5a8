// What the GE's primitive path asks the Vulkan GE per draw, and what it tells it: the draw
// counters, the 3D cameras of the vblank (for the clouds) and the squeeze of through-mode
// primitives on a wide output. Each answers as the software GE would while the back end is not
// active.
#pragma once

#include "ge/ge_backend.h"
#include "gpu/vulkan/vulkan_ge_state.h"
#include "runtime/config/config.h"
#include "runtime/config/render_size.h"

#include <string>

namespace marlix {

struct DrawStateSnapshot;

constexpr std::size_t max_camera_records = 16;

void note_vulkan_draw(VulkanGeState& state, const DrawStateSnapshot& snapshot);

// Files the camera of a depth-tested 3D draw: a camera already seen for the same target gains
// the vertices, a new one is appended while fewer than 16 exist, and any non-finite value drops
// the draw.
void record_vulkan_camera(VulkanGeState& state, const RuntimeConfig& config,
                          const CameraRecord& camera, const DrawStateSnapshot& snapshot,
                          u32 vertex_count);

// {1, 240, 1} unless the back end is active and widescreen is on for an output wider than the
// game's aspect; then {s, frame width / 2, 1} with s the widescreen factor.
HudScale vulkan_hud_scale(const VulkanGeState& state, const RuntimeConfig& config,
                          OutputSize output);

// The texture folder: `folder` under `base` unless it is empty or absolute (a leading '/'),
// which the ordinary path join decides.
std::string texture_folder_of(const std::string& base, const std::string& folder);

} // namespace marlix

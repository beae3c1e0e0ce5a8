// Shutdown of the Vulkan GE back end: every Vulkan object destroyed in dependency order, then a
// freshly constructed record put in place with the run's statistics kept. Harmless on a record
// that holds no device (it only resets it) and when called twice.
#pragma once

#include "gpu/vulkan/vulkan_ge_state.h"

namespace marlix {

void vulkan_ge_shutdown(VulkanGeState& state);

} // namespace marlix

// The GE back end on the GPU as start-up and the run report see it: its start, statistics and
// shutdown.
//
// gpu/ holds the back ends of the contract in ge/ge_backend.h: the Vulkan GE back end
// (vulkan/), which installs its `GeBackend` once it draws, and the CPU presenter
// (software_presenter.h) that shows frames when no GPU presenter is there. The GE never
// includes this folder; it calls whichever back end is installed. Lifecycle:
// `vulkan_ge_initialize` once at start-up (it reports the request and the outcome in
// `VulkanGeState`), the frame path reading and writing the state each vblank, and
// `vulkan_ge_shutdown` at the end of the run. The Vulkan GE makes its device and targets, but
// renders no draws yet: a request for it releases the device again and the software GE runs.
#pragma once

#include "ge/ge_backend.h"
#include "gpu/vulkan/vulkan_ge_shutdown.h"
#include "gpu/vulkan/vulkan_ge_state.h"

#include <string>

namespace marlix {

bool vulkan_ge_initialize(std::string& status);

} // namespace marlix

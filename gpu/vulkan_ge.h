// The GE back end on the GPU as start-up and the run report see it: its start, statistics and
// shutdown.
//
// gpu/ holds the back ends of the contract in ge/ge_backend.h: the Vulkan GE back end
// (vulkan/), which installs its `GeBackend` once it draws, and the CPU presenter
// (software_presenter.h) that shows frames when no GPU presenter is there. The GE never
// includes this folder; it calls whichever back end is installed. Lifecycle:
// `vulkan_ge_initialize` once at start-up (it reports the request and the outcome in
// `VulkanGeState`), the frame path reading and writing the state each vblank, and
// `vulkan_ge_shutdown` at the end of the run. Start-up installs the Vulkan `GeBackend`
// (vulkan/vulkan_ge_backend.h), which answers as the null back end while inactive. Once the
// Vulkan GE has started, each vblank's frame end (vulkan/frame_end.h) renders one framebuffer
// and shows it in the game window through the back end's swapchain (vulkan/present/), or reads
// it back for the presenters when there is none; any failure leaves the software GE drawing.
#pragma once

#include "ge/ge_backend.h"
#include "gpu/vulkan/vulkan_ge_shutdown.h"
#include "gpu/vulkan/vulkan_ge_state.h"

#include <optional>
#include <string>

namespace marlix {

// Chooses the GE back end once, starts the Vulkan GE when the settings ask for it, configures
// the texture pack and leaves the outcome in `VulkanGeState::status`. False only when the start
// failed and MARLIX_VULKAN_GE_STRICT asks for that to end the run; `status` then holds the error.
bool vulkan_ge_initialize(std::string& status);

// MARLIX_VULKAN_GE_STRICT is on when set with a first character other than '0'.
bool strict_switch_of(const std::optional<std::string>& value);

// The texture pack's settings as start-up builds them from [Textures].
struct TexturePackSettings {
    std::string folder;
    bool replacement = true;
    bool dump_originals = false;
    bool upscale = false;
    u32 upscale_scale = 0;
    float upscale_sharpen = 0.25f;
};

// The texture pack lives in the profile, a layer above this one, so start-up names the function
// that configures it; `vulkan_ge_initialize` calls it whether or not the GPU back end starts.
using TexturePackConfigurator = void (*)(const TexturePackSettings&);
void set_texture_pack_configurator(TexturePackConfigurator configure);

} // namespace marlix

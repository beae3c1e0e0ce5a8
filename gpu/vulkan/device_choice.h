// The choices creation makes from what the devices and the settings report, as pure functions:
// which GPU, how much video memory replacements may take, the internal size, the depth format
// and the length of a texture's mip chain.
#pragma once

#include "runtime/types.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <vulkan/vulkan.h>

namespace marlix {

struct DeviceFacts {
    std::string name;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    bool graphics = false;
    u64 largest_local_heap = 0; // bytes of the largest DEVICE_LOCAL heap, 0 when none
};

// 3000 discrete, 2000 integrated, 1000 virtual, else 0, plus whole GiB of local memory (<= 500).
u64 device_score(const DeviceFacts& device);

// The index of the device to use. `selector` is the MARLIX_VULKAN_DEVICE value: a decimal
// index below the device count picks that device, anything else every device whose name holds
// it (letter case ignored). One device is always taken; devices without graphics are skipped;
// the highest score wins, the earlier on a tie, and the first when every device was skipped.
std::size_t choose_device_index(const std::vector<DeviceFacts>& devices,
                                const std::optional<std::string>& selector);

// "discrete", "integrated", "virtual" or "other".
const char* device_type_word(VkPhysicalDeviceType type);

// Bytes that streamed replacement textures may hold on a device with `heap` bytes of local
// memory: a quarter (256 MiB to 1 GiB) on an integrated GPU, two fifths (512 MiB to 3 GiB)
// elsewhere.
u64 replacement_budget_for(u64 heap, bool integrated);

// One side of the internal size: a decimal number in 1..16384, else `fallback`.
u32 internal_size_from(const std::optional<std::string>& text, u32 fallback);

// The depth format for Rendering.DepthPrecision, falling back to the first format the device
// can attach (D32, D24S8, D16), and to D16 when it reports none.
VkFormat choose_depth_format(u32 precision, const std::function<bool(VkFormat)>& attachable);
u32 depth_format_bits(VkFormat format);

// 1 + floor(log2(max side)), at most 12, with mip maps on; 1 without.
u32 mip_level_count(u32 width, u32 height, bool mipmaps);

} // namespace marlix

/*
 * Picks swapchain settings from capability data that the caller has already queried. The four
 * choices make no Vulkan calls, share no state and do not depend on each other, so they can be
 * made in any order. Only the extent can come back empty.
 */
#include "gpu/vulkan/swapchain_choice.h"

#include <algorithm>

namespace marlix {

VkSurfaceFormatKHR choose_surface_format(const std::vector<VkSurfaceFormatKHR>& formats) {
    constexpr VkFormat preferred[] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM,
                                      VK_FORMAT_A8B8G8R8_UNORM_PACK32};
    // Preferences form the outer loop, so their order beats the surface's: a list with BGRA8 ahead
    // of RGBA8 still yields RGBA8.
    for (const VkFormat wanted : preferred)
        for (const VkSurfaceFormatKHR& f : formats)
            if (f.format == wanted && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) return f;
    if (!formats.empty()) return formats.front();
    return {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
}

VkPresentModeKHR choose_present_mode(const std::optional<std::string>& value,
                                     const std::vector<VkPresentModeKHR>& supported) {
    struct Name {
        const char* text;
        VkPresentModeKHR mode;
    };
    constexpr Name names[] = {{"mailbox", VK_PRESENT_MODE_MAILBOX_KHR},
                              {"immediate", VK_PRESENT_MODE_IMMEDIATE_KHR},
                              {"relaxed", VK_PRESENT_MODE_FIFO_RELAXED_KHR}};
    if (!value) return VK_PRESENT_MODE_FIFO_KHR;
    for (const Name& n : names)
        if (*value == n.text &&
            std::find(supported.begin(), supported.end(), n.mode) != supported.end())
            return n.mode;
    // FIFO needs no look at the list, because Vulkan requires every surface that can present to
    // support it.
    return VK_PRESENT_MODE_FIFO_KHR;
}

std::optional<VkExtent2D> choose_swapchain_extent(const VkSurfaceCapabilitiesKHR& caps,
                                                  u32 output_width, u32 output_height) {
    const VkExtent2D current = caps.currentExtent;
    if (current.width != 0xFFFFFFFF) {
        if (current.width == 0 || current.height == 0) return std::nullopt;
        return current;
    }
    // The surface takes its size from the swapchain: the window's, as far as the surface allows.
    const auto side = [](u32 wanted, u32 low, u32 high) {
        // std::clamp is undefined when its low bound exceeds its high one, hence the ordered pair.
        // With limits of 1 and 4096, a wanted 5000 becomes 4096.
        const u32 limited = std::clamp(wanted, std::min(low, high), std::max(low, high));
        return std::clamp<u32>(limited, 1, 16384);
    };
    return VkExtent2D{side(output_width, caps.minImageExtent.width, caps.maxImageExtent.width),
                      side(output_height, caps.minImageExtent.height, caps.maxImageExtent.height)};
}

u32 choose_image_count(const VkSurfaceCapabilitiesKHR& caps) {
    const u32 count = std::max<u32>(caps.minImageCount, 3);
    // A maximum of 0 means that the surface sets no upper limit. A minimum of 2 gives 3 images
    // without a maximum, but 2 when the maximum is 2.
    return caps.maxImageCount != 0 ? std::min(count, caps.maxImageCount) : count;
}

} // namespace marlix

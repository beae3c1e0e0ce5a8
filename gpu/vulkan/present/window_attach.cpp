/*
 * Brings a window under the Vulkan back end in steps that each need the one before: setting,
 * surface, queue support, then swapchain and present pass. A failed step clears
 * `swapchain_enabled`, so `vulkan_swapchain_up` answers no. The window thread's flag is raised
 * last on the way up and cleared first in teardown.
 */
#include "gpu/vulkan/present/window_attach.h"

#include "gpu/vulkan/present/swapchain.h"
#include "gpu/vulkan/present/window_owner.h"
#include "gpu/vulkan/vulkan_ge_create.h"
#include "platform/vulkan_surface.h"
#include "runtime/config/environment.h"

#include <cstdio>

namespace marlix {

namespace {

void staying_on_readback(VulkanGeState& s) {
    s.swapchain_enabled = 0;
}

bool make_surface(VulkanGeState& s, void* window) {
    const char* kind = platform::vulkan_window_surface_kind();
    std::string error;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    // The device is asked only when the surface extensions are enabled. If either test fails, the
    // platform call is skipped and `error` already has its text for the print below.
    const bool can = s.surface_extensions && device_supports_swapchain(s.physical_device);
    if (!can) error = std::string("the ") + kind + " surface extensions are not enabled";
    if (can && platform::create_vulkan_window_surface(
                   s.instance, static_cast<platform::NativeWindow*>(window), surface, error)) {
        // Stored together and only on success, so a later attach can tell from both that this
        // window already has its surface.
        s.surface = surface;
        s.window = window;
        return true;
    }
    std::fprintf(stderr, "[swapchain] %s\n", error.c_str());
    std::fprintf(stderr,
                 "[swapchain] could not create a %s surface -- staying on the CPU readback "
                 "present path\n",
                 kind);
    return false;
}

void print_surface(const VulkanGeState& s) {
    VkSurfaceCapabilitiesKHR c{};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s.physical_device, s.surface, &c);
    // In Vulkan a current extent of 4294967295 means the swapchain sets the size, and a
    // max_image_count of 0 means no upper limit.
    std::fprintf(stderr,
                 "[swapchain] %s surface created: current_extent=%ux%u min_extent=%ux%u "
                 "max_extent=%ux%u min_image_count=%u max_image_count=%u\n",
                 platform::vulkan_window_surface_kind(), c.currentExtent.width,
                 c.currentExtent.height, c.minImageExtent.width, c.minImageExtent.height,
                 c.maxImageExtent.width, c.maxImageExtent.height, c.minImageCount, c.maxImageCount);
}

} // namespace

bool swapchain_wanted(const std::optional<std::string>& value) {
    return !value || *value != "0";
}

void attach_vulkan_window(VulkanGeState& s, void* window) {
    if (!s.active || window == nullptr) return;
    static const bool wanted = swapchain_wanted(env_value("MARLIX_VULKAN_SWAPCHAIN"));
    if (!wanted) return;
    s.swapchain_enabled = 1;
    if (s.surface && s.window == window) return;
    if (!make_surface(s, window)) return staying_on_readback(s);
    // Starts false, so a query that fails without writing it counts as no support.
    VkBool32 presents = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(s.physical_device, s.queue_family, s.surface, &presents);
    if (!presents) {
        std::fprintf(stderr, "[swapchain] the graphics queue cannot present to this window -- "
                             "staying on the CPU readback present path\n");
        return staying_on_readback(s);
    }
    print_surface(s);
    std::string error;
    if (!create_present_pass(s, s.surface, error)) {
        std::fprintf(stderr,
                     "[swapchain] swapchain/present pipeline creation failed (%s) -- staying on "
                     "the CPU readback present path\n",
                     error.c_str());
        return staying_on_readback(s);
    }
    // Raised only once the present pass exists; until then the window thread still sees the window
    // as its own to paint.
    s.swapchain = 1;
    set_window_owned(true);
}

bool vulkan_swapchain_up(const VulkanGeState& s) {
    // The handle is tested too, because a failed recreation leaves no swapchain while the enabled
    // flag may still be set.
    return s.active && s.swapchain_enabled && s.swapchain_handle != VK_NULL_HANDLE;
}

void destroy_window_surface(VulkanGeState& s) {
    set_window_owned(false);
    platform::destroy_vulkan_window_surface(s.instance, s.surface);
    s.surface = VK_NULL_HANDLE;
    s.window = nullptr;
}

} // namespace marlix

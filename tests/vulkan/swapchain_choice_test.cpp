// The swapchain's format, present mode, extent and image count from what a surface offers.
#include "gpu/vulkan/present/window_attach.h"
#include "gpu/vulkan/swapchain_choice.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

constexpr VkColorSpaceKHR srgb = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;

// List order does not settle the choice: in the first case UNORM wins although the SRGB format is
// listed first, and in the second R8G8B8A8 wins over the B8G8R8A8 before it. A lone float format
// is taken as offered, and an empty list still gives B8G8R8A8_UNORM.
TEST(SwapchainChoice, FormatPrefersEightBitUnormInSrgb) {
    const struct {
        std::vector<VkSurfaceFormatKHR> listed;
        VkFormat chosen;
    } cases[] = {
        {{{VK_FORMAT_B8G8R8A8_SRGB, srgb}, {VK_FORMAT_B8G8R8A8_UNORM, srgb}},
         VK_FORMAT_B8G8R8A8_UNORM},
        {{{VK_FORMAT_B8G8R8A8_UNORM, srgb}, {VK_FORMAT_R8G8B8A8_UNORM, srgb}},
         VK_FORMAT_R8G8B8A8_UNORM},
        {{{VK_FORMAT_R16G16B16A16_SFLOAT, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT}},
         VK_FORMAT_R16G16B16A16_SFLOAT},
        {{}, VK_FORMAT_B8G8R8A8_UNORM},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_surface_format(c.listed).format, c.chosen);
    // The colour space has to come from the same entry as the format, because Vulkan accepts only
    // pairs that the surface lists.
    EXPECT_EQ(choose_surface_format(cases[2].listed).colorSpace,
              VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT);
}

// Names match exactly, so "Mailbox" and "mailbox " fall back to FIFO, the one mode Vulkan requires
// of every surface. A correct name falls back too when the surface lacks its mode.
TEST(SwapchainChoice, PresentModeNamesMapToSupportedModesOnly) {
    const std::vector<VkPresentModeKHR> all = {
        VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR,
        VK_PRESENT_MODE_FIFO_RELAXED_KHR};
    const struct {
        std::optional<std::string> value;
        bool supported;
        VkPresentModeKHR mode;
    } cases[] = {
        {std::nullopt, true, VK_PRESENT_MODE_FIFO_KHR},
        {"mailbox", true, VK_PRESENT_MODE_MAILBOX_KHR},
        {"immediate", true, VK_PRESENT_MODE_IMMEDIATE_KHR},
        {"relaxed", true, VK_PRESENT_MODE_FIFO_RELAXED_KHR},
        {"Mailbox", true, VK_PRESENT_MODE_FIFO_KHR},
        {"mailbox ", true, VK_PRESENT_MODE_FIFO_KHR},
        {"mailbox", false, VK_PRESENT_MODE_FIFO_KHR},
    };
    const std::vector<VkPresentModeKHR> fifo_only = {VK_PRESENT_MODE_FIFO_KHR};
    for (const auto& c : cases)
        EXPECT_EQ(choose_present_mode(c.value, c.supported ? all : fifo_only), c.mode)
            << c.value.value_or("(unset)");
}

VkSurfaceCapabilitiesKHR caps(u32 width, u32 height) {
    // Zeroing leaves maxImageCount at 0, which in Vulkan means no upper limit.
    VkSurfaceCapabilitiesKHR c{};
    c.currentExtent = {width, height};
    c.minImageExtent = {1, 1};
    c.maxImageExtent = {4096, 4096};
    c.minImageCount = 2;
    return c;
}

// A current extent of 0xFFFFFFFF leaves the size to the swapchain, so the output size is clamped
// to the limits: 8000 x 0 becomes 4096 x 1. Any other extent wins over the output size, and a zero
// on one side alone already means no swapchain.
TEST(SwapchainChoice, ExtentIsTheSurfacesOrTheWindowsWithinTheLimits) {
    const struct {
        VkSurfaceCapabilitiesKHR caps;
        u32 output_width, output_height;
        std::optional<VkExtent2D> extent;
    } cases[] = {
        {caps(1280, 720), 960, 544, VkExtent2D{1280, 720}},
        {caps(0, 0), 960, 544, std::nullopt}, // minimised
        {caps(640, 0), 960, 544, std::nullopt},
        {caps(0xFFFFFFFF, 0xFFFFFFFF), 960, 544, VkExtent2D{960, 544}}, // the window decides
        {caps(0xFFFFFFFF, 0xFFFFFFFF), 8000, 0, VkExtent2D{4096, 1}},
    };
    for (const auto& c : cases) {
        const auto e = choose_swapchain_extent(c.caps, c.output_width, c.output_height);
        // Stops the test on a mismatch, so that past the next line both optionals hold a value and
        // may be dereferenced.
        ASSERT_EQ(e.has_value(), c.extent.has_value()) << c.caps.currentExtent.width;
        if (!e) continue;
        EXPECT_EQ(e->width, c.extent->width);
        EXPECT_EQ(e->height, c.extent->height);
    }
}

TEST(SwapchainChoice, ImageCountIsAtLeastThreeWithinTheMaximum) {
    // Three is the goal, but the surface's limits come first: a maximum of 2 gives 2, and a
    // minimum of 5 gives 5. A maximum of 0 is no limit, so {2, 0} gives 3 and not 0.
    const struct { u32 min, max, count; } cases[] = {{2, 2, 2}, {2, 0, 3}, {5, 0, 5}, {1, 8, 3}};
    for (const auto& c : cases) {
        VkSurfaceCapabilitiesKHR k = caps(1, 1);
        k.minImageCount = c.min;
        k.maxImageCount = c.max;
        EXPECT_EQ(choose_image_count(k), c.count) << c.min << "/" << c.max;
    }
}

// MARLIX_VULKAN_SWAPCHAIN keeps the frames on the readback path only when exactly "0".
TEST(SwapchainChoice, OnlyAnExactZeroTurnsTheSwapchainOff) {
    // The value is compared as text and not parsed as a number, so "00" and "0 " leave the
    // swapchain on, as does a variable that is set but empty.
    const struct {
        std::optional<std::string> value;
        bool wanted;
    } cases[] = {{std::nullopt, true}, {"0", false}, {"", true},   {"00", true},
                 {"0 ", true},         {"1", true},  {"off", true}};
    for (const auto& c : cases)
        EXPECT_EQ(swapchain_wanted(c.value), c.wanted) << c.value.value_or("(unset)");
}

} // namespace
} // namespace marlix

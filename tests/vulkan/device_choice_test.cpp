// The choices creation makes from device facts and settings, without a device.
#include "gpu/vulkan/device_choice.h"
#include "gpu/vulkan/staging_ring.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

constexpr u64 gib = 1ull << 30, mib = 1ull << 20;

// The heap comes before the graphics flag here, the reverse of DeviceFacts, so that the flag can
// default to true.
DeviceFacts gpu(const char* name, VkPhysicalDeviceType type, u64 heap, bool graphics = true) {
    return {name, type, graphics, heap};
}

TEST(DeviceChoice, ScoresTypeThenMemoryAndHonoursTheSelector) {
    const auto discrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    const std::vector<DeviceFacts> two = {gpu("Alpha 8G", discrete, 8 * gib),
                                          gpu("Beta 12G", discrete, 12 * gib)};
    // A discrete device scores 3000 plus its heap in GiB: 8 GiB gives 3008. The memory part stops
    // at 500, so 4000 GiB gives 3500.
    EXPECT_EQ(device_score(two[0]), 3008u);
    EXPECT_EQ(device_score(two[1]), 3012u);
    EXPECT_EQ(device_score(gpu("huge", discrete, 4000 * gib)), 3500u) << "memory counts to 500";
    // A selector is tried as an index first, then as part of a name in any letter case. "8" is no
    // index among two devices but occurs in "Alpha 8G", so it picks 0; "2" likewise finds "Beta
    // 12G". An unset, empty or unmatched selector leaves the choice to the score.
    struct Case {
        std::optional<std::string> selector;
        std::size_t chosen;
    } cases[] = {
        {std::nullopt, 1}, {"", 1},  {"0", 0}, {"1", 1},       {"alpha", 0},
        {"BETA", 1},       {"5", 1}, {"8", 0}, {"nothing", 1}, {"2", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose_device_index(two, c.selector), c.chosen) << c.selector.value_or("unset");

    // Type outweighs memory: the integrated device with 1 GiB beats the CPU device with 64 GiB.
    const std::vector<DeviceFacts> typed = {
        gpu("cpu", VK_PHYSICAL_DEVICE_TYPE_CPU, 64 * gib),
        gpu("virtual", VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, 0),
        gpu("integrated", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, gib),
        gpu("compute only", discrete, 16 * gib, false),
    };
    EXPECT_EQ(choose_device_index(typed, std::nullopt), 2u) << "no graphics queue: skipped";
    EXPECT_EQ(choose_device_index(typed, "3"), 2u) << "a skipped device is never selected";
    const std::vector<DeviceFacts> none = {gpu("a", discrete, gib, false),
                                           gpu("b", discrete, gib, false)};
    // With no usable device the result is still index 0, not an error, so a caller cannot tell
    // from the index alone that a graphics queue exists.
    EXPECT_EQ(choose_device_index(none, std::nullopt), 0u);
    EXPECT_EQ(choose_device_index({gpu("only", discrete, 0, false)}, "x"), 0u);
}

// A discrete device gets two fifths of its heap, held between 512 MiB and 3 GiB: 16 GiB would give
// 6.4 GiB and is cut to 3, while 1 GiB would give about 410 MiB and is raised to 512. Integrated
// devices get less from the same heap, 512 MiB instead of 819 for 2 GiB. The division comes before
// the multiplication in the expected value because the comparison is exact: the other order is one
// byte larger.
TEST(DeviceChoice, ReplacementBudgetFollowsTheLocalHeap) {
    struct Case {
        u64 heap;
        bool integrated;
        u64 budget;
    } cases[] = {
        {2 * gib, false, 2 * gib / 5 * 2}, {16 * gib, false, 3 * gib}, {gib, false, 512 * mib},
        {512 * mib, true, 256 * mib},      {2 * gib, true, 512 * mib}, {8 * gib, true, gib},
    };
    for (const Case& c : cases)
        EXPECT_EQ(replacement_budget_for(c.heap, c.integrated), c.budget) << c.heap;
    EXPECT_EQ(replacement_budget_for(2 * gib, false) >> 20, 819u);
}

// The whole text must be a number from 1 to 16384, otherwise the fallback of 480 is returned.
// "12px" is not read as 12, 16385 is not clamped to 16384, and the twenty nines, too large for 64
// bits, must not wrap into the range.
TEST(DeviceChoice, InternalSizeIsADecimalNumberUpTo16384) {
    struct Case {
        std::optional<std::string> text;
        u32 size;
    } cases[] = {{std::nullopt, 480}, {"", 480},      {"0", 480},
                 {"abc", 480},        {"20000", 480}, {"1", 1},
                 {"16384", 16384},    {"16385", 480}, {"960", 960},
                 {"12px", 480},       {"-5", 480},    {"99999999999999999999", 480}};
    for (const Case& c : cases)
        EXPECT_EQ(internal_size_from(c.text, 480), c.size) << c.text.value_or("unset");
}

TEST(DeviceChoice, DepthFormatFallsBackToWhatTheDeviceCanAttach) {
    // The returned lambda captures the list by value, since it outlives this call's parameter.
    const auto only = [](std::vector<VkFormat> formats) {
        return [formats](VkFormat f) {
            return std::find(formats.begin(), formats.end(), f) != formats.end();
        };
    };
    const auto all = only({VK_FORMAT_D32_SFLOAT, VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D16_UNORM});
    // With everything attachable, 24 gives D24, 16 and below give D16, and 32 or an odd value such
    // as 17 gives D32. When the wanted format is missing, another attachable one is taken, even a
    // deeper one: 16 bits on a D24-only device gives D24. If nothing is attachable the answer is
    // D16 all the same.
    struct Case {
        u32 precision;
        std::function<bool(VkFormat)> attachable;
        VkFormat format;
        u32 bits;
    } cases[] = {
        {24, all, VK_FORMAT_D24_UNORM_S8_UINT, 24},
        {32, all, VK_FORMAT_D32_SFLOAT, 32},
        {17, all, VK_FORMAT_D32_SFLOAT, 32},
        {16, all, VK_FORMAT_D16_UNORM, 16},
        {8, all, VK_FORMAT_D16_UNORM, 16},
        {24, only({VK_FORMAT_D32_SFLOAT, VK_FORMAT_D16_UNORM}), VK_FORMAT_D32_SFLOAT, 32},
        {16, only({VK_FORMAT_D24_UNORM_S8_UINT}), VK_FORMAT_D24_UNORM_S8_UINT, 24},
        {24, only(std::vector<VkFormat>{}), VK_FORMAT_D16_UNORM, 16},
    };
    for (const Case& c : cases) {
        const VkFormat f = choose_depth_format(c.precision, c.attachable);
        EXPECT_EQ(f, c.format) << c.precision;
        EXPECT_EQ(depth_format_bits(f), c.bits) << c.precision;
    }
}

// The larger side sets the length: 3x5 halves from 5 to 2 to 1, which is 3 levels. The chain stops
// at 12 levels, so 4096x16 gives 12 rather than 13.
TEST(DeviceChoice, MipChainLength) {
    struct Case {
        u32 width, height;
        bool mipmaps;
        u32 levels;
    } cases[] = {{1024, 1024, true, 11}, {4096, 16, true, 12},   {3, 5, true, 3},
                 {1, 1, true, 1},        {1024, 1024, false, 1}, {16384, 2, true, 12}};
    for (const Case& c : cases)
        EXPECT_EQ(mip_level_count(c.width, c.height, c.mipmaps), c.levels)
            << c.width << "x" << c.height;
}

TEST(StagingRing, OffsetsAdvanceIn256ByteStepsWithinTheRing) {
    // The end of the data is rounded up to a multiple of 256: 256 + 300 = 556 becomes 768, while
    // an exact 256 stays as it is.
    EXPECT_EQ(ring_advance(0, 100), 256u);
    EXPECT_EQ(ring_advance(256, 300), 768u);
    EXPECT_EQ(ring_advance(0, 256), 256u);
    EXPECT_EQ(ring_slot(0, staging_ring_size), 0u);
    EXPECT_EQ(ring_slot(0, staging_ring_size + 1), std::nullopt);
    // A slot may end exactly at the end of the ring; from 512 the same size runs 256 bytes over
    // and is refused.
    EXPECT_EQ(ring_slot(256, staging_ring_size - 256), 256u);
    EXPECT_EQ(ring_slot(512, staging_ring_size - 256), std::nullopt);
    EXPECT_EQ(ring_slot(staging_ring_size, 0), staging_ring_size);
    // In 64 bits 256 + ~0 wraps to 255, which would look like a fit if the sum were compared with
    // the ring size.
    EXPECT_EQ(ring_slot(256, ~0ull), std::nullopt) << "no wrap-around in the sum";
}

} // namespace
} // namespace marlix

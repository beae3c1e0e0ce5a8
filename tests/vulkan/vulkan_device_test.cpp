// The back end on the CPU device: creation, its failures, shutdown, and the staging ring and
// texture images on a real device.
#include "gpu/vulkan/gpu_buffers.h"
#include "gpu/vulkan/staging_ring.h"
#include "gpu/vulkan/texture_images.h"
#include "gpu/vulkan/vulkan_ge_create.h"
#include "gpu/vulkan/vulkan_ge_shutdown.h"
#include "runtime/config/config.h"
#include "tests/vulkan/validation_fixture.h"

#include <cstdlib>
#include <cstring>

namespace marlix {
namespace {

using test::VulkanTest;

using VulkanDevice = VulkanTest;

TEST_F(VulkanDevice, CreationMakesTheDeviceTargetsAndBuffers) {
    // Creation reports the device and its memory on stdout. The capture is ended before the skip
    // check, so that no return leaves it open.
    testing::internal::CaptureStdout();
    create();
    const std::string lines = testing::internal::GetCapturedStdout();
    if (IsSkipped()) return;
    EXPECT_EQ(state.physical_device_count, 1u);
    EXPECT_EQ(state.offscreen_width, 480u);
    EXPECT_EQ(state.offscreen_height, 272u);
    EXPECT_EQ(state.depth_attachment, 1);
    EXPECT_EQ(state.depth_bits, 24u) << "Rendering.DepthPrecision defaults to 24";
    EXPECT_EQ(state.upload_capacity, 0x800000u);
    EXPECT_EQ(state.frames_in_flight, 1u);
    EXPECT_EQ(state.textured_shaders, 1);
    EXPECT_EQ(state.fog_shader, 1);
    EXPECT_EQ(state.texture_cache_limit, 8192u);
    // One 480 x 272 frame at 4 bytes per pixel, 522240 bytes.
    EXPECT_EQ(state.readback_size, 480u * 272u * 4u);
    EXPECT_NE(state.dummy_texture.set, VK_NULL_HANDLE);
    EXPECT_EQ(state.samplers.count(dummy_sampler_key), 1u);
    EXPECT_GE(state.hw_blocks.stride, hw_block_bytes);
    // Vulkan requires uniform buffer offsets to be multiples of the device's alignment, so blocks
    // are spaced by a rounded-up size. With an alignment of 64, a 200-byte block would take 256
    // bytes.
    EXPECT_EQ(state.hw_blocks.stride % state.min_uniform_offset_alignment, 0u);
    EXPECT_EQ(state.active, 0) << "only the selection makes the back end active";
    EXPECT_NE(lines.find("[vulkan] GPU: "), std::string::npos) << lines;
    EXPECT_NE(lines.find(", 1 device(s) available\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("[transient-attachment] lazily_allocated="), std::string::npos) << lines;
    // The budget is held in bytes, and the shift by 20 turns it into the megabytes that are
    // printed. Building the text from `state` keeps the check independent of the machine's memory.
    const std::string budget =
        "texture replacement budget " + std::to_string(state.replacement_budget >> 20) + " MB\n";
    EXPECT_NE(lines.find("[vulkan] video memory "), std::string::npos) << lines;
    EXPECT_NE(lines.find(budget), std::string::npos) << lines;
}

// The check behind every test here: a sampler left alive is reported at device destruction,
// so a layer that is missing or silent would show up as this test failing.
TEST(VulkanValidation, AnObjectLeftAliveIsReported) {
    // Uses a state of its own instead of the fixture, whose TearDown would fail the test on the
    // very message that is wanted here.
    VulkanGeState state;
    test::clear_validation_messages();
    std::string error;
    if (!vulkan_ge_create(state, error)) {
        if (error.rfind("no Vulkan physical devices", 0) == 0) GTEST_SKIP() << error;
        FAIL() << error;
    }
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.maxAnisotropy = 1.0f;
    VkSampler leaked = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateSampler(state.device, &info, nullptr, &leaked), VK_SUCCESS);
    // Destroys the device while the sampler still exists, which is what makes the layer write its
    // message.
    vulkan_ge_shutdown(state);
    EXPECT_NE(test::validation_messages().find("VkSampler"), std::string::npos)
        << test::validation_messages();
    // The expected message must not stay behind: a later test that does not go through create()
    // would find it in TearDown and fail.
    test::clear_validation_messages();
}

// The injected failure is not part of `state` and would outlast the test. Resetting it in TearDown
// also covers tests that end early through a skip or a failed ASSERT.
class VulkanCreateFailure : public VulkanTest {
  protected:
    void TearDown() override {
        inject_vulkan_create_failure(nullptr);
        VulkanTest::TearDown();
    }
};

// Each fatal step, made to fail, ends creation with its own message, and the shutdown that
// follows leaves nothing alive.
TEST_F(VulkanCreateFailure, EachFatalStepGivesItsMessageAndShutsDownCleanly) {
    // Each string serves twice, as the name of the step to fail and as the exact error expected
    // back, so a reworded message in the back end must be changed here too.
    const char* const messages[] = {
        "no Vulkan physical devices; the loader found no driver (macOS: MoltenVK's ICD, Windows: "
        "update the GPU driver)",
        "no graphics-capable Vulkan queue family",
        "vkCreateDevice failed",
        "vkCreateCommandPool failed",
        "vkAllocateCommandBuffers failed",
        "vkCreateFence failed",
        "failed to create the color render target",
        "failed to create the depth attachment",
        "vkCreateRenderPass failed",
        "vkCreateFramebuffer failed",
        "vkCreateShaderModule failed for the GE shaders",
        "vkCreateShaderModule failed for the hardware-transform GE shaders",
        "vkCreateDescriptorSetLayout failed",
        "vkCreateDescriptorPool failed",
        "vkCreatePipelineLayout failed",
        "vkCreateDescriptorSetLayout failed for the hardware-transform block",
        "vkCreatePipelineLayout failed for the hardware-transform layout",
        "failed to create the vertex buffer",
        "vkMapMemory failed for the vertex buffer",
        "failed to create the hardware-transform vertex buffer",
        "failed to create the packed-0115 hardware-transform vertex buffer",
        "failed to create the hardware-transform index buffer",
        "failed to create the hardware-transform block buffer",
        "vkAllocateDescriptorSets failed for the hardware-transform block",
        "failed to create the readback buffer",
        "vkCreateSampler failed for the dummy texture",
        "failed to create the 1x1 dummy texture",
    };
    testing::internal::CaptureStdout();
    create(); // a device must exist for the steps after enumeration to be reached
    vulkan_ge_shutdown(state);
    for (const char* message : messages) {
        inject_vulkan_create_failure(message);
        std::string error;
        // The same `state` goes through each round, so this also checks that a shutdown leaves it
        // fit for another creation.
        EXPECT_FALSE(vulkan_ge_create(state, error)) << message;
        EXPECT_EQ(error, message);
        // A failed creation does not clean up after itself: what it had made stays in `state`
        // until this call releases it.
        vulkan_ge_shutdown(state);
        EXPECT_EQ(state.device, VK_NULL_HANDLE);
        EXPECT_EQ(state.instance, VK_NULL_HANDLE);
        // Checked in each round so that a leak is tied to the step that caused it; TearDown alone
        // would report it without saying which one.
        EXPECT_EQ(test::validation_messages(), "") << message;
    }
    // Kept out of the table because the step's name and the reported error differ here: the result
    // code and the install advice are added to it. The -3 is VK_ERROR_INITIALIZATION_FAILED.
    inject_vulkan_create_failure("vkCreateInstance failed");
    std::string error;
    EXPECT_FALSE(vulkan_ge_create(state, error));
    EXPECT_EQ(error, "vkCreateInstance failed (VkResult -3); install the Vulkan loader (macOS: "
                     "brew install vulkan-loader molten-vk; Windows: a current GPU driver ships "
                     "vulkan-1.dll)");
    testing::internal::GetCapturedStdout();
}

// Shutdown keeps the run's statistics and is harmless without a device and when repeated.
TEST_F(VulkanCreateFailure, ShutdownKeepsTheStatisticsAndMayRepeat) {
    state.game_frames = 7;
    state.status = "kept";
    // Nothing has been created yet, so this is the shutdown without a device.
    vulkan_ge_shutdown(state);
    EXPECT_EQ(state.game_frames, 7u);
    testing::internal::CaptureStdout();
    // This step comes after the colour target is made, so creation stops halfway with a live image
    // for the shutdown to release.
    inject_vulkan_create_failure("failed to create the depth attachment");
    std::string error;
    EXPECT_FALSE(vulkan_ge_create(state, error));
    testing::internal::GetCapturedStdout();
    if (error.rfind("no Vulkan physical devices", 0) == 0) GTEST_SKIP() << error;
    EXPECT_NE(state.color_image, VK_NULL_HANDLE) << "the colour target stays for the shutdown";
    vulkan_ge_shutdown(state);
    // The second call finds the handles already cleared and must not destroy anything twice.
    vulkan_ge_shutdown(state);
    EXPECT_EQ(state.game_frames, 7u);
    EXPECT_EQ(state.status, "kept");
    // The device count is kept like the statistics, while the handles are cleared. The settings
    // below return to fixed values: the budget to 3 GiB, and the cache limit to 4096, not the 8192
    // that a default creation sets.
    EXPECT_EQ(state.physical_device_count, 1u);
    EXPECT_EQ(state.color_image, VK_NULL_HANDLE);
    EXPECT_EQ(state.internal_width, 480u);
    EXPECT_EQ(state.replacement_budget, 0xC0000000u);
    EXPECT_EQ(state.texture_cache_limit, 4096u);
    EXPECT_TRUE(state.samplers.empty());
}

// The settings creation reads: the cache limit never below 512, the depth precision, and the
// internal size from its variables.
TEST_F(VulkanDevice, SettingsShapeTheCacheLimitDepthAndInternalSize) {
    RenderingConfig& rendering = config().rendering;
    // A copy, since `rendering` refers to the configuration shared by the whole process.
    const RenderingConfig saved = rendering;
    rendering.texture_cache_entries = 256;
    rendering.depth_precision = 16;
    // The two variables test different things: "1" is a very small but valid width and is used as
    // it is, while "abc" is no number and leaves the height at 272.
    setenv("MARLIX_INTERNAL_WIDTH", "1", 1);
    setenv("MARLIX_INTERNAL_HEIGHT", "abc", 1);
    testing::internal::CaptureStdout();
    create();
    testing::internal::GetCapturedStdout();
    // The configuration and the environment are restored before the skip check and the
    // expectations, so later tests see the defaults however this one ends.
    rendering = saved;
    unsetenv("MARLIX_INTERNAL_WIDTH");
    unsetenv("MARLIX_INTERNAL_HEIGHT");
    if (IsSkipped()) return;
    // The 256 entries asked for are raised to the floor of 512.
    EXPECT_EQ(state.texture_cache_limit, 512u);
    EXPECT_EQ(state.depth_bits, 16u);
    EXPECT_EQ(state.offscreen_width, 1u);
    EXPECT_EQ(state.offscreen_height, 272u);
    // The buffer follows the internal size: 1 x 272 pixels at 4 bytes each are 1088 bytes.
    EXPECT_EQ(state.readback_size, 272u * 4u);
}

} // namespace
} // namespace marlix

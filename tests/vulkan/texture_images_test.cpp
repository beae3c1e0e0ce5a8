// The staging ring and texture images on the CPU device, and the texture lookup by alias.
#include "ge/prim/draw_state_snapshot.h"
#include "gpu/vulkan/gpu_buffers.h"
#include "gpu/vulkan/staging_ring.h"
#include "gpu/vulkan/texture_images.h"
#include "tests/vulkan/validation_fixture.h"

#include <cstring>

namespace marlix {
namespace {

using test::VulkanTest;

// Gives each test a created back end whose staging ring is idle. The tests check exact offsets and
// the absence of a batch, so work left over from creation would upset them.
class StagingRingOnDevice : public VulkanTest {
  protected:
    void SetUp() override {
        testing::internal::CaptureStdout();
        create();
        testing::internal::GetCapturedStdout();
        // Creation leaves the dummy texture's upload in the batch: start from an empty ring.
        if (!IsSkipped()) flush_staging(state), settle_staging(state);
    }
};

TEST_F(StagingRingOnDevice, ReservationsShareABatchAtAlignedOffsets) {
    VkCommandBuffer first = VK_NULL_HANDLE, second = VK_NULL_HANDLE;
    // Both start at 1 so that an offset of 0 can only have been written by the call. The first 100
    // bytes are rounded up to 256, which is where the second reservation begins.
    u64 a = 1, b = 1;
    ASSERT_TRUE(reserve_staging(state, 100, first, a));
    ASSERT_TRUE(reserve_staging(state, 300, second, b));
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 256u);
    EXPECT_EQ(first, second) << "one command buffer per batch";
}

TEST_F(StagingRingOnDevice, TheWholeRingFitsAndOneByteMoreDoesNot) {
    VkCommandBuffer commands = VK_NULL_HANDLE;
    u64 offset = 1;
    // The size is refused before a command buffer is begun, so a caller that asks for too much
    // leaves no half-open batch behind.
    EXPECT_FALSE(reserve_staging(state, staging_ring_size + 1, commands, offset));
    EXPECT_EQ(staging_ring().staging_commands, VK_NULL_HANDLE) << "refused without a batch";
    ASSERT_TRUE(reserve_staging(state, staging_ring_size, commands, offset));
    EXPECT_EQ(offset, 0u);
    // A full ring submits its batch and starts again at 0 once that batch has completed.
    VkCommandBuffer next = VK_NULL_HANDLE;
    ASSERT_TRUE(reserve_staging(state, 16, next, offset));
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(staging_ring().staging_in_flight, 0) << "the full batch was waited for";
    // The 16 bytes just reserved move the offset to the next multiple of 256.
    EXPECT_EQ(staging_ring().staging_offset, 256u);
}

// A 4 x 4 black and white checker: level 1 is 2 x 2 grey, each texel the mean of a 2 x 2 block.
TEST_F(StagingRingOnDevice, AMipChainIsGeneratedFromLevelZero) {
    std::vector<u8> texels(4 * 4 * 4);
    for (u32 i = 0; i < 16; ++i) {
        // Column plus row decides the colour: texel 1 (column 1, row 0) is odd and white, texel 5
        // (column 1, row 1) is even and black. Alpha is set apart, so it stays 255 throughout.
        const u8 v = ((i % 4 + i / 4) & 1) ? 0xFF : 0x00;
        std::memset(&texels[i * 4], v, 3);
        texels[i * 4 + 3] = 0xFF;
    }
    DrawStateSnapshot draw{};
    const VkSampler sampler = get_texture_sampler(state, draw);
    ASSERT_NE(sampler, VK_NULL_HANDLE);
    TextureImage image;
    ASSERT_TRUE(create_texture_image(state, 4, 4, texels, sampler, image));
    EXPECT_EQ(image.width, 4u);
    // The upload and the mip chain are only recorded in the staging batch so far. They must be
    // submitted and finished before the separate command buffer below reads the image.
    flush_staging(state);
    settle_staging(state);

    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // Level 1 is 2 x 2 texels of 4 bytes, which makes 16 bytes.
    ASSERT_TRUE(create_host_buffer(state, 16, VK_BUFFER_USAGE_TRANSFER_DST_BIT, buffer, memory));
    VkCommandBuffer commands = begin_one_shot(state);
    // The image is left ready for sampling, while a copy needs the transfer source layout. The
    // barrier makes that change, and the copy then names the new layout.
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    b.srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
    b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image.image;
    // Covers mip level 1 alone, the level that is copied; level 0 keeps its layout.
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 1, 1, 0, 1};
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                         VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 1, 0, 1};
    copy.imageExtent = {2, 2, 1};
    vkCmdCopyImageToBuffer(commands, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1,
                           &copy);
    ASSERT_TRUE(submit_and_wait(state, commands));
    void* map = nullptr;
    ASSERT_EQ(vkMapMemory(state.device, memory, 0, VK_WHOLE_SIZE, 0, &map), VK_SUCCESS);
    const u8* level1 = static_cast<const u8*>(map);
    for (u32 i = 0; i < 16; ++i) {
        // Two texels of 0 and two of 255 average 127.5, which may round either way, hence the
        // tolerance of 1. Alpha is 255 in each source texel and stays so.
        const int expected = i % 4 == 3 ? 255 : 128;
        EXPECT_NEAR(level1[i], expected, 1) << "byte " << i;
    }
    vkUnmapMemory(state.device, memory);
    // The buffer, its memory and the image belong to the test and not to `state`. They must go
    // before TearDown destroys the device, or the validation layer reports them and the test
    // fails.
    vkDestroyBuffer(state.device, buffer, nullptr);
    vkFreeMemory(state.device, memory, nullptr);
    destroy_texture_image(state, image);
}

TEST_F(StagingRingOnDevice, ImagesRefuseEmptySizesAndShortTexels) {
    const VkSampler sampler = state.samplers.at(dummy_sampler_key);
    TextureImage image;
    EXPECT_FALSE(create_texture_image(state, 0, 4, std::vector<u8>(64), sampler, image));
    // A 4 x 4 image needs 64 bytes, so 63 is the largest input that is too short.
    EXPECT_FALSE(create_texture_image(state, 4, 4, std::vector<u8>(63), sampler, image));
    EXPECT_EQ(image.image, VK_NULL_HANDLE);
}

TEST_F(StagingRingOnDevice, OneSamplerPerFilterAndWrapState) {
    // Creation has already made the dummy texture's sampler, so the count is compared with this
    // starting value. The repeated request below finds the cached sampler, which is why two are
    // added and not three.
    const u64 before = state.texture_samplers;
    DrawStateSnapshot nearest_repeat{}, linear_clamp{};
    linear_clamp.min_linear = linear_clamp.mag_linear = 1;
    linear_clamp.clamp_u = linear_clamp.clamp_v = 1;
    const VkSampler a = get_texture_sampler(state, nearest_repeat);
    EXPECT_EQ(get_texture_sampler(state, nearest_repeat), a);
    EXPECT_NE(get_texture_sampler(state, linear_clamp), a);
    EXPECT_EQ(state.texture_samplers, before + 2);
    // The four flags set above fill the four low bits: 1 + 2 + 4 + 8 = 15.
    EXPECT_EQ(sampler_key(linear_clamp), 15u);
}

// An alias whose target was evicted: the lookup erases it, the const lookup leaves it.
TEST(TextureLookup, AStaleAliasIsErasedOnlyByTheMutatingLookup) {
    // No device is needed, because the lookup works on the two maps alone.
    VulkanGeState state;
    state.texture_cache[10] = TextureCacheEntry{};
    state.texture_aliases[20] = 10; // live
    state.texture_aliases[30] = 99; // its target is gone
    EXPECT_EQ(find_texture(state, 10)->first, 10u);
    EXPECT_EQ(find_texture(state, 20)->first, 10u);
    // The const lookup has to come first: the mutating one erases alias 30, and nothing would be
    // left to show that this one spares it.
    EXPECT_EQ(find_texture_const(state, 30), state.texture_cache.cend());
    EXPECT_EQ(state.texture_aliases.count(30), 1u);
    EXPECT_EQ(find_texture(state, 30), state.texture_cache.end());
    EXPECT_EQ(state.texture_aliases.count(30), 0u);
    EXPECT_EQ(state.texture_aliases.count(20), 1u);
    // Key 40 has neither an entry nor an alias, so the lookup simply ends at end().
    EXPECT_EQ(find_texture(state, 40), state.texture_cache.end());
}

} // namespace
} // namespace marlix

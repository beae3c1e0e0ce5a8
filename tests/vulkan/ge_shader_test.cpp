// The GE fragment shader on the CPU device: one full-target triangle per case, read back.
#include "ge/prim/draw_state_snapshot.h"
#include "ge/prim/gpu_vertex.h"
#include "gpu/vulkan/pipelines.h"
#include "gpu/vulkan/staging_ring.h"
#include "tests/vulkan/validation_fixture.h"

#include <array>
#include <cstring>

namespace marlix {
namespace {

// Renders one triangle per case through the GE shaders and compares the centre pixel with bytes
// worked out by hand. SetUp() creates the device and finishes the pending uploads, then each test
// packs its state into a vertex and passes it to draw(), which records, submits, waits and reads
// back. Every draw reuses the same command buffer, vertex memory, fence and readback buffer, which
// works because draw() does not return until the GPU is done.
class GeShader : public test::VulkanTest {
  protected:
    void SetUp() override {
        testing::internal::CaptureStdout();
        create();
        testing::internal::GetCapturedStdout();
        // A skip raised inside create() only returns from create(), so it has to be checked here
        // before the staging calls touch the device.
        if (IsSkipped()) return;
        flush_staging(state); // the dummy texture's upload
        settle_staging(state);
    }

    // Draws one triangle covering the target with `vertex` at every corner and returns the
    // colour of the centre pixel.
    std::array<u8, 4> draw(GpuVertex vertex, u32 fb_format) {
        // The expected bytes are the shader's own output, so the pipeline must not blend in the
        // clear colour.
        const DrawStateSnapshot opaque;
        const VkPipeline pipeline = get_screen_space_pipeline(state, opaque);
        EXPECT_NE(pipeline, VK_NULL_HANDLE);
        const float w = static_cast<float>(state.internal_width);
        const float h = static_cast<float>(state.internal_height);
        // The corners become (0, 0), (2w, 0) and (0, 2h). The long side then passes exactly
        // through (w, h), so the whole target lies inside one triangle, and equal attributes at
        // all corners leave nothing to interpolate.
        GpuVertex corners[3] = {vertex, vertex, vertex};
        corners[1].x = 2 * w;
        corners[2].y = 2 * h;
        std::memcpy(state.vertex.map, corners, sizeof(corners));

        VkCommandBuffer cb = state.command_buffer;
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(cb, &begin);
        // Zero clears make the background 0, 0, 0, 0, the value the discard case expects to read
        // back.
        VkClearValue clears[2]{};
        VkRenderPassBeginInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
        pass.renderPass = state.render_pass;
        pass.framebuffer = state.framebuffer;
        pass.renderArea.extent = {state.internal_width, state.internal_height};
        pass.clearValueCount = 2;
        pass.pClearValues = clears;
        vkCmdBeginRenderPass(cb, &pass, VK_SUBPASS_CONTENTS_INLINE);
        // Dynamic state is not inherited between command buffers, so viewport, scissor and blend
        // constants are set again for each draw.
        const VkViewport viewport{0, 0, w, h, 0, 1};
        const VkRect2D scissor{{0, 0}, {state.internal_width, state.internal_height}};
        vkCmdSetViewport(cb, 0, 1, &viewport);
        vkCmdSetScissor(cb, 0, 1, &scissor);
        const float constants[4] = {};
        vkCmdSetBlendConstants(cb, constants);
        vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, state.pipeline_layout, 0, 1,
                                &state.dummy_texture.set, 0, nullptr);
        // Must match the shaders' push constant block byte for byte. A scale of 2 / w turns x = w
        // into 2, the full width of clip space.
        struct {
            float scale[2];
            u32 fb_format;
        } push{{2.0f / w, 2.0f / h}, fb_format};
        vkCmdPushConstants(cb, state.pipeline_layout,
                           VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                           sizeof(push), &push);
        const VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(cb, 0, 1, &state.vertex.buffer, &offset);
        vkCmdDraw(cb, 3, 1, 0, 0);
        vkCmdEndRenderPass(cb);
        // No barrier or layout change is recorded, so the render pass itself has to leave the
        // image in the transfer source layout. A row length of zero means tightly packed rows,
        // which the centre offset below depends on.
        VkBufferImageCopy copy{};
        copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copy.imageExtent = {state.internal_width, state.internal_height, 1};
        vkCmdCopyImageToBuffer(cb, state.color_image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                               state.readback_buffer, 1, &copy);
        vkEndCommandBuffer(cb);
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cb;
        vkQueueSubmit(state.queue, 1, &submit, state.fence);
        vkWaitForFences(state.device, 1, &state.fence, VK_TRUE, ~0ull);
        // A fence stays signalled until reset, and the next draw submits with this one again.
        vkResetFences(state.device, 1, &state.fence);
        void* map = nullptr;
        vkMapMemory(state.device, state.readback_memory, 0, VK_WHOLE_SIZE, 0, &map);
        // Row times width plus column, four bytes per pixel: a 32 x 16 target gives (8 * 32 + 16)
        // * 4 = 1088.
        const u64 centre =
            (u64{state.internal_height / 2} * state.internal_width + state.internal_width / 2) * 4;
        std::array<u8, 4> pixel{};
        std::memcpy(pixel.data(), static_cast<const u8*>(map) + centre, 4);
        vkUnmapMemory(state.device, state.readback_memory);
        return pixel;
    }
};

GpuVertex vertex(u32 colour) {
    GpuVertex v;
    v.colour = colour;
    v.alpha_test = 0; // off
    return v;
}

TEST_F(GeShader, FormatsQuantiseTheOutput) {
    if (IsSkipped()) return;
    // Colours are 0xAABBGGRR and the expected bytes run R, G, B, A. With 5 bits, red 0x20 is 32 /
    // 255 * 31 = 3.9, rounded to 4, and 4 / 31 * 255 gives 0x21.
    const struct {
        u32 colour, format;
        std::array<u8, 4> expected;
    } cases[] = {
        {0x7F804020, 1, {0x21, 0x42, 0x84, 0x00}}, // 5551: alpha 0.498 is 0
        {0x80804020, 1, {0x21, 0x42, 0x84, 0xFF}}, // and 0.502 is 1
        {0x10804020, 0, {0x21, 0x41, 0x84, 0xFF}}, // 565: opaque, green to 63 steps
        {0x12345678, 3, {0x78, 0x56, 0x34, 0x12}}, // 8888 unchanged
        {0x80FF8800, 2, {0x00, 0x88, 0xFF, 0x88}}, // 4444
    };
    for (const auto& c : cases) {
        const std::array<u8, 4> pixel = draw(vertex(c.colour), c.format);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(pixel[k], c.expected[k], 1) << std::hex << c.colour << " channel " << k;
    }
}

TEST_F(GeShader, ReplaceWithoutTextureAlphaKeepsTheVertexAlpha) {
    if (IsSkipped()) return;
    GpuVertex v = vertex(0x33604020);
    v.backend_word = 0x01000003; // textured, replace, no texture alpha
    EXPECT_EQ(draw(v, 3), (std::array<u8, 4>{0xFF, 0xFF, 0xFF, 0x33}));
    // Only bit 8 differs from the word above, so the change in alpha comes from that bit alone.
    v.backend_word = 0x01000103; // with texture alpha: the white texel's alpha
    EXPECT_EQ(draw(v, 3), (std::array<u8, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(GeShader, AFailedAlphaTestDiscardsAndFogMixesTowardItsColour) {
    if (IsSkipped()) return;
    GpuVertex v = vertex(0x40FFFFFF);
    // The vertex alpha 0x40 has to fail against the 0x80 in this word.
    v.alpha_test = 1u | 6u << 8 | 0x80u << 16 | 0xFFu << 24;
    EXPECT_EQ(draw(v, 3), (std::array<u8, 4>{0, 0, 0, 0})) << "discarded: the clear colour";
    v = vertex(0xFFFFFFFF);
    // Fog is the share of the fragment's own colour that remains, so 0 gives the fog colour alone:
    // 0xFF102030 reads back as 0x30, 0x20, 0x10.
    v.fog = 0.0f;
    v.fog_colour = 0xFF102030;
    EXPECT_EQ(draw(v, 3), (std::array<u8, 4>{0x30, 0x20, 0x10, 0xFF}));
}

} // namespace
} // namespace marlix

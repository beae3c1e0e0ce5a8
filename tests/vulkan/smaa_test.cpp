// Morphological anti-aliasing on the CPU device at 32 x 16: its setup line, and the three passes
// over scenes painted with rectangle clears, read back from the anti-aliasing target.
#include "ge/prim/draw_state_snapshot.h"
#include "gpu/vulkan/draw_batches.h"
#include "gpu/vulkan/effects/smaa.h"
#include "gpu/vulkan/frame_end.h"
#include "gpu/vulkan/gpu_buffers.h"
#include "gpu/vulkan/sky_time.h"
#include "gpu/vulkan/vulkan_ge_create.h"
#include "runtime/config/config.h"
#include "tests/vulkan/validation_fixture.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace marlix {
namespace {

// Runs the anti-aliasing passes on a 32 x 16 target and compares the result with the painted scene
// pixel by pixel. The fixture builds the FXAA target by hand, because the last pass draws into it,
// so make_fxaa_target() has to come before any successful setup. run() then paints a scene into
// the colour image, records the passes, copies the target to a buffer and returns its bytes. The
// last test takes the longer way, submitting a GE triangle and ending frames, and compares the
// readback with the effect off and on.
constexpr u32 width = 32, height = 16;

// A pixel rectangle from its top left corner, with the right and bottom ends excluded. Signed
// position and unsigned size match VkOffset2D and VkExtent2D, so the members go into a VkClearRect
// without narrowing.
struct Rect {
    i32 x, y;
    u32 w, h;
};

class Smaa : public test::VulkanTest {
  protected:
    void SetUp() override {
        // The size has to be in the environment before create() runs. It is removed right
        // afterwards so that later tests in this process do not inherit the tiny target.
        setenv("MARLIX_INTERNAL_WIDTH", "32", 1);
        setenv("MARLIX_INTERNAL_HEIGHT", "16", 1);
        testing::internal::CaptureStdout();
        create();
        testing::internal::GetCapturedStdout();
        unsetenv("MARLIX_INTERNAL_WIDTH");
        unsetenv("MARLIX_INTERNAL_HEIGHT");
    }
    void TearDown() override {
        // The configuration is shared by the whole process, so the settings made by the setup test
        // are taken back here.
        config().loaded = false;
        config().smaa.enabled = false;
        test::VulkanTest::TearDown();
    }

    // The anti-aliasing target as the FXAA effect makes it: RGBA8, its render pass leaving it
    // for the copy to the readback buffer.
    void make_fxaa_target() {
        const AttachmentRequest request{VK_FORMAT_R8G8B8A8_UNORM,
                                        VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                            VK_IMAGE_USAGE_SAMPLED_BIT |
                                            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                                        VK_IMAGE_ASPECT_COLOR_BIT};
        OffscreenTarget& t = state.fxaa.target;
        ASSERT_TRUE(create_attachment_image(state, request, t.image, t.memory, t.view));
        t.width = width;
        t.height = height;
        // The initial layout stays zero, which is undefined: the old contents may be thrown away
        // because the pass clears the image anyway.
        VkAttachmentDescription colour{};
        colour.format = VK_FORMAT_R8G8B8A8_UNORM;
        colour.samples = VK_SAMPLE_COUNT_1_BIT;
        colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // run() copies from the image without a barrier and names this same layout, so the two
        // must change together.
        colour.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        const VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        VkSubpassDescription subpass{};
        subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        subpass.colorAttachmentCount = 1;
        subpass.pColorAttachments = &ref;
        VkRenderPassCreateInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
        pass.attachmentCount = 1;
        pass.pAttachments = &colour;
        pass.subpassCount = 1;
        pass.pSubpasses = &subpass;
        ASSERT_EQ(vkCreateRenderPass(state.device, &pass, nullptr, &state.fxaa.render_pass),
                  VK_SUCCESS);
        VkFramebufferCreateInfo fb{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
        fb.renderPass = state.fxaa.render_pass;
        fb.attachmentCount = 1;
        fb.pAttachments = &t.view;
        fb.width = width;
        fb.height = height;
        fb.layers = 1;
        ASSERT_EQ(vkCreateFramebuffer(state.device, &fb, nullptr, &t.framebuffer), VK_SUCCESS);
        // Set last, once image, render pass and framebuffer all exist.
        state.fxaa_ready = 1;
    }

    // The scene cleared to black with white rectangles, the passes, and the result's bytes.
    std::vector<u8> run(const std::vector<Rect>& white) {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        const u64 bytes = u64{width} * height * 4;
        EXPECT_TRUE(
            create_host_buffer(state, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, buffer, memory));
        const VkCommandBuffer cb = begin_one_shot(state);
        // The order matters: painting ends with the colour image readable by shaders, the passes
        // sample it and write the FXAA target, and only then is that target copied.
        paint_scene(cb, white);
        record_smaa(state, cb);
        VkBufferImageCopy copy{};
        copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copy.imageExtent = {width, height, 1};
        vkCmdCopyImageToBuffer(cb, state.fxaa.target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                               buffer, 1, &copy);
        // The buffer may be read only after the GPU has finished, so this waits before the memory
        // is mapped.
        EXPECT_TRUE(submit_and_wait(state, cb));
        std::vector<u8> out(bytes);
        void* map = nullptr;
        vkMapMemory(state.device, memory, 0, bytes, 0, &map);
        std::memcpy(out.data(), map, bytes);
        vkUnmapMemory(state.device, memory);
        vkDestroyBuffer(state.device, buffer, nullptr);
        vkFreeMemory(state.device, memory, nullptr);
        return out;
    }

    // Clears need no pipeline or vertices and give hard edges on exact pixel borders, so inside()
    // can predict each pixel.
    void paint_scene(VkCommandBuffer cb, const std::vector<Rect>& white) {
        VkClearValue clears[2]{};
        clears[0].color = {{0.0f, 0.0f, 0.0f, 1.0f}};
        VkRenderPassBeginInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
        pass.renderPass = state.render_pass;
        pass.framebuffer = state.framebuffer;
        pass.renderArea.extent = {width, height};
        pass.clearValueCount = 2;
        pass.pClearValues = clears;
        vkCmdBeginRenderPass(cb, &pass, VK_SUBPASS_CONTENTS_INLINE);
        for (const Rect& r : white) {
            VkClearAttachment a{VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
            a.clearValue.color = {{1.0f, 1.0f, 1.0f, 1.0f}};
            // Vulkan requires clear rectangles to stay inside the render area, so scenes must not
            // reach past 32 x 16.
            const VkClearRect rect{{{r.x, r.y}, {r.w, r.h}}, 0, 1};
            vkCmdClearAttachments(cb, 1, &a, 1, &rect);
        }
        vkCmdEndRenderPass(cb);
        // Makes the colour writes visible to the fragment shaders that sample the scene. The old
        // layout must be the one the scene's render pass ends in.
        VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        b.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        b.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = state.color_image;
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                             VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                             &b);
    }

    // Tells on the CPU whether paint_scene() made a pixel white; {0, 8, 20, 8} covers x 0 to 19
    // and y 8 to 15. The casts keep the sums signed, since adding an unsigned size would turn the
    // comparison unsigned.
    static bool inside(const std::vector<Rect>& white, i32 x, i32 y) {
        for (const Rect& r : white)
            if (x >= r.x && x < r.x + i32(r.w) && y >= r.y && y < r.y + i32(r.h)) return true;
        return false;
    }
};

TEST_F(Smaa, SetsUpOnlyBesideFxaaAndSaysHowItWent) {
    if (IsSkipped()) return;
    config().loaded = true;
    config().smaa.enabled = true;
    testing::internal::CaptureStdout();
    setup_smaa(state);
    // With the FXAA flag still off, setup returns without a word even though the effect is
    // enabled.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no FXAA, no attempt";
    EXPECT_FALSE(state.smaa_ready);
    state.fxaa_ready =
        1; // but without its render pass and target: the blend pass has nowhere to go
    testing::internal::CaptureStdout();
    setup_smaa(state);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[smaa] setup FAILED (FXAA stays)\n");
    EXPECT_FALSE(state.smaa_ready);
    make_fxaa_target();
    testing::internal::CaptureStdout();
    // The same state is set up again after the failure above, so a failed attempt must leave
    // nothing that stops a later one.
    setup_smaa(state);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[smaa] setup OK\n");
    EXPECT_TRUE(state.smaa_ready);
}

TEST_F(Smaa, BlendsStairStepsAndLeavesFlatAreasAndStraightEdges) {
    if (IsSkipped()) return;
    make_fxaa_target();
    // Creates the passes directly, so this test does not depend on the configuration.
    ASSERT_TRUE(create_smaa(state));
    struct Case {
        const char* what;
        std::vector<Rect> white;
        bool blended; // some pixel near the step takes a value between black and white
    } cases[] = {
        {"flat", {}, false},
        {"straight vertical edge", {{0, 0, 16, height}}, false},
        {"one step", {{0, 0, 16, 8}, {0, 8, 20, 8}}, true},
    };
    for (const Case& c : cases) {
        const std::vector<u8> out = run(c.white);
        bool blended = false;
        for (u32 y = 0; y < height; ++y)
            for (u32 x = 0; x < width; ++x) {
                const u8* p = &out[(y * width + x) * 4];
                const u8 painted = inside(c.white, i32(x), i32(y)) ? 255 : 0;
                // In the step scene the white area ends at x = 16 in the upper half and x = 20 in
                // the lower. The band from 12 to 23 leaves four pixels on either side of the step;
                // outside it, each pixel must be exactly as painted.
                const bool near_step = x >= 12 && x < 24;
                if (!near_step) {
                    EXPECT_EQ(p[0], painted) << c.what << " at " << x << "," << y;
                }
                // Checked in the whole image, band included, so the straight edge at x = 16 must
                // stay untouched as well.
                if (p[0] != painted) blended = true;
                // Black and white mixed with one weight for all channels can only give grey.
                EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << c.what << " stays grey";
            }
        EXPECT_EQ(blended, c.blended) << c.what;
    }
}

// Through the frame end: a GE triangle whose long side crosses the target diagonally, read back
// without and then with the effect.
TEST_F(Smaa, TheFrameEndReadsTheFrameBackFromTheAntiAliasingTarget) {
    if (IsSkipped()) return;
    // The triangle and the expected edge line are worked out for the default frame size only.
    if (vulkan_ge_frame_size().width != 512.0f) GTEST_SKIP() << "MARLIX_VULKAN_FRAME is set";
    make_fxaa_target();
    ASSERT_TRUE(create_smaa(state));
    state.active = 1;
    DrawStateSnapshot snapshot;
    snapshot.fb_address = 0x04000000;
    snapshot.fb_width = 512;
    // Format 3 leaves 8-bit colours unquantised, as the GE shader test shows.
    snapshot.fb_format = 3;
    // Draws the triangle and ends two frames. The second call has to report true before the pixels
    // are taken. Each run uses two vblank numbers, so the runs start at 1 and 3 to keep them
    // rising. The pixels are returned as a copy, which the next run cannot overwrite.
    const auto frame = [&](u64 vblank) {
        GpuVertex v;
        v.colour = 0xFFFFFFFF;
        std::vector<GpuVertex> triangle(3, v);
        triangle[1].x = 480;
        triangle[2].y = 272;
        submit_screen_space(state, snapshot, triangle.data(), triangle.size());
        end_vulkan_frame(state, vblank);
        EXPECT_TRUE(end_vulkan_frame(state, vblank + 1));
        return state.readback_pixels;
    };
    // The stand-in FXAA target has no FXAA pass of its own: the plain frame has no
    // anti-aliasing at all.
    state.fxaa_ready = state.smaa_ready = 0;
    const std::vector<u8> plain = frame(1);
    // Both flags are needed, as the effect writes its result into the FXAA target.
    state.fxaa_ready = state.smaa_ready = 1;
    const std::vector<u8> smoothed = frame(3);
    // Both vectors are indexed with the same offsets below, so a size mismatch has to end the
    // test.
    ASSERT_EQ(plain.size(), smoothed.size());
    int changed = 0;
    for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < width; ++x) {
            const u64 at = (u64{y} * width + x) * 4;
            if (plain[at] == smoothed[at]) continue;
            ++changed;
            // Where the long side crosses the middle of this row: 32 * (1 - 0.5 / 16) = 31 in row
            // 0 and 15 in row 8. It moves two pixels per row, so its stairs are two wide, and the
            // tolerance of 2.5 allows little more than one stair.
            const float line_x = width * (1.0f - (y + 0.5f) / height);
            EXPECT_LE(std::abs(x + 0.5f - line_x), 2.5f)
                << "only along the edge: " << x << "," << y;
        }
    // Without this, an effect that changed nothing would pass the loop above.
    EXPECT_GT(changed, 0);
}

} // namespace
} // namespace marlix

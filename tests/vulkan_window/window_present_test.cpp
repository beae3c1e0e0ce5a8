// The Vulkan GE in a real window: the swapchain made on the window's surface, GPU frames and
// host frames presented into it and read back from the display server, a resized window, and
// a swapchain that cannot be made again.
#include "ge/prim/draw_state_snapshot.h"
#include "gpu/vulkan/draw_batches.h"
#include "gpu/vulkan/frame_end.h"
#include "gpu/vulkan/present/present_pass.h"
#include "gpu/vulkan/present/window_attach.h"
#include "gpu/vulkan/present/window_owner.h"
#include "gpu/vulkan/vulkan_ge_create.h"
#include "tests/support/eventually.h"
#include "tests/vulkan/validation_fixture.h"
#include "tests/vulkan_window/test_window.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace marlix {
namespace {

constexpr u32 black = 0x000000, red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF;
constexpr u32 white = 0xFFFFFF;

bool have_display() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

class WindowPresent : public test::VulkanTest {
  protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no display server";
        testing::internal::CaptureStdout();
        create();
        testing::internal::GetCapturedStdout();
        if (IsSkipped() || HasFatalFailure()) return;
        state.active = 1;
        snapshot.fb_address = 0x04000000;
        snapshot.fb_width = 512;
        snapshot.fb_format = 3;
        window = std::make_unique<test::TestWindow>(640, 480);
        ASSERT_TRUE(window->shown());
        testing::internal::CaptureStderr();
        attach_vulkan_window(state, window->native());
        attach_lines = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(vulkan_swapchain_up(state)) << attach_lines;
        ASSERT_TRUE(vulkan_window_owned()) << "the window paints nothing now";
    }

    void TearDown() override {
        // The surface goes before its window.
        if (!IsSkipped()) VulkanTest::TearDown();
        window.reset();
    }

    // Two triangles over the GE rectangle [x0, x1) x [y0, y1).
    void rectangle(float x0, float y0, float x1, float y1, u32 colour) {
        GpuVertex v;
        v.colour = colour;
        std::vector<GpuVertex> q(6, v);
        const float xs[6] = {x0, x1, x0, x1, x1, x0}, ys[6] = {y0, y0, y1, y0, y1, y1};
        for (int i = 0; i < 6; ++i) {
            q[i].x = xs[i];
            q[i].y = ys[i];
        }
        submit_screen_space(state, snapshot, q.data(), q.size());
    }

    // The visible screen red with a green square in its bottom-right corner, and magenta past
    // its right edge, where the GE frame goes on but the screen does not; shown one vblank on.
    bool gpu_frame(u64 vblank) {
        rectangle(0, 0, 480, 272, 0xFF0000FF);
        rectangle(440, 232, 480, 272, 0xFF00FF00);
        rectangle(480, 0, 512, 272, 0xFFFF00FF);
        end_vulkan_frame(state, vblank);
        const bool delivered = end_vulkan_frame(state, vblank + 1);
        vkDeviceWaitIdle(state.device);
        return delivered;
    }

    // The same picture as host pixels: blue with a white corner square.
    static std::vector<u8> host_frame(u32 width, u32 height) {
        std::vector<u8> rgba(u64{width} * height * 4);
        for (u32 y = 0; y < height; ++y)
            for (u32 x = 0; x < width; ++x) {
                const bool corner = x >= width - 40 && y >= height - 40;
                u8* p = &rgba[(u64{y} * width + x) * 4];
                p[0] = p[1] = corner ? 0xFF : 0;
                p[2] = p[3] = 0xFF;
            }
        return rgba;
    }

    bool shows(int x, int y, u32 colour) const {
        return test::eventually([&] { return window->pixel(x, y) == colour; });
    }

    DrawStateSnapshot snapshot;
    std::unique_ptr<test::TestWindow> window;
    std::string attach_lines;
};

// 480 x 272 fitted into 640 x 480: 640 x 363 from row 58, black above and below.
TEST_F(WindowPresent, GpuAndHostFramesFillTheSameRectangleOfTheWindow) {
    if (IsSkipped()) return;
    EXPECT_NE(attach_lines.find("[swapchain] x11 surface created: current_extent=640x480"),
              std::string::npos)
        << attach_lines;
    EXPECT_NE(attach_lines.find("[swapchain-migration] real swapchain + present pipeline created: "
                                "640x480"),
              std::string::npos)
        << attach_lines;
    const struct {
        int x, y;
        u32 gpu, host;
    } points[] = {
        {320, 20, black, black},  {320, 470, black, black}, // the bands
        {320, 240, red, blue},    {5, 62, red, blue},       // the screen, to its top-left corner
        {630, 200, red, blue},                              // nothing of the frame past the screen
        {630, 416, green, white}, {590, 370, green, white}, // the screen's bottom-right corner
    };
    ASSERT_TRUE(gpu_frame(1));
    EXPECT_TRUE(state.swapchain_presented);
    EXPECT_FALSE(state.readback_ready) << "the frame went to the window, not the host";
    EXPECT_EQ(state.game_frames, 1u);
    for (const auto& p : points)
        EXPECT_TRUE(shows(p.x, p.y, p.gpu))
            << "GPU frame at " << p.x << "," << p.y << ": " << std::hex << window->pixel(p.x, p.y);

    const std::vector<u8> pixels = host_frame(480, 272);
    ASSERT_TRUE(present_software_frame(state, {pixels.data(), pixels.size()}, 480, 272, false));
    vkDeviceWaitIdle(state.device);
    for (const auto& p : points)
        EXPECT_TRUE(shows(p.x, p.y, p.host))
            << "host frame at " << p.x << "," << p.y << ": " << std::hex << window->pixel(p.x, p.y);

    // The next GPU frame waits for the present before it draws over the image it read.
    ASSERT_TRUE(gpu_frame(3));
    EXPECT_TRUE(shows(320, 240, red));
}

TEST_F(WindowPresent, TheHostFrameImageFollowsTheFrameSize) {
    if (IsSkipped()) return;
    const struct {
        u32 width, height;
        u64 bytes;
        bool presented;
    } frames[] = {
        {512, 272, 512 * 272 * 4, true},
        {480, 272, 480 * 272 * 4, true},
        {480, 272, 480 * 272 * 4, true},
        {480, 272, 480 * 272 * 4 - 1, false}, // short: refused before any wait
        {0, 272, 0, false},
    };
    std::vector<VkImage> images;
    for (const auto& f : frames) {
        const std::vector<u8> pixels = host_frame(std::max(f.width, 40u), f.height);
        const bool presented =
            present_software_frame(state, {pixels.data(), f.bytes}, f.width, f.height, false);
        EXPECT_EQ(presented, f.presented) << f.width << "x" << f.height << " " << f.bytes;
        if (!presented) continue;
        EXPECT_EQ(state.software_width, f.width);
        images.push_back(state.software_image);
    }
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[1], images[2]) << "a second frame of the same size reuses the image";
    vkDeviceWaitIdle(state.device);
    EXPECT_TRUE(shows(320, 240, blue));
}

// 800 x 600 now: 800 x 453 from row 73.
TEST_F(WindowPresent, AResizedWindowGetsANewSwapchainAtTheNextPresent) {
    if (IsSkipped()) return;
    ASSERT_TRUE(gpu_frame(1));
    ASSERT_TRUE(window->resize(800, 600));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(gpu_frame(3));
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("[swapchain] recreated for 800x600 (recreation 1)\n"), std::string::npos)
        << lines;
    EXPECT_EQ(state.swapchain_width, 800u);
    EXPECT_TRUE(state.swapchain_presented);
    EXPECT_TRUE(shows(400, 30, black));
    EXPECT_TRUE(shows(400, 300, red));
    EXPECT_TRUE(shows(790, 520, green));
}

// The old swapchain is destroyed with the failed new one (the layer would name a leak at
// shutdown), and the frame is read back for the other presenters.
TEST_F(WindowPresent, AFailedRecreationLeavesNoSwapchainAndTheFramesAreReadBack) {
    if (IsSkipped()) return;
    ASSERT_TRUE(gpu_frame(1));
    state.swapchain_out_of_date = 1;
    inject_vulkan_create_failure("vkCreateSwapchainKHR failed");
    testing::internal::CaptureStderr();
    const bool delivered = gpu_frame(3);
    const std::string lines = testing::internal::GetCapturedStderr();
    inject_vulkan_create_failure(nullptr);
    EXPECT_TRUE(delivered);
    EXPECT_NE(lines.find("[swapchain] recreate failed (vkCreateSwapchainKHR failed) -- falling "
                         "back to readback present\n"),
              std::string::npos)
        << lines;
    EXPECT_FALSE(vulkan_swapchain_up(state));
    EXPECT_FALSE(vulkan_window_owned()) << "the window paints the frames again";
    EXPECT_EQ(state.swapchain_handle, VK_NULL_HANDLE);
    EXPECT_FALSE(state.swapchain_presented);
    ASSERT_TRUE(state.readback_ready);
    EXPECT_EQ(state.readback_pixels[0], 0xFF) << "red at the top-left";
    EXPECT_EQ(state.game_frames, 2u) << "counted once";
    const std::vector<u8> pixels = host_frame(480, 272);
    EXPECT_FALSE(present_software_frame(state, {pixels.data(), pixels.size()}, 480, 272, false));
}

// A present whose submit fails leaves the present fence as the next present expects it
// (signalled), and the next frame is shown after the swapchain is made again. A fence left
// reset would keep the next present waiting for good.
TEST_F(WindowPresent, AFailedPresentSubmitDoesNotHoldUpTheNextPresent) {
    if (IsSkipped()) return;
    const std::vector<u8> pixels = host_frame(480, 272);
    inject_vulkan_create_failure("vkQueueSubmit failed for a present");
    EXPECT_FALSE(present_software_frame(state, {pixels.data(), pixels.size()}, 480, 272, false));
    inject_vulkan_create_failure(nullptr);
    EXPECT_TRUE(state.swapchain_out_of_date);
    testing::internal::CaptureStderr();
    const bool delivered = gpu_frame(1);
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(delivered);
    EXPECT_NE(lines.find("[swapchain] recreated for 640x480 (recreation 1)"), std::string::npos)
        << lines;
    EXPECT_TRUE(state.swapchain_presented);
    EXPECT_TRUE(shows(320, 240, red));
}

} // namespace
} // namespace marlix

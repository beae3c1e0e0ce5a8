// The sample game in its window on a display server: the same frames as without one, and
// keys typed into the window move the object.
#include "tests/e2e/sample_frames.h"

#include <cstdlib>
#include <fstream>

namespace marlix::test {
namespace {

const std::string vblank_stop = "VBlank diagnostic stop at " + std::to_string(golden_vblank);

bool have_display() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

#define REQUIRE_WINDOW(install)                                                                    \
    if (!(install).ready()) GTEST_SKIP() << "the sample program is not built";                     \
    if (!have_display()) GTEST_SKIP() << "no display server"

TEST(SampleWindow, FrameInTheWindowIsTheHeadlessGoldenOne) {
    SampleInstall install;
    REQUIRE_WINDOW(install);
    SampleOptions o;
    o.stop_vblank = golden_vblank;
    o.window = true;
    o.environment = {{"MARLIX_SHUTDOWN_DIAG", "1"}};
    const SampleResult r = install.run(o);
    EXPECT_TRUE(stopped_cleanly(r.child, vblank_stop));
    EXPECT_TRUE(matches_golden("first_run", r.frame));
}

// The run is paced to real time, so the key goes down within the first second or so; the
// object stops at its right-hand limit well before the stop vblank, which makes the frame
// independent of when exactly the key arrived.
TEST(SampleWindow, HeldRightArrowMovesTheObject) {
    SampleInstall install;
    REQUIRE_WINDOW(install);
    SampleOptions o;
    o.stop_vblank = golden_vblank;
    o.window = true;
    o.frame_limit = true;
    o.environment = {{"MARLIX_SHUTDOWN_DIAG", "1"}};
    o.shell_prefix =
        "\"$1\" & pid=$!\n"
        "window=$(timeout 30 xdotool search --sync --onlyvisible --pid \"$pid\" | head -n 1)\n"
        "[ -n \"$window\" ] && xdotool windowfocus --sync \"$window\" && xdotool keydown Right\n"
        "wait \"$pid\"; status=$?\n"
        "xdotool keyup Right\n"
        "exit \"$status\"\n";
    const SampleResult r = install.run(o);
    EXPECT_TRUE(stopped_cleanly(r.child, vblank_stop));
    EXPECT_TRUE(matches_golden("moved_right", r.frame));
}

// A window destroyed by another client ends the run as its close button does. The run is held
// to real time with a far stop, so it is still going when the window goes; a guard ends the
// program if it did not notice.
TEST(SampleWindow, WindowDestroyedFromOutsideEndsTheRunAsAClose) {
    SampleInstall install;
    REQUIRE_WINDOW(install);
    SampleOptions o;
    o.window = true;
    o.frame_limit = true;
    o.stop_vblank = 100'000;
    o.environment = {{"MARLIX_SHUTDOWN_DIAG", "1"}};
    o.shell_prefix =
        "\"$1\" & pid=$!\n"
        "window=$(timeout 30 xdotool search --sync --onlyvisible --pid \"$pid\" | head -n 1)\n"
        "sleep 1\n"
        "[ -n \"$window\" ] && xdotool windowclose \"$window\"\n"
        "( sleep 60; kill -KILL \"$pid\" ) >/dev/null 2>&1 & guard=$!\n"
        "wait \"$pid\"; status=$?\n"
        "kill \"$guard\" 2>/dev/null\n"
        "exit \"$status\"\n";
    const SampleResult r = install.run(o);
    EXPECT_TRUE(stopped_cleanly(r.child, "Display window closed by the user"));
    EXPECT_EQ(r.child.err.find("X Error"), std::string::npos) << r.child.err;
}

// The GPU renderer on the CPU device, validation layer on, with the window: through the
// window's swapchain, and with MARLIX_VULKAN_SWAPCHAIN=0 through the readback and the window's
// own painting. The frame drawn at the golden vblank is shown one vblank later; the held
// window is read back from the display server and must show the golden picture, framed the
// same, within the GPU tolerance.
TEST(SampleWindow, TheGpuRendererShowsTheGoldenPictureInTheWindow) {
    const struct {
        const char* swapchain;
        bool presents;
    } cases[] = {{"1", true}, {"0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("MARLIX_VULKAN_SWAPCHAIN=") + c.swapchain);
        SampleInstall install;
        REQUIRE_WINDOW(install);
        std::ofstream(install.path() / "OmbrelNative.ini", std::ios::app)
            << "[Rendering]\nBackend = DirectX12\nDX12GEColor = true\n";
        const std::string delivered = std::to_string(golden_vblank + 1);
        const std::filesystem::path grab = install.path() / "window.ppm";
        SampleOptions o;
        o.stop_vblank = golden_vblank + 1;
        o.window = true;
        o.environment = {
            {"VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"},
            {"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"},
            {"ASAN_OPTIONS", "detect_leaks=0"},
            {"MARLIX_VULKAN_SWAPCHAIN", c.swapchain},
            {"MARLIX_WINDOW_HOLD", "1"},
            {"MARLIX_SHUTDOWN_DIAG", "1"},
        };
        // Once the title says the run has stopped, the last frame is on the screen.
        o.shell_prefix = std::string("\"$1\" & pid=$!\n") +
                         "window=$(timeout 60 xdotool search --sync --onlyvisible --pid \"$pid\" "
                         "| head -n 1)\n"
                         "for i in $(seq 1200); do\n"
                         "  xdotool getwindowname \"$window\" 2>/dev/null | grep -q stopped && "
                         "break\n"
                         "  sleep 0.1\n"
                         "done\n"
                         "\"" MARLIX_WINDOW_GRAB "\" \"$window\" \"" +
                         grab.string() +
                         "\"\n"
                         "( sleep 60; kill -KILL \"$pid\" ) >/dev/null 2>&1 & guard=$!\n"
                         "wait \"$pid\"; status=$?\n"
                         "kill \"$guard\" 2>/dev/null\n"
                         "exit \"$status\"\n";
        const SampleResult r = install.run(o);
        ASSERT_TRUE(stopped_cleanly(r.child, "VBlank diagnostic stop at " + delivered))
            << r.child.err;
        if (r.child.out.find("GE backend active:    vulkan") == std::string::npos)
            GTEST_SKIP() << "no Vulkan device: " << r.child.out;
        EXPECT_EQ(r.child.err.find("Validation"), std::string::npos) << r.child.err;
        EXPECT_EQ(r.child.err.find("X Error"), std::string::npos) << r.child.err;
        const bool migrated =
            r.child.err.find("[swapchain-migration] real swapchain + present pipeline created") !=
            std::string::npos;
        EXPECT_EQ(migrated, c.presents) << r.child.err;
        if (!c.presents) {
            EXPECT_EQ(r.child.err.find("[swapchain]"), std::string::npos) << r.child.err;
        }
        const std::optional<Frame> shown = read_ppm(grab);
        const std::optional<Frame> golden =
            read_ppm(std::filesystem::path(MARLIX_E2E_GOLDEN_DIR) / "first_run.ppm");
        ASSERT_TRUE(shown && golden);
        ASSERT_EQ(shown->width, golden->width);
        ASSERT_EQ(shown->height, golden->height);
        const int differing = pixels_differing(*shown, *golden, gpu_channel_tolerance);
        RecordProperty(std::string("differing_pixels_swapchain_") + c.swapchain, differing);
        EXPECT_TRUE(within_gpu_tolerance(differing, *shown)) << differing << " pixels differ";
    }
}

} // namespace
} // namespace marlix::test

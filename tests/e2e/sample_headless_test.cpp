// The sample game without a window: its frames, its save, its pad and its end.
#include "tests/e2e/sample_frames.h"

#include <cstdlib>
#include <fstream>

namespace marlix::test {
namespace {

const std::string vblank_stop = "VBlank diagnostic stop at " + std::to_string(golden_vblank);

SampleOptions headless(unsigned threads = 1) {
    SampleOptions o;
    o.stop_vblank = golden_vblank;
    o.raster_threads = threads;
    o.environment = {{"MARLIX_SHUTDOWN_DIAG", "1"}};
    return o;
}

// Holds the given pad buttons from the first vblank to the stop.
SampleOptions holding(unsigned buttons) {
    SampleOptions o = headless();
    o.environment.push_back({"MARLIX_CTRL_PULSE_BUTTONS", std::to_string(buttons)});
    o.environment.push_back({"MARLIX_CTRL_PULSE_START_VBLANK", "0"});
    o.environment.push_back({"MARLIX_CTRL_PULSE_END_VBLANK", std::to_string(golden_vblank)});
    return o;
}

#define REQUIRE_SAMPLE(install)                                                                    \
    if (!(install).ready()) GTEST_SKIP() << "the sample program is not built"

// The picture depends on the virtual clock only: every raster thread count gives the same
// frame, byte for byte.
TEST(SampleHeadless, FirstRunFrameIsTheGoldenOneAtEveryRasterThreadCount) {
    for (unsigned threads : {1u, 4u}) {
        SampleInstall install;
        REQUIRE_SAMPLE(install);
        const SampleResult r = install.run(headless(threads));
        EXPECT_TRUE(stopped_cleanly(r.child, vblank_stop)) << threads << " threads";
        EXPECT_TRUE(matches_golden("first_run", r.frame)) << threads << " threads";
    }
}

// The GPU renderer on the CPU device, with the validation layer on: the frame it draws for
// the golden vblank is delivered one vblank later, and must be the golden picture framed the
// same way, within the GPU tolerance of sample_run.h.
TEST(SampleHeadless, TheGpuRendererDrawsTheGoldenPicture) {
    SampleInstall install;
    REQUIRE_SAMPLE(install);
    std::ofstream(install.path() / "OmbrelNative.ini", std::ios::app)
        << "[Rendering]\nBackend = DirectX12\nDX12GEColor = true\n";
    const std::string delivered = std::to_string(golden_vblank + 1);
    const std::filesystem::path dump = install.path() / "gpu_frame.ppm";
    SampleOptions o = headless();
    o.stop_vblank = golden_vblank + 1;
    o.environment.push_back({"VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"});
    o.environment.push_back({"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"});
    o.environment.push_back({"ASAN_OPTIONS", "detect_leaks=0"});
    o.environment.push_back({"MARLIX_GE_GPU_DUMP_VBLANK", delivered});
    o.environment.push_back({"MARLIX_GE_GPU_DUMP_PATH", dump.string()});
    const SampleResult r = install.run(o);
    ASSERT_TRUE(stopped_cleanly(r.child, "VBlank diagnostic stop at " + delivered)) << r.child.err;
    if (r.child.out.find("GE backend active:    vulkan") == std::string::npos)
        GTEST_SKIP() << "no Vulkan device: " << r.child.out;
    EXPECT_EQ(r.child.out.find("Validation"), std::string::npos) << r.child.out;
    EXPECT_EQ(r.child.err.find("Validation"), std::string::npos) << r.child.err;
    const std::optional<Frame> gpu = read_ppm(dump);
    const std::optional<Frame> golden =
        read_ppm(std::filesystem::path(MARLIX_E2E_GOLDEN_DIR) / "first_run.ppm");
    ASSERT_TRUE(gpu && golden);
    ASSERT_EQ(gpu->width, golden->width);
    ASSERT_EQ(gpu->height, golden->height);
    const int differing = pixels_differing(*gpu, *golden, gpu_channel_tolerance);
    RecordProperty("differing_pixels", differing);
    EXPECT_TRUE(within_gpu_tolerance(differing, *gpu)) << differing << " pixels differ";
}

TEST(SampleHeadless, SaveOfTheFirstRunIsVerifiedByTheNextAndAWrongOneIsRefused) {
    SampleInstall install;
    REQUIRE_SAMPLE(install);
    const SampleResult first = install.run(headless());
    ASSERT_TRUE(first.frame);
    EXPECT_TRUE(std::filesystem::is_regular_file(install.save_file()));
    EXPECT_EQ(std::filesystem::file_size(install.save_file()), 20u);
    EXPECT_EQ(shade_at(*first.frame, status_x, status_y), Shade::blue);
    const std::string saved = read_file(install.save_file());

    const SampleResult second = install.run(headless());
    ASSERT_TRUE(second.frame);
    EXPECT_TRUE(stopped_cleanly(second.child, vblank_stop));
    EXPECT_EQ(shade_at(*second.frame, status_x, status_y), Shade::green);
    EXPECT_EQ(read_file(install.save_file()), saved) << "a verified save is left as it was";
    for (int y = 0; y < first.frame->height; ++y)
        for (int x = 0; x < first.frame->width; ++x)
            if (x < status_x0 || x > status_x1 || y < status_y0 || y > status_y1)
                ASSERT_TRUE(same_pixel(*first.frame, *second.frame, x, y))
                    << "only the status square may change; " << x << "," << y;

    std::string tampered = saved;
    tampered[8] ^= 0x01; // inside the texture checksum
    std::ofstream(install.save_file(), std::ios::binary | std::ios::trunc) << tampered;
    const SampleResult third = install.run(headless());
    ASSERT_TRUE(third.frame);
    EXPECT_EQ(shade_at(*third.frame, status_x, status_y), Shade::red);
}

TEST(SampleHeadless, PadMovesTheObject) {
    SampleInstall install;
    REQUIRE_SAMPLE(install);
    const SampleResult moved = install.run(holding(0x20)); // right on the d-pad
    EXPECT_TRUE(stopped_cleanly(moved.child, vblank_stop));
    EXPECT_TRUE(matches_golden("moved_right", moved.frame));

    SampleInstall still;
    const SampleResult rest = still.run(headless());
    ASSERT_TRUE(moved.frame && rest.frame);
    EXPECT_FALSE(frame_difference(*rest.frame, *moved.frame).empty());
    for (int y = 0; y < hud_top_rows; ++y)
        for (int x = 0; x < rest.frame->width; ++x)
            ASSERT_TRUE(same_pixel(*rest.frame, *moved.frame, x, y)) << x << "," << y;
    EXPECT_FALSE(same_pixel(*rest.frame, *moved.frame, marker_rest_x, marker_y));
    EXPECT_FALSE(same_pixel(*rest.frame, *moved.frame, marker_right_x, marker_y));
}

// The boot movie plays before the game: the frame from its middle is the movie's picture,
// which the decoder gives byte for byte the same for the same movie file.
TEST(SampleHeadless, TheBootMoviePlaysFirst) {
    SampleInstall install;
    REQUIRE_SAMPLE(install);
    SampleOptions o = headless();
    o.stop_vblank = movie_vblanks / 2;
    const SampleResult r = install.run(o);
    EXPECT_TRUE(
        stopped_cleanly(r.child, "VBlank diagnostic stop at " + std::to_string(movie_vblanks / 2)));
    EXPECT_TRUE(matches_golden("movie_middle", r.frame));
}

// Start ends the game: its threads exit and the run ends because none is left.
TEST(SampleHeadless, StartEndsTheGame) {
    SampleInstall install;
    REQUIRE_SAMPLE(install);
    SampleOptions o = headless();
    o.environment.push_back({"MARLIX_CTRL_PULSE_BUTTONS", "0x8"});
    o.environment.push_back({"MARLIX_CTRL_PULSE_START_VBLANK", std::to_string(movie_vblanks + 30)});
    const SampleResult r = install.run(o);
    EXPECT_TRUE(stopped_cleanly(r.child, "All PSP threads completed"));
    EXPECT_FALSE(r.frame) << "the game ended before the dump's vblank";
}

// Each press of cross starts the sound effect's voice from the sample's own VAG data; holding
// the button does not start it again.
TEST(SampleHeadless, CrossStartsTheSoundEffectOncePerPress) {
    SampleInstall install;
    REQUIRE_SAMPLE(install);
    SampleOptions o = holding(0x4000);
    o.environment.push_back({"MARLIX_SAS_DIAG", "1"});
    const SampleResult r = install.run(o);
    EXPECT_TRUE(stopped_cleanly(r.child, vblank_stop));
    const std::string keyon = "[sas] keyon voice=0 type=1 pitch=4096 loop=0";
    const std::size_t first = r.child.err.find(keyon);
    ASSERT_NE(first, std::string::npos) << r.child.err;
    EXPECT_EQ(r.child.err.find(keyon, first + 1), std::string::npos);
}

// Ctrl+C and a termination request end the run as any stop does: the stop line, the shutdown
// in order, exit status 4. The signal goes once the run is past start-up, paced to real time
// so that it is still running; a guard ends the program if the signal did not.
TEST(SampleHeadless, InterruptAndTerminateAreStopReasons) {
    SampleInstall install;
    REQUIRE_SAMPLE(install);
    const struct {
        const char* signal;
        const char* reason;
    } cases[] = {{"INT", "Stop requested by SIGINT (Ctrl+C)"},
                 {"TERM", "Stop requested by SIGTERM"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        SampleOptions o = headless();
        o.stop_vblank = 100'000;
        o.frame_limit = true;
        o.shell_prefix = std::string("\"$1\" >run.out & pid=$!\n"
                                     "i=0\n"
                                     "until grep -q '^Dispatch cap' run.out || [ $i -ge 600 ]; do\n"
                                     "  sleep 0.1; i=$((i + 1))\n"
                                     "done\n"
                                     "sleep 0.5\n"
                                     "kill -") +
                         c.signal +
                         " \"$pid\"\n"
                         "( sleep 60; kill -KILL \"$pid\" ) >/dev/null 2>&1 & guard=$!\n"
                         "wait \"$pid\"; status=$?\n"
                         "kill \"$guard\" 2>/dev/null\n"
                         "cat run.out\n"
                         "exit \"$status\"\n";
        const SampleResult r = install.run(o);
        EXPECT_TRUE(stopped_cleanly(r.child, c.reason));
    }
}

// With no display and no MARLIX_WINDOW the run goes on without a window, and says so once.
TEST(SampleHeadless, NoDisplayIsSaidOnceAndTheRunGoesOn) {
    SampleInstall install;
    REQUIRE_SAMPLE(install);
    SampleOptions o = headless();
    o.unset = {"MARLIX_WINDOW", "DISPLAY", "WAYLAND_DISPLAY"};
    const SampleResult r = install.run(o);
    EXPECT_TRUE(stopped_cleanly(r.child, vblank_stop));
    const std::string line = "\nNo display found: running headless, without a window\n";
    const std::size_t at = r.child.out.find(line);
    ASSERT_NE(at, std::string::npos) << r.child.out;
    EXPECT_EQ(r.child.out.find(line, at + 1), std::string::npos) << r.child.out;
    EXPECT_TRUE(matches_golden("first_run", r.frame));
}

} // namespace
} // namespace marlix::test

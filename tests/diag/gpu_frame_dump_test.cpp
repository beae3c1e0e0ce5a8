/*
 * Tests when the GPU frame dump is triggered, what it writes and how its log line reads. FakeGpu
 * takes the place of the back end and the window, and has to be installed before the first dump
 * call. The GpuDumpChild tests feed it frames step by step in a child process. The
 * GpuInternalFrameDump tests start those children with the switches set, then look at the folder
 * and the child's stderr.
 */
#include "diag/gpu_frame_dump.h"
#include "tests/diag/child.h"
#include "tests/support/temp_directory.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace marlix {
namespace {

// The back end and window as the dump sees them, set by each step of a case.
struct FakeGpu {
    // Static members let the lambdas in install() work without captures. They read the values at
    // the time of each call, so a step can change them after the source is installed.
    static inline GpuFrameStats stats;
    static inline std::vector<u8> readback;
    static inline bool ready = true;
    static inline bool window = true;
    static inline bool f9 = false;
    static inline u64 vblank = 0;

    static void install() {
        GpuFrameSource s;
        s.stats = [] { return stats; };
        // A frame that is not ready is reported as a null pointer, which is not the same as an
        // empty buffer.
        s.readback = []() -> const std::vector<u8>* { return ready ? &readback : nullptr; };
        s.window_in_use = [] { return window; };
        s.f9_down = [] { return f9; };
        s.vblank = [] { return vblank; };
        set_gpu_frame_source(s);
    }
    // A 2 x 1 frame of this vblank whose first pixel's red byte is `red`.
    static void frame(u64 at, u8 red) {
        vblank = at;
        // The stats are cleared first so that nothing is carried over from the previous step. Two
        // pixels of four bytes each give the 8 readback bytes.
        stats = GpuFrameStats{};
        stats.vblank = at;
        stats.width = 2;
        stats.height = 1;
        stats.readback_bytes = 8;
        readback = {red, 2, 3, 4, 5, 6, 7, 8};
    }
};

std::size_t dump_lines(const std::string& err) {
    std::size_t n = 0;
    for (std::size_t at = err.find("[gpu-internal-frame]"); at != std::string::npos;
         at = err.find("[gpu-internal-frame]", at + 1))
        ++n;
    return n;
}

std::vector<std::string> files_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(GpuDumpChild, FramesFrom450) {
    DIAG_CHILD_ONLY();
    FakeGpu::install();
    FakeGpu::window = false;
    // Ten frames, 450 to 459: a trigger of 300 or 450 is due at the first of them, and one of 460
    // is never reached.
    for (u64 v = 450; v < 460; ++v) {
        FakeGpu::frame(v, 1);
        dump_gpu_internal_frame();
    }
}

TEST(GpuDumpChild, NoReadbackAt300ThenFrames) {
    DIAG_CHILD_ONLY();
    FakeGpu::install();
    FakeGpu::window = false;
    FakeGpu::frame(300, 1);
    FakeGpu::ready = false;
    dump_gpu_internal_frame();
    FakeGpu::ready = true;
    // This frame has pixels and lies past the trigger, so a file here would mean that the failed
    // attempt at 300 had been kept for another try.
    FakeGpu::frame(301, 1);
    dump_gpu_internal_frame();
}

// F9 pressed, held, released and pressed again; then pressed while the window is not in use.
TEST(GpuDumpChild, F9Presses) {
    DIAG_CHILD_ONLY();
    FakeGpu::install();
    const struct {
        bool f9;
        bool window;
        u8 red;
    } steps[] = {{true, true, 10}, {true, true, 11},   {false, true, 12},
                 {true, true, 13}, {false, false, 14}, {true, false, 15}};
    u64 v = 1;
    // The steps get vblanks 1 to 6. The key goes from up to down in the window at 1 and 4, and
    // those two frames are dumped; step 2 is the same press still held, and step 6 is a new press
    // that does not count.
    for (const auto& s : steps) {
        FakeGpu::frame(v++, s.red);
        FakeGpu::f9 = s.f9;
        FakeGpu::window = s.window;
        dump_gpu_internal_frame();
    }
}

TEST(GpuInternalFrameDump, VblankTriggerIsDecimalAndFiresOnceAtTheFirstGpuFrame) {
    // The file name carries the vblank of the dumped frame, not the trigger: 300 gives 000450.
    // Read as hexadecimal, "0x100" would be 256 and would fire at 450 too, so the empty list shows
    // that it is not accepted. A trigger of 0 dumps nothing.
    const struct {
        const char* vblank;
        std::vector<std::string> files;
    } cases[] = {
        {"300", {"OmbrelNative_internal_2x1_vblank_000450.ppm"}},
        {"450", {"OmbrelNative_internal_2x1_vblank_000450.ppm"}},
        {"455", {"OmbrelNative_internal_2x1_vblank_000455.ppm"}},
        {"0x100", {}},
        {"460", {}},
        {"0", {}},
    };
    for (const auto& c : cases) {
        test::TempDirectory dir;
        // With no path set the file lands in the working directory, so the child is started inside
        // the temporary folder.
        const test::ChildResult child = test::run_diag_child(
            "GpuDumpChild.FramesFrom450",
            {{"MARLIX_GE_GPU_DUMP_VBLANK", c.vblank}, {"MARLIX_GE_GPU_DUMP_PATH", nullptr}},
            dir.path());
        ASSERT_EQ(child.exit_code, 0) << child.err;
        EXPECT_EQ(files_in(dir.path()), c.files) << c.vblank;
        EXPECT_EQ(dump_lines(child.err), c.files.size()) << child.err;
    }
}

TEST(GpuInternalFrameDump, ATriggerWithoutReadbackIsUsedUpSilently) {
    test::TempDirectory dir;
    const test::ChildResult child = test::run_diag_child(
        "GpuDumpChild.NoReadbackAt300ThenFrames",
        {{"MARLIX_GE_GPU_DUMP_VBLANK", "300"}, {"MARLIX_GE_GPU_DUMP_PATH", nullptr}}, dir.path());
    ASSERT_EQ(child.exit_code, 0) << child.err;
    EXPECT_TRUE(files_in(dir.path()).empty());
    EXPECT_EQ(dump_lines(child.err), 0u) << child.err;
}

TEST(GpuInternalFrameDump, EachF9PressDumpsToTheFixedPath) {
    test::TempDirectory dir;
    const std::filesystem::path path = dir.path() / "frame.ppm";
    const test::ChildResult child =
        test::run_diag_child("GpuDumpChild.F9Presses", {{"MARLIX_GE_GPU_DUMP_VBLANK", nullptr},
                                                        {"MARLIX_GE_GPU_DUMP_PATH", path.c_str()}});
    ASSERT_EQ(child.exit_code, 0) << child.err;
    EXPECT_EQ(dump_lines(child.err), 2u) << child.err;
    EXPECT_NE(child.err.find("[gpu-internal-frame] vblank=1 resolution=2x1 "), std::string::npos);
    EXPECT_NE(child.err.find("[gpu-internal-frame] vblank=4 resolution=2x1 "), std::string::npos);
    // Both dumps go to the same path and the second replaces the first, so two log lines leave one
    // file. Its first pixel is 0x0D, the red 13 of step 4, and the fourth byte of each pixel is
    // not written.
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"frame.ppm"});
    // The second press's frame, three bytes a pixel.
    EXPECT_EQ(test::read_file(path), std::string("P6\n2 1\n255\n\x0D\x02\x03\x05\x06\x07", 17));
}

TEST(GpuInternalFrameDump, LineKeysInOrder) {
    GpuFrameStats s;
    s.vblank = 300;
    s.width = 960;
    s.height = 544;
    s.game_changed_pixels = 7;
    s.depth_attachment = true;
    s.fogged_game_draws = 3;
    const std::string line = gpu_internal_frame_line(s, "out.ppm");
    // A search from the back that may start no later than position 0 can match just the beginning,
    // so this is a prefix test. The second check ends with the newline and so pins the path as the
    // last field.
    EXPECT_EQ(line.rfind("[gpu-internal-frame] vblank=300 resolution=960x544 changed_pixels=7 "
                         "checksum=0 depth_attachment=1 depth_variants=0 ",
                         0),
              0u)
        << line;
    EXPECT_NE(line.find(" mipmap_state=0 mipmapped_draws=0 mip_linear_draws=0 fixed_lod_draws=0 "
                        "selected_nonzero_mip_draws=0 fog_shader=0 fogged_draws=3 path=out.ppm\n"),
              std::string::npos)
        << line;
}

} // namespace
} // namespace marlix

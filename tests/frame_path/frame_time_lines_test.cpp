/*
 * Checks which timing lines reach stderr under different environment switches. The parent test
 * starts this same binary again for each case, filtered to FrameTimeChild, and counts the tagged
 * lines that the child printed.
 */
#include "hle/display/frame_path.h"
#include "tests/support/child_process.h"
#include "tests/support/kernel_fixture.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace marlix {
namespace {

// Runs only inside the child, where the report switches are set before the first vblank.
TEST(FrameTimeChild, ThreeVblanks) {
    // Without this variable an ordinary run of the whole binary would execute the child's part
    // too.
    if (std::getenv("MARLIX_FRAME_TIME_CHILD") == nullptr) GTEST_SKIP() << "runs in a child";
    test::KernelFixture fx;
    for (int i = 0; i < 3; ++i) fx.call("sceDisplay", 0x984C27E7);
}

// Counts a tag only at the start of a line, so one quoted in the middle of another message is
// ignored.
int count_lines(const std::string& text, const std::string& tag) {
    int n = 0;
    for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1))
        if (at == 0 || text[at - 1] == '\n') ++n;
    return n;
}

// Three vblanks give two frame-time lines. That switch and the phase switch count as on even when
// set to "0", whereas "0" turns GPU timing off. The phase switch alone prints nothing.
TEST(FrameTimeLines, FirstVblankIsSilentAndPhaseLinesNeedBothSwitches) {
    const struct {
        std::vector<std::pair<std::string, std::string>> env;
        int frame_time, ge_phase, gpu_time;
    } cases[] = {
        {{{"MARLIX_FRAME_TIME_DIAG", "0"}}, 2, 0, 0},
        {{{"MARLIX_FRAME_TIME_DIAG", ""}, {"MARLIX_GE_PHASE_DIAG", "0"}}, 2, 2, 0},
        {{{"MARLIX_GE_PHASE_DIAG", ""}}, 0, 0, 0},
        {{{"MARLIX_FRAME_TIME_DIAG", ""}, {"MARLIX_GPU_TIMING_DIAG", "1"}}, 2, 0, 1},
        {{{"MARLIX_FRAME_TIME_DIAG", ""}, {"MARLIX_GPU_TIMING_DIAG", "0"}}, 2, 0, 0},
    };
    for (const auto& c : cases) {
        auto env = c.env;
        env.push_back({"MARLIX_FRAME_TIME_CHILD", "1"});
        const test::ChildResult r = test::run_child(
            {{FRAME_PATH_TESTS_BINARY, "--gtest_filter=FrameTimeChild.ThreeVblanks"}, env, {}, {}});
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(count_lines(r.err, "[frame-time] vblank="), c.frame_time) << r.err;
        EXPECT_EQ(count_lines(r.err, "[ge-phase] vblank="), c.ge_phase) << r.err;
        EXPECT_EQ(count_lines(r.err, "[gpu-time] vblank="), c.gpu_time) << r.err;
    }
    const test::ChildResult r =
        test::run_child({{FRAME_PATH_TESTS_BINARY, "--gtest_filter=FrameTimeChild.ThreeVblanks"},
                         {{"MARLIX_FRAME_TIME_CHILD", "1"}, {"MARLIX_FRAME_TIME_DIAG", ""}},
                         {},
                         {}});
    EXPECT_NE(r.err.find("[frame-time] vblank=2 frame_us="), std::string::npos) << r.err;
    // 16683 microseconds is one vblank period at 59.94 Hz, and the child makes no GE calls. The
    // host's frame_us varies, so the check above stops before its value.
    EXPECT_NE(r.err.find(" guest_us=16683 ge_calls=0 fps="), std::string::npos) << r.err;
}

} // namespace
} // namespace marlix

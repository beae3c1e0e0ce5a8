// The sample game in its window on a display server: the same frames as without one, and
// keys typed into the window move the object.
#include "tests/e2e/sample_frames.h"

#include <cstdlib>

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

} // namespace
} // namespace marlix::test

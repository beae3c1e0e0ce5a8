// The camera-stick and modern-control functions the translated camera and driving code calls.
#include "host/input/host_pad.h"
#include "host/input/mouse_camera_input.h"
#include "profile/camera.h"
#include "runtime/config/config.h"
#include "tests/support/child_process.h"

#include <bit>
#include <cstdlib>
#include <gtest/gtest.h>

namespace marlix {
namespace {

TEST(CameraStick, RightStickFirstThenTheMouseEvenAtZero) {
    struct Case {
        i32 stick, mouse, result;
    };
    // Any stick value other than 0 wins whatever its sign or size, as -4 does against 17. At 0 the
    // mouse value is passed on, and that may be 0 too.
    const Case cases[] = {{0, 0, 0}, {0, 17, 17}, {-4, 17, -4}, {127, -3, 127}};
    for (const Case& c : cases) {
        right_stick_x = right_stick_y = c.stick;
        mouse_camera_x = mouse_camera_y = c.mouse;
        EXPECT_EQ(ombrel::camera_axis_x(), c.result) << c.stick << " " << c.mouse;
        EXPECT_EQ(ombrel::camera_axis_y(), c.result) << c.stick << " " << c.mouse;
    }
    // These inputs are globals shared with the other tests, so they go back to zero.
    right_stick_x = right_stick_y = mouse_camera_x = mouse_camera_y = 0;
}

// 85 x 0.017453292 in single precision is 0x3FBDE44E (the factor itself is 0x3C8EFA35), as
// Python's struct.pack("<f", ...) of the product of the two rounded singles gives.
TEST(CameraStick, PedCameraUpLimitInSinglePrecision) {
    // The configuration is global as well; the saved limit is put back at the end of the test.
    const u32 saved = config().controls.ped_camera_up_limit_degrees;
    config().controls.ped_camera_up_limit_degrees = 85;
    // Comparing the bits makes a result that is off by one unit in the last place fail.
    EXPECT_EQ(std::bit_cast<u32>(ombrel::ped_camera_up_limit_radians()), 0x3FBDE44Eu);
    config().controls.ped_camera_up_limit_degrees = saved;
}

TEST(CameraStick, DecisionsNeedALoadedConfiguration) {
    // A local configuration is handed to the decision functions, so the test can change it between
    // calls without touching the decisions cached for the process.
    RuntimeConfig c;
    c.controls.camera_stick = true;
    c.controls.modern_control_scheme = true;
    EXPECT_FALSE(ombrel::camera_stick_setting(c));
    EXPECT_FALSE(ombrel::modern_scheme_setting(c));
    c.loaded = true;
    EXPECT_TRUE(ombrel::camera_stick_setting(c));
    EXPECT_TRUE(ombrel::modern_scheme_setting(c));
    c.controls.camera_stick = false;
    c.controls.modern_control_scheme = false;
    EXPECT_FALSE(ombrel::camera_stick_setting(c));
    EXPECT_FALSE(ombrel::modern_scheme_setting(c));
}

TEST(DriveInputs, BytesPassThroughAndPollsCount) {
    forward_input_byte = 1;
    reverse_input_byte = 0;
    EXPECT_EQ(ombrel::forward_input_held(), 1);
    EXPECT_EQ(ombrel::reverse_input_held(), 0);
    // The counter may already have been raised by other code in this process, so the test compares
    // the difference and not the total.
    const u64 before = drive_input_counter.load();
    ombrel::mark_drive_input_poll();
    ombrel::mark_drive_input_poll();
    EXPECT_EQ(drive_input_counter.load(), before + 2);
    forward_input_byte = 0;
}

// Runs only in a child: the cached decisions and the diagnostic switch are taken once.
TEST(CameraChild, Calls) {
    if (std::getenv("MARLIX_CAMERA_CHILD") == nullptr) GTEST_SKIP() << "runs in a child";
    // Both options are switched on, but nothing here marks the configuration as loaded, so the
    // printed stick decision is still 0.
    config().controls.camera_stick = true;
    config().controls.modern_control_scheme = true;
    std::printf("stick %d slots %d %d\n", ombrel::camera_stick_enabled(),
                ombrel::modern_controls_slot_a(), ombrel::modern_controls_slot_b());
    // With the stick's Y at 0 the axis falls back to the mouse, which is why the log shows x=5
    // y=-3.
    right_stick_x = 5;
    right_stick_y = 0;
    mouse_camera_y = -3;
    // 31 reads are expected to give two axis lines, which fits one line for every 30 reads,
    // starting with the first.
    for (int i = 0; i < 31; ++i) ombrel::camera_axis_y();
    ombrel::trace_camera_y(7); // the stick's Y is 0: nothing
    right_stick_y = 10;
    // 21 calls give two lines, which fits one for every 20. The earlier call with the stick's Y at
    // 0 must not count, or the cadence would shift.
    for (int i = 0; i < 21; ++i) ombrel::trace_camera_y(7);
    right_stick_y = -2;
    ombrel::trace_camera_y(-1); // the 22nd: nothing
    // The first call passes 3 and the other 240 pass 5. The log counts the 3 as one readY and the
    // fives as readX, so its lines, from the first and the 241st call, show readX=0 and readX=240.
    for (int i = 0; i < 241; ++i) ombrel::trace_camera_read(i == 0 ? 3 : 1 + 4);
    // A line is written when the mode changes: -9999 to 0 at first, nothing for the repeated 0,
    // then 0 to 2.
    for (const i32 mode : {0, 0, 2}) ombrel::trace_pad_mode(mode);
}

// Without diagnostics the variable is explicitly removed from the child's environment, because a
// value inherited from the parent would switch them on.
test::ChildResult run_camera_child(bool diag) {
    std::vector<std::pair<std::string, std::string>> env = {{"MARLIX_CAMERA_CHILD", "1"}};
    if (diag) env.emplace_back("MARLIX_CAMERA_DIAG", "0");
    return test::run_child(
        {{PROFILE_TESTS_BINARY, "--gtest_filter=CameraChild.Calls"},
         env,
         diag ? std::vector<std::string>{} : std::vector<std::string>{"MARLIX_CAMERA_DIAG"},
         {}});
}

TEST(CameraStick, WithoutConfigurationAndWithoutDiagnostics) {
    const test::ChildResult r = run_camera_child(false);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("stick 0 slots 42 38\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("[camera]"), std::string::npos) << r.err;
}

// "0" counts: the switch is on when the variable is set at all.
TEST(CameraStick, DiagnosticCadence) {
    const test::ChildResult r = run_camera_child(true);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The lines are searched for as one block, so their order counts and no other line may come
    // between them.
    const std::string expected = "[camera] axis x=5 y=-3\n"
                                 "[camera] axis x=5 y=-3\n"
                                 "[camera] Y in=10 out=7 (olhando para cima)\n"
                                 "[camera] Y in=10 out=7 (olhando para cima)\n"
                                 "[camera] enterX=0 readX=0 enterY=0 readY=1  axis x=5 y=-2\n"
                                 "[camera] enterX=0 readX=240 enterY=0 readY=1  axis x=5 y=-2\n"
                                 "[camera] pad Mode -9999 -> 0  (camera reads need 0..3)\n"
                                 "[camera] pad Mode 0 -> 2  (camera reads need 0..3)\n";
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
}

} // namespace
} // namespace marlix

// Switches read once per process from the environment: each setting is checked in a child run
// of this program.
#include "ge/prim/gpu_route.h"
#include "ge/submit/submit_switches.h"
#include "tests/ge_submit/submit_backend.h"
#include "tests/support/child_process.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>

namespace marlix {
namespace {

// Starts this same executable again through the Linux link /proc/self/exe. The variable is in the
// child's environment before any of its code runs, which a switch read once per process needs.
test::ChildResult run_self(const std::string& filter, const char* variable, const char* value) {
    test::ChildRun run;
    run.arguments = {std::filesystem::read_symlink("/proc/self/exe").string(),
                     "--gtest_filter=" + filter};
    run.environment = {{variable, value}};
    return test::run_child(run);
}

// Checks nothing by itself. It prints the switches as 0 or 1 for the parent test to search in the
// child's output.
TEST(SubmitSwitchChild, Report) {
    const SubmitSwitches& s = submit_switches();
    std::printf("white=%d packed=%d\n", s.force_white ? 1 : 0, s.packed_0115 ? 1 : 0);
}

// A wide through-mode point list, a hundred times, with the back end asking for a squeeze.
TEST(SubmitSwitchChild, HudLines) {
    test::SubmitBackend backend;
    backend.hud = {1.5f, 240.0f, 1.0f};
    for (int k = 0; k < 100; ++k) {
        DrawStateSnapshot s;
        s.texture_enable = 1, s.texture_width = 64, s.texture_height = 32;
        RasterState r;
        std::vector<ScreenVertex> v(2);
        v[0].x = 10.0f, v[0].y = 5.0f;
        v[1].x = 500.0f, v[1].y = 20.0f;
        classify_hud_draw(s, r, v, 0);
        // This goes to standard output, while the parent looks for the diagnostic lines in the
        // error stream, so the two don't mix.
        if (s.hud_candidate || s.hud_shrunk || v[1].x != 500.0f) std::printf("moved\n");
    }
}

// The rows show that text is compared exactly, not parsed: "0" turns white off but "00" turns it
// on, and "OFF" disables packed draws while "Off" and an empty value leave them on.
TEST(SubmitEnvSwitches, ExactValuesOfTheColourAndPackedSwitches) {
    struct Case {
        const char* variable;
        const char* value;
        const char* expected;
    } cases[] = {
        {"MARLIX_GE_GPU_FORCE_WHITE_VERTEX", "0", "white=0"},
        {"MARLIX_GE_GPU_FORCE_WHITE_VERTEX", "00", "white=1"},
        {"MARLIX_DX12_PACKED_0115", "OFF", "packed=0"},
        {"MARLIX_DX12_PACKED_0115", "Off", "packed=1"},
        {"MARLIX_DX12_PACKED_0115", "", "packed=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        const test::ChildResult child = run_self("SubmitSwitchChild.Report", c.variable, c.value);
        ASSERT_EQ(child.exit_code, 0) << child.err;
        EXPECT_NE(child.out.find(c.expected), std::string::npos) << child.out;
    }
}

TEST(SubmitEnvSwitches, HudDiagnosticLinesStopAtEighty) {
    // The value "0" still yields the lines, so it does not act as an off switch here.
    const test::ChildResult child = run_self("SubmitSwitchChild.HudLines", "MARLIX_HUD_DIAG", "0");
    ASSERT_EQ(child.exit_code, 0) << child.err;
    EXPECT_EQ(child.out.find("moved"), std::string::npos); // points are never squeezed
    const std::string line = "[hud] through prim=0 min=(10.0,0.0) max=(500.0,20.0) tex=1 w=64 "
                             "h=32 shrink=1.500\n";
    size_t count = 0;
    for (size_t at = child.err.find(line); at != std::string::npos;
         at = child.err.find(line, at + 1))
        ++count;
    // The child makes 100 calls but 80 lines are expected, so the limit spans calls within one
    // process.
    EXPECT_EQ(count, 80u) << child.err.substr(0, 400);
}

} // namespace
} // namespace marlix

// Switches read once per process: each setting is checked in a child run of this program.
#include "ge/display_list.h"
#include "ge/ge_async.h"
#include "ge/phase_timers.h"
#include "tests/ge_core/ge_fixture.h"
#include "tests/support/child_process.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>

namespace marlix::test {
namespace {

// Starts this same executable again with one variable set, because a switch already read in the
// parent would keep its old value there. The filter limits the child to the tests that matter for
// that setting.
ChildResult run_self(const std::string& filter, const char* variable, const char* value) {
    ChildRun run;
    run.arguments = {std::filesystem::read_symlink("/proc/self/exe").string(),
                     "--gtest_filter=" + filter};
    run.environment = {{variable, value}};
    return run_child(run);
}

// Asserts nothing itself: the parent test below searches the printed line for the value.
TEST(GeSwitchChild, ReportWorkerSwitch) {
    std::printf("worker-allowed=%d\n", ge_async_allowed() ? 1 : 0);
}

TEST(GeSwitches, OnlyExactlyZeroSwitchesTheWorkerOff) {
    const std::pair<const char*, bool> cases[] = {
        {"0", false}, {"00", true}, {"false", true}, {"", true}, {"1", true}};
    for (const auto& [value, allowed] : cases) {
        SCOPED_TRACE(value);
        const ChildResult child = run_self("GeSwitchChild.*", "MARLIX_GE_ASYNC", value);
        ASSERT_EQ(child.exit_code, 0) << child.err;
        EXPECT_NE(child.out.find(allowed ? "worker-allowed=1" : "worker-allowed=0"),
                  std::string::npos);
    }
}

// In a run without the variable these cases skip; the last test of this file starts a child in
// which they run.
class GePhaseOn : public GeFixture {
  protected:
    void SetUp() override {
        if (!ge_phase_diag_enabled()) GTEST_SKIP() << "runs with MARLIX_GE_PHASE_DIAG set";
        GeFixture::SetUp();
        reset_ge_frame_stats();
    }
};

TEST_F(GePhaseOn, APhaseLeftByAnExceptionStillAddsItsTime) {
    try {
        const GePhaseScope phase(ge_frame_stats().vdecode_ns);
        const i64 start = ge_clock_ns();
        // Spinning until the clock moves makes the scope last at least one tick, so a time of 0
        // can only mean that the exception lost it.
        while (ge_clock_ns() == start) {
        }
        throw std::runtime_error("guest memory fault inside a draw");
    } catch (const std::runtime_error&) {
    }
    GeFrameStatsSnapshot snapshot{};
    snapshot_ge_frame_stats(snapshot);
    EXPECT_GT(snapshot.vdecode_ns, 0u);
    EXPECT_EQ(snapshot.setup_ns, 0u);
    reset_ge_frame_stats();
    EXPECT_EQ(snapshot_ge_frame_stats(snapshot).vdecode_ns, 0u);
}

TEST_F(GePhaseOn, EveryCommandWordCountsMergedDrawsIncluded) {
    const u64 before = ge_frame_time().ge_command_count.load();
    write(list_base, {cmd(0x04, 0x030003), cmd(0x04, 0x030003), cmd(0x0F), cmd(0x0C)});
    GeList list = list_at(list_base);
    ASSERT_TRUE(run(list));
    // Two draws, FINISH and END make four words, even where the two equal draws are carried out as
    // one.
    EXPECT_EQ(ge_frame_time().ge_command_count.load() - before, 4u);
}

TEST(GePhaseTimers, CostNothingWithoutTheVariable) {
    if (ge_phase_diag_enabled()) GTEST_SKIP() << "MARLIX_GE_PHASE_DIAG is set";
    reset_ge_frame_stats();
    GePhaseTimer timer;
    ge_phase_begin(timer, &ge_frame_stats().setup_ns);
    // With the switch off, begin leaves the timer without a target, so the matching end has
    // nowhere to add time.
    EXPECT_EQ(timer.accumulator, nullptr);
    ge_phase_end(timer);
    GeFrameStatsSnapshot snapshot{};
    EXPECT_EQ(snapshot_ge_frame_stats(snapshot).setup_ns, 0u);
}

TEST(GePhaseTimers, PresenceTurnsThemOnEvenForZero) {
    if (ge_phase_diag_enabled()) GTEST_SKIP() << "MARLIX_GE_PHASE_DIAG is set";
    const ChildResult child = run_self("GePhaseOn.*", "MARLIX_GE_PHASE_DIAG", "0");
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    // GoogleTest leaves skipped tests out of its passed count, so this text proves that both cases
    // really ran. Adding a test to GePhaseOn means changing the number here.
    EXPECT_NE(child.out.find("[  PASSED  ] 2 tests"), std::string::npos) << child.out;
}

} // namespace
} // namespace marlix::test

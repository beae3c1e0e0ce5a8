// The collision probes' exit lines come from the post-dispatch observer, which is installed only
// while something needs it. The probe switches are read once, so the probed cases run in a child
// run of this program.
#include "diag/collision_probes.h"
#include "hle/io/post_dispatch_observer.h"
#include "host/display.h"
#include "runtime/config/environment.h"
#include "runtime/dispatch/dispatch.h"
#include "tests/support/child_process.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace marlix {
namespace {

constexpr u32 probed = 0x0899F9EC;

// Two dispatches of the probed function with a budget of one enter line.
TEST(CollisionExitChild, TwoDispatches) {
    if (!env_present("COLLISION_EXIT_CHILD")) GTEST_SKIP() << "runs in a child process";
    const u64 saved_period = tick_period;
    tick_period = 256;
    update_post_dispatch_hook();
    std::printf("observer=%d\n", post_dispatch_hook == post_dispatch_observer ? 1 : 0);
    auto rt = std::make_unique<Runtime>();
    AllegrexContext ctx{};
    vblank_count = 0;
    for (int i = 0; i < 2; ++i) {
        collision_pre_dispatch_hook(*rt, ctx, probed, 1);
        post_dispatch_observer(*rt, ctx, probed, 1);
    }
    post_dispatch_hook = nullptr;
    tick_period = saved_period;
}

std::size_t count(const std::string& text, const std::string& tag) {
    std::size_t n = 0;
    for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) ++n;
    return n;
}

TEST(CollisionExitLines, ObserverInstalledAndExitsOutliveTheEnterBudget) {
    test::ChildRun run;
    run.arguments = {std::filesystem::read_symlink("/proc/self/exe").string(),
                     "--gtest_filter=CollisionExitChild.*"};
    run.environment = {{"COLLISION_EXIT_CHILD", "1"},
                       {"MARLIX_COLLISION_ROOT_PROBE", "1"},
                       {"MARLIX_COLLISION_ROOT_PROBE_MAX", "1"},
                       {"MARLIX_COLLISION_CHAIN_TRACE", "1"}};
    const test::ChildResult child = test::run_child(run);
    ASSERT_EQ(child.exit_code, 0) << child.err;
    EXPECT_NE(child.out.find("observer=1"), std::string::npos) << child.out;
    EXPECT_EQ(count(child.err, "[collision-root-outer-enter]"), 1u) << child.err;
    EXPECT_EQ(count(child.err, "[collision-root-outer-exit]"), 2u) << child.err;
    EXPECT_EQ(count(child.err, "[collision-outer-enter]"), 2u) << child.err;
    EXPECT_EQ(count(child.err, "[collision-outer-exit]"), 2u) << child.err;
    EXPECT_LT(child.err.find("[collision-root-outer-exit]"),
              child.err.find("[collision-outer-exit]"));
}

} // namespace
} // namespace marlix

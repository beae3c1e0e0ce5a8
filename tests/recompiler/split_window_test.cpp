// A window with more code than one host function is given is written as one host function per
// guest function, and the calls between them are host calls: they come back to their call sites
// at every chain limit and with the unit table on or off, a thread switch in the tick of such a
// call unwinds every waiting function, and a fault two calls deep finds the registers as the
// instructions before it left them.
#include "runtime/error.h"
#include "runtime/memory.h"
#include "tests/recompiler/preemption.h"
#include "tests/recompiler/runner/guest_runner.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace marlix {
namespace split_window {
void register_generated_code(Runtime&);
}
} // namespace marlix

namespace marlix::test {
namespace {

constexpr u32 marks = 0x08F00000;

GuestRunner runner_with(const RunSettings& settings = {}) {
    return GuestRunner(GUEST_split_window_ELF, split_window::register_generated_code, settings);
}

// Each function a direct call reaches is a host function; one that is only entered from outside
// (split_caller, split_level0) goes with the function before it.
TEST(SplitWindow, EachCalledFunctionIsAHostFunctionOfItsOwn) {
    std::string units;
    for (const auto& file : std::filesystem::directory_iterator(UNITS_split_window_DIR)) {
        if (!file.path().filename().string().starts_with("generated_unit_")) continue;
        std::ifstream in(file.path());
        std::ostringstream text;
        text << in.rdbuf();
        units += text.str();
    }
    const GuestRunner runner = runner_with();
    const auto defined = [&](const char* function) {
        char name[64];
        std::snprintf(name, sizeof name, "_function_%08X(Runtime& runtime",
                      runner.symbol(function));
        return units.find(name) != std::string::npos;
    };
    for (const char* function : {"split_leaf", "split_recurse", "split_level1", "split_level2"})
        EXPECT_TRUE(defined(function)) << function;
    for (const char* function : {"split_caller", "split_level0"})
        EXPECT_FALSE(defined(function)) << function;
}

TEST(SplitWindow, CallsBetweenItsFunctionsComeBackAtEveryChainLimit) {
    for (const bool units : {true, false}) {
        for (const u32 limit : {0u, 1u, 48u}) {
            GuestRunner runner = runner_with({limit, units});
            const std::string where =
                "chain limit " + std::to_string(limit) + (units ? ", units" : ", registry");
            runner.call(runner.symbol("split_caller"), 100);
            EXPECT_EQ(runner.context().gpr[reg_v0], 300u) << where;
            // Nested deeper than any chain limit: the calls past it go through the runtime.
            runner.call(runner.symbol("split_recurse"), 200);
            EXPECT_EQ(runner.context().gpr[reg_v0], 1001u) << where;
            EXPECT_EQ(runner.runtime().chain_depth, 0u) << where;
            EXPECT_EQ(runner.runtime().stop_reason, "All PSP threads completed") << where;
        }
    }
}

TEST(SplitWindow, AThreadSwitchInTheTickOfACallUnwindsEveryWaitingFunction) {
    GuestRunner runner = runner_with();
    // The return from level 2 into level 1 makes the counter reach the period; the new thread
    // stands at level 0's return address, which level 0 must not take for its callee's return.
    const u32 resume = runner.symbol("split_level0") + 0x10;
    const std::vector<u32> dispatched =
        dispatches_with_preemption(runner, runner.symbol("split_level0"), resume, marks, marks);
    ASSERT_GE(dispatched.size(), 2u);
    EXPECT_EQ(dispatched[1], resume);
    EXPECT_EQ(read32(runner.runtime(), marks + 4), 0u);
    EXPECT_EQ(read32(runner.runtime(), marks), 0x10u);
    EXPECT_EQ(runner.runtime().chain_depth, 0u);
}

TEST(SplitWindow, AFaultTwoCallsDeepFindsTheRegistersAndRestoresTheChainDepth) {
    GuestRunner runner = runner_with();
    AllegrexContext& c = runner.context();
    c.gpr[reg_v0] = 0x5A5A5A5A;
    EXPECT_THROW(runner.call(runner.symbol("split_level0"), marks, 0x00000010), Error);
    EXPECT_EQ(c.gpr[9], 0x11111111u);
    EXPECT_EQ(c.gpr[10], 0x22222222u);
    EXPECT_EQ(c.gpr[reg_v0], 0x5A5A5A5Au);
    EXPECT_EQ(runner.runtime().chain_depth, 0u);
    runner.call(runner.symbol("split_level0"), marks, marks);
    EXPECT_EQ(read32(runner.runtime(), marks), 0x10u);
    EXPECT_EQ(read32(runner.runtime(), marks + 4), 0x20u);
}

} // namespace
} // namespace marlix::test

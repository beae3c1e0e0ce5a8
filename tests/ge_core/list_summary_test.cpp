// The list summary is switched by a variable read once: its cases run in a child run of this
// program, with MARLIX_GE_DIAG set (to "0", which still counts) or not, and the parent checks
// what they printed.
#include "ge/list_summary.h"
#include "runtime/config/environment.h"
#include "tests/ge_core/ge_fixture.h"
#include "tests/support/child_process.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace marlix::test {
namespace {

constexpr u32 L = 0x08100000; // the fixture's list base

class GeSummaryChild : public GeFixture {
  protected:
    void SetUp() override {
        if (!env_present("GE_SUMMARY_CHILD")) GTEST_SKIP() << "runs in a child of GeListSummary";
        GeFixture::SetUp();
    }
};

TEST_F(GeSummaryChild, NopFinishEnd) {
    write(L, {cmd(0x00), cmd(0x0F), cmd(0x0C)});
    GeList list = list_at(L);
    ASSERT_TRUE(run(list));
}

// OFFSET twice, an unnamed 0xA0 once, then a stall; the same list then runs to its end.
TEST_F(GeSummaryChild, StallThenEnd) {
    write(L, {cmd(0x13, 0x10), cmd(0xA0, 0x123456), cmd(0x13, 0x20), cmd(0x0F), cmd(0x0C)});
    GeList list = list_at(L, L + 12);
    ASSERT_TRUE(run(list));
    list.stall = 0;
    ASSERT_TRUE(run(list));
}

std::string child_err(const char* test, bool diag) {
    ChildRun run;
    run.arguments = {std::filesystem::read_symlink("/proc/self/exe").string(),
                     std::string("--gtest_filter=GeSummaryChild.") + test};
    run.environment = {{"GE_SUMMARY_CHILD", "1"}};
    if (diag)
        run.environment.emplace_back("MARLIX_GE_DIAG", "0");
    else
        run.unset = {"MARLIX_GE_DIAG"};
    const ChildResult child = run_child(run);
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    return child.err;
}

TEST(GeListSummary, OneLinePerCommandInOrderOfCode) {
    EXPECT_EQ(child_err("NopFinishEnd", true),
              "[ge] list=0x35000000 start=0x08100000 endpc=0x0810000C commands=3 prim=0 "
              "state=3\n"
              "[ge]   cmd=0x00 count=1 name=NOP last=0x00000000\n"
              "[ge]   cmd=0x0c count=1 name=END last=0x0C000000\n"
              "[ge]   cmd=0x0f count=1 name=FINISH last=0x0F000000\n");
}

TEST(GeListSummary, AStallPrintsStateFiveAndTheEndPrintsAgainMostFrequentFirst) {
    const std::string err = child_err("StallThenEnd", true);
    EXPECT_EQ(err.substr(0, err.find("[ge] list=", 1)),
              "[ge] list=0x35000000 start=0x08100000 endpc=0x0810000C commands=3 prim=0 "
              "state=5\n"
              "[ge]   cmd=0x13 count=2 name=OFFSET last=0x13000020\n"
              "[ge]   cmd=0xa0 count=1 last=0xA0123456\n");
    const std::string end = err.substr(err.find("[ge] list=", 1));
    EXPECT_EQ(end.substr(0, end.find('\n')),
              "[ge] list=0x35000000 start=0x08100000 endpc=0x08100014 commands=5 prim=0 state=3");
    EXPECT_NE(end.find("[ge]   cmd=0x13 count=2 name=OFFSET"), std::string::npos);
}

TEST(GeListSummary, SilentWithoutTheSwitch) {
    EXPECT_EQ(child_err("NopFinishEnd", false), "");
}

} // namespace
} // namespace marlix::test

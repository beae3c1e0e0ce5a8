/*
 * Checks the text that the shutdown census writes to stderr and its effect on the GE worker. The
 * fixture seeds the global present counters before a test and clears them afterwards, because they
 * outlive the test object. The census() helper captures stderr around a single print, so the
 * expected strings are compared whole, line order included.
 */
#include "diag/census.h"
#include "ge/ge_async.h"

#include <gtest/gtest.h>
#include <memory>
#include <mutex>

namespace marlix {
namespace {

class Census : public ::testing::Test {
  protected:
    void SetUp() override {
        // Three different values, so that two counters swapped in the printed line would show up.
        swapchain_present_count = 3;
        software_present_count = 5;
        software_after_swapchain_count = 1;
    }
    void TearDown() override {
        stop_ge_async_worker();
        reset_ge_async_counters();
        swapchain_present_count = software_present_count = software_after_swapchain_count = 0;
    }
    static std::string census() {
        ::testing::internal::CaptureStderr();
        print_shutdown_census();
        return ::testing::internal::GetCapturedStderr();
    }
    std::unique_ptr<Runtime> rt = std::make_unique<Runtime>();
};

TEST_F(Census, WithoutTheGeWorkerOnlyThePresentLine) {
    EXPECT_EQ(census(), "[present-census] swapchain=3 software=5 software_after_gpu=1 "
                        "display_fb_sampled_draws=0\n");
}

// The worker's totals are read before it is stopped; waits print in whole microseconds.
TEST_F(Census, TheGeWorkerIsSummedThenStopped) {
    if (!ge_async_allowed()) GTEST_SKIP() << "MARLIX_GE_ASYNC is 0";
    start_ge_async_worker(*rt);
    ASSERT_TRUE(ge_async_worker_started());
    {
        GeAsyncState& ge = ge_async_state();
        // The worker thread is running by now, so its totals are changed under the state's mutex.
        // The block ends the lock before the census is printed.
        std::lock_guard lock(ge.mutex);
        ge.submitted = 4;
        ge.completed = 4;
        ge.wait_calls = 2;
        ge.wait_ns = 1999;
    }
    EXPECT_EQ(census(), "[present-census] swapchain=3 software=5 software_after_gpu=1 "
                        "display_fb_sampled_draws=0\n"
                        "[ge-async-summary] submitted=4 completed=4 wait_calls=2 wait_us=1\n");
    EXPECT_FALSE(ge_async_worker_started());
}

} // namespace
} // namespace marlix

/*
 * Keeps the three presentation counts and reports them at shutdown. The counts are plain globals
 * without a lock, while the GE worker's totals are copied under its mutex into a local struct, so
 * printing needs neither the lock nor a running worker.
 */
#include "diag/census.h"

#include "ge/ge_async.h"

#include <cstdio>
#include <mutex>

namespace marlix {

u64 swapchain_present_count = 0;
u64 software_present_count = 0;
u64 software_after_swapchain_count = 0;

namespace {

struct GeWorkerTotals {
    u64 submitted = 0;
    u64 completed = 0;
    u64 wait_calls = 0;
    u64 wait_ns = 0;
};

GeWorkerTotals ge_worker_totals() {
    GeAsyncState& ge = ge_async_state();
    // One lock covers all four copies, so they belong to the same moment. It is released on
    // return, before `stop_ge_async_worker` is called.
    std::lock_guard lock(ge.mutex);
    return {ge.submitted, ge.completed, ge.wait_calls, ge.wait_ns};
}

} // namespace

void print_shutdown_census() {
    // Asked once, before the stop, because this answer also decides whether the second line is
    // printed.
    const bool worker_on = ge_async_worker_started();
    GeWorkerTotals totals;
    if (worker_on) {
        totals = ge_worker_totals();
        stop_ge_async_worker();
    }
    // The GPU back end does not yet count draws that sample the displayed framebuffer.
    std::fprintf(stderr,
                 "[present-census] swapchain=%llu software=%llu software_after_gpu=%llu "
                 "display_fb_sampled_draws=0\n",
                 static_cast<unsigned long long>(swapchain_present_count),
                 static_cast<unsigned long long>(software_present_count),
                 static_cast<unsigned long long>(software_after_swapchain_count));
    if (worker_on)
        std::fprintf(stderr,
                     "[ge-async-summary] submitted=%llu completed=%llu wait_calls=%llu "
                     "wait_us=%llu\n",
                     static_cast<unsigned long long>(totals.submitted),
                     static_cast<unsigned long long>(totals.completed),
                     static_cast<unsigned long long>(totals.wait_calls),
                     static_cast<unsigned long long>(totals.wait_ns / 1000));
}

} // namespace marlix

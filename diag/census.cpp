#include "diag/census.h"

#include "ge/ge_async.h"
#include "runtime/config/environment.h"

#include <cstdio>

namespace marlix {

u64 swapchain_present_count = 0;
u64 software_present_count = 0;
u64 software_after_swapchain_count = 0;

void collision_pre_dispatch_hook(Runtime&, AllegrexContext&, u32, i32) {}

bool collision_diag_enabled() {
    static const bool on =
        env_present("MARLIX_COLLISION_ROOT_PROBE") || env_present("MARLIX_COLLISION_CHAIN_TRACE");
    return on;
}

bool pre_dispatch_diag_enabled() {
    static const bool on = collision_diag_enabled() || env_present("MARLIX_PHYSICS_VCALL_CENSUS");
    return on;
}

void print_shutdown_census() {
    const bool worker_on = ge_async_worker_started();
    if (worker_on) stop_ge_async_worker();
    std::fprintf(stderr,
                 "[present-census] swapchain=%llu software=%llu software_after_gpu=%llu "
                 "display_fb_sampled_draws=0\n",
                 static_cast<unsigned long long>(swapchain_present_count),
                 static_cast<unsigned long long>(software_present_count),
                 static_cast<unsigned long long>(software_after_swapchain_count));
}

} // namespace marlix

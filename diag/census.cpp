#include "diag/census.h"

#include "ge/ge_async.h"

#include <cstdio>

namespace marlix {

void collision_pre_dispatch_hook(Runtime&, AllegrexContext&, u32, i32) {}

void print_shutdown_census() {
    const bool worker_on = ge_async_worker_started();
    if (worker_on) stop_ge_async_worker();
    std::fprintf(stderr, "[present-census] swapchain=0 software=0 software_after_gpu=0 "
                         "display_fb_sampled_draws=0\n");
}

} // namespace marlix

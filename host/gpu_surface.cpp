/*
 * Holds the swapchain query in an atomic pointer and answers false while none is set.
 */
#include "host/gpu_surface.h"

#include <atomic>

namespace marlix {

namespace {

std::atomic<SwapchainQuery> swapchain_query{nullptr};

} // namespace

void set_gpu_swapchain_query(SwapchainQuery query) {
    swapchain_query.store(query);
}

bool gpu_swapchain_up() {
    // Loaded once, so the pointer tested is the one called.
    const SwapchainQuery query = swapchain_query.load();
    return query != nullptr && query();
}

} // namespace marlix

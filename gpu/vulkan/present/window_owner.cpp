/*
 * Keeps window ownership in one process-wide atomic, false until set, readable without
 * `render_mutex`.
 */
#include "gpu/vulkan/present/window_owner.h"

#include <atomic>

namespace marlix {

namespace {

std::atomic<bool> owned{false};

} // namespace

void set_window_owned(bool value) {
    owned.store(value);
}

bool vulkan_window_owned() {
    return owned.load();
}

} // namespace marlix

/*
 * Keeps one atomic count of live scopes, so overlapping scopes hold it above zero until the last
 * one ends.
 */
#include "ge/list_activity.h"

namespace marlix {
namespace {

std::atomic<u32> running{0};

} // namespace

u32 display_lists_running() {
    return running.load(std::memory_order_relaxed);
}

DisplayListActivity::DisplayListActivity() {
    running.fetch_add(1, std::memory_order_relaxed);
}

DisplayListActivity::~DisplayListActivity() {
    running.fetch_sub(1, std::memory_order_relaxed);
}

} // namespace marlix

/*
 * Polls a condition every 20 milliseconds until it holds or a deadline passes.
 */
#include "tests/support/eventually.h"

#include <chrono>
#include <thread>

namespace marlix::test {

bool eventually(const std::function<bool()>& condition) {
    // The steady clock keeps changes to the system time from moving the deadline.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace marlix::test

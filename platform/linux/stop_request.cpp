#include "platform/stop_request.h"

#include <atomic>
#include <csignal>
#include <signal.h>

namespace marlix::platform {

namespace {

std::atomic<int> requested_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void note_request(int signal) {
    requested_signal.store(signal, std::memory_order_relaxed);
}

} // namespace

void install_stop_request_handler() {
    struct sigaction action {};
    action.sa_handler = note_request;
    sigemptyset(&action.sa_mask);
    // The handler is removed as it runs: the next signal takes its default course. Calls it
    // interrupts are resumed rather than failed.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
}

const char* stop_request() {
    switch (requested_signal.load(std::memory_order_relaxed)) {
    case SIGINT: return "SIGINT (Ctrl+C)";
    case SIGTERM: return "SIGTERM";
    default: return nullptr;
    }
}

} // namespace marlix::platform

// Process-wide scheduling requests made once at display start-up. Each is a hint: a host that
// has no such control does nothing, and a refusal is never reported.
#pragma once

#include <cstdint>

namespace marlix::platform {

// How long before a deadline a host sleep must end so that it does not overrun it: the timer's
// granularity and the usual wake-up delay. A pacing loop sleeps until then and yields the rest.
std::uint64_t sleep_margin_ns();

// A fine-grained system timer for short sleeps.
void request_fine_timer_resolution();
// Opt out of power throttling, raise the process priority and register the calling thread
// with the system's multimedia scheduler as a game thread.
void request_game_scheduling();

} // namespace marlix::platform

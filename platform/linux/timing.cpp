#include "platform/timing.h"

namespace marlix::platform {

// Linux timers are already fine-grained, and raising the priority needs privileges the program
// does not ask for: both requests are no-ops here.
void request_fine_timer_resolution() {}
void request_game_scheduling() {}

// Sleeps here end within some tens of microseconds of their time (the default timer slack is
// 50 us): a fifth of a millisecond covers that and a busy host's wake-up, so that a frame's wait
// is spent asleep rather than yielding.
std::uint64_t sleep_margin_ns() { return 200'000; }

} // namespace marlix::platform

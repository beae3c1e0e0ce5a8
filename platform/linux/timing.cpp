#include "platform/timing.h"

namespace marlix::platform {

// Linux timers are already fine-grained, and raising the priority needs privileges the program
// does not ask for: both requests are no-ops here.
void request_fine_timer_resolution() {}
void request_game_scheduling() {}

} // namespace marlix::platform

#include "host/display.h"

namespace marlix {

u64 vblank_count = 0;

// The game window comes with the display subsystem; until then only an explicit request
// could turn it on, and there is nothing to show.
bool window_enabled() {
    return false;
}
void start_display() {}
void stop_display() {}

} // namespace marlix

#include "ge/ge_async.h"

namespace marlix {

// No display list has a worker yet, so there is nothing to stop.
void stop_ge_async_worker() {}
bool ge_async_worker_started() {
    return false;
}

} // namespace marlix

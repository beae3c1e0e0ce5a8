// The asynchronous GE worker as the end of the run sees it.
#pragma once

namespace marlix {

// Stops the worker and joins its thread; after it no display list runs any more.
void stop_ge_async_worker();
bool ge_async_worker_started();

} // namespace marlix

// Whether display lists are being executed right now.
//
// The interpreter holds a `DisplayListActivity` for every run of a list. Helpers that pace
// themselves by the GE read `display_lists_running()`: the raster pool's idle workers poll for
// the next job only while a list runs (its draws come in quick succession) and go to sleep as
// soon as none does, so that nothing spins while the game waits for its next frame.
//
// Threads: any thread may hold a scope (the GE worker, else the main thread); the count is an
// atomic that any thread may read.
#pragma once

#include "runtime/types.h"

#include <atomic>

namespace marlix {

u32 display_lists_running();

class DisplayListActivity {
  public:
    DisplayListActivity();
    ~DisplayListActivity();
    DisplayListActivity(const DisplayListActivity&) = delete;
    DisplayListActivity& operator=(const DisplayListActivity&) = delete;
};

} // namespace marlix

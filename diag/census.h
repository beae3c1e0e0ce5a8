// The diagnostics the dispatch loop and the run report call.
#pragma once

#include "runtime/runtime.h"

namespace marlix {

void collision_pre_dispatch_hook(Runtime& rt, AllegrexContext& context, u32 pc, i32 uid);

// Stops the asynchronous GE worker and prints the presentation census on standard error.
void print_shutdown_census();

} // namespace marlix

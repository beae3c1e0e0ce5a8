// The end of a run: the stop reason, the end-of-run reports and the shutdown of the host
// services in their fixed order.
#pragma once

#include "runtime/loader/elf_loader.h"
#include "runtime/runtime.h"

namespace marlix {

// Runs the game from the executable's entry; 4 when the run stopped with a reason, else 0.
int run_and_report(Runtime& rt, const ElfImage& image, u64 dispatch_cap);

} // namespace marlix

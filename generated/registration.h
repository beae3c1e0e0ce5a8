// The join between generated guest code and the runtime.
#pragma once

#include "runtime/runtime.h"

namespace marlix {

// Registers every generated unit, its entry points and the import stubs, in that order.
void register_generated_code(Runtime& rt);

} // namespace marlix

// Handlers of PSP functions whose only effect the game relies on is their result, and the
// switch that keeps the native DEFLATE hook out.
#pragma once

#include "runtime/runtime.h"

namespace ombrel {

using marlix::AllegrexContext;
using marlix::Runtime;

// v0 = 0.
void return_zero_handler(Runtime& rt, AllegrexContext& ctx);
// v0 = 1.
void return_one_handler(Runtime& rt, AllegrexContext& ctx);

// True when MARLIX_NO_FAST_DEFLATE exists with any value ("" and "0" included). Read once.
bool fast_deflate_disabled();

} // namespace ombrel

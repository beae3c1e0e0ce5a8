// The join between generated guest code and the runtime.
#pragma once

#include "runtime/runtime.h"

namespace marlix {

// Registers every generated unit, its entry points and the import stubs, in that order.
void register_generated_code(Runtime& rt);

// True when the generated code was translated with the game's own table. marlixc accepts that
// table only for the game's own release, so this is the test that the executable is the game's
// and the game profile's fixed addresses hold for it.
bool generated_for_game_release();

} // namespace marlix

// Profile installation: puts every emulated PSP service into its power-on state, creates the
// first guest thread "module_start", installs the runtime hooks and binds the game's HLE
// handlers (binding_table.h).
//
// Called once by start-up, before any guest code runs, with the end of the loaded image rounded
// up to 256 as `heap_start` (where the partition heap begins). Every reset replaces the old
// state with a freshly built value, so nothing from before the call survives. Afterwards the
// scheduler knows exactly one thread, uid 0 "module_start", Running and current; every kernel
// table is empty; the virtual clock reads 0.
#pragma once

#include "runtime/runtime.h"

namespace ombrel {

using marlix::Runtime;
using marlix::u32;

// The game profile's hooks and fast paths sit at the fixed addresses of the game's own release;
// for any other executable they stay off, so nothing replaces unrelated code there.
enum class GameProfile { off, on };

// Throws `Error` "OMBREL module_start stack falls outside PSP user RAM" when the first
// thread's stack would not lie in guest RAM.
void install_profile(Runtime& rt, u32 heap_start, GameProfile profile = GameProfile::off);

} // namespace ombrel

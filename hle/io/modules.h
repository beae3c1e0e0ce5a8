// The module manager: a table of module uids with a started flag. No module code is loaded or
// run; the game's code is already translated, so every call is answered at once.
//
// Uids count up from 1024 (after `reset_modules`) and are never reused; the game profile's
// codec-module loader takes its uids from the same counter.
#pragma once

#include "runtime/runtime.h"

namespace marlix {

void sceKernelLoadModuleByID(Runtime& rt, AllegrexContext& ctx);
void sceKernelStartModule(Runtime& rt, AllegrexContext& ctx);
void stop_module(Runtime& rt, AllegrexContext& ctx);
void unload_module(Runtime& rt, AllegrexContext& ctx);

// Enters a new loaded (not started) module and returns its uid.
i32 add_loaded_module();
// The next module uid, counted but entered in no table (the codec modules the profile loads).
i32 take_module_uid();
bool module_exists(i32 uid);

void reset_modules();

} // namespace marlix

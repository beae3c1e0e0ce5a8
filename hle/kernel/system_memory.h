// Small system calls that keep one word of state each: the volatile-memory lock, the power
// lock, the general-purpose output port (which the input port reads back) and the SDK version
// the game was built with.
//
// The volatile area is the 4 MiB of RAM at 0x08400000. A lock hands it out zero-filled; a
// second lock fails until the unlock, and no call ever waits. The lock flag and the GPO word are
// reset at installation; the SDK version is kept for the whole process, and the GE list code
// reads it.
#pragma once

#include "runtime/runtime.h"

namespace marlix {

inline constexpr u32 volatile_area_address = 0x08400000;
inline constexpr u32 volatile_area_size = 0x00400000;

struct SystemMemoryState {
    bool volatile_locked = false;
    u32 gpo = 0;
};

SystemMemoryState& system_memory_state();
void reset_system_memory();

u32 compiled_sdk_version();

void sceKernelSetCompiledSdkVersion(Runtime& rt, AllegrexContext& ctx);
void sceKernelVolatileMemLock(Runtime& rt, AllegrexContext& ctx);
void sceKernelVolatileMemUnlock(Runtime& rt, AllegrexContext& ctx);
void sceKernelPowerLock(Runtime& rt, AllegrexContext& ctx);
void sceKernelSetGPO(Runtime& rt, AllegrexContext& ctx);
void sceKernelGetGPI(Runtime& rt, AllegrexContext& ctx);

} // namespace marlix

/*
 * Answers a few system calls from state held on the host side. The volatile-memory lock is a
 * single flag: a lock reports the area's address and size, clears it and sets the flag, which the
 * unlock call drops. One word is shared by the GPO and GPI calls, so what one stores the other
 * returns.
 */
#include "hle/kernel/system_memory.h"

#include "hle/kernel/uid_table.h"

namespace marlix {

namespace {

constexpr u32 error_illegal_argument = 0x80000107;
constexpr u32 error_already_locked = 0x80000021;
constexpr u32 error_not_locked = 0x800201AE;

// Kept apart from SystemMemoryState so that reset_system_memory leaves it alone.
u32 sdk_version = 0;

// The volatile area must lie in RAM; a smaller RAM would have to refuse every lock.
static_assert(ram_end >= volatile_area_address + volatile_area_size);

} // namespace

SystemMemoryState& system_memory_state() {
    static SystemMemoryState state;
    return state;
}

void reset_system_memory() {
    system_memory_state() = SystemMemoryState{};
}

u32 compiled_sdk_version() {
    return sdk_version;
}

void sceKernelSetCompiledSdkVersion(Runtime&, AllegrexContext& ctx) {
    sdk_version = ctx.gpr[reg_a0];
    ctx.gpr[reg_v0] = 0;
}

void sceKernelVolatileMemLock(Runtime& rt, AllegrexContext& ctx) {
    auto& state = system_memory_state();
    const u32 address_result = ctx.gpr[reg_a1];
    const u32 size_result = ctx.gpr[reg_a2];
    // The checks come before the first store, so a refused lock writes no result word, clears
    // nothing and leaves the flag as it was.
    if (ctx.gpr[reg_a0] != 0) {
        ctx.gpr[reg_v0] = error_illegal_argument;
    } else if (state.volatile_locked) {
        ctx.gpr[reg_v0] = error_already_locked;
    } else if (!valid_word(rt, address_result) || !valid_word(rt, size_result)) {
        ctx.gpr[reg_v0] = kernel_error_illegal_address;
    } else {
        store32(rt, address_result, volatile_area_address);
        store32(rt, size_result, volatile_area_size);
        zero(rt, volatile_area_address, volatile_area_size);
        state.volatile_locked = true;
        ctx.gpr[reg_v0] = 0;
    }
}

void sceKernelVolatileMemUnlock(Runtime&, AllegrexContext& ctx) {
    auto& state = system_memory_state();
    if (ctx.gpr[reg_a0] != 0) {
        ctx.gpr[reg_v0] = error_illegal_argument;
    } else if (state.volatile_locked) {
        // Only the flag changes; the area's contents stay until the next lock clears them.
        state.volatile_locked = false;
        ctx.gpr[reg_v0] = 0;
    } else {
        ctx.gpr[reg_v0] = error_not_locked;
    }
}

void sceKernelPowerLock(Runtime&, AllegrexContext& ctx) {
    // No lock is recorded: the answer depends on a0 alone, so calls need not be paired.
    ctx.gpr[reg_v0] = ctx.gpr[reg_a0] != 0 ? error_illegal_argument : 0;
}

void sceKernelSetGPO(Runtime&, AllegrexContext& ctx) {
    system_memory_state().gpo = ctx.gpr[reg_a0];
    ctx.gpr[reg_v0] = 0;
}

void sceKernelGetGPI(Runtime&, AllegrexContext& ctx) {
    // Gives 0 when nothing has been stored since the last reset.
    ctx.gpr[reg_v0] = system_memory_state().gpo;
}

} // namespace marlix

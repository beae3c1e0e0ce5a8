/*
 * Checks the volatile memory lock, the power lock, the GPIO value and the compiled SDK version.
 * All of them keep global state, which is reset before each test except for the SDK version. The
 * lock handler returns a status in v0 and writes the area's address and size through two guest
 * pointers.
 */
#include "hle/kernel/system_memory.h"
#include "runtime/memory.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

// The two result words are adjacent and don't overlap, so each write can be checked separately.
constexpr u32 address_result = 0x08800000;
constexpr u32 size_result = 0x08800004;

class SystemMemory : public ::testing::Test {
  protected:
    void SetUp() override { reset_system_memory(); }

    // Omitted arguments are written as 0, so no value from an earlier call stays in a register.
    u32 call(void (*handler)(Runtime&, AllegrexContext&), u32 a0, u32 a1 = 0, u32 a2 = 0) {
        ctx.gpr[reg_a0] = a0;
        ctx.gpr[reg_a1] = a1;
        ctx.gpr[reg_a2] = a2;
        handler(rt, ctx);
        return ctx.gpr[reg_v0];
    }

    Runtime rt;
    AllegrexContext ctx{};
};

TEST_F(SystemMemory, VolatileLockHandsOutTheZeroedAreaOnce) {
    // Dirties a word inside the area so that the zeroing done by a successful lock can be seen.
    store32(rt, volatile_area_address + 0x1000, 0xDEADBEEF);
    EXPECT_EQ(call(sceKernelVolatileMemLock, 0, address_result, size_result), 0u);
    EXPECT_EQ(load32(rt, address_result), volatile_area_address);
    EXPECT_EQ(load32(rt, size_result), volatile_area_size);
    EXPECT_EQ(load32(rt, volatile_area_address + 0x1000), 0u);

    // The data is dirtied again while the lock is held; a refused second lock must not wipe what
    // the holder has written.
    store32(rt, volatile_area_address + 0x1000, 0xDEADBEEF);
    EXPECT_EQ(call(sceKernelVolatileMemLock, 0, address_result, size_result), 0x80000021u);
    EXPECT_EQ(load32(rt, volatile_area_address + 0x1000), 0xDEADBEEFu) << "a refused lock zeroes";

    EXPECT_EQ(call(sceKernelVolatileMemUnlock, 0), 0u);
    EXPECT_EQ(load32(rt, volatile_area_address + 0x1000), 0xDEADBEEFu) << "unlock keeps the data";
    // Locks don't nest: one unlock releases the area, and a second has nothing to release.
    EXPECT_EQ(call(sceKernelVolatileMemUnlock, 0), 0x800201AEu);
    EXPECT_EQ(call(sceKernelVolatileMemLock, 0, address_result, size_result), 0u);
    EXPECT_EQ(load32(rt, volatile_area_address + 0x1000), 0u);
}

// Each row has one bad argument and must leave the area unlocked. At ram_end - 3, only three bytes
// remain for a four-byte size.
TEST_F(SystemMemory, VolatileLockRefusesBadArguments) {
    const struct {
        const char* name;
        u32 type, address, size, expected;
    } cases[] = {
        {"type", 1, address_result, size_result, 0x80000107},
        {"address_result", 0, 0x00000010, size_result, 0x800200D3},
        {"size_result", 0, address_result, ram_end - 3, 0x800200D3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(sceKernelVolatileMemLock, c.type, c.address, c.size), c.expected) << c.name;
        EXPECT_FALSE(system_memory_state().volatile_locked) << c.name;
    }
    // The last row had a usable address pointer and a bad size pointer, yet nothing was written.
    // Both pointers are therefore checked before either result is stored.
    EXPECT_EQ(load32(rt, address_result), 0u);
    EXPECT_EQ(call(sceKernelVolatileMemUnlock, 1), 0x80000107u);
}

TEST_F(SystemMemory, PowerLockGpioAndSdkVersion) {
    EXPECT_EQ(call(sceKernelPowerLock, 0), 0u);
    EXPECT_EQ(call(sceKernelPowerLock, 2), 0x80000107u);

    EXPECT_EQ(call(sceKernelGetGPI, 0), 0u);
    EXPECT_EQ(call(sceKernelSetGPO, 5), 0u);
    // The input call returns the value last set by the output call.
    EXPECT_EQ(call(sceKernelGetGPI, 0), 5u);

    EXPECT_EQ(call(sceKernelSetCompiledSdkVersion, 0x06060010), 0u);
    // The reset clears the GPIO value back to 0 but must leave the version set just before it.
    reset_system_memory();
    EXPECT_EQ(call(sceKernelGetGPI, 0), 0u);
    EXPECT_EQ(compiled_sdk_version(), 0x06060010u) << "the SDK version outlives a reinstall";
}

} // namespace
} // namespace marlix

// The live guest CPU state of the running guest thread.
//
// The scheduler copies and compares it whole, and generated code addresses its fields
// directly, so it is a plain aggregate with no padding: every field is four bytes wide.
#pragma once

#include "runtime/types.h"

namespace marlix {

struct AllegrexContext {
    u32 gpr[32];
    u32 hi;
    u32 lo;
    u32 pc;
    float fpr[32];
    u32 fcr31; // FPU control/status; the condition flag is bit 23
    float vfpr[128];
    u32 vfpu_ctrl[16]; // 0 source prefix, 1 target prefix, 2 destination prefix, 3 condition
};

static_assert(sizeof(AllegrexContext) == (32 + 3 + 32 + 1 + 128 + 16) * 4,
              "AllegrexContext must stay packed");

// Register numbers the runtime relies on.
enum GuestRegister : u32 {
    reg_v0 = 2,
    reg_v1 = 3,
    reg_a0 = 4,
    reg_a1 = 5,
    reg_a2 = 6,
    reg_a3 = 7,
    reg_t0 = 8,
    reg_gp = 28,
    reg_sp = 29,
    reg_fp = 30,
    reg_ra = 31,
};

inline constexpr u32 fpu_condition_bit = 1u << 23;
inline constexpr u32 vfpu_neutral_prefix = 0xE4;

// The names used for general registers in every report, by index.
extern const char* const gpr_names[32];

// Writes register `index` when it is 1..31; r0 and out-of-range indices are left alone.
inline void set_gpr(AllegrexContext& context, u32 index, u32 value) {
    if (index >= 1 && index <= 31) context.gpr[index] = value;
}

} // namespace marlix

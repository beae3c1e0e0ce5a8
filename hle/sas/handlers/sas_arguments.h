// What every sceSasCore handler does first: read its arguments and test the core address and
// the voice number.
#pragma once

#include "hle/sas/handlers/sas_handlers.h"
#include "hle/sas/sas_state.h"

namespace marlix {

// The handler's arguments: a0 to a3, then t0 to t2.
inline u32 sas_arg(const AllegrexContext& ctx, u32 n) {
    return ctx.gpr[reg_a0 + n];
}

inline i32 sas_signed_arg(const AllegrexContext& ctx, u32 n) {
    return static_cast<i32>(ctx.gpr[reg_a0 + n]);
}

inline void sas_result(AllegrexContext& ctx, u32 value) {
    ctx.gpr[reg_v0] = value;
}

// The synthesizer when it is initialised and a0 is its core address; otherwise v0 says why not.
inline SasState* sas_checked_state(AllegrexContext& ctx) {
    SasState& state = sas_state();
    if (!state.initialised || sas_arg(ctx, 0) != state.core_address) {
        sas_result(ctx, sas_error_not_initialised);
        return nullptr;
    }
    return &state;
}

// The voice named by a1 after the core check, or null with v0 set.
inline SasVoice* sas_checked_voice(AllegrexContext& ctx) {
    SasState* state = sas_checked_state(ctx);
    if (state == nullptr) return nullptr;
    const u32 n = sas_arg(ctx, 1);
    if (n >= sas_voice_count) {
        sas_result(ctx, sas_error_voice);
        return nullptr;
    }
    return &state->voices[n];
}

inline u32 sas_voice_number(const AllegrexContext& ctx) {
    return sas_arg(ctx, 1);
}

} // namespace marlix

// Init and the two core functions that render a grain.
#include "hle/sas/handlers/sas_arguments.h"
#include "runtime/memory.h"

namespace marlix {

namespace {

constexpr u32 core_block_bytes = 64;
constexpr u32 min_grain = 64;
constexpr u32 max_grain = 2048;
constexpr u32 sample_rate = 44100;
constexpr u32 unity_volume = 4096;

// Successful calls of each core function, for the call log; init restarts them.
u64 core_calls = 0;
u64 core_with_mix_calls = 0;

u32 init_refusal(const Runtime& rt, const AllegrexContext& ctx) {
    const u32 address = sas_arg(ctx, 0);
    const u32 grain = sas_arg(ctx, 1);
    const u32 voices = sas_arg(ctx, 2);
    if (address % core_block_bytes != 0 || !valid_range(rt, address, core_block_bytes))
        return sas_error_core_address;
    if (voices < 1 || voices > sas_voice_count) return sas_error_voice_count;
    if (grain < min_grain || grain > max_grain || grain % 32 != 0) return sas_error_grain;
    if (sas_arg(ctx, 3) > 1) return sas_error_output_mode;
    if (sas_arg(ctx, 4) != sample_rate) return sas_error_sample_rate;
    return 0;
}

} // namespace

// A repeated init is a full reset. The voice count is only validated: all 32 voices play.
void sas_init(Runtime& rt, AllegrexContext& ctx) {
    if (const u32 refusal = init_refusal(rt, ctx); refusal != 0) return sas_result(ctx, refusal);
    SasState& state = sas_state();
    init_sas_voices(state.voices);
    free_sas_buffers(state);
    state.effect = SasEffect{};
    core_calls = 0;
    core_with_mix_calls = 0;
    state.initialised = true;
    state.core_address = sas_arg(ctx, 0);
    state.grain = sas_arg(ctx, 1);
    state.output_mode = sas_arg(ctx, 3);
    zero(rt, state.core_address, core_block_bytes);
    sas_result(ctx, 0);
}

void sas_core(Runtime& rt, AllegrexContext& ctx) {
    SasState* state = sas_checked_state(ctx);
    if (state == nullptr) return;
    const u32 address = sas_arg(ctx, 1);
    const u64 bytes = u64{state->grain} * (state->output_mode == 1 ? 8 : 4);
    if (!valid_range(rt, address, bytes)) return sas_result(ctx, sas_error_size);
    log_sas_call(*state, "core", ++core_calls);
    if (state->output_mode == 1)
        write_sas_dry_wet_output(rt, *state, address, state->grain);
    else
        mix_sas_output(rt, *state, address, state->grain, SasMix{});
    sas_result(ctx, 0);
}

// The volumes scale what the guest already had in the buffer, not the synthesizer's output.
void sas_core_with_mix(Runtime& rt, AllegrexContext& ctx) {
    SasState* state = sas_checked_state(ctx);
    if (state == nullptr) return;
    if (state->output_mode == 1) return sas_result(ctx, sas_error_mix_in_mode_1);
    const u32 address = sas_arg(ctx, 1);
    if (!valid_range(rt, address, u64{state->grain} * 4)) return sas_result(ctx, sas_error_size);
    const SasMix mix{true, sas_arg(ctx, 2), sas_arg(ctx, 3)};
    if (mix.left_volume > unity_volume || mix.right_volume > unity_volume)
        return sas_result(ctx, sas_error_volume);
    log_sas_call(*state, "core-with-mix", ++core_with_mix_calls);
    mix_sas_output(rt, *state, address, state->grain, mix);
    sas_result(ctx, 0);
}

} // namespace marlix

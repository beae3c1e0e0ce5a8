// The effect settings: type, delay and feedback, volumes and the dry and wet switches.
#include "hle/sas/handlers/sas_arguments.h"

namespace marlix {

namespace {

constexpr u32 max_effect_parameter = 127;
// A volume of 4096 is a gain of one: the effect multiplies by the volume and shifts right by 12,
// so 2048 halves the wet bus.
constexpr u32 max_effect_volume = 4096;

} // namespace

// The same type again keeps the rings and what they hold; another type starts them empty.
void sas_set_effect_type(Runtime&, AllegrexContext& ctx) {
    SasState* state = sas_checked_state(ctx);
    if (state == nullptr) return;
    // Read as signed because -1 is a valid type: the wet bus with its volumes and no delay.
    const i32 type = sas_signed_arg(ctx, 1);
    if (type < -1 || type > 8) return sas_result(ctx, sas_error_effect_type);
    SasEffect& fx = state->effect;
    if (type != fx.type) {
        fx.type = type;
        free_sas_buffers(*state);
        fx.position = 0;
    }
    sas_result(ctx, 0);
}

void sas_set_effect_delay(Runtime&, AllegrexContext& ctx) {
    SasState* state = sas_checked_state(ctx);
    if (state == nullptr) return;
    const u32 delay = sas_arg(ctx, 1);
    const u32 feedback = sas_arg(ctx, 2);
    // Both values are tested before either is stored, so a refusal keeps the old pair. They are
    // unsigned, so a negative argument is refused as too large. Type 2 with delay 10 gives 73 * 2
    // + 24 * 10 + 64 = 450 samples.
    if (delay > max_effect_parameter) return sas_result(ctx, sas_error_effect_delay);
    if (feedback > max_effect_parameter) return sas_result(ctx, sas_error_effect_feedback);
    state->effect.delay = static_cast<i32>(delay);
    state->effect.feedback = static_cast<i32>(feedback);
    sas_result(ctx, 0);
}

void sas_set_effect_volume(Runtime&, AllegrexContext& ctx) {
    SasState* state = sas_checked_state(ctx);
    if (state == nullptr) return;
    const u32 left = sas_arg(ctx, 1);
    const u32 right = sas_arg(ctx, 2);
    if (left > max_effect_volume || right > max_effect_volume)
        return sas_result(ctx, sas_error_effect_volume);
    state->effect.left_volume = left;
    state->effect.right_volume = right;
    sas_result(ctx, 0);
}

void sas_set_effect_switches(Runtime&, AllegrexContext& ctx) {
    SasState* state = sas_checked_state(ctx);
    if (state == nullptr) return;
    state->effect.dry_on = sas_arg(ctx, 1) != 0;
    // With the wet bus off, the effect returns before it touches the rings, so an echo they hold
    // stays there until it is on again.
    state->effect.wet_on = sas_arg(ctx, 2) != 0;
    sas_result(ctx, 0);
}

} // namespace marlix

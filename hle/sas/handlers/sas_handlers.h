// The sceSasCore functions: the game's interface to the synthesizer of sas_state.h.
//
// Each handler reads its arguments from a0 to a3 and t0 to t2, returns its result in v0 and
// never blocks. The guest names the synthesizer by the address of its own 64-byte core block:
// after init every call must pass that address in a0. A refusal is an error code in v0 and
// leaves the state untouched.
#pragma once

#include "runtime/runtime.h"

namespace marlix {

// Refusals.
enum : u32 {
    sas_error_grain = 0x80420001,
    sas_error_voice_count = 0x80420002,
    sas_error_output_mode = 0x80420003,
    sas_error_sample_rate = 0x80420004,
    sas_error_core_address = 0x80420005,
    sas_error_voice = 0x80420010,
    sas_error_noise_frequency = 0x80420011,
    sas_error_pitch = 0x80420012,
    sas_error_envelope_curve = 0x80420013,
    sas_error_size = 0x80420014,
    sas_error_loop_flag = 0x80420015,
    sas_error_key_state = 0x80420016,
    sas_error_volume = 0x80420018,
    sas_error_envelope_rate = 0x80420019,
    sas_error_effect_type = 0x80420020,
    sas_error_effect_feedback = 0x80420021,
    sas_error_effect_delay = 0x80420022,
    sas_error_effect_volume = 0x80420023,
    sas_error_not_initialised = 0x80420100,
    sas_error_mix_in_mode_1 = 0x800001FF,
};

void sas_init(Runtime& rt, AllegrexContext& ctx);
void sas_set_voice(Runtime& rt, AllegrexContext& ctx);
void sas_set_noise(Runtime& rt, AllegrexContext& ctx);
void sas_set_pitch(Runtime& rt, AllegrexContext& ctx);
void sas_set_volume(Runtime& rt, AllegrexContext& ctx);
void sas_set_adsr(Runtime& rt, AllegrexContext& ctx);
void sas_set_adsr_mode(Runtime& rt, AllegrexContext& ctx);
void sas_set_sustain_level(Runtime& rt, AllegrexContext& ctx);
void sas_set_envelope_words(Runtime& rt, AllegrexContext& ctx);
void sas_key_on(Runtime& rt, AllegrexContext& ctx);
void sas_key_off(Runtime& rt, AllegrexContext& ctx);
void sas_set_pause(Runtime& rt, AllegrexContext& ctx);
void sas_get_pause_flags(Runtime& rt, AllegrexContext& ctx);
void sas_get_end_flags(Runtime& rt, AllegrexContext& ctx);
void sas_get_envelope_height(Runtime& rt, AllegrexContext& ctx);
void sas_set_effect_type(Runtime& rt, AllegrexContext& ctx);
void sas_set_effect_delay(Runtime& rt, AllegrexContext& ctx);
void sas_set_effect_volume(Runtime& rt, AllegrexContext& ctx);
void sas_set_effect_switches(Runtime& rt, AllegrexContext& ctx);
void sas_core(Runtime& rt, AllegrexContext& ctx);
void sas_core_with_mix(Runtime& rt, AllegrexContext& ctx);

} // namespace marlix

// Cost of one core call of the synthesizer: all 32 voices sounding VAG data through the effect.
#include "hle/sas/handlers/sas_handlers.h"
#include "hle/sas/sas_state.h"
#include "runtime/memory.h"

#include <benchmark/benchmark.h>
#include <initializer_list>

namespace marlix {
namespace {

// Handlers are driven through the guest's registers, as a guest call would do it. The untimed
// set-up resets the synthesizer state, writes the samples to guest memory and keys on the voices;
// the timed loop then repeats the core call alone, each continuing from the state the last one
// left. A final query of the end flags turns the run into an error if a voice stopped.
constexpr u32 core = 0x08800000;
constexpr u32 out_at = 0x08810000;
constexpr u32 data_at = 0x08900000;
constexpr u32 blocks = 64;

u32 call(Runtime& rt, void (*handler)(Runtime&, AllegrexContext&),
         std::initializer_list<u32> args) {
    u32 r = reg_a0;
    // Arguments past the fourth go on into the registers after a3.
    for (u32 a : args) rt.context.gpr[r++] = a;
    handler(rt, rt.context);
    return rt.context.gpr[reg_v0];
}

// Looping sample data with every filter and shift in turn, so the decoder takes all its paths.
void put_sample_data(Runtime& rt) {
    u32 noise = 0x2545F491;
    for (u32 b = 0; b < blocks; ++b) {
        const u32 at = data_at + 16 * b;
        // Filter (0 to 4) sits in the high nibble and shift (4 to 11) in the low; block 6 gets
        // 0x1A. All 40 pairs occur within 64 blocks.
        store8(rt, at, static_cast<u8>(((b % 5) << 4) | (4 + b % 8)));
        // Block 1 marks the loop start and the last block jumps back to it.
        store8(rt, at + 1, b == 1 ? 6 : b == blocks - 1 ? 3 : 0);
        for (u32 i = 2; i < 16; ++i) {
            noise = noise * 1103515245 + 12345;
            store8(rt, at + i, static_cast<u8>(noise >> 16));
        }
    }
}

void set_up(Runtime& rt, u32 grain) {
    reset_sas_state();
    put_sample_data(rt);
    call(rt, sas_init, {core, grain, 32, 0, 44100});
    call(rt, sas_set_effect_type, {core, 4});
    call(rt, sas_set_effect_delay, {core, 40, 80});
    call(rt, sas_set_effect_volume, {core, 3000, 3000});
    call(rt, sas_set_effect_switches, {core, 1, 1});
    for (u32 v = 0; v < 32; ++v) {
        call(rt, sas_set_voice, {core, v, data_at, 16 * blocks, 1});
        // Pitches spread from 0x0C00 to 0x13C0, so voices advance at different rates.
        call(rt, sas_set_pitch, {core, v, 0x0C00 + 0x40 * v});
        call(rt, sas_set_volume, {core, v, 2000, 1500, 1000, 800});
        if (v % 2 == 0) call(rt, sas_set_envelope_words, {core, v, 0x000F, 0x1FCF});
        call(rt, sas_key_on, {core, v});
    }
}

void BM_SasCore(benchmark::State& state) {
    Runtime rt;
    const u32 grain = static_cast<u32>(state.range(0));
    set_up(rt, grain);
    for (auto _ : state) {
        call(rt, sas_core, {core, out_at});
        benchmark::DoNotOptimize(rt.ram_base);
        benchmark::ClobberMemory();
    }
    if (call(rt, sas_get_end_flags, {core}) != 0) state.SkipWithError("a voice ended");
    state.SetItemsProcessed(static_cast<i64>(state.iterations()) * grain * 32);
}
BENCHMARK(BM_SasCore)->Arg(256)->Arg(2048)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace marlix

// Cost of the host mixer on the main thread, on a device that plays as fast as it is fed.
//
// - BM_VblankWithNineSources: one vblank of guest time (16,683 us) as a game with every source
//   busy would spend it: the eight sceAudio channels each keep 1,024-frame 44.1 kHz stereo
//   buffers queued 30 ms ahead, the SRC channel 512-frame 22,050 Hz buffers, and the vblank
//   pump advances the output. The time per iteration is one vblank's audio work.
// - BM_SubmitBuffer/<rate>: one 1,024-frame buffer mixed (44,100 Hz stereo, 22,050 Hz mono or
//   48,000 Hz stereo), output advance included.
#include "host/audio/mixer_steps.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <vector>

namespace marlix {
namespace {

constexpr u64 vblank_us = 16'683;
constexpr u64 ahead_us = 30'000;

void use_clock_device() {
    setenv("MARLIX_AUDIO_SUMMARY", "0", 1);
    unsetenv("MARLIX_AUDIO_WAV");
    audio_host_shutdown();
    AudioHost& host = audio_host();
    std::lock_guard lock(host.mutex);
    host.open_failed = false;
    host.opener = [](u32&) { return make_clock_wave_out(); };
}

std::vector<i16> tone(u32 values) {
    std::vector<i16> v(values);
    for (u32 i = 0; i < values; ++i) v[i] = static_cast<i16>((i * 37) % 20'000 - 10'000);
    return v;
}

struct Source {
    u32 frames;
    u32 rate;
    bool stereo;
    u64 next_start = 0;
};

void BM_VblankWithNineSources(benchmark::State& state) {
    use_clock_device();
    std::vector<Source> sources(8, Source{1024, 44'100, true});
    sources.push_back({512, 22'050, true});
    const std::vector<i16> samples = tone(2 * 1024);
    u64 now = 1'000'000;
    u64 buffers = 0;
    for (auto _ : state) {
        now += vblank_us;
        for (u32 s = 0; s < sources.size(); ++s) {
            Source& src = sources[s];
            if (src.next_start < now) src.next_start = now;
            while (src.next_start <= now + ahead_us) {
                audio_host_submit_channel(
                    {samples, src.frames, src.stereo, 0x6000, 0x6000, src.rate, s, src.next_start});
                src.next_start += u64{src.frames} * 1'000'000 / src.rate;
                ++buffers;
            }
        }
        audio_host_pump(now);
    }
    state.counters["buffers_per_vblank"] =
        benchmark::Counter(static_cast<double>(buffers) / state.iterations());
    audio_host_shutdown();
}
BENCHMARK(BM_VblankWithNineSources);

void BM_SubmitBuffer(benchmark::State& state) {
    use_clock_device();
    const u32 rate = static_cast<u32>(state.range(0));
    const bool stereo = rate != 22'050;
    const std::vector<i16> samples = tone(2 * 1024);
    const u64 step = 1024ull * 1'000'000 / rate;
    u64 start = 1'000'000;
    for (auto _ : state) {
        audio_host_submit_channel({samples, 1024, stereo, 0x8000, 0x8000, rate, 0, start});
        start += step;
    }
    audio_host_shutdown();
}
BENCHMARK(BM_SubmitBuffer)->Arg(44'100)->Arg(22'050)->Arg(48'000);

} // namespace
} // namespace marlix

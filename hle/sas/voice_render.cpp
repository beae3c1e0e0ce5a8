// The voices' frames onto the dry and wet buses, and the noise generator.
//
// The grain is rendered in chunks of frames, all voices' chunk before the next chunk. A voice
// whose envelope moves is rendered in two passes over a chunk: first its envelope and samples,
// frame by frame (each depends on the last), into two small local arrays; then the four bus
// contributions, which depend on nothing but those arrays, so the bus stores never stand between
// one frame's voice state and the next. A voice whose envelope holds still (most of a sound's
// life) has the same four gains for the whole chunk: its chunk is one run of samples
// (`vag::start_run`). All steady voices' runs start before any voice's frames, so that their
// blocks are decoded together, side by side (block_lanes.h); then each run is interpolated
// onto the buses in one vector pass (run_mix.h). Voices are independent and the bus sums are
// integer, so the order in which voices reach the buses changes no value.
#include "hle/sas/envelope_step.h"
#include "hle/sas/run_mix.h"
#include "hle/sas/sample_fetch.h"
#include "hle/sas/sas_state.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace marlix {

namespace {

constexpr i16 noise_level = 0x3000;
constexpr u32 chunk_frames = 256;
static_assert(chunk_frames <= vag::run_max_frames);
constexpr i32 max_volume = 4096;

struct Chunk {
    u32 height[chunk_frames];
    i32 sample[chunk_frames];
};

// Envelope heights and samples of up to `frames` frames; returns how many frames were made
// before the voice stopped. A frame whose height is 0 is skipped: it has sample 0.
u32 voice_frames(Runtime& rt, SasVoice& v, Chunk& c, u32 frames) {
    vag::VagCursor cursor(v.playback);
    const bool vag = v.type == SasVoiceType::Vag;
    u32 i = 0;
    for (; i < frames && v.active; ++i) {
        const u32 e = envelope::step(v);
        if (!v.active || e == 0) {
            c.height[i] = 0;
            c.sample[i] = 0;
            continue;
        }
        c.height[i] = e;
        c.sample[i] = vag ? vag::fetch(rt, v, cursor) : step_sas_noise(v);
    }
    if (vag) cursor.store(v.playback);
    return i;
}

// The four volumes of the buses, each -4,096 to 4,096.
struct Gains {
    i64 volume[4];
};

// Adds (s x ((e x volume) >> 30)) >> 12 to each bus: with 4,096 at full height the sample
// passes unchanged. |s| <= 32,768 and |(e x volume) >> 30| <= 4,096, so one voice adds at most
// 32,768 to a bus value, and all 32 together stay far inside 32 bits.
void add_to_buses(const Chunk& c, const Gains& g, i32* dry, i32* wet, u32 frames) {
    u32 last_height = 0;
    i64 dry_left = 0, dry_right = 0, wet_left = 0, wet_right = 0;
    for (u32 i = 0; i < frames; ++i) {
        const u32 e = c.height[i];
        if (e != last_height) {
            last_height = e;
            dry_left = (i64{e} * g.volume[0]) >> 30;
            dry_right = (i64{e} * g.volume[1]) >> 30;
            wet_left = (i64{e} * g.volume[2]) >> 30;
            wet_right = (i64{e} * g.volume[3]) >> 30;
        }
        const i64 s = c.sample[i];
        dry[2 * i] += static_cast<i32>((s * dry_left) >> 12);
        dry[2 * i + 1] += static_cast<i32>((s * dry_right) >> 12);
        wet[2 * i] += static_cast<i32>((s * wet_left) >> 12);
        wet[2 * i + 1] += static_cast<i32>((s * wet_right) >> 12);
    }
}

// The four gains at one height, and one frame's sample added to the buses with them.
struct BusGains {
    i64 dry_left, dry_right, wet_left, wet_right;

    BusGains(const Gains& g, u32 height)
        : dry_left((i64{height} * g.volume[0]) >> 30), dry_right((i64{height} * g.volume[1]) >> 30),
          wet_left((i64{height} * g.volume[2]) >> 30),
          wet_right((i64{height} * g.volume[3]) >> 30) {}

    void add(i32* dry, i32* wet, u32 i, i64 s) const {
        dry[2 * i] += static_cast<i32>((s * dry_left) >> 12);
        dry[2 * i + 1] += static_cast<i32>((s * dry_right) >> 12);
        wet[2 * i] += static_cast<i32>((s * wet_left) >> 12);
        wet[2 * i + 1] += static_cast<i32>((s * wet_right) >> 12);
    }
};

i64 bounded(i32 volume) {
    return std::clamp(volume, -max_volume, max_volume);
}

// What one voice's chunk carries from the start of its run to its frames: the runs of all
// steady voices start first, so that their blocks are decoded together (`vag::decode_block_jobs`).
struct VoiceChunk {
    bool steady;
    bool started;
    u32 count;
    vag::VagCursor cursor;
    vag::BlockJob job;
    i16 run[vag::run_capacity(chunk_frames)];
};

// A voice whose envelope holds still (`envelope::holds_still`): no envelope step, one set of
// gains. Returns the frames made before the voice stopped.
u32 steady_frames(Runtime& rt, SasVoice& v, const Gains& g, VoiceChunk& chunk, i32* dry, i32* wet,
                  u32 frames) {
    const BusGains gains(g, v.height);
    u32 i = 0;
    if (v.type == SasVoiceType::Noise) {
        for (; i < frames; ++i) gains.add(dry, wet, i, step_sas_noise(v));
        return i;
    }
    vag::VagCursor& cursor = chunk.cursor;
    const vag::RunGains run_gains{
        static_cast<i16>(gains.dry_left), static_cast<i16>(gains.dry_right),
        static_cast<i16>(gains.wet_left), static_cast<i16>(gains.wet_right)};
    // The frames of a started run onto the buses, from frame i on.
    const auto mix = [&](u32 count) {
        const u32 made = vag::run_frames(v, cursor, count, frames - i);
        vag::mix_run(
            {chunk.run, cursor.pitch_phase, vag::run_pitch(v), run_gains, dry + 2 * i, wet + 2 * i},
            made);
        vag::end_run(v, cursor, chunk.run, count, made);
        i += made;
        return made;
    };
    if (chunk.started) mix(chunk.count);
    while (i < frames && v.active) {
        u32 count = 0;
        if (vag::start_lone_run(rt, v, cursor, chunk.run, frames - i, count) && mix(count) > 0)
            continue;
        // A voice without both samples of its pair, or one that meets the end of its data.
        const i32 s = vag::fetch(rt, v, cursor);
        gains.add(dry, wet, i++, s);
    }
    cursor.store(v.playback);
    return i;
}

bool sounds(const SasVoice& v) {
    return v.active && !v.paused && v.type != SasVoiceType::None;
}

// Starts the run of each steady VAG voice and decodes all their blocks together.
void start_runs(Runtime& rt, std::span<SasVoice> voices, std::span<VoiceChunk> chunks, u32 frames) {
    vag::BlockJob* jobs[sas_voice_count];
    u32 count = 0;
    for (std::size_t i = 0; i < voices.size(); ++i) {
        SasVoice& v = voices[i];
        VoiceChunk& c = chunks[i];
        c.steady = sounds(v) && envelope::holds_still(v);
        c.started = false;
        if (!c.steady || v.type != SasVoiceType::Vag) continue;
        c.cursor = vag::VagCursor(v.playback);
        c.started = vag::start_run(rt, v, c.cursor, c.run, frames, c.job, c.count);
        if (c.started && c.job.count > 0) jobs[count++] = &c.job;
    }
    vag::decode_block_jobs(std::span(jobs, count));
}

// One chunk of one voice onto the buses.
void render_chunk(Runtime& rt, SasVoice& v, VoiceChunk& chunk, i32* dry, i32* wet, u32 frames) {
    // The volumes are validated where they are set; the bound here keeps the arithmetic above
    // inside its limits whatever the record holds.
    const Gains gains{{bounded(v.left_volume), bounded(v.right_volume),
                       bounded(v.effect_left_volume), bounded(v.effect_right_volume)}};
    if (chunk.steady) {
        steady_frames(rt, v, gains, chunk, dry, wet, frames);
        return;
    }
    Chunk c;
    const u32 made = voice_frames(rt, v, c, frames);
    add_to_buses(c, gains, dry, wet, made);
}

} // namespace

i16 step_sas_noise(SasVoice& v) {
    SasPlayback& p = v.playback;
    p.noise_phase += 1 + v.noise_frequency;
    while (p.noise_phase >= 64) {
        p.noise_phase -= 64;
        const u32 r = p.noise_register;
        const u32 bit = (r ^ (r >> 1) ^ (r >> 21) ^ (r >> 31)) & 1;
        p.noise_register = (r >> 1) | (bit << 31);
        p.noise_value = (p.noise_register & 1) != 0 ? noise_level : -noise_level;
    }
    return p.noise_value;
}

void render_sas_voices(Runtime& rt, std::span<SasVoice> voices, std::span<i32> dry,
                       std::span<i32> wet, u32 frames) {
    // On the heap: a thread's static thread-local block is carved from its stack, and threads
    // other libraries start with small stacks (an audio driver's) would fail to start under one
    // of this size.
    thread_local std::vector<VoiceChunk> chunks(sas_voice_count);
    voices = voices.first(std::min<std::size_t>(voices.size(), sas_voice_count));
    frames = std::min<u32>(frames, static_cast<u32>(std::min(dry.size(), wet.size()) / 2));
    for (u32 done = 0; done < frames; done += chunk_frames) {
        const u32 n = std::min(chunk_frames, frames - done);
        start_runs(rt, voices, chunks, n);
        for (std::size_t i = 0; i < voices.size(); ++i)
            if (sounds(voices[i]))
                render_chunk(rt, voices[i], chunks[i], dry.data() + 2 * done, wet.data() + 2 * done,
                             n);
    }
}

void render_sas_voice(Runtime& rt, SasVoice& v, std::span<i32> dry, std::span<i32> wet,
                      u32 frames) {
    render_sas_voices(rt, std::span(&v, 1), dry, wet, frames);
}

} // namespace marlix

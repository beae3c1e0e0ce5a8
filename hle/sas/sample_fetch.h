// The pitch-stepped, interpolated read of a VAG voice's samples, inline: `fetch` frame by
// frame, and runs (`start_run`, `finish_run`) for the many frames of a voice whose envelope
// holds still.
//
// `VagCursor` holds the fields that change every frame, so that a run of frames keeps them in
// registers; it is written back to the voice when the run ends. Decoding a block reads none of
// them: it only starts the cursor's position again at 0.
#pragma once

#include "hle/sas/block_lanes.h"
#include "hle/sas/sas_state.h"
#include "hle/sas/vag_block.h"
#include "runtime/compiler.h"

#include <algorithm>
#include <span>

namespace marlix::vag {

struct VagCursor {
    u32 position;
    u32 pitch_phase;
    i16 current;
    i16 next;
    bool have_current;
    bool have_next;

    VagCursor() = default;
    explicit VagCursor(const SasPlayback& p)
        : position(p.buffer_position), pitch_phase(p.pitch_phase), current(p.current_sample),
          next(p.next_sample), have_current(p.have_current), have_next(p.have_next) {}

    void store(SasPlayback& p) const {
        p.buffer_position = position;
        p.pitch_phase = pitch_phase;
        p.current_sample = current;
        p.next_sample = next;
        p.have_current = have_current;
        p.have_next = have_next;
    }
};

// A new block when the last one is used up; false when there is none.
MARLIX_NOINLINE inline bool refill(Runtime& rt, SasVoice& v) {
    return !v.playback.ended && decode_vag_block(rt, v);
}

MARLIX_ALWAYS_INLINE bool take_sample(Runtime& rt, SasVoice& v, VagCursor& c, i16& sample) {
    if (c.position >= vag_block_samples) {
        if (!refill(rt, v)) return false;
        c.position = 0;
    }
    sample = v.playback.decoded[c.position++];
    return true;
}

inline void end_voice(SasVoice& v) {
    v.key_on = false;
    v.active = false;
    v.height = 0;
}

// One output frame's sample: current + (next - current) x phase / 4,096, then the phase moves
// on by the pitch and the samples it passes are consumed.
MARLIX_ALWAYS_INLINE i32 fetch(Runtime& rt, SasVoice& v, VagCursor& c) {
    if (!c.have_current) {
        if (!take_sample(rt, v, c, c.current)) {
            end_voice(v);
            return 0;
        }
        c.have_current = true;
    }
    if (!c.have_next) c.have_next = take_sample(rt, v, c, c.next);

    const i64 current = c.current;
    const i64 next = c.have_next ? c.next : current;
    const i32 out = static_cast<i32>(current + (next - current) * c.pitch_phase / 4096);

    c.pitch_phase += static_cast<u32>(std::max(v.pitch, 0));
    while (c.pitch_phase >= 4096 && v.active) {
        c.pitch_phase -= 4096;
        if (!c.have_next) {
            end_voice(v);
            break;
        }
        c.current = c.next;
        c.have_next = take_sample(rt, v, c, c.next);
    }
    return out;
}

// The highest pitch the setter accepts: a frame moves on by at most 4 samples.
constexpr u32 run_max_pitch = 0x4000;

// Room a run of `frames` frames needs: the two samples of the current pair, the rest of the
// decoded block, 4 samples a frame, and the block decoded last that goes past them.
constexpr u32 run_capacity(u32 frames) {
    return 2 + 2 * vag_block_samples + 4 * frames;
}

inline u32 run_pitch(const SasVoice& v) {
    return static_cast<u32>(std::max(v.pitch, 0));
}

// The most frames one run takes.
constexpr u32 run_max_frames = 256;

static_assert((4 * run_max_frames + vag_block_samples - 1) / vag_block_samples <= job_blocks,
              "a job holds the blocks of the longest run");

// A run of up to `frames` frames reads samples from `run`, in order from the current one: the
// two of the current pair, the rest of the decoded block, then the blocks the frames reach.
//
// `start_run` puts in the first ones and collects those blocks into `job`, undecoded, moving the
// voice's place in its data on as decoding them would; `count` becomes the samples the run will
// hold. It returns false, changing nothing, when the voice is not in the steady state a run
// starts from (both samples of its pair at hand, a pitch the run allows); `fetch` goes on from
// there. It collects exactly the blocks that frames read one at a time would decode, in the
// same order: a block that cannot be had changes nothing when it is asked for again, so the
// frame that meets the end of the data finds it the same way. Nothing else reads or writes the
// voice's data while a voice renders.
inline bool start_run(Runtime& rt, SasVoice& v, const VagCursor& c, std::span<i16> run, u32 frames,
                      BlockJob& job, u32& count) {
    const u32 pitch = run_pitch(v);
    const SasPlayback& p = v.playback;
    if (!c.have_current || !c.have_next || !v.active || c.pitch_phase >= 4096 ||
        c.position > vag_block_samples || pitch > run_max_pitch || frames > run_max_frames ||
        run.size() < run_capacity(frames) || p.history1 != static_cast<i16>(p.history1) ||
        p.history2 != static_cast<i16>(p.history2))
        return false;
    i16* const s = run.data();
    s[0] = c.current;
    s[1] = c.next;
    std::copy(p.decoded.begin() + c.position, p.decoded.end(), s + 2);
    count = 2 + vag_block_samples - c.position;
    job.playback = &v.playback;
    job.out = s + count;
    job.count = 0;
    // After k frames the voice has taken 2 + (phase + k x pitch) / 4,096 samples.
    const u32 needed = 2 + ((c.pitch_phase + frames * pitch) >> 12);
    while (count < needed && next_block(rt, v, job.blocks[job.count])) {
        ++job.count;
        count += vag_block_samples;
    }
    return true;
}

// The frames of a run of `frames` that its `count` samples cover: all of them, or fewer when
// the data ended within them. Frame i reads the pair at (phase + i x pitch) / 4,096.
inline u32 run_frames(const SasVoice& v, const VagCursor& c, u32 count, u32 frames) {
    const u32 pitch = run_pitch(v);
    const u32 needed = 2 + ((c.pitch_phase + frames * pitch) >> 12);
    if (count >= needed) return frames;
    // The frames after which at most `count` samples are taken (pitch is not 0, or the two at
    // hand would do).
    return ((count - 1) * 4096 - c.pitch_phase - 1) / pitch;
}

// The cursor moved on past the first `made` frames of a run of `count` samples.
inline void end_run(const SasVoice& v, VagCursor& c, std::span<const i16> run, u32 count,
                    u32 made) {
    const u32 at = c.pitch_phase + made * run_pitch(v);
    const u32 taken = 2 + (at >> 12);
    c.current = run[taken - 2];
    c.next = run[taken - 1];
    c.pitch_phase = at & 4095;
    // The samples not taken yet are the end of the block decoded last.
    c.position = vag_block_samples - (count - taken);
}

// A run of one voice alone: `start_run` with the blocks decoded.
inline bool start_lone_run(Runtime& rt, SasVoice& v, const VagCursor& c, std::span<i16> run,
                           u32 frames, u32& count) {
    BlockJob job;
    if (!start_run(rt, v, c, run, frames, job, count)) return false;
    BlockJob* const jobs[] = {&job};
    decode_block_jobs(jobs);
    return true;
}

} // namespace marlix::vag

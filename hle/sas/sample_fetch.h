// The pitch-stepped, interpolated read of a VAG voice's samples, inline: the renderer runs it
// once per voice and output frame.
//
// `VagCursor` holds the fields that change every frame, so that a run of frames keeps them in
// registers; it is written back to the voice when the run ends. Decoding a block reads none of
// them: it only starts the cursor's position again at 0.
#pragma once

#include "hle/sas/sas_state.h"
#include "runtime/compiler.h"

#include <algorithm>

namespace marlix::vag {

struct VagCursor {
    u32 position;
    u32 pitch_phase;
    i16 current;
    i16 next;
    bool have_current;
    bool have_next;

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

// Hands `sink` (frame, sample) for the frames from `first` (up to `end`) that surely stay
// inside the decoded block, and returns the frame after the last: the same samples `fetch`
// gives, without its checks for block and data ends, which no such frame meets. Returns `first`
// when the next frame might need a new block.
//
// Inside a block the next sample is always the entry just read (decoded[position - 1]), so
// after a frame that moves on by s >= 1 samples the pair is the two entries before the new
// position, and a frame that moves on by none keeps its pair.
template <typename Sink>
MARLIX_ALWAYS_INLINE u32 fetch_within_block(SasVoice& v, VagCursor& c, u32 first, u32 end,
                                            Sink sink) {
    const u32 pitch = static_cast<u32>(std::max(v.pitch, 0));
    if (!c.have_current || !c.have_next || c.pitch_phase >= 4096 || !v.active || c.position == 0 ||
        c.position > vag_block_samples)
        return first;
    // k frames move on by (phase + k x pitch) / 4,096 samples in all; they stay inside the
    // block while that keeps the position at or below its end.
    const u32 room = (vag_block_samples + 1 - c.position) * 4096 - c.pitch_phase - 1;
    const u32 sure_frames = pitch == 0 ? end - first : room / pitch;
    const u32 last = first + std::min(end - first, sure_frames);
    const i16* decoded = v.playback.decoded.data();
    i32 current = c.current;
    i32 next = c.next;
    u32 phase = c.pitch_phase;
    u32 position = c.position;
    for (u32 i = first; i < last; ++i) {
        // |next - current| < 65,536 and phase < 4,096: the product stays inside 32 bits.
        sink(i, current + (next - current) * static_cast<i32>(phase) / 4096);
        phase += pitch;
        const u32 steps = phase >> 12;
        phase &= 4095;
        position += steps;
        const i32 before = decoded[position - 1 - (steps != 0 ? 1 : 0)];
        next = decoded[position - 1];
        current = steps != 0 ? before : current;
    }
    c.current = static_cast<i16>(current);
    c.next = static_cast<i16>(next);
    c.pitch_phase = phase;
    c.position = position;
    return last;
}

} // namespace marlix::vag

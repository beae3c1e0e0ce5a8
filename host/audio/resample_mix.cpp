// One source's buffer into the mix ring: linear interpolation to 44,100 Hz, then the volume.
//
// The resampler measures output positions in units where input frame k sits at k x 44,100, so
// each output frame steps by the source rate and needs no fraction. It keeps the last input
// frame across buffers, so consecutive buffers join without a gap.
#include "host/audio/mixer_steps.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace marlix {

namespace {

constexpr i64 unit = 44100;

// Value clamps, written so that the compiler picks conditional moves over branches.
i32 clamp16(i64 v) {
    v = v < -32768 ? -32768 : v;
    return static_cast<i32>(v > 32767 ? 32767 : v);
}

i32 clamp32(i64 v) {
    constexpr i64 lo = std::numeric_limits<i32>::min();
    constexpr i64 hi = std::numeric_limits<i32>::max();
    v = v < lo ? lo : v;
    return static_cast<i32>(v > hi ? hi : v);
}

void restart(Resampler& r, u32 rate, bool stereo) {
    r.primed = false;
    r.stereo = stereo;
    r.previous_left = 0;
    r.previous_right = 0;
    r.source_rate = rate;
    r.input_index = 0;
    r.position = 0;
}

// a + b, held at the i32 limits instead of wrapping; without branches, so it vectorises.
i32 add_saturating(i32 a, i32 b) {
    const i32 sum = static_cast<i32>(static_cast<u32>(a) + static_cast<u32>(b));
    const i32 overflow = ((a ^ sum) & (b ^ sum)) >> 31;
    const i32 limit = (a >> 31) ^ std::numeric_limits<i32>::max();
    return (sum & ~overflow) | (limit & overflow);
}

// Adds n frames at one volume into a contiguous piece of the ring. Up to unity gain times two
// (the guest's whole volume range) the scaled sample fits 32 bits; larger gains take the 64-bit
// form.
template <bool Stereo>
void add_piece(i32* ring, const i16* in, u64 n, i64 left_volume, i64 right_volume) {
    if (left_volume <= 0x10000 && right_volume <= 0x10000 && left_volume >= 0 &&
        right_volume >= 0) {
        const i32 lv = static_cast<i32>(left_volume), rv = static_cast<i32>(right_volume);
        for (u64 i = 0; i < n; ++i) {
            const i32 left = in[Stereo ? 2 * i : i];
            const i32 right = Stereo ? in[2 * i + 1] : left;
            ring[2 * i] = add_saturating(ring[2 * i], (left * lv) >> 15);
            ring[2 * i + 1] = add_saturating(ring[2 * i + 1], (right * rv) >> 15);
        }
        return;
    }
    for (u64 i = 0; i < n; ++i) {
        const i64 left = in[Stereo ? 2 * i : i];
        const i64 right = Stereo ? in[2 * i + 1] : left;
        ring[2 * i] = clamp32(i64{ring[2 * i]} + clamp32((left * left_volume) >> 15));
        ring[2 * i + 1] = clamp32(i64{ring[2 * i + 1]} + clamp32((right * right_volume) >> 15));
    }
}

// Adds n output frames into the ring from the cursor on. Frames past the mixing window are
// dropped and counted, so frames not yet sent are never overwritten through the ring's
// wrap-around.
template <bool Stereo> void add_frames(const i16* in, u64 n, const MixContext& c) {
    const u64 inside = c.cursor < c.limit ? std::min<u64>(n, c.limit - c.cursor) : 0;
    for_ring_pieces(c.cursor, inside, [&](u64 at, u64 count) {
        add_piece<Stereo>(c.host.ring.data() + at, in, count, c.left_volume, c.right_volume);
        in += Stereo ? 2 * count : count;
    });
    c.host.overrun_frames += n - inside;
    c.cursor += n;
}

// At the output rate every input frame lands on an output frame of its own (the fraction is
// always whole), so the frames go straight into the ring; the state ends as the stepwise loop
// leaves it.
void pass_through(Resampler& r, const i16* in, u32 frames, bool stereo, const MixContext& c) {
    if (stereo)
        add_frames<true>(in, frames, c);
    else
        add_frames<false>(in, frames, c);
    const u32 last = frames - 1;
    r.previous_left = in[stereo ? 2 * last : last];
    r.previous_right = stereo ? in[2 * last + 1] : r.previous_left;
    r.input_index += frames;
    r.position += u64{frames} * unit;
}

// Linear interpolation between the previous and each input frame, into `out` as stereo frames.
void interpolate(Resampler& r, const i16* in, u32 frames, bool stereo, std::vector<i16>& out) {
    const u64 width = stereo ? 2 : 1;
    for (u32 i = 0; i < frames; ++i) {
        const i32 left = in[i * width];
        const i32 right = stereo ? in[i * width + 1] : left;
        while (r.position <= (r.input_index + 1) * unit) {
            const i64 frac = static_cast<i64>(r.position - r.input_index * unit);
            out.push_back(static_cast<i16>(
                clamp16(r.previous_left + (left - r.previous_left) * frac / unit)));
            out.push_back(static_cast<i16>(
                clamp16(r.previous_right + (right - r.previous_right) * frac / unit)));
            r.position += r.source_rate;
        }
        ++r.input_index;
        r.previous_left = left;
        r.previous_right = right;
    }
}

} // namespace

u64 resample_mix(MixerChannel& channel, std::span<const i16> samples, u32 frames, bool stereo,
                 u32 rate, const MixContext& context) {
    const u64 width = stereo ? 2 : 1;
    if (frames == 0 || samples.size() < frames * width) return 0;
    if (rate == 0) rate = 44100;
    Resampler& r = channel.resampler;
    if (rate != r.source_rate || stereo != r.stereo) restart(r, rate, stereo);
    const u64 cursor_before = context.cursor;
    const i16* in = samples.data();
    u32 left = frames;
    if (!r.primed) {
        const i16 first[2] = {in[0], stereo ? in[1] : in[0]};
        r.previous_left = first[0];
        r.previous_right = first[1];
        r.primed = true;
        r.input_index = 0;
        r.position = r.source_rate;
        add_frames<true>(first, 1, context);
        in += width;
        --left;
    }
    if (left > 0) {
        if (r.source_rate == unit && r.position == (r.input_index + 1) * unit) {
            pass_through(r, in, left, stereo, context);
        } else {
            // The main thread's one scratch buffer, kept between calls.
            static std::vector<i16> scratch;
            scratch.clear();
            interpolate(r, in, left, stereo, scratch);
            add_frames<true>(scratch.data(), scratch.size() / 2, context);
        }
    }
    return context.cursor - cursor_before;
}

void reset_mixer_channel(MixerChannel& channel) {
    channel = MixerChannel{};
}

void reset_mixer_channels(std::array<MixerChannel, audio_source_count>& channels) {
    for (MixerChannel& c : channels) reset_mixer_channel(c);
}

} // namespace marlix

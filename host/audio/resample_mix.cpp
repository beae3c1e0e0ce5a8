// One source's buffer into the mix ring: linear interpolation to 44,100 Hz, then the volume.
//
// The resampler measures output positions in units where input frame k sits at k x 44,100, so
// each output frame steps by the source rate and needs no fraction. It keeps the last input
// frame across buffers, so consecutive buffers join without a gap.
#include "host/audio/mixer_steps.h"

#include <algorithm>
#include <limits>

namespace marlix {

namespace {

constexpr i64 unit = 44100;

i32 clamp16(i64 v) {
    return static_cast<i32>(std::clamp<i64>(v, -32768, 32767));
}

i32 clamp32(i64 v) {
    return static_cast<i32>(std::clamp<i64>(v, std::numeric_limits<i32>::min(),
                                            std::numeric_limits<i32>::max()));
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

// Frames past the mixing window are dropped, so frames not yet sent are never overwritten
// through the ring's wrap-around. The add is 64-bit and clamped: many loud sources at gains
// near 2 must saturate, never wrap.
void emit(const MixContext& c, i32 left, i32 right) {
    if (c.cursor < c.limit) {
        const u64 at = 2 * (c.cursor % audio_ring_frames);
        i32* ring = c.host.ring.data();
        ring[at] = clamp32(i64{ring[at]} + clamp32((i64{left} * c.left_volume) >> 15));
        ring[at + 1] = clamp32(i64{ring[at + 1]} + clamp32((i64{right} * c.right_volume) >> 15));
    } else {
        ++c.host.overrun_frames;
    }
    ++c.cursor;
}

} // namespace

u64 resample_mix(MixerChannel& channel, std::span<const i16> samples, u32 frames, bool stereo,
                 u32 rate, const MixContext& context) {
    const u64 width = stereo ? 2 : 1;
    if (frames == 0 || samples.size() < frames * width) return 0;
    if (rate == 0) rate = 44100;
    Resampler& r = channel.resampler;
    if (rate != r.source_rate || stereo != r.stereo) restart(r, rate, stereo);
    u64 emitted = 0;
    for (u32 i = 0; i < frames; ++i) {
        const i32 left = samples[i * width];
        const i32 right = stereo ? samples[i * width + 1] : left;
        if (!r.primed) {
            r.previous_left = left;
            r.previous_right = right;
            r.primed = true;
            r.input_index = 0;
            r.position = 0;
            emit(context, left, right);
            ++emitted;
            r.position += r.source_rate;
            continue;
        }
        while (r.position <= (r.input_index + 1) * unit) {
            const i64 frac = static_cast<i64>(r.position - r.input_index * unit);
            const i32 out_l = clamp16(r.previous_left + (left - r.previous_left) * frac / unit);
            const i32 out_r = clamp16(r.previous_right + (right - r.previous_right) * frac / unit);
            emit(context, out_l, out_r);
            ++emitted;
            r.position += r.source_rate;
        }
        ++r.input_index;
        r.previous_left = left;
        r.previous_right = right;
    }
    return emitted;
}

void reset_mixer_channel(MixerChannel& channel) {
    channel = MixerChannel{};
}

void reset_mixer_channels(std::array<MixerChannel, audio_source_count>& channels) {
    for (MixerChannel& c : channels) reset_mixer_channel(c);
}

} // namespace marlix

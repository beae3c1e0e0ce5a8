// The run of a steady voice onto the buses (run_mix.h), four frames at a time in vector code.
//
// The pairs are gathered one by one, each as one 32-bit load of two adjacent samples (current in
// the low half: the host is little-endian, as guest memory's own loads take it to be). Both
// products are multiply-adds of 16-bit values: next x phase - current x phase is exact in 32
// bits and equals (next - current) x phase, and a bus value's product takes the sample's 16 bits
// against the gain with a zero beside it.
#include "hle/sas/run_mix.h"

#include "runtime/compiler.h"

#include <cstring>
#include <emmintrin.h>

namespace marlix::vag {

namespace {

constexpr u32 lanes = 4;

MARLIX_ALWAYS_INLINE i16 interpolate(i32 current, i32 next, u32 phase) {
    return static_cast<i16>(current + (next - current) * static_cast<i32>(phase & 4095) / 4096);
}

u32 pair_at(const i16* s) {
    u32 pair;
    std::memcpy(&pair, s, sizeof pair);
    return pair;
}

// The samples of four frames from their pairs and phases, one a 32-bit lane.
MARLIX_ALWAYS_INLINE __m128i interpolate_lanes(__m128i pairs, __m128i at) {
    const __m128i phase = _mm_and_si128(at, _mm_set1_epi32(4095));
    const __m128i minus =
        _mm_and_si128(_mm_sub_epi32(_mm_setzero_si128(), phase), _mm_set1_epi32(0xFFFF));
    const __m128i weights = _mm_or_si128(_mm_slli_epi32(phase, 16), minus); // (-phase, phase)
    const __m128i d = _mm_madd_epi16(pairs, weights);
    const __m128i toward_zero = _mm_srli_epi32(_mm_srai_epi32(d, 31), 20); // 4,095 when negative
    const __m128i current = _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16);
    return _mm_add_epi32(current, _mm_srai_epi32(_mm_add_epi32(d, toward_zero), 12));
}

// Two frames' samples, each twice, against (left, right, left, right) gains onto four bus values.
MARLIX_ALWAYS_INLINE void add_lanes(i32* bus, __m128i twice, __m128i gains) {
    __m128i* const at = reinterpret_cast<__m128i*>(bus);
    const __m128i scaled = _mm_srai_epi32(_mm_madd_epi16(twice, gains), 12);
    _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), scaled));
}

__m128i gain_lanes(i16 left, i16 right) {
    return _mm_setr_epi32(static_cast<u16>(left), static_cast<u16>(right), static_cast<u16>(left),
                          static_cast<u16>(right));
}

void mix_one(const RunMix& r, u32 i, u32 at) {
    const i16* const pair = r.s + (at >> 12);
    const i32 s = interpolate(pair[0], pair[1], at);
    r.dry[2 * i] += (s * r.gains.dry_left) >> 12;
    r.dry[2 * i + 1] += (s * r.gains.dry_right) >> 12;
    r.wet[2 * i] += (s * r.gains.wet_left) >> 12;
    r.wet[2 * i + 1] += (s * r.gains.wet_right) >> 12;
}

} // namespace

void mix_run(const RunMix& r, u32 frames) {
    const __m128i dry = gain_lanes(r.gains.dry_left, r.gains.dry_right);
    const __m128i wet = gain_lanes(r.gains.wet_left, r.gains.wet_right);
    const u32 p = r.pitch;
    __m128i at = _mm_setr_epi32(r.at, r.at + p, r.at + 2 * p, r.at + 3 * p);
    const __m128i step = _mm_set1_epi32(lanes * p);
    u32 i = 0;
    for (u32 a = r.at; i + lanes <= frames; i += lanes, a += lanes * p) {
        const __m128i pairs =
            _mm_setr_epi32(pair_at(r.s + (a >> 12)), pair_at(r.s + ((a + p) >> 12)),
                           pair_at(r.s + ((a + 2 * p) >> 12)), pair_at(r.s + ((a + 3 * p) >> 12)));
        const __m128i samples = interpolate_lanes(pairs, at);
        at = _mm_add_epi32(at, step);
        const __m128i first = _mm_unpacklo_epi32(samples, samples);
        const __m128i second = _mm_unpackhi_epi32(samples, samples);
        add_lanes(r.dry + 2 * i, first, dry);
        add_lanes(r.dry + 2 * i + 4, second, dry);
        add_lanes(r.wet + 2 * i, first, wet);
        add_lanes(r.wet + 2 * i + 4, second, wet);
    }
    for (; i < frames; ++i) mix_one(r, i, r.at + i * p);
}

} // namespace marlix::vag

// The decoding of many voices' blocks side by side (block_lanes.h).
//
// A pass takes up to 16 jobs, one a lane, in rounds: round r decodes block r of every job that
// has one. Per sample, four vectors of four lanes each take one step of their chains, so four
// independent chains overlap in the processor. The history of a lane is one 32-bit value, h1
// in the low half and h2 in the high, which a multiply-add of 16-bit pairs takes against
// (K1, K2) in one instruction; saturating to 16 bits is the clamp.
//
// The chains want a round's values by sample (one row a sample, one column a lane) and the
// voices want them by lane, so each round's steps and samples are turned over in 8 x 8 tiles.
#include "hle/sas/block_lanes.h"

#include "hle/sas/vag_block.h"
#include "runtime/compiler.h"

#include <algorithm>
#include <emmintrin.h>

namespace marlix::vag {

namespace {

constexpr u32 pass_lanes = 16;
// A block's samples and room for the four that make whole tiles.
constexpr u32 rows = 32;

// One 16-bit value a sample and lane, either way round.
struct alignas(16) BySample {
    i16 v[rows][pass_lanes];
};
struct alignas(16) ByLane {
    i16 v[pass_lanes][rows];
};

u32 pair(i32 low, i32 high) {
    return static_cast<u16>(low) | u32{static_cast<u16>(high)} << 16;
}

__m128i load(const i16* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

void store(i16* p, __m128i v) {
    _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
}

// Rows r0..r7 of an 8 x 8 tile of 16-bit values become its columns.
MARLIX_ALWAYS_INLINE void transpose_tile(const i16* from, u32 from_stride, i16* to, u32 to_stride) {
    __m128i r[8];
    for (u32 i = 0; i < 8; ++i) r[i] = load(from + i * from_stride);
    __m128i a[8], b[8];
    for (u32 i = 0; i < 4; ++i) {
        a[2 * i] = _mm_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
        a[2 * i + 1] = _mm_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
    }
    for (u32 i = 0; i < 2; ++i) {
        b[4 * i] = _mm_unpacklo_epi32(a[4 * i], a[4 * i + 2]);
        b[4 * i + 1] = _mm_unpackhi_epi32(a[4 * i], a[4 * i + 2]);
        b[4 * i + 2] = _mm_unpacklo_epi32(a[4 * i + 1], a[4 * i + 3]);
        b[4 * i + 3] = _mm_unpackhi_epi32(a[4 * i + 1], a[4 * i + 3]);
    }
    for (u32 i = 0; i < 4; ++i) {
        store(to + (2 * i) * to_stride, _mm_unpacklo_epi64(b[i], b[i + 4]));
        store(to + (2 * i + 1) * to_stride, _mm_unpackhi_epi64(b[i], b[i + 4]));
    }
}

void by_sample(const ByLane& from, BySample& to) {
    for (u32 l = 0; l < pass_lanes; l += 8)
        for (u32 k = 0; k < rows; k += 8)
            transpose_tile(&from.v[l][k], rows, &to.v[k][l], pass_lanes);
}

void by_lane(const BySample& from, ByLane& to) {
    for (u32 k = 0; k < rows; k += 8)
        for (u32 l = 0; l < pass_lanes; l += 8)
            transpose_tile(&from.v[k][l], pass_lanes, &to.v[l][k], rows);
}

// A block's 28 steps in sample order (as `block_steps` makes them) and four zeros: each nibble
// put into the top of a 16-bit value and shifted down arithmetically.
void lane_steps(const u8 (&block)[vag_block_bytes], i16 (&steps)[rows]) {
    // The 14 sample bytes, moved down to the start, and two zeros.
    const __m128i b = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), 2);
    const __m128i top = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i low = _mm_and_si128(_mm_slli_epi16(b, 4), top);
    const __m128i high = _mm_and_si128(b, top);
    const __m128i first = _mm_unpacklo_epi8(low, high);
    const __m128i second = _mm_unpackhi_epi8(low, high);
    const __m128i zero = _mm_setzero_si128();
    const __m128i shift = _mm_cvtsi32_si128(block[0] & 0xF);
    store(steps, _mm_sra_epi16(_mm_unpacklo_epi8(zero, first), shift));
    store(steps + 8, _mm_sra_epi16(_mm_unpackhi_epi8(zero, first), shift));
    store(steps + 16, _mm_sra_epi16(_mm_unpacklo_epi8(zero, second), shift));
    store(steps + 24, _mm_sra_epi16(_mm_unpackhi_epi8(zero, second), shift));
}

// Four lanes' steps at one sample, widened to 32 bits.
__m128i steps_at(const i16* p) {
    const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_srai_epi32(_mm_unpacklo_epi16(s, s), 16);
}

// One sample of four chains: (h1 K1 + h2 K2 + 32) / 64, rounded toward zero as C++ divides,
// plus the step.
MARLIX_ALWAYS_INLINE __m128i predict(__m128i h, __m128i filter, const i16* step) {
    const __m128i t = _mm_add_epi32(_mm_madd_epi16(h, filter), _mm_set1_epi32(32));
    const __m128i toward_zero = _mm_srli_epi32(_mm_srai_epi32(t, 31), 26); // 63 when negative
    return _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(t, toward_zero), 6), steps_at(step));
}

// One sample of eight chains in two vectors: the predictions saturated to 16 bits (the clamp)
// into `out`, and each history moved on by its new sample.
MARLIX_ALWAYS_INLINE void step_pair(__m128i& h_low, __m128i& h_high, __m128i f_low, __m128i f_high,
                                    const i16* steps, i16* out) {
    const __m128i clamped =
        _mm_packs_epi32(predict(h_low, f_low, steps), predict(h_high, f_high, steps + 4));
    store(out, clamped);
    const __m128i zero = _mm_setzero_si128();
    h_low = _mm_or_si128(_mm_slli_epi32(h_low, 16), _mm_unpacklo_epi16(clamped, zero));
    h_high = _mm_or_si128(_mm_slli_epi32(h_high, 16), _mm_unpackhi_epi16(clamped, zero));
}

// The 28 samples of one round for all lanes. The four vectors are written out one by one so
// that they stay in registers.
void run_round(const BySample& steps, const u32 (&filter)[pass_lanes], u32 (&history)[pass_lanes],
               BySample& out) {
    const auto at = [](const u32* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    __m128i h0 = at(history), h1 = at(history + 4), h2 = at(history + 8), h3 = at(history + 12);
    const __m128i f0 = at(filter), f1 = at(filter + 4), f2 = at(filter + 8), f3 = at(filter + 12);
    for (u32 k = 0; k < vag_block_samples; ++k) {
        step_pair(h0, h1, f0, f1, steps.v[k], out.v[k]);
        step_pair(h2, h3, f2, f3, steps.v[k] + 8, out.v[k] + 8);
    }
    const auto put = [](u32* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
    put(history, h0);
    put(history + 4, h1);
    put(history + 8, h2);
    put(history + 12, h3);
}

// The lane's samples of round r to where its job puts them; after its last block, its history
// and last decoded block go back to the voice.
void finish_lane(const BlockJob& job, u32 r, u32 history, const i16 (&samples)[rows]) {
    i16* const to = job.out + vag_block_samples * r;
    std::copy_n(samples, vag_block_samples, to);
    if (r + 1 < job.count) return;
    SasPlayback& p = *job.playback;
    std::copy_n(samples, vag_block_samples, p.decoded.begin());
    p.history1 = static_cast<i16>(history & 0xFFFF);
    p.history2 = static_cast<i16>(history >> 16);
}

void decode_pass(std::span<BlockJob* const> jobs) {
    u32 history[pass_lanes] = {};
    u32 rounds = 0;
    for (u32 l = 0; l < jobs.size(); ++l) {
        history[l] = pair(jobs[l]->playback->history1, jobs[l]->playback->history2);
        rounds = std::max(rounds, jobs[l]->count);
    }
    ByLane lanes{};
    BySample steps, out{}; // rows past the 28th of `out` stay zero
    for (u32 r = 0; r < rounds; ++r) {
        u32 filter[pass_lanes] = {};
        for (u32 l = 0; l < jobs.size(); ++l) {
            if (r >= jobs[l]->count) continue;
            lane_steps(jobs[l]->blocks[r], lanes.v[l]);
            const Filter f = block_filter(jobs[l]->blocks[r]);
            filter[l] = pair(f.k1, f.k2);
        }
        by_sample(lanes, steps);
        run_round(steps, filter, history, out);
        by_lane(out, lanes);
        for (u32 l = 0; l < jobs.size(); ++l)
            if (r < jobs[l]->count) finish_lane(*jobs[l], r, history[l], lanes.v[l]);
    }
}

} // namespace

void decode_block_jobs(std::span<BlockJob* const> jobs) {
    for (std::size_t at = 0; at < jobs.size(); at += pass_lanes)
        decode_pass(jobs.subspan(at, std::min<std::size_t>(pass_lanes, jobs.size() - at)));
}

} // namespace marlix::vag

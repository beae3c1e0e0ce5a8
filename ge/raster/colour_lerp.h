// Blending two RGBA8 colours channel by channel, as the rasteriser does for smooth lines,
// clipped vertices and bilinear texels. Inline: bilinear sampling calls it three times a texel.
#pragma once

#include "runtime/types.h"

#include <immintrin.h>

namespace marlix {

// Per channel a + f (b - a) + 0.5, saturated to 0..255 and truncated: the four channels at once,
// each lane doing the scalar operations in the same order.
inline u32 lerp_colour(u32 a, u32 b, float f) {
    const __m128i zero = _mm_setzero_si128();
    const __m128 ca = _mm_cvtepi32_ps(
        _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(a)), zero), zero));
    const __m128 cb = _mm_cvtepi32_ps(
        _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(b)), zero), zero));
    __m128 value = _mm_add_ps(_mm_add_ps(ca, _mm_mul_ps(_mm_set1_ps(f), _mm_sub_ps(cb, ca))),
                              _mm_set1_ps(0.5f));
    value = _mm_min_ps(_mm_max_ps(value, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    const __m128i channels = _mm_cvttps_epi32(value);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(channels, zero), zero);
    return static_cast<u32>(_mm_cvtsi128_si32(bytes));
}

} // namespace marlix

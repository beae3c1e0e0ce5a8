// Conversions between IEEE half precision and single precision as the vector unit does them,
// on raw bit patterns. Constant expressions, so the translator can fold a half immediate.
//
// Half to single is exact: a subnormal half is normalised, an infinity or NaN keeps its ten
// fraction bits unshifted. Single to half rounds half up on the magnitude, flushes single
// subnormals to a signed zero, and keeps the low nine payload bits of a NaN under a quiet
// exponent.
#pragma once

#include "runtime/types.h"

#include <bit>

namespace marlix {

constexpr u32 vfpu_half_bits_to_float_bits(u32 half) {
    const u32 sign = (half & 0x8000u) << 16;
    const u32 exponent = (half >> 10) & 31;
    const u32 fraction = half & 0x3FFu;
    if (exponent == 31) return sign | 0x7F800000u | fraction;
    if (exponent == 0) {
        if (fraction == 0) return sign;
        const u32 zeros = static_cast<u32>(std::countl_zero(fraction));
        return sign | ((134 - zeros) << 23) | ((fraction << (zeros - 8)) & 0x7FFFFFu);
    }
    return sign | ((exponent + 112) << 23) | (fraction << 13);
}

constexpr u32 vfpu_float_bits_to_half_bits(u32 bits) {
    const u32 sign = (bits >> 16) & 0x8000u;
    const u32 e = (bits >> 23) & 0xFF;
    const u32 m = bits & 0x7FFFFFu;
    if (e == 0) return sign;
    if (e == 255) return m == 0 ? sign | 0x7C00u : sign | 0x7E00u | (bits & 0x1FFu);
    if (e > 142) return sign | 0x7C00u;
    if (e >= 113) {
        // Rounds half up on the magnitude; a carry out of the fraction raises the exponent.
        u32 q = (m >> 13) + ((bits >> 12) & 1);
        u32 exponent = e - 112;
        if (q == 0x400) {
            q = 0;
            exponent = e - 111;
            if (exponent > 30) return sign | 0x7C00u;
        }
        return sign | (exponent << 10) | q;
    }
    if (e >= 102) {
        const u32 x = m | 0x800000u;
        const u32 shift = 126 - e;
        const u32 q = (x >> shift) + ((x >> (shift - 1)) & 1);
        return q > 0x3FF ? sign | 0x400u : sign | q;
    }
    return sign;
}

} // namespace marlix

// The FPU results that plain host arithmetic does not give, as inline helpers the translated
// statements use.
//
// Guest floating point is host IEEE single precision with the default environment (round to
// nearest even, denormals kept, no exceptions), so ADD, SUB, DIV and SQRT are the host
// operations. What differs is fixed here: a multiply of zero by infinity yields the quiet NaN
// 0x7FC00000, conversions to integer saturate (NaN and +inf to 0x7FFFFFFF, -inf and everything
// at or below -2^31 to 0x80000000), compares evaluate a MIPS condition code into bit 23 of
// fcr31, and CTC1 keeps only the bits the control word holds. Registers are moved as raw bits.
#pragma once

#include "runtime/compiler.h"
#include "runtime/context.h"
#include "runtime/vfpu.h"

#include <cmath>

namespace marlix {

inline constexpr u32 fpu_quiet_nan = 0x7FC00000u;
inline constexpr u32 fpu_control_write_mask = 0x0181FFFFu;

MARLIX_ALWAYS_INLINE bool fpu_is_infinity(u32 bits) {
    return (bits & 0x7FFFFFFFu) == 0x7F800000u;
}
MARLIX_ALWAYS_INLINE bool fpu_is_zero(u32 bits) {
    return (bits & 0x7FFFFFFFu) == 0;
}

MARLIX_ALWAYS_INLINE float fpu_mul(float a, float b) {
    const u32 x = float_bits(a);
    const u32 y = float_bits(b);
    if ((fpu_is_infinity(x) && fpu_is_zero(y)) || (fpu_is_zero(x) && fpu_is_infinity(y)))
        return bits_float(fpu_quiet_nan);
    return a * b;
}

// The saturating integer result of a value that has already been rounded to an integer.
MARLIX_ALWAYS_INLINE u32 fpu_saturate_to_word(float x) {
    const u32 bits = float_bits(x);
    if ((bits & 0x7F800000u) == 0x7F800000u)
        return fpu_is_infinity(bits) && (bits & 0x80000000u) ? 0x80000000u : 0x7FFFFFFFu;
    if (x <= -2147483648.0f) return 0x80000000u;
    if (static_cast<double>(x) >= 2147483647.0) return 0x7FFFFFFFu;
    return static_cast<u32>(static_cast<i32>(x));
}

MARLIX_ALWAYS_INLINE u32 fpu_trunc_w(float x) {
    return fpu_saturate_to_word(std::trunc(x));
}
MARLIX_ALWAYS_INLINE u32 fpu_floor_w(float x) {
    return fpu_saturate_to_word(std::floor(x));
}
MARLIX_ALWAYS_INLINE u32 fpu_ceil_w(float x) {
    return fpu_saturate_to_word(std::ceil(x));
}
// ROUND.W.S and CVT.W.S: to nearest, ties to even (the host's default mode is never changed, and
// fcr31's rounding field is stored without effect).
MARLIX_ALWAYS_INLINE u32 fpu_round_w(float x) {
    return fpu_saturate_to_word(std::nearbyint(x));
}

MARLIX_ALWAYS_INLINE float fpu_cvt_s_w(u32 bits) {
    return static_cast<float>(static_cast<i32>(bits));
}

// C.cond.S: bit 0 of the condition accepts unordered operands, bit 1 equal, bit 2 less; the
// signalling forms (bit 3) give the same truth value, since no exception is emulated.
MARLIX_ALWAYS_INLINE bool fpu_compare(float fs, float ft, u32 cond) {
    if (std::isunordered(fs, ft)) return cond & 1;
    return ((cond & 2) && fs == ft) || ((cond & 4) && fs < ft);
}

MARLIX_ALWAYS_INLINE void fpu_set_condition(AllegrexContext& context, bool value) {
    context.fcr31 = (context.fcr31 & ~fpu_condition_bit) | (static_cast<u32>(value) << 23);
}

MARLIX_ALWAYS_INLINE bool fpu_condition(const AllegrexContext& context) {
    return (context.fcr31 & fpu_condition_bit) != 0;
}

MARLIX_ALWAYS_INLINE void fpu_write_control(AllegrexContext& context, u32 value) {
    context.fcr31 = value & fpu_control_write_mask;
}

} // namespace marlix

// The vector unit's register file, prefix words and the operations that work on the live context.
//
// Register numbering. The 128 singles of `vfpr` are laid out as eight 4x4 matrices: entry
// m*16 + c*4 + r holds matrix m, column c, row r, so a column is four consecutive entries. A 7-bit
// register number names a single, a vector or a matrix: bits 2-4 the matrix, bits 0-1 the column,
// bit 5 the transposed flag (a row instead of a column), bits 5-6 the row of a single or the start
// row of a vector. A vector's lanes count rows from the start row and wrap within the column (or,
// transposed, count columns across the row). A matrix of size n is n such vectors whose column
// field advances by one, modulo 4.
//
// Prefixes. Three control words modify the next prefix-consuming instruction: S for the first
// operand, T for the second (per lane: a swizzle, an absolute bit, a constant bit that selects a
// table entry instead, and a negate bit) and D for the result (per lane: a saturation mode and a
// write mask). Every consuming instruction resets them to the neutral words, S = T = 0xE4 and
// D = 0; nothing else does, so a prefix survives thread switches and calls with the context.
//
// Every move copies raw 32-bit words, so NaN payloads and signs of zero survive. Saturation is
// one deterministic rule shared by the inline translation and these routines, so the two can
// never disagree about a lane.
#pragma once

#include "runtime/compiler.h"
#include "runtime/context.h"

#include <bit>
#include <cstring>

namespace marlix {

enum VfpuControl : u32 {
    vfpu_ctrl_s = 0,
    vfpu_ctrl_t = 1,
    vfpu_ctrl_d = 2,
    vfpu_ctrl_cc = 3,
};

inline constexpr u32 vfpu_sign_bit = 0x80000000u;

// The values a prefix lane with its constant bit takes, indexed by absolute * 4 + swizzle.
inline constexpr float vfpu_prefix_constants[8] = {0.0f,  1.0f,
                                                   2.0f,  0.5f,
                                                   3.0f,  std::bit_cast<float>(0x3EAAAAABu),
                                                   0.25f, std::bit_cast<float>(0x3E2AAAABu)};

// Entry of `vfpr` that lane `lane` of register `number` read with `size` lanes occupies. Size 1
// is the single rule; sizes 2 to 4 follow the vector rule. Every number maps inside the file.
constexpr u32 vfpu_entry(u32 number, u32 size, u32 lane) {
    const u32 base = ((number >> 2) & 7) * 16;
    const u32 column = number & 3;
    if (size <= 1) return base + column * 4 + ((number >> 5) & 3);
    const u32 start = size == 3 ? (number >> 6) & 1 : (number >> 5) & 2;
    const u32 step = (start + lane) & 3;
    if (number & 0x20) return base + step * 4 + column;
    return base + column * 4 + step;
}

// Register number of vector k of the matrix named by `number`: the column field advanced by k.
constexpr u32 vfpu_matrix_vector(u32 number, u32 k) {
    return (number & 0x7C) | ((number + k) & 3);
}

MARLIX_ALWAYS_INLINE u32 float_bits(float value) {
    return std::bit_cast<u32>(value);
}
MARLIX_ALWAYS_INLINE float bits_float(u32 bits) {
    return std::bit_cast<float>(bits);
}

MARLIX_ALWAYS_INLINE bool vfpu_is_nan(float value) {
    return (float_bits(value) & 0x7FFFFFFFu) > 0x7F800000u;
}

// One lane of a source prefix word applied to a 4-lane operand of `size` meaningful lanes: a
// swizzle that selects a lane at or beyond `size` reads +0.0.
MARLIX_ALWAYS_INLINE float vfpu_prefix_lane(u32 prefix, const float* lanes, u32 size, u32 lane) {
    const u32 swizzle = (prefix >> (2 * lane)) & 3;
    const u32 absolute = (prefix >> (8 + lane)) & 1;
    u32 bits;
    if ((prefix >> (12 + lane)) & 1) {
        bits = float_bits(vfpu_prefix_constants[absolute * 4 + swizzle]);
    } else {
        bits = swizzle < size ? float_bits(lanes[swizzle]) : 0;
        if (absolute) bits &= ~vfpu_sign_bit;
    }
    if ((prefix >> (16 + lane)) & 1) bits ^= vfpu_sign_bit;
    return bits_float(bits);
}

// Whether lane `lane` of a prefix word reads a padded lane of an operand of `size` lanes: its
// constant bit is clear and its swizzle selects a lane at or beyond the size.
MARLIX_ALWAYS_INLINE bool vfpu_lane_outside(u32 prefix, u32 lane, u32 size) {
    return !((prefix >> (12 + lane)) & 1) && ((prefix >> (2 * lane)) & 3) >= size;
}

// Saturation of one lane by a destination prefix mode: 1 clamps to [0, 1], 3 to [-1, 1], 0 and 2
// leave the value. A NaN becomes the lower bound and -0.0 becomes +0.0 under mode 1.
MARLIX_ALWAYS_INLINE float vfpu_saturate(float x, u32 mode) {
    if (mode == 1) {
        x = x > 0.0f ? x : 0.0f;
        return x < 1.0f ? x : 1.0f;
    }
    if (mode == 3) {
        x = x > -1.0f ? x : -1.0f;
        return x < 1.0f ? x : 1.0f;
    }
    return x;
}

// Saturation of lane `lane` by the destination prefix word `d`.
MARLIX_ALWAYS_INLINE float vfpu_saturate_lane(float x, u32 d, u32 lane) {
    return vfpu_saturate(x, (d >> (2 * lane)) & 3);
}

MARLIX_ALWAYS_INLINE bool vfpu_lane_masked(u32 d, u32 lane) {
    return (d >> (8 + lane)) & 1;
}

// S = T = 0xE4 in one 64-bit store, then D = 0.
MARLIX_ALWAYS_INLINE void vfpu_reset_prefixes(AllegrexContext& context) {
    const u64 neutral = 0x000000E4000000E4ull;
    std::memcpy(&context.vfpu_ctrl[vfpu_ctrl_s], &neutral, sizeof neutral);
    context.vfpu_ctrl[vfpu_ctrl_d] = 0;
}

void vfpu_read_vector(const AllegrexContext& context, float* out, u32 number, u32 size);
void vfpu_apply_source_prefix(const AllegrexContext& context, float* values, u32 count, u32 which);
void vfpu_write_vector(AllegrexContext& context, const float* values, u32 number, u32 size);
void vfpu_dot(AllegrexContext& context, u32 vd, u32 vs, u32 vt, u32 size);
void vfpu_min_max(AllegrexContext& context, u32 vd, u32 vs, u32 vt, u32 count, u8 is_max);
void vfpu_compare(AllegrexContext& context, u32 vd, u32 vs, u32 vt, u32 count, u32 op);

// The set-compare operations of `vfpu_compare`.
enum VfpuSetCompare : u32 {
    vfpu_compare_sign = 5,
    vfpu_compare_greater_equal = 6,
    vfpu_compare_less = 7,
};

} // namespace marlix

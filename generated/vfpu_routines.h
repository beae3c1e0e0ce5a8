// What every generated unit shares for the vector unit: the per-lane prefix routines and the
// operation routines of the instructions that are not lowered inline.
//
// Inline translations apply a source prefix lane by lane through the eight `vfpu_prefix_lane_*`
// members, one per operand size and prefix word; the S and T members of a size compute the same
// thing and exist so the emitted code names the word it applies.
//
// The eleven operation routines read their operands raw and most rewrite a prefix word for one
// lane or one vector before use, so the guest's prefixes act only on the last lane (or the last
// vector) of the result while the other lanes come from the raw registers. Each routine ends with
// the prefix reset. A size outside 1..4 (or an out-of-range mode or op) makes a routine return
// without touching anything; `vfpu_rotate_vector` alone is always called with a valid size.
#pragma once

#include "generated/vfpu_half.h"
#include "runtime/vfpu.h"

namespace marlix {

// A prefix-lane routine: `prefix` points at the word to apply, `lanes` at the 4-lane operand.
#define MARLIX_VFPU_PREFIX_LANE(name, size)                                                        \
    MARLIX_ALWAYS_INLINE float name(const u32* prefix, const float* lanes, u32 lane) {             \
        return vfpu_prefix_lane(*prefix, lanes, size, lane);                                       \
    }
MARLIX_VFPU_PREFIX_LANE(vfpu_prefix_lane_s_single, 1)
MARLIX_VFPU_PREFIX_LANE(vfpu_prefix_lane_t_single, 1)
MARLIX_VFPU_PREFIX_LANE(vfpu_prefix_lane_s_pair, 2)
MARLIX_VFPU_PREFIX_LANE(vfpu_prefix_lane_t_pair, 2)
MARLIX_VFPU_PREFIX_LANE(vfpu_prefix_lane_s_triple, 3)
MARLIX_VFPU_PREFIX_LANE(vfpu_prefix_lane_t_triple, 3)
MARLIX_VFPU_PREFIX_LANE(vfpu_prefix_lane_s_quad, 4)
MARLIX_VFPU_PREFIX_LANE(vfpu_prefix_lane_t_quad, 4)
#undef MARLIX_VFPU_PREFIX_LANE

// One result lane of an inline translation through the destination prefix word `d`: skipped
// when masked, saturated by its mode otherwise.
MARLIX_ALWAYS_INLINE void vfpu_store_lane(AllegrexContext& context, u32 d, u32 entry, u32 lane,
                                          float value) {
    if (!vfpu_lane_masked(d, lane)) context.vfpr[entry] = vfpu_saturate_lane(value, d, lane);
}

// The angle factor of the trigonometric instructions: pi/2 as a single.
inline constexpr float vfpu_quarter_turn = std::bit_cast<float>(0x3FC90FDBu);

// Lane placement codes of `vfpu_unpack_integers`.
enum VfpuUnpackMode : u8 {
    vfpu_unpack_unsigned_bytes = 0,
    vfpu_unpack_signed_bytes = 1,
    vfpu_unpack_unsigned_halves = 2,
    vfpu_unpack_signed_halves = 3,
};

// Patterns of `vfpu_matrix_init`.
enum VfpuMatrixPattern : u8 {
    vfpu_matrix_identity = 3,
    vfpu_matrix_zeros = 6,
    vfpu_matrix_ones = 7,
};

void vfpu_cross_or_quaternion_product(AllegrexContext& context, u32 vd, u32 vs, u32 vt, u32 n);
void vfpu_homogeneous_dot(AllegrexContext& context, u32 vd, u32 vs, u32 vt, u32 n);
void vfpu_sum_or_average(AllegrexContext& context, u32 vd, u32 vs, u32 n, u8 op);
void vfpu_one_complement(AllegrexContext& context, u32 vd, u32 vs, u32 n);
void vfpu_half_to_float(AllegrexContext& context, u32 vd, u32 vs, u32 n);
void vfpu_float_to_half(AllegrexContext& context, u32 vd, u32 vs, u32 n);
void vfpu_unpack_integers(AllegrexContext& context, u32 vd, u32 vs, u32 n, u8 mode);
void vfpu_rotate_vector(AllegrexContext& context, u32 vd, u32 vs, u32 n, u32 imm);
void vfpu_matrix_init(AllegrexContext& context, u32 vd, u32 n, u8 op);
void vfpu_matrix_move(AllegrexContext& context, u32 vd, u32 vs, u32 n);
void vfpu_matrix_scale(AllegrexContext& context, u32 vd, u32 vs, u32 vt, u32 n);

} // namespace marlix

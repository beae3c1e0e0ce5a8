/*
 * Reads vector operands from the register file into four-lane arrays, applies the source prefixes,
 * computes lane by lane and stores the result through the destination prefix. The dot product,
 * min/max and compare routines share this path and finish by resetting the prefixes, so the
 * control words have to be read before the result is written. Because operands are copied out
 * first, a destination may overlap its sources. Min/max and compare also note lanes whose swizzle
 * reached past the operand and give them 0.0.
 */
#include "runtime/vfpu.h"

#include <algorithm>

namespace marlix {
namespace {

// The two prefixed operands of a lane-wise operation, and which lanes read past the operand.
struct PrefixedPair {
    float s[4] = {};
    float t[4] = {};
    bool outside[4] = {};
};

// The outside flags need the S and T words that shaped the operands. With count 2, a neutral lane
// 0 selects element 0 and is inside; a swizzle of 2 there is outside unless its constant bit is
// set.
PrefixedPair read_prefixed_pair(const AllegrexContext& context, u32 vs, u32 vt, u32 count) {
    PrefixedPair pair;
    vfpu_read_vector(context, pair.s, vs, count);
    vfpu_read_vector(context, pair.t, vt, count);
    vfpu_apply_source_prefix(context, pair.s, count, 0);
    vfpu_apply_source_prefix(context, pair.t, count, 1);
    const u32 s_word = context.vfpu_ctrl[vfpu_ctrl_s];
    const u32 t_word = context.vfpu_ctrl[vfpu_ctrl_t];
    for (u32 i = 0; i < count; ++i)
        pair.outside[i] =
            vfpu_lane_outside(s_word, i, count) || vfpu_lane_outside(t_word, i, count);
    return pair;
}

bool exponent_all_ones(float value) {
    return (float_bits(value) & 0x7F800000u) == 0x7F800000u;
}

// Ordering of two lanes of which one is an infinity or a NaN: the raw words as signed integers,
// the order reversed when both are negative, so a NaN orders by its sign beyond the infinities.
bool special_greater(float a, float b) {
    // For -infinity (0xFF800000) against a negative NaN (0xFFC00000) both words are negative, so
    // the reversed test ranks -infinity as the greater.
    const i32 x = static_cast<i32>(float_bits(a));
    const i32 y = static_cast<i32>(float_bits(b));
    return (x < 0 && y < 0) ? x < y : x > y;
}

// A float comparison with a NaN is false, which would pick t for both min and max, so special
// values go by their raw words. For s = 1.0 and a positive NaN t, max gives the NaN and min gives
// 1.0.
float min_max_lane(float s, float t, bool is_max) {
    if (exponent_all_ones(s) || exponent_all_ones(t)) {
        if (float_bits(s) == float_bits(t)) return t;
        return special_greater(s, t) == is_max ? s : t;
    }
    // Ties take t, so for +0.0 against -0.0 the sign comes from the second operand.
    if (is_max) return s > t ? s : t;
    return s < t ? s : t;
}

// Gives an integer that orders like the float: both zeros map to 0, and NaNs land beyond the
// infinities on their own side.
i64 sign_magnitude(float value) {
    const u32 bits = float_bits(value);
    const i64 magnitude = bits & 0x7FFFFFFFu;
    return (bits & vfpu_sign_bit) ? -magnitude : magnitude;
}

float compare_lane(float s, float t, u32 op) {
    if (op == vfpu_compare_sign) {
        const float d = s - t;
        // Besides NaN operands, subtracting equal infinities gets here; their integers are equal,
        // so the result is 0.0.
        if (vfpu_is_nan(d)) {
            const i64 a = sign_magnitude(s);
            const i64 b = sign_magnitude(t);
            return a > b ? 1.0f : (a < b ? -1.0f : 0.0f);
        }
        return d > 0.0f ? 1.0f : (d < 0.0f ? -1.0f : 0.0f);
    }
    // With a NaN both tests give 0.0, so greater-equal and less are not complements.
    if (vfpu_is_nan(s) || vfpu_is_nan(t)) return 0.0f;
    if (op == vfpu_compare_greater_equal) return s >= t ? 1.0f : 0.0f;
    return s < t ? 1.0f : 0.0f;
}

} // namespace

// Sizes beyond four are taken as four: `out` holds four lanes.
void vfpu_read_vector(const AllegrexContext& context, float* out, u32 number, u32 size) {
    // The size itself still goes to vfpu_entry, where it picks the start row: with bit 6 set,
    // three lanes start at row 1, but two or four at row 2.
    const u32 lanes = std::min(size, 4u);
    for (u32 i = 0; i < lanes; ++i) out[i] = context.vfpr[vfpu_entry(number, size, i)];
}

void vfpu_apply_source_prefix(const AllegrexContext& context, float* values, u32 count, u32 which) {
    if (which >= 2 || count == 0) return;
    const u32 prefix = context.vfpu_ctrl[which];
    if (prefix == vfpu_neutral_prefix) return;
    const u32 lanes = std::min(count, 4u);
    // Swizzles read from this copy, since a swap done in place would read a lane already
    // overwritten.
    float source[4] = {};
    for (u32 i = 0; i < lanes; ++i) source[i] = values[i];
    for (u32 i = 0; i < lanes; ++i) values[i] = vfpu_prefix_lane(prefix, source, lanes, i);
}

void vfpu_write_vector(AllegrexContext& context, const float* values, u32 number, u32 size) {
    const u32 d = context.vfpu_ctrl[vfpu_ctrl_d];
    const u32 lanes = std::min(size, 4u);
    for (u32 i = 0; i < lanes; ++i) {
        // A masked lane keeps its old register value.
        if (vfpu_lane_masked(d, i)) continue;
        context.vfpr[vfpu_entry(number, size, i)] = vfpu_saturate_lane(values[i], d, i);
    }
    vfpu_reset_prefixes(context);
}

// Both prefixes work on four lanes whatever the size. Lanes past it start as 0.0, yet a prefix
// constant there still enters the sum.
void vfpu_dot(AllegrexContext& context, u32 vd, u32 vs, u32 vt, u32 size) {
    float s[4] = {};
    float t[4] = {};
    vfpu_read_vector(context, s, vs, size);
    vfpu_read_vector(context, t, vt, size);
    vfpu_apply_source_prefix(context, s, 4, 0);
    vfpu_apply_source_prefix(context, t, 4, 1);
    // Adding 0.0 turns a first product of -0.0 into +0.0, and the brackets fix the rounding order.
    const float dot = (((s[0] * t[0] + 0.0f) + s[1] * t[1]) + s[2] * t[2]) + s[3] * t[3];
    const u32 d = context.vfpu_ctrl[vfpu_ctrl_d];
    if (!vfpu_lane_masked(d, 0)) context.vfpr[vfpu_entry(vd, 1, 0)] = vfpu_saturate_lane(dot, d, 0);
    vfpu_reset_prefixes(context);
}

void vfpu_min_max(AllegrexContext& context, u32 vd, u32 vs, u32 vt, u32 count, u8 is_max) {
    if (count < 1 || count > 4) return;
    const PrefixedPair pair = read_prefixed_pair(context, vs, vt, count);
    float result[4] = {};
    for (u32 i = 0; i < count; ++i)
        result[i] = pair.outside[i] ? 0.0f : min_max_lane(pair.s[i], pair.t[i], is_max != 0);
    vfpu_write_vector(context, result, vd, count);
}

void vfpu_compare(AllegrexContext& context, u32 vd, u32 vs, u32 vt, u32 count, u32 op) {
    // A rejected count or operation leaves both the registers and the pending prefixes untouched.
    if (count < 1 || count > 4 || op < vfpu_compare_sign || op > vfpu_compare_less) return;
    const PrefixedPair pair = read_prefixed_pair(context, vs, vt, count);
    float result[4] = {};
    for (u32 i = 0; i < count; ++i)
        result[i] = pair.outside[i] ? 0.0f : compare_lane(pair.s[i], pair.t[i], op);
    vfpu_write_vector(context, result, vd, count);
}

} // namespace marlix

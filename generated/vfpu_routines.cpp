/*
 * Carries out vector and matrix operations of the guest's vector unit on the registers and prefix
 * words held in AllegrexContext. Source registers are copied into zero-filled local lanes, the S
 * and T prefixes act on those copies, and results go back to the registers under the D prefix.
 * Because sources are read before the first store, a destination may overlap them. Several
 * operations work by rewriting a prefix word in the context, so the rewrite has to come before the
 * step that reads it. Prefixes are consumed by one operation, and paths that store without
 * vfpu_write_vector reset them explicitly.
 */
#include "generated/vfpu_routines.h"

#include <cmath>

namespace marlix {
namespace {

using Lanes = float[4];

// Callers test this before anything else, because expressions such as n - 1 and 2 * n - 2 wrap at
// zero and the local arrays hold four lanes. A rejected size returns with registers and prefixes
// untouched.
bool valid_size(u32 n) {
    return n >= 1 && n <= 4;
}

// Returns a reference, so an assignment changes the guest's prefix state itself and later steps
// that read the context see the rewritten word.
u32& prefix_word(AllegrexContext& context, u32 which) {
    return context.vfpu_ctrl[which];
}

// A prefix word applied to every one of four lanes (`size` = 4 lets a swizzle reach the padded
// lanes) or to the operand's own lanes.
void apply_prefix(u32 prefix, float* values, u32 size) {
    // The copy keeps a swizzle from reading a lane already overwritten, as when lanes 0 and 1
    // swap. It reads four values whatever the size, so callers must pass a four-element array.
    float source[4] = {values[0], values[1], values[2], values[3]};
    for (u32 i = 0; i < size; ++i) values[i] = vfpu_prefix_lane(prefix, source, size, i);
}

void apply_prefix_unless_neutral(u32 prefix, float* values, u32 size) {
    if (prefix != vfpu_neutral_prefix) apply_prefix(prefix, values, size);
}

// Adding 0.0f turns a first product of -0.0 into +0.0, so a sum of negative zeros comes out
// positive. The grouping fixes the rounding order and must not be rearranged.
float dot4_from_zero(const float* a, const float* b) {
    return (((a[0] * b[0] + 0.0f) + a[1] * b[1]) + a[2] * b[2]) + a[3] * b[3];
}

// A single result through D's lane 0 (saturation, write mask), then the prefix reset.
void store_single_through_d(AllegrexContext& context, u32 vd, float value) {
    const u32 d = context.vfpu_ctrl[vfpu_ctrl_d];
    if (!vfpu_lane_masked(d, 0))
        context.vfpr[vfpu_entry(vd, 1, 0)] = vfpu_saturate_lane(value, d, 0);
    vfpu_reset_prefixes(context);
}

// Indexed by vector, then lane. Lanes past n stay zero, and a four-lane swizzle on the last vector
// can select them.
struct Matrix {
    float v[4][4] = {};
};

Matrix read_matrix(const AllegrexContext& context, u32 number, u32 n) {
    Matrix m;
    for (u32 k = 0; k < n; ++k) vfpu_read_vector(context, m.v[k], vfpu_matrix_vector(number, k), n);
    return m;
}

// Stores every lane of the matrix directly: matrix results never pass the write-back's D step.
void store_matrix(AllegrexContext& context, const Matrix& m, u32 number, u32 n) {
    for (u32 k = 0; k < n; ++k) {
        const u32 vector = vfpu_matrix_vector(number, k);
        for (u32 i = 0; i < n; ++i) context.vfpr[vfpu_entry(vector, n, i)] = m.v[k][i];
    }
}

// The guest's D acts on the last vector only: masked lanes keep the old value, the others
// saturate.
void finish_last_vector(AllegrexContext& context, Matrix& result, const Matrix& old, u32 vd,
                        u32 n) {
    // The old matrix must have been read before this call, since store_matrix overwrites every
    // lane and a masked lane is preserved only by writing its old value back.
    const u32 d = context.vfpu_ctrl[vfpu_ctrl_d];
    float* last = result.v[n - 1];
    for (u32 i = 0; i < n; ++i)
        last[i] = vfpu_lane_masked(d, i) ? old.v[n - 1][i] : vfpu_saturate_lane(last[i], d, i);
    store_matrix(context, result, vd, n);
    vfpu_reset_prefixes(context);
}

} // namespace

// The leading components are computed from unprefixed operands; S and T act only on the dot
// product that forms the last lane. With n == 3 the fixed swizzle and negation turn T into {t1,
// -t0, t3, t2}, giving s0*t1 - s1*t0 because the padded fourth lanes are zero under a neutral S.
// With n == 4 they negate the first three lanes, giving s3*t3 - s0*t0 - s1*t1 - s2*t2.
void vfpu_cross_or_quaternion_product(AllegrexContext& context, u32 vd, u32 vs, u32 vt, u32 n) {
    if (!valid_size(n)) return;
    Lanes s = {}, t = {}, d = {};
    vfpu_read_vector(context, s, vs, n);
    vfpu_read_vector(context, t, vt, n);
    if (n == 1) {
        context.vfpr[vfpu_entry(vd, 1, 0)] = 0.0f;
        vfpu_reset_prefixes(context);
        return;
    }
    if (n == 3) {
        d[0] = s[1] * t[2] - s[2] * t[1];
        d[1] = s[2] * t[0] - s[0] * t[2];
    } else if (n == 4) {
        d[0] = ((s[1] * t[2] + s[0] * t[3]) - s[2] * t[1]) + s[3] * t[0];
        d[1] = ((s[1] * t[3] - s[0] * t[2]) + s[2] * t[0]) + s[3] * t[1];
        d[2] = ((s[0] * t[1] - s[1] * t[0]) + s[2] * t[3]) + s[3] * t[2];
    }
    // The last lane is a four-lane dot product whose T swizzle and negation are fixed so that it
    // yields the remaining component; the guest keeps its absolute and constant bits.
    const u32 add = n == 3 ? 0x000200B1u : (n == 4 ? 0x000700E4u : 0u);
    u32& t_word = prefix_word(context, vfpu_ctrl_t);
    t_word = (t_word & ~0x000F00FFu) | add;
    apply_prefix(t_word, t, 4);
    apply_prefix_unless_neutral(context.vfpu_ctrl[vfpu_ctrl_s], s, 4);
    if (n == 2)
        d[1] = s[2] * t[2];
    else
        d[n - 1] = ((s[0] * t[0] + s[1] * t[1]) + s[2] * t[2]) + s[3] * t[3];
    u32& d_word = prefix_word(context, vfpu_ctrl_d);
    // Moves the guest's lane 0 saturation and mask bits to lane n-1 and clears the rest, so D
    // affects only the dot product lane. For n == 3, saturation lands in bits 4-5 and the mask in
    // bit 10.
    d_word = ((d_word & 3) << (2 * n - 2)) | (((d_word >> 8) & 1) << (n + 7));
    vfpu_write_vector(context, d, vd, n);
}

void vfpu_homogeneous_dot(AllegrexContext& context, u32 vd, u32 vs, u32 vt, u32 n) {
    if (!valid_size(n)) return;
    Lanes s = {}, t = {};
    vfpu_read_vector(context, s, vs, n);
    vfpu_read_vector(context, t, vt, n);
    // Lane n-1 of the first operand becomes the constant 1.0 (1/3 with the guest's absolute bit).
    const u32 shift = 2 * n - 2;
    u32& s_word = prefix_word(context, vfpu_ctrl_s);
    // For n == 3 this puts selector 1 in bits 4-5 and sets constant bit 14, so lane 2 contributes
    // t[2] alone. The lane's negate bit is kept and still applies.
    s_word = (s_word & ~(3u << shift)) | (1u << shift) | (0x800u << n);
    apply_prefix(s_word, s, 4);
    apply_prefix_unless_neutral(context.vfpu_ctrl[vfpu_ctrl_t], t, 4);
    float dot = dot4_from_zero(s, t);
    // A NaN result always leaves with its sign bit clear.
    if (vfpu_is_nan(dot)) dot = bits_float(float_bits(dot) & ~vfpu_sign_bit);
    store_single_through_d(context, vd, dot);
}

void vfpu_sum_or_average(AllegrexContext& context, u32 vd, u32 vs, u32 n, u8 op) {
    if (!valid_size(n)) return;
    static constexpr u32 average_weights[5] = {0, 0x0000F000u, 0x0000F0FFu, 0x0000FF55u,
                                               0x0000FFAAu};
    Lanes s = {}, weights = {};
    vfpu_read_vector(context, s, vs, n);
    apply_prefix_unless_neutral(context.vfpu_ctrl[vfpu_ctrl_s], s, 4);
    // T supplies the weights instead of an operand. Op 0 selects the constant 1 in each lane but
    // keeps the guest's absolute bits, which turn a 1 into 1/3. Other ops replace those bits too;
    // for n == 3 they select 1 with the absolute bit set, so each lane weighs 1/3.
    const u32 t_word = context.vfpu_ctrl[vfpu_ctrl_t];
    const u32 weight_prefix = op == 0 ? (t_word & ~0x0000F0FFu) | 0x0000F055u
                                      : (t_word & 0xFFFFF000u) | average_weights[n];
    apply_prefix(weight_prefix, weights, 4);
    store_single_through_d(context, vd, dot4_from_zero(weights, s));
}

void vfpu_one_complement(AllegrexContext& context, u32 vd, u32 vs, u32 n) {
    if (!valid_size(n)) return;
    const u32 s_word = context.vfpu_ctrl[vfpu_ctrl_s];
    const u32 t_word = context.vfpu_ctrl[vfpu_ctrl_t];
    Lanes s = {}, ones = {}, d = {};
    vfpu_read_vector(context, s, vs, n);
    // Forcing the negate bits on, rather than toggling them, yields -s even if the guest had
    // already set them; adding the constant 1 from T then gives 1 - s.
    apply_prefix(s_word | 0x000F0000u, s, n);
    apply_prefix((t_word & ~0x0000F0FFu) | 0x0000F055u, ones, n);
    for (u32 i = 0; i < n; ++i) {
        // Tests the guest's original words, not the rewritten ones passed to apply_prefix above.
        if (vfpu_lane_outside(s_word, i, n) || vfpu_lane_outside(t_word, i, n))
            d[i] = 0.0f;
        else if (vfpu_is_nan(s[i]))
            d[i] = bits_float(float_bits(s[i]) & ~vfpu_sign_bit);
        else
            d[i] = s[i] + ones[i];
    }
    vfpu_write_vector(context, d, vd, n);
}

void vfpu_half_to_float(AllegrexContext& context, u32 vd, u32 vs, u32 n) {
    if (!valid_size(n)) return;
    Lanes w = {}, d = {};
    vfpu_read_vector(context, w, vs, n);
    apply_prefix_unless_neutral(context.vfpu_ctrl[vfpu_ctrl_s], w, n);
    // Each word holds two halves, low half first, so one source lane yields two results and larger
    // sizes yield four from the first two prefixed lanes.
    const u32 words = n == 1 ? 1 : 2;
    for (u32 k = 0; k < words; ++k) {
        const u32 word = float_bits(w[k]);
        d[2 * k] = bits_float(vfpu_half_bits_to_float_bits(word & 0xFFFF));
        d[2 * k + 1] = bits_float(vfpu_half_bits_to_float_bits(word >> 16));
    }
    vfpu_write_vector(context, d, vd, 2 * words);
}

void vfpu_float_to_half(AllegrexContext& context, u32 vd, u32 vs, u32 n) {
    if (!valid_size(n)) return;
    Lanes f = {}, packed = {};
    vfpu_read_vector(context, f, vs, n);
    apply_prefix_unless_neutral(context.vfpu_ctrl[vfpu_ctrl_s], f, 4);
    // Both pairs are always packed, but sizes 1 and 2 store only the first word. For odd sizes the
    // missing partner is a padded zero unless S changes it.
    for (u32 k = 0; k < 2; ++k) {
        const u32 low = vfpu_float_bits_to_half_bits(float_bits(f[2 * k]));
        const u32 high = vfpu_float_bits_to_half_bits(float_bits(f[2 * k + 1]));
        packed[k] = bits_float(low | (high << 16));
    }
    vfpu_write_vector(context, packed, vd, n <= 2 ? 1 : 2);
}

void vfpu_unpack_integers(AllegrexContext& context, u32 vd, u32 vs, u32 n, u8 mode) {
    if (!valid_size(n) || mode > vfpu_unpack_signed_halves) return;
    Lanes w = {};
    u32 d[4] = {};
    vfpu_read_vector(context, w, vs, n);
    apply_prefix_unless_neutral(context.vfpu_ctrl[vfpu_ctrl_s], w, n);
    const u32 w0 = float_bits(w[0]);
    const u32 w1 = float_bits(w[1]);
    u32 size = 4;
    switch (mode) {
    case vfpu_unpack_unsigned_bytes:
        // Repeating the byte across the word before the shift spreads it over the positive integer
        // range: 0xFF becomes 0x7FFFFFFF and 0 stays 0.
        for (u32 i = 0; i < 4; ++i) d[i] = (((w0 >> (8 * i)) & 0xFF) * 0x01010101u) >> 1;
        break;
    case vfpu_unpack_signed_bytes:
        for (u32 i = 0; i < 4; ++i) d[i] = (w0 << (24 - 8 * i)) & 0xFF000000u;
        break;
    default: {
        const bool is_signed = mode == vfpu_unpack_signed_halves;
        const u32 source[2] = {w0, w1};
        size = n == 1 ? 2 : 4;
        for (u32 k = 0; k < size / 2; ++k) {
            const u32 word = source[k];
            // Signed halves fill the top 16 bits; unsigned ones sit one bit lower to keep the sign
            // clear, so 0xFFFF becomes 0x7FFF8000.
            d[2 * k] = is_signed ? word << 16 : (word & 0xFFFFu) << 15;
            d[2 * k + 1] = is_signed ? word & 0xFFFF0000u : (word >> 1) & 0x7FFF8000u;
        }
    }
    }
    Lanes values;
    for (u32 i = 0; i < 4; ++i) values[i] = bits_float(d[i]);
    vfpu_write_vector(context, values, vd, size);
}

// The immediate holds the cosine lane in bits 0-1, the sine lane in bits 2-3 and sine negation in
// bit 4. For n == 4, imm 4 gives {cos, sin, 0, 0}, while imm 5 names lane 1 twice and gives {sin,
// cos, sin, sin}. S affects only the sine; the cosine uses the raw angle.
void vfpu_rotate_vector(AllegrexContext& context, u32 vd, u32 vs, u32 n, u32 imm) {
    const u32 lanes = n < 4 ? n : 4;
    const u32 cosine_lane = imm & 3;
    const u32 sine_lane = (imm >> 2) & 3;
    const float angle = context.vfpr[vfpu_entry(vs, 1, 0)];
    float prefixed = angle;
    const u32 s_word = context.vfpu_ctrl[vfpu_ctrl_s];
    if (s_word != vfpu_neutral_prefix) prefixed = vfpu_prefix_lane(s_word, &angle, 1, 0);
    float sine = std::sin(prefixed * vfpu_quarter_turn);
    float cosine = std::cos(angle * vfpu_quarter_turn);
    if (imm & 0x10) sine = bits_float(float_bits(sine) ^ vfpu_sign_bit);

    Lanes d = {};
    if (sine_lane == cosine_lane) {
        for (u32 i = 0; i < lanes; ++i) d[i] = sine;
    } else if (sine_lane < lanes) {
        d[sine_lane] = sine;
    }
    // When the angle register is itself a lane of the result, the cosine follows the value just
    // placed there.
    const u32 angle_entry = vfpu_entry(vs, 1, 0);
    for (u32 k = 0; k < lanes; ++k)
        if (vfpu_entry(vd, n, k) == angle_entry) cosine = std::cos(d[k] * vfpu_quarter_turn);
    if (cosine_lane < lanes) d[cosine_lane] = cosine;

    u32& d_word = prefix_word(context, vfpu_ctrl_d);
    // Clears the mask and saturation bits of the cosine lane, so the cosine is written unmodified
    // while D still governs the other lanes.
    d_word &= ~((0x100u << cosine_lane) | (3u << (2 * cosine_lane)));
    vfpu_write_vector(context, d, vd, n);
}

void vfpu_matrix_init(AllegrexContext& context, u32 vd, u32 n, u8 op) {
    if (!valid_size(n)) return;
    if (op != vfpu_matrix_identity && op != vfpu_matrix_zeros && op != vfpu_matrix_ones) return;
    const Matrix old = read_matrix(context, vd, n);
    Matrix result;
    u32 swizzles = 0;
    for (u32 k = 0; k < n; ++k)
        for (u32 i = 0; i < n; ++i)
            result.v[k][i] =
                op == vfpu_matrix_ones || (op == vfpu_matrix_identity && k == i) ? 1.0f : 0.0f;
    for (u32 i = 0; i < 4; ++i)
        if (op == vfpu_matrix_ones || (op == vfpu_matrix_identity && i == n - 1))
            swizzles |= 1u << (2 * i);
    u32& s_word = prefix_word(context, vfpu_ctrl_s);
    // Makes every S lane a constant, with selector 1 where the last vector holds a one; identity
    // with n == 3 sets only bit 4. The guest's absolute and negate bits survive and can alter that
    // vector.
    s_word = (s_word & ~0x0000F0FFu) | 0x0000F000u | swizzles;
    // The last vector is the pattern's last vector passed through the rewritten S, all constants.
    float* last = result.v[n - 1];
    apply_prefix(s_word, last, 4);
    const u32 d = context.vfpu_ctrl[vfpu_ctrl_d];
    // Only D's mask is honoured here; its saturation bits are not applied.
    for (u32 i = 0; i < n; ++i)
        if (vfpu_lane_masked(d, i)) last[i] = old.v[n - 1][i];
    store_matrix(context, result, vd, n);
    vfpu_reset_prefixes(context);
}

void vfpu_matrix_move(AllegrexContext& context, u32 vd, u32 vs, u32 n) {
    if (!valid_size(n)) return;
    const Matrix old = read_matrix(context, vd, n);
    Matrix result = read_matrix(context, vs, n);
    // S acts on the last vector alone; the earlier ones are copied as read.
    apply_prefix_unless_neutral(context.vfpu_ctrl[vfpu_ctrl_s], result.v[n - 1], 4);
    finish_last_vector(context, result, old, vd, n);
}

void vfpu_matrix_scale(AllegrexContext& context, u32 vd, u32 vs, u32 vt, u32 n) {
    if (!valid_size(n)) return;
    const Matrix old = read_matrix(context, vd, n);
    const Matrix source = read_matrix(context, vs, n);
    const float x = context.vfpr[vfpu_entry(vt, 1, 0)];
    Matrix result;
    for (u32 k = 0; k + 1 < n; ++k)
        for (u32 i = 0; i < n; ++i) result.v[k][i] = x * source.v[k][i];

    // The scalar is broadcast by a rewritten T that selects its lane everywhere, so the guest's
    // absolute, constant and negate bits of T act on it.
    Lanes s = {source.v[n - 1][0], source.v[n - 1][1], source.v[n - 1][2], source.v[n - 1][3]};
    apply_prefix_unless_neutral(context.vfpu_ctrl[vfpu_ctrl_s], s, 4);
    const u32 row = (vt >> 5) & 3;
    Lanes scalar = {};
    scalar[0] = x;
    scalar[row] = x;
    u32& t_word = prefix_word(context, vfpu_ctrl_t);
    // Multiplying by 0x55 repeats the selector in all four lanes, so row 2 gives 0xAA. The scalar
    // must therefore sit in scalar[row] before the prefix is applied.
    t_word = (t_word & 0xFFFFFF00u) | (0x55u * row);
    apply_prefix(t_word, scalar, 4);
    for (u32 i = 0; i < n; ++i) result.v[n - 1][i] = s[i] * scalar[i];
    finish_last_vector(context, result, old, vd, n);
}

} // namespace marlix

#include "profile/fast_paths/fast_paths.h"
#include "runtime/memory.h"
#include "runtime/vfpu.h"

namespace ombrel {

using namespace marlix;

namespace {

// Vector-unit register numbers (matrix, column) of the guest routine; the S4mn singles are rows
// of C400 and C410.
enum BoxRegister : u32 {
    c000 = 0,
    c010 = 1,
    c020 = 2,
    c030 = 3,
    c100 = 4,
    c110 = 5,
    c200 = 8,
    c210 = 9,
    c300 = 12,
    c310 = 13,
    c320 = 14,
    c330 = 15,
    c400 = 16,
    c410 = 17,
    c700 = 28,
};

constexpr u32 triple = 3;

constexpr u32 single_row(u32 column_register, u32 row) {
    return column_register | (row << 5);
}

// A source prefix word from four lane codes: bits 0-1 the lane, bit 2 absolute, bit 3 constant,
// bit 4 negate.
constexpr u32 prefix_word(const u32 (&lanes)[4]) {
    u32 word = 0;
    for (u32 i = 0; i < 4; ++i) {
        word |= (lanes[i] & 3) << (2 * i);
        word |= ((lanes[i] >> 2) & 1) << (8 + i);
        word |= ((lanes[i] >> 3) & 1) << (12 + i);
        word |= ((lanes[i] >> 4) & 1) << (16 + i);
    }
    return word;
}
constexpr u32 lane_x = 0, lane_y = 1, lane_z = 2;
constexpr u32 absolute = 4, constant_zero = 8, negate = 16;

void load_quad(Runtime& rt, AllegrexContext& ctx, u32 reg, u32 address) {
    for (u32 i = 0; i < 4; ++i)
        ctx.vfpr[vfpu_entry(reg, 4, i)] = bits_float(load32(rt, address + 4 * i));
}

// vadd.t and vsub.t under the neutral prefixes the earlier steps left.
void add_triple(AllegrexContext& ctx, u32 vd, u32 vs, u32 vt, bool subtract) {
    float s[4] = {}, t[4] = {}, r[4] = {};
    vfpu_read_vector(ctx, s, vs, triple);
    vfpu_read_vector(ctx, t, vt, triple);
    for (u32 i = 0; i < triple; ++i) r[i] = subtract ? s[i] - t[i] : s[i] + t[i];
    vfpu_write_vector(ctx, r, vd, triple);
}

// vcmp.t GT with an absolute S prefix when asked: bits 0-2 the lanes, bit 4 any, bit 5 all; the
// other condition bits keep their values.
void compare_greater(AllegrexContext& ctx, u32 vs, u32 vt, bool absolute_s) {
    float s[4] = {}, t[4] = {};
    vfpu_read_vector(ctx, s, vs, triple);
    vfpu_read_vector(ctx, t, vt, triple);
    u32 bits = 0;
    for (u32 i = 0; i < triple; ++i) {
        const float a = absolute_s ? bits_float(float_bits(s[i]) & ~vfpu_sign_bit) : s[i];
        if (a > t[i]) bits |= 1u << i;
    }
    if (bits != 0) bits |= 0x10;
    if (bits == 0x17) bits |= 0x20;
    u32& cc = ctx.vfpu_ctrl[vfpu_ctrl_cc];
    cc = (cc & ~0x37u) | bits;
    vfpu_reset_prefixes(ctx);
}

// vdot.q into a single, its operands swizzled by the S and T prefixes the guest sets first.
struct PrefixedDot {
    u32 dest;
    u32 vs;
    u32 s_lanes[4];
    u32 vt;
    u32 t_lanes[4];
};

constexpr PrefixedDot separating_axis_dots[] = {
    // The box's half extents projected on the segment's cross axes.
    {single_row(c400, 0),
     c200,
     {lane_y, lane_z, constant_zero, constant_zero},
     c300,
     {lane_z | absolute, lane_y | absolute, constant_zero, constant_zero}},
    {single_row(c400, 1),
     c200,
     {lane_z, lane_x, constant_zero, constant_zero},
     c300,
     {lane_x | absolute, lane_z | absolute, constant_zero, constant_zero}},
    {single_row(c400, 2),
     c200,
     {lane_x, lane_y, constant_zero, constant_zero},
     c300,
     {lane_y | absolute, lane_x | absolute, constant_zero, constant_zero}},
    // The centre offset crossed with the segment.
    {single_row(c410, 0),
     c210,
     {lane_y, lane_z, constant_zero, constant_zero},
     c300,
     {lane_z, lane_y | negate, constant_zero, constant_zero}},
    {single_row(c410, 1),
     c210,
     {lane_z, lane_x, constant_zero, constant_zero},
     c300,
     {lane_x, lane_z | negate, constant_zero, constant_zero}},
    {single_row(c410, 2),
     c210,
     {lane_x, lane_y, constant_zero, constant_zero},
     c300,
     {lane_y, lane_x | negate, constant_zero, constant_zero}},
};

void separating_axes(AllegrexContext& ctx) {
    add_triple(ctx, c320, c000, c010, false);
    add_triple(ctx, c200, c110, c100, true);
    add_triple(ctx, c300, c010, c000, true);
    add_triple(ctx, c210, c330, c320, true);
    for (const PrefixedDot& d : separating_axis_dots) {
        ctx.vfpu_ctrl[vfpu_ctrl_s] = prefix_word(d.s_lanes);
        ctx.vfpu_ctrl[vfpu_ctrl_t] = prefix_word(d.t_lanes);
        vfpu_dot(ctx, d.dest, d.vs, d.vt, 4);
    }
    compare_greater(ctx, c410, c400, true);
}

constexpr bool cc_any(u32 cc) {
    return (cc & 0x10) != 0;
}

} // namespace

// The segment at a0 (P0, P1 as four words each) against the box at a1 (its two corners as four
// words each); v0 = 1 when no separating axis was found.
void native_fast_path_088B1780(Runtime& rt, AllegrexContext& ctx) {
    load_quad(rt, ctx, c000, ctx.gpr[reg_a0]);
    load_quad(rt, ctx, c010, ctx.gpr[reg_a0] + 16);
    load_quad(rt, ctx, c100, ctx.gpr[reg_a1]);
    load_quad(rt, ctx, c110, ctx.gpr[reg_a1] + 16);
    // The segment's bounding box; the first of these takes whatever prefixes are pending.
    vfpu_min_max(ctx, c020, c000, c010, triple, 0);
    vfpu_min_max(ctx, c030, c000, c010, triple, 1);
    // Per axis, 1 where the box lies wholly beyond the segment's bounds on either side.
    vfpu_compare(ctx, c300, c110, c020, triple, vfpu_compare_less);
    vfpu_compare(ctx, c310, c030, c100, triple, vfpu_compare_less);
    const float zeros[4] = {};
    vfpu_write_vector(ctx, zeros, c700, triple);
    add_triple(ctx, c300, c300, c310, false);
    compare_greater(ctx, c300, c700, false);
    add_triple(ctx, c330, c110, c100, false);
    if (!cc_any(ctx.vfpu_ctrl[vfpu_ctrl_cc])) separating_axes(ctx);
    const u32 cc = ctx.vfpu_ctrl[vfpu_ctrl_cc];
    ctx.gpr[reg_a0] = cc;
    ctx.gpr[reg_v0] = cc_any(cc) ? 0 : 1;
    ctx.pc = ctx.gpr[reg_ra];
}

} // namespace ombrel

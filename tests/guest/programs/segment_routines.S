/* A segment-against-sphere test in FPU code and a segment-against-box test in vector-unit code,
   written the way the game's two hot collision routines compute, so the profile's native bodies
   can be checked against their translation.

   segment_sphere(a0 = segment, a1 = sphere, a2 = hit record, a3 = nearest distance) -> v0 hit.
   segment_box(a0 = segment, a1 = box corners) -> v0 overlap, a0 = the condition word. */
#include "vfpu_macros.h"

/* d = (((ux*vx + 0) + uy*vy) + uz*vz) + 0, with $f31 = 0 and $f30 as scratch. */
#define DOT(d, ux, uy, uz, vx, vy, vz)                                                             \
    mul.s d, ux, vx; add.s d, d, $f31; mul.s $f30, uy, vy; add.s d, d, $f30;                       \
    mul.s $f30, uz, vz; add.s d, d, $f30; add.s d, d, $f31

/* Prefix lane codes: bits 0-1 the lane, 4 absolute, 8 constant, 16 negate. */
#define PL(code, i)                                                                                \
    ((((code) & 3) << (2 * (i))) | ((((code) >> 2) & 1) << (8 + (i))) |                            \
     ((((code) >> 3) & 1) << (12 + (i))) | ((((code) >> 4) & 1) << (16 + (i))))
#define PFX(a, b, c, d) (PL(a, 0) | PL(b, 1) | PL(c, 2) | PL(d, 3))
#define X 0
#define Y 1
#define Z 2
#define W 3
#define ABS 4
#define ZERO 8
#define NEG 16

#define C000 VREG_COLUMN(0, 0)
#define C010 VREG_COLUMN(0, 1)
#define C020 VREG_COLUMN(0, 2)
#define C030 VREG_COLUMN(0, 3)
#define C100 VREG_COLUMN(1, 0)
#define C110 VREG_COLUMN(1, 1)
#define C200 VREG_COLUMN(2, 0)
#define C210 VREG_COLUMN(2, 1)
#define C300 VREG_COLUMN(3, 0)
#define C310 VREG_COLUMN(3, 1)
#define C320 VREG_COLUMN(3, 2)
#define C330 VREG_COLUMN(3, 3)
#define C400 VREG_COLUMN(4, 0)
#define C410 VREG_COLUMN(4, 1)
#define C700 VREG_COLUMN(7, 0)
#define VZERO_T(vd) VFPU_2(0xD0068000, vd, 0)
#define CMP_GT 7

    .set noreorder
    .text
    .globl module_start
    .ent module_start
module_start:
    jr $31
    nop
    .end module_start

    .globl segment_sphere
    .ent segment_sphere
segment_sphere:
    lwc1 $f0, 0($4)
    lwc1 $f1, 4($4)
    lwc1 $f2, 8($4)
    lwc1 $f3, 16($4)
    lwc1 $f4, 20($4)
    lwc1 $f5, 24($4)
    lwc1 $f6, 0($5)
    lwc1 $f7, 4($5)
    lwc1 $f8, 8($5)
    lwc1 $f9, 12($5)
    sub.s $f3, $f3, $f0
    sub.s $f4, $f4, $f1
    sub.s $f5, $f5, $f2
    sub.s $f10, $f6, $f0
    sub.s $f11, $f7, $f1
    sub.s $f12, $f8, $f2
    mtc1 $0, $f31
    lui $8, 0x3F80
    mtc1 $8, $f29
    DOT($f13, $f10, $f11, $f12, $f3, $f4, $f5)
    DOT($f14, $f3, $f4, $f5, $f3, $f4, $f5)
    DOT($f15, $f10, $f11, $f12, $f10, $f11, $f12)
    mul.s $f16, $f9, $f9
    sub.s $f16, $f15, $f16
    mul.s $f16, $f16, $f14
    mul.s $f17, $f13, $f13
    sub.s $f17, $f17, $f16
    c.lt.s $f17, $f31
    bc1t 9f
    nop
    sqrt.s $f18, $f17
    sub.s $f18, $f13, $f18
    div.s $f18, $f18, $f14
    lwc1 $f19, 0($7)
    c.le.s $f31, $f18
    bc1f 9f
    nop
    c.le.s $f18, $f29
    bc1f 9f
    nop
    c.lt.s $f18, $f19
    bc1f 9f
    nop
    mul.s $f20, $f18, $f3
    add.s $f20, $f20, $f0
    mul.s $f21, $f18, $f4
    add.s $f21, $f21, $f1
    mul.s $f22, $f18, $f5
    add.s $f22, $f22, $f2
    sub.s $f23, $f20, $f6
    sub.s $f24, $f21, $f7
    sub.s $f25, $f22, $f8
    DOT($f26, $f23, $f24, $f25, $f23, $f24, $f25)
    c.lt.s $f31, $f26
    bc1f 1f
    nop
    sqrt.s $f27, $f26
    div.s $f27, $f29, $f27
    mul.s $f23, $f27, $f23
    mul.s $f24, $f27, $f24
    b 2f
    mul.s $f25, $f27, $f25
1:
    mov.s $f23, $f29
2:
    swc1 $f20, 0($6)
    swc1 $f21, 4($6)
    swc1 $f22, 8($6)
    swc1 $f23, 16($6)
    swc1 $f24, 20($6)
    swc1 $f25, 24($6)
    sb $0, 28($6)
    sb $0, 29($6)
    lbu $8, 16($5)
    sb $8, 30($6)
    lbu $8, 17($5)
    sb $8, 31($6)
    swc1 $f18, 0($7)
    jr $31
    li $2, 1
9:
    jr $31
    move $2, $0
    .end segment_sphere

    .globl segment_box
    .ent segment_box
segment_box:
    LV_Q(C000, 0, 4)
    LV_Q(C010, 16, 4)
    LV_Q(C100, 0, 5)
    LV_Q(C110, 16, 5)
    VMIN(VFPU_T, C020, C000, C010)
    VMAX(VFPU_T, C030, C000, C010)
    VSLT(VFPU_T, C300, C110, C020)
    VSLT(VFPU_T, C310, C030, C100)
    VZERO_T(C700)
    VADD(VFPU_T, C300, C300, C310)
    VCMP(VFPU_T, CMP_GT, C300, C700)
    VADD(VFPU_T, C330, C110, C100)
    BVT(4, 1f)
    nop
    VADD(VFPU_T, C320, C000, C010)
    VSUB(VFPU_T, C200, C110, C100)
    VSUB(VFPU_T, C300, C010, C000)
    VSUB(VFPU_T, C210, C330, C320)
    VPFXS(PFX(Y, Z, ZERO, ZERO))
    VPFXT(PFX(Z | ABS, Y | ABS, ZERO, ZERO))
    VDOT(VFPU_Q, VREG_SINGLE(4, 0, 0), C200, C300)
    VPFXS(PFX(Z, X, ZERO, ZERO))
    VPFXT(PFX(X | ABS, Z | ABS, ZERO, ZERO))
    VDOT(VFPU_Q, VREG_SINGLE(4, 0, 1), C200, C300)
    VPFXS(PFX(X, Y, ZERO, ZERO))
    VPFXT(PFX(Y | ABS, X | ABS, ZERO, ZERO))
    VDOT(VFPU_Q, VREG_SINGLE(4, 0, 2), C200, C300)
    VPFXS(PFX(Y, Z, ZERO, ZERO))
    VPFXT(PFX(Z, Y | NEG, ZERO, ZERO))
    VDOT(VFPU_Q, VREG_SINGLE(4, 1, 0), C210, C300)
    VPFXS(PFX(Z, X, ZERO, ZERO))
    VPFXT(PFX(X, Z | NEG, ZERO, ZERO))
    VDOT(VFPU_Q, VREG_SINGLE(4, 1, 1), C210, C300)
    VPFXS(PFX(X, Y, ZERO, ZERO))
    VPFXT(PFX(Y, X | NEG, ZERO, ZERO))
    VDOT(VFPU_Q, VREG_SINGLE(4, 1, 2), C210, C300)
    VPFXS(PFX(X | ABS, Y | ABS, Z | ABS, W))
    VCMP(VFPU_T, CMP_GT, C410, C400)
1:
    MFVC(4, VCTRL_CC)
    srl $2, $4, 4
    andi $2, $2, 1
    jr $31
    xori $2, $2, 1
    .end segment_box

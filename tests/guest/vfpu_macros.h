/* Vector-unit instructions for guest assembly sources, as .word directives.

   The guest assembler knows no vector unit, so each instruction is spelled as its machine word:
   the match value of its row in the Allegrex encoding table with the operand fields or-ed in.
   Register fields: vd bits 0-6, vs bits 8-14, vt bits 16-22; LV/SV spread their register over
   bits 16-20 and 0-1 and take a word-aligned offset. Include from a .S file; operands are plain
   numbers (general registers by number, vector registers through the VREG_ helpers). */
#ifndef MARLIX_GUEST_VFPU_MACROS_H
#define MARLIX_GUEST_VFPU_MACROS_H

/* Vector register numbers: matrix m, column c, row r. */
#define VREG_SINGLE(m, c, r) (((m) << 2) | (c) | ((r) << 5))
#define VREG_COLUMN(m, c) (((m) << 2) | (c))
#define VREG_ROW(m, r) (((m) << 2) | (r) | 0x20)
#define VREG_MATRIX(m) ((m) << 2)

/* Control registers as MFVC/MTVC name them. */
#define VCTRL_S 128
#define VCTRL_T 129
#define VCTRL_D 130
#define VCTRL_CC 131

#define VFPU_3(match, vd, vs, vt) .word ((match) | ((vt) << 16) | ((vs) << 8) | (vd))
#define VFPU_2(match, vd, vs) VFPU_3(match, vd, vs, 0)
#define VFPU_IMM(match, vd, vs, imm) VFPU_3(match, vd, vs, imm)

/* Sizes: bit 7 pair, bit 15 triple, both quad. */
#define VFPU_S 0x0000
#define VFPU_P 0x0080
#define VFPU_T 0x8000
#define VFPU_Q 0x8080

#define VADD(size, vd, vs, vt) VFPU_3(0x60000000 | (size), vd, vs, vt)
#define VSUB(size, vd, vs, vt) VFPU_3(0x60800000 | (size), vd, vs, vt)
#define VMUL(size, vd, vs, vt) VFPU_3(0x64000000 | (size), vd, vs, vt)
#define VDIV(size, vd, vs, vt) VFPU_3(0x63800000 | (size), vd, vs, vt)
#define VDOT(size, vd, vs, vt) VFPU_3(0x64800000 | (size), vd, vs, vt)
#define VSCL(size, vd, vs, vt) VFPU_3(0x65000000 | (size), vd, vs, vt)
#define VHDP(size, vd, vs, vt) VFPU_3(0x66000000 | (size), vd, vs, vt)
#define VMIN(size, vd, vs, vt) VFPU_3(0x6D000000 | (size), vd, vs, vt)
#define VMAX(size, vd, vs, vt) VFPU_3(0x6D800000 | (size), vd, vs, vt)
#define VSCMP(size, vd, vs, vt) VFPU_3(0x6E800000 | (size), vd, vs, vt)
#define VSGE(size, vd, vs, vt) VFPU_3(0x6F000000 | (size), vd, vs, vt)
#define VSLT(size, vd, vs, vt) VFPU_3(0x6F800000 | (size), vd, vs, vt)
#define VCMP(size, cond, vs, vt) VFPU_3(0x6C000000 | (size), cond, vs, vt)

#define VMOV(size, vd, vs) VFPU_2(0xD0000000 | (size), vd, vs)
#define VABS(size, vd, vs) VFPU_2(0xD0010000 | (size), vd, vs)
#define VNEG(size, vd, vs) VFPU_2(0xD0020000 | (size), vd, vs)
#define VSAT0(size, vd, vs) VFPU_2(0xD0040000 | (size), vd, vs)
#define VSAT1(size, vd, vs) VFPU_2(0xD0050000 | (size), vd, vs)
#define VRCP(size, vd, vs) VFPU_2(0xD0100000 | (size), vd, vs)
#define VRSQ(size, vd, vs) VFPU_2(0xD0110000 | (size), vd, vs)
#define VSIN(size, vd, vs) VFPU_2(0xD0120000 | (size), vd, vs)
#define VCOS(size, vd, vs) VFPU_2(0xD0130000 | (size), vd, vs)
#define VEXP2(size, vd, vs) VFPU_2(0xD0140000 | (size), vd, vs)
#define VLOG2(size, vd, vs) VFPU_2(0xD0150000 | (size), vd, vs)
#define VASIN(size, vd, vs) VFPU_2(0xD0170000 | (size), vd, vs)
#define VOCP(size, vd, vs) VFPU_2(0xD0440000 | (size), vd, vs)
#define VFAD(size, vd, vs) VFPU_2(0xD0460000 | (size), vd, vs)
#define VAVG(size, vd, vs) VFPU_2(0xD0470000 | (size), vd, vs)
#define VF2H(size, vd, vs) VFPU_2(0xD0320000 | (size), vd, vs)
#define VH2F(size, vd, vs) VFPU_2(0xD0330000 | (size), vd, vs)
#define VUC2I_S(vd, vs) VFPU_2(0xD0380000, vd, vs)
#define VI2F(size, vd, vs, scale) VFPU_IMM(0xD2800000 | (size), vd, vs, scale)
#define VCMOVT(size, vd, vs, bit) VFPU_IMM(0xD2A00000 | (size), vd, vs, bit)
#define VCMOVF(size, vd, vs, bit) VFPU_IMM(0xD2A80000 | (size), vd, vs, bit)
#define VCST(size, vd, constant) VFPU_IMM(0xD0600000 | (size), vd, 0, constant)

#define VCRSP_T(vd, vs, vt) VFPU_3(0xF2808000, vd, vs, vt)
#define VQMUL_Q(vd, vs, vt) VFPU_3(0xF2808080, vd, vs, vt)
#define VTFM4_Q(vd, vs, vt) VFPU_3(0xF1808080, vd, vs, vt)
#define VHTFM4_Q(vd, vs, vt) VFPU_3(0xF1808000, vd, vs, vt)
#define VTFM3_T(vd, vs, vt) VFPU_3(0xF1008000, vd, vs, vt)
#define VROT(size, vd, vs, code) VFPU_IMM(0xF3A00000 | (size), vd, vs, code)
#define VMIDT(size, vd) VFPU_2(0xF3830000 | (size), vd, 0)

/* VIIM and VFIM write the single named by the vt field. */
#define VIIM(vt, imm) .word (0xDF000000 | ((vt) << 16) | ((imm) & 0xFFFF))
#define VFIM(vt, half) .word (0xDF800000 | ((vt) << 16) | ((half) & 0xFFFF))

#define VPFXS(imm) .word (0xDC000000 | (imm))
#define VPFXT(imm) .word (0xDD000000 | (imm))
#define VPFXD(imm) .word (0xDE000000 | (imm))

#define MTVC(rt, ctrl) .word (0x48E00000 | ((rt) << 16) | (ctrl))
#define MFVC(rt, ctrl) .word (0x48600000 | ((rt) << 16) | (ctrl))
#define MTV(rt, vd) .word (0x48E00000 | ((rt) << 16) | (vd))
#define MFV(rt, vd) .word (0x48600000 | ((rt) << 16) | (vd))

#define VFPU_MEMORY(match, vt, offset, base)                                                     \
    .word ((match) | ((base) << 21) | (((vt) & 31) << 16) | ((offset) & 0xFFFC) | (((vt) >> 5) & 3))
#define LV_S(vt, offset, base) VFPU_MEMORY(0xC8000000, vt, offset, base)
#define SV_S(vt, offset, base) VFPU_MEMORY(0xE8000000, vt, offset, base)
#define LV_Q(vt, offset, base) VFPU_MEMORY(0xD8000000, (vt) & 0x3F, offset, base)
#define SV_Q(vt, offset, base) VFPU_MEMORY(0xF8000000, (vt) & 0x3F, offset, base)

/* Branches on condition-code bit `cc` to `label` in the same section. */
#define VFPU_BRANCH(match, cc, label) .word ((match) | ((cc) << 18) | ((((label) - . - 4) >> 2) & 0xFFFF))
#define BVF(cc, label) VFPU_BRANCH(0x49000000, cc, label)
#define BVT(cc, label) VFPU_BRANCH(0x49010000, cc, label)
#define BVFL(cc, label) VFPU_BRANCH(0x49020000, cc, label)
#define BVTL(cc, label) VFPU_BRANCH(0x49030000, cc, label)

#endif

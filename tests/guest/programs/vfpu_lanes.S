/* Runs a list of vector-unit instructions on records of operands and prefix words, so a test can
   compare each translated instruction with the shared routines lane for lane.

   module_start(a0 = records, a1 = record count, a2 = output). A record is sixteen words: the S,
   T, D and condition-code words, then the vs, vt and initial vd quads. For every instruction of
   the list, in order, the program loads vs into column 0 of matrix 0, vt into column 1 and vd
   into column 2, sets the four control words, runs the instruction and writes eight words:
   column 2 (or the instruction's result column) and the four control words after it. */
#include "vfpu_macros.h"

#define VS VREG_COLUMN(0, 0)
#define VT VREG_COLUMN(0, 1)
#define VD VREG_COLUMN(0, 2)

#define SET_CONTROL(offset, ctrl) lw $8, offset($4); MTVC(8, ctrl)
#define GET_CONTROL(offset, ctrl) MFVC(8, ctrl); sw $8, offset($6)

#define BEGIN                                                                                      \
    LV_Q(VS, 16, 4); LV_Q(VT, 32, 4); LV_Q(VD, 48, 4);                                             \
    SET_CONTROL(0, VCTRL_S); SET_CONTROL(4, VCTRL_T); SET_CONTROL(8, VCTRL_D);                      \
    SET_CONTROL(12, VCTRL_CC)
#define END                                                                                        \
    SV_Q(VD, 0, 6);                                                                                \
    GET_CONTROL(16, VCTRL_S); GET_CONTROL(20, VCTRL_T); GET_CONTROL(24, VCTRL_D);                   \
    GET_CONTROL(28, VCTRL_CC); addiu $6, $6, 32

    .set noreorder
    .text
    .globl module_start
    .ent module_start
module_start:
    beq $5, $0, 2f
    nop
1:
    BEGIN; VADD(VFPU_Q, VD, VS, VT); END
    BEGIN; VSUB(VFPU_T, VD, VS, VT); END
    BEGIN; VMUL(VFPU_P, VD, VS, VT); END
    BEGIN; VDIV(VFPU_S, VD, VS, VT); END
    BEGIN; VNEG(VFPU_Q, VD, VS); END
    BEGIN; VABS(VFPU_T, VD, VS); END
    BEGIN; VMOV(VFPU_Q, VD | 0x40, VS); END
    BEGIN; VSAT0(VFPU_Q, VD, VS); END
    BEGIN; VSAT1(VFPU_Q, VD, VS); END
    BEGIN; VRCP(VFPU_Q, VD, VS); END
    BEGIN; VRSQ(VFPU_P, VD, VS); END
    BEGIN; VSIN(VFPU_Q, VD, VS); END
    BEGIN; VCOS(VFPU_T, VD, VS); END
    BEGIN; VEXP2(VFPU_Q, VD, VS); END
    BEGIN; VLOG2(VFPU_P, VD, VS); END
    BEGIN; VASIN(VFPU_T, VD, VS); END
    BEGIN; VI2F(VFPU_Q, VD, VS, 3); END
    BEGIN; VDOT(VFPU_Q, VD, VS, VT); END
    BEGIN; VDOT(VFPU_T, VD, VS, VT); END
    BEGIN; VDOT(VFPU_P, VD, VS, VT); END
    BEGIN; VMIN(VFPU_Q, VD, VS, VT); END
    BEGIN; VMAX(VFPU_T, VD, VS, VT); END
    BEGIN; VSCMP(VFPU_Q, VD, VS, VT); END
    BEGIN; VSGE(VFPU_P, VD, VS, VT); END
    BEGIN; VSLT(VFPU_T, VD, VS, VT); END
    BEGIN; VCRSP_T(VD, VS, VT); END
    BEGIN; VQMUL_Q(VD, VS, VT); END
    BEGIN; VHDP(VFPU_Q, VD, VS, VT); END
    BEGIN; VAVG(VFPU_T, VD, VS); END
    BEGIN; VFAD(VFPU_Q, VD, VS); END
    BEGIN; VOCP(VFPU_Q, VD, VS); END
    BEGIN; VF2H(VFPU_Q, VD, VS); END
    BEGIN; VH2F(VFPU_P, VD, VS); END
    BEGIN; VUC2I_S(VD, VS); END
    BEGIN; VROT(VFPU_Q, VD, VS, 0x06); END
    BEGIN; VCST(VFPU_Q, VD, 8); END
    BEGIN; VSCL(VFPU_Q, VD, VS, VT); END
    BEGIN; VSCL(VFPU_T, VD, VS, VT | 0x40); END
    BEGIN; VCMP(VFPU_Q, 5, VS, VT); END
    BEGIN; VCMP(VFPU_T, 2, VS, VT); END
    BEGIN; VCMP(VFPU_P, 8, VS, VT); END
    BEGIN; VCMP(VFPU_S, 3, VS, VT); END
    BEGIN; VCMOVT(VFPU_Q, VD, VS, 4); END
    BEGIN; VCMOVF(VFPU_T, VD, VS, 1); END
    BEGIN; VIIM(VD, -5); END
    BEGIN; VFIM(VD, 0xC200); END
    BEGIN; VTFM4_Q(VD, VREG_MATRIX(0), VT); END
    BEGIN; VHTFM4_Q(VD, VREG_MATRIX(0), VT); END
    addiu $5, $5, -1
    bne $5, $0, 1b
    addiu $4, $4, 64
2:
    jr $31
    nop
    .end module_start

/* Vector loads, stores and transfers, which move raw words and leave the prefixes alone.

   module_start(a0 = input, a1 = output, a2 = mode, a3 = address). With S set to 0x12345 first,
   the program moves input word 0 through MTV and SV.S to output 0, input word 1 through LV.S and
   MFV to output 1, input words 2-5 into row 1 of matrix 2 with LV.Q and back out with SV.Q to
   outputs 2-5, stores column 1 of matrix 2 to outputs 6-9 and S to output 10. With mode 1 it
   then loads a quad from a3 into column 0 of matrix 7. */
#include "vfpu_macros.h"

    .set noreorder
    .text
    .globl module_start
    .ent module_start
module_start:
    VPFXS(0x12345)
    lw $8, 0($4)
    MTV(8, VREG_SINGLE(3, 1, 2))
    SV_S(VREG_SINGLE(3, 1, 2), 0, 5)
    LV_S(VREG_SINGLE(5, 3, 1), 4, 4)
    MFV(9, VREG_SINGLE(5, 3, 1))
    sw $9, 4($5)
    LV_Q(VREG_ROW(2, 1), 8, 4)
    SV_Q(VREG_ROW(2, 1), 8, 5)
    SV_Q(VREG_COLUMN(2, 1), 24, 5)
    MFVC(8, VCTRL_S)
    sw $8, 40($5)
    li $8, 1
    bne $6, $8, 1f
    nop
    LV_Q(VREG_COLUMN(7, 0), 0, 7)
1:
    jr $31
    nop
    .end module_start

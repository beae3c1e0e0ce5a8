/* Vector compares and the branches on their condition code.

   module_start(a0 = record, a1 = output, a2 = mode). A record is nine words: the initial
   condition code, then the vs and vt quads. The program writes:
     [0] the condition code after VCMP.T NE from the initial one,
     [1..5] the outcome of BVT 0, BVF 1, BVTL 4, BVFL 5 and BVT 3 on that code: the delay slot
         adds 1 and the not-taken path adds 16, so a taken branch gives 1, a normal branch not
         taken 17 and a likely branch not taken 16,
     [6] the condition code after VCMP.P EQ from the initial one.
   With mode 1 it then runs a word of a vector group that has no translation. */
#include "vfpu_macros.h"

#define VS VREG_COLUMN(0, 0)
#define VT VREG_COLUMN(0, 1)

#define OUTCOME(branch, offset)                                                                   \
    move $9, $0; branch; addiu $9, $9, 1; addiu $9, $9, 16; 9: sw $9, offset($5)

    .set noreorder
    .text
    .globl module_start
    .ent module_start
module_start:
    LV_Q(VS, 4, 4)
    LV_Q(VT, 20, 4)
    lw $8, 0($4)
    MTVC(8, VCTRL_CC)
    VCMP(VFPU_T, 5, VS, VT)
    MFVC(8, VCTRL_CC)
    sw $8, 0($5)
    OUTCOME(BVT(0, 9f), 4)
    OUTCOME(BVF(1, 9f), 8)
    OUTCOME(BVTL(4, 9f), 12)
    OUTCOME(BVFL(5, 9f), 16)
    OUTCOME(BVT(3, 9f), 20)
    lw $8, 0($4)
    MTVC(8, VCTRL_CC)
    VCMP(VFPU_P, 1, VS, VT)
    MFVC(8, VCTRL_CC)
    sw $8, 24($5)
    li $8, 1
    bne $6, $8, 1f
    nop
    .word 0xD4000000 /* LVL.Q: the unaligned quad load has no translation */
1:
    jr $31
    nop
    .end module_start

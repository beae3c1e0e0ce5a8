/* Transforms an array of four-lane vertices by a 4x4 matrix with the vector unit.

   module_start(a0 = matrix, four columns of four floats; a1 = vertices; a2 = output; a3 = count)
   loads the matrix into matrix 0, then for each vertex: VTFM4.Q into column 0 of matrix 2 and,
   for the same vertex read as (x, y, z) with w = 1, VHTFM4.Q into column 1 of matrix 2; it stores
   both results (eight floats per vertex). t0 holds the D prefix the homogeneous transform runs
   under, so a test can mask and saturate its last lane. */
#include "vfpu_macros.h"

    .set noreorder
    .text
    .globl module_start
    .ent module_start
module_start:
    LV_Q(VREG_COLUMN(0, 0), 0, 4)
    LV_Q(VREG_COLUMN(0, 1), 16, 4)
    LV_Q(VREG_COLUMN(0, 2), 32, 4)
    LV_Q(VREG_COLUMN(0, 3), 48, 4)
    beq $7, $0, 2f
    nop
1:
    LV_Q(VREG_COLUMN(1, 0), 0, 5)
    VTFM4_Q(VREG_COLUMN(2, 0), VREG_MATRIX(0), VREG_COLUMN(1, 0))
    MTVC(8, VCTRL_D)
    VHTFM4_Q(VREG_COLUMN(2, 1), VREG_MATRIX(0), VREG_COLUMN(1, 0))
    SV_Q(VREG_COLUMN(2, 0), 0, 6)
    SV_Q(VREG_COLUMN(2, 1), 16, 6)
    addiu $5, $5, 16
    addiu $7, $7, -1
    bne $7, $0, 1b
    addiu $6, $6, 32
2:
    jr $31
    nop
    .end module_start

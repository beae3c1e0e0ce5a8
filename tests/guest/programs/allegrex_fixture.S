/* Routines for the recompiler's table tests: each takes a0 and a1 and returns v0 (and v1 for
   hi/lo results), so a test can run one instruction against the results the guest CPU defines,
   including the Allegrex-only instructions and the ones a standard MIPS treats differently. */
#include "allegrex_ops.h"

    .set noreorder
    .set noat
    .text

#define ROUTINE(name) .globl name; .ent name; name:
#define END(name) jr $31; nop; .end name

ROUTINE(module_start)
END(module_start)

ROUTINE(op_max)
    MAX 2, 4, 5
END(op_max)
ROUTINE(op_min)
    MIN 2, 4, 5
END(op_min)
ROUTINE(op_clz)
    CLZ 2, 4
END(op_clz)
ROUTINE(op_clo)
    CLO 2, 4
END(op_clo)
ROUTINE(op_bitrev)
    BITREV 2, 4
END(op_bitrev)
ROUTINE(op_bitrev_twice)
    BITREV 2, 4
    BITREV 2, 2
END(op_bitrev_twice)
ROUTINE(op_seb)
    SEB 2, 4
END(op_seb)
ROUTINE(op_seh)
    SEH 2, 4
END(op_seh)
ROUTINE(op_wsbh)
    WSBH 2, 4
END(op_wsbh)
ROUTINE(op_wsbw)
    WSBW 2, 4
END(op_wsbw)
ROUTINE(op_rotr4)
    ROTR 2, 4, 4
END(op_rotr4)
ROUTINE(op_rotrv)
    ROTRV 2, 4, 5
END(op_rotrv)
ROUTINE(op_ext_23_8)
    EXT 2, 4, 23, 8
END(op_ext_23_8)
ROUTINE(op_ext_0_32)
    EXT 2, 4, 0, 32
END(op_ext_0_32)
ROUTINE(op_ins_8_8)
    move $2, $5
    INS 2, 4, 8, 8
END(op_ins_8_8)
ROUTINE(op_sllv)
    sllv $2, $4, $5
END(op_sllv)
ROUTINE(op_slt)
    slt $2, $4, $5
END(op_slt)
ROUTINE(op_sltu)
    sltu $2, $4, $5
END(op_sltu)
ROUTINE(op_sltiu_fffc)
    sltiu $2, $4, -4
END(op_sltiu_fffc)
ROUTINE(op_addu)
    addu $2, $4, $5
END(op_addu)
ROUTINE(op_add)
    add $2, $4, $5
END(op_add)
ROUTINE(op_add_sa)
    .word 0x00851020 | (3 << 6)    /* add v0, a0, a1 with a stray shift amount */
END(op_add_sa)
ROUTINE(op_to_r0)
    addu $0, $4, $5
    lw $0, 0($4)
    move $2, $0
END(op_to_r0)
ROUTINE(op_div)
    div $0, $4, $5
    mfhi $3
    mflo $2
END(op_div)
ROUTINE(op_divu)
    divu $0, $4, $5
    mfhi $3
    mflo $2
END(op_divu)
ROUTINE(op_mult)
    mult $4, $5
    mfhi $3
    mflo $2
END(op_mult)
ROUTINE(op_multu)
    multu $4, $5
    mfhi $3
    mflo $2
END(op_multu)
ROUTINE(op_madd)
    li $8, 1
    mthi $0
    mtlo $8
    MADD 4, 5
    mfhi $3
    mflo $2
END(op_madd)
ROUTINE(op_movz)
    li $2, 7
    MOVZ 2, 4, 5
END(op_movz)
ROUTINE(op_movn)
    li $2, 7
    MOVN 2, 4, 5
END(op_movn)
ROUTINE(op_sub)
    sub $2, $4, $5
END(op_sub)
ROUTINE(op_maddu_wrap)
    li $8, -1
    mthi $8
    mtlo $8
    MADDU 4, 5
    mfhi $3
    mflo $2
END(op_maddu_wrap)
/* Branches that link: v0 counts the delay slot (1) and the fall-through (16); v1 is ra less
   the address after the delay slot, 0 when the link was written. */
ROUTINE(op_bgezal)
    move $9, $31
    li $2, 0
    bgezal $4, 1f
    addiu $2, $2, 1
2:  addiu $2, $2, 16
1:  la $10, 2b
    subu $3, $31, $10
    move $31, $9
END(op_bgezal)
ROUTINE(op_bltzal)
    move $9, $31
    li $2, 0
    bltzal $4, 1f
    addiu $2, $2, 1
2:  addiu $2, $2, 16
1:  la $10, 2b
    subu $3, $31, $10
    move $31, $9
END(op_bltzal)
ROUTINE(op_bgezall)
    move $9, $31
    li $2, 0
    bgezall $4, 1f
    addiu $2, $2, 1
2:  addiu $2, $2, 16
1:  la $10, 2b
    subu $3, $31, $10
    move $31, $9
END(op_bgezall)
/* Registers written, then a load that faults when a1 is outside guest memory: the fault must
   find every register as the instructions before it left them. */
ROUTINE(fault_after_writes)
    li $8, 0x11111111
    li $9, 0x22222222
    addiu $2, $4, 5
    mult $4, $4
    lw $10, 0($5)
    li $8, 0x33333333
END(fault_after_writes)
ROUTINE(op_lb)
    lb $2, 0($4)
END(op_lb)
ROUTINE(op_lbu)
    lbu $2, 0($4)
END(op_lbu)
ROUTINE(op_lh)
    lh $2, 0($4)
END(op_lh)
ROUTINE(op_lw)
    lw $2, 0($4)
END(op_lw)
ROUTINE(op_lw_plus1)
    lw $2, 1($4)
END(op_lw_plus1)
ROUTINE(op_sw)
    sw $5, 0($4)
END(op_sw)

/* The LZ byte-copy loop the fixture table names: v0 = a0 and v1 = s4 at the exit. */
ROUTINE(copy_loop_test)
    addiu $1, $4, 8
    addiu $20, $4, -3
    move $14, $0
    .globl lz_copy_site
lz_copy_site:
    sltu $10, $14, $20
    beq $10, $0, copy_error
    addiu $4, $4, 1
copy_head:
    lbu $8, -1($20)
    addiu $20, $20, 1
    beq $1, $4, copy_exit
    sb $8, -1($4)
    j copy_head
    addiu $4, $4, 1
copy_error:
    li $2, 0xEEEE
    jr $31
    nop
copy_exit:
    move $2, $4
    move $3, $20
END(copy_loop_test)

/* A call of the routine the fixture table predicts; v0 is what it returned. */
ROUTINE(predicted_caller)
    addiu $29, $29, -8
    sw $31, 0($29)
    jal predicted_target
    nop
    lw $31, 0($29)
    addiu $29, $29, 8
END(predicted_caller)
ROUTINE(predicted_target)
    li $2, 5
END(predicted_target)

/* v1 is set by the fixture table's insertion after the ADDIU. */
ROUTINE(insertion_test)
    .globl insertion_site
insertion_site:
    addiu $2, $4, 1
END(insertion_test)

/* a0 is replaced by the fixture table's anchored insertion, found by its instruction text. */
ROUTINE(anchored_insertion_test)
    addiu $2, $0, 1
    addu $2, $2, $4
END(anchored_insertion_test)

/* A BREAK whose trap text the fixture table replaces. */
ROUTINE(custom_trap)
    .globl custom_trap_site
custom_trap_site:
    .word 0x000001CD    /* break 7, with the code where the guest compiler puts it */
END(custom_trap)

/* Stop after a trap: the callee in the next window traps, and the caller must not go on to
   store its marker. */
ROUTINE(trap_after_call)
    addiu $29, $29, -8
    sw $31, 0($29)
    jal far_trap
    nop
    li $8, 0x1111
    sw $8, 0($4)
    lw $31, 0($29)
    addiu $29, $29, 8
END(trap_after_call)

    .space 0x4000
ROUTINE(far_trap)
    .word 0x000001CD    /* break 7, with the code where the guest compiler puts it */
END(far_trap)

/* Three levels of calls, each in a window of its own; a level that goes on after its call
   stores a mark at a0 (level 0) or a0 + 4 (level 1). The innermost level reads the word at a1. */
ROUTINE(chain_level0)
    addiu $29, $29, -8
    sw $31, 0($29)
    jal chain_level1
    nop
    li $8, 0x10
    sw $8, 0($4)
    lw $31, 0($29)
    addiu $29, $29, 8
END(chain_level0)

    .space 0x4000
ROUTINE(chain_level1)
    addiu $29, $29, -8
    sw $31, 0($29)
    jal chain_level2
    nop
    li $8, 0x20
    sw $8, 4($4)
    lw $31, 0($29)
    addiu $29, $29, 8
END(chain_level1)

    .space 0x4000
ROUTINE(chain_level2)
    lw $8, 0($5)
END(chain_level2)

/* v0 = 2 * a0 through a0 calls of a leaf in the same window: a0 + 1 computed jumps. */
ROUTINE(call_loop)
    move $9, $31
    move $2, $0
1:  jal loop_leaf
    addiu $4, $4, -1
    bne $4, $0, 1b
    nop
    move $31, $9
END(call_loop)
ROUTINE(loop_leaf)
    addiu $2, $2, 2
END(loop_leaf)

/* The same loop with its leaf before it: each return goes forward, and the loop is closed by
   the branch. */
ROUTINE(early_leaf)
    addiu $2, $2, 3
END(early_leaf)
ROUTINE(early_call_loop)
    move $9, $31
    move $2, $0
1:  jal early_leaf
    addiu $4, $4, -1
    bne $4, $0, 1b
    nop
    move $31, $9
END(early_call_loop)

/* Straight code that runs off the end of its window into the next one. */
    .balign 0x4000
    .space 0x4000 - 8
ROUTINE(window_edge)
    addiu $2, $4, 1
    addiu $2, $2, 1
END(window_edge)

/* a0 rounds of a direct jump into the next window and a direct jump back; v0 counts the jumps.
   The routine stores 0x30 at a1 when it finishes. */
    .balign 0x4000
ROUTINE(jump_ring)
    move $2, $0
ring_loop:
    j ring_there
    addiu $2, $2, 1
    .globl ring_back
ring_back:
    addiu $4, $4, -1
    bne $4, $0, ring_loop
    nop
    li $8, 0x30
    sw $8, 0($5)
END(jump_ring)

/* The same ring, with both sides too long to be copied into the other window's body. */
ROUTINE(long_ring)
    move $2, $0
long_loop:
    j long_there
    addiu $2, $2, 1
    .globl long_back
long_back:
    .rept 16
    addiu $9, $9, 1
    .endr
    addiu $4, $4, -1
    bne $4, $0, long_loop
    nop
    li $8, 0x30
    sw $8, 0($5)
END(long_ring)

/* A jump into the next window's short code, which loads from a1 and jumps back: t0 and t1 are
   written before the load, t2 by it, v0 after it. */
ROUTINE(copied_fault)
    j copied_fault_there
    li $8, 0x11
    .globl copied_fault_back
copied_fault_back:
END(copied_fault)

/* A jump into a short loop of the next window, entered in its middle: the loop's way back leaves
   the code a body copies. v0 = a0 - 1 for a0 > 0. */
ROUTINE(copied_loop)
    j copied_loop_there
    move $2, $0
    .globl copied_loop_back
copied_loop_back:
END(copied_loop)

/* a0 rounds of a computed jump into the next window and a computed jump back; v0 counts the
   jumps. The routine stores 0x30 at a1 when it finishes. */
ROUTINE(computed_ring)
    move $2, $0
    la $24, computed_back
computed_loop:
    la $25, computed_there
    jr $25
    addiu $2, $2, 1
    .globl computed_back
computed_back:
    addiu $4, $4, -1
    bne $4, $0, computed_loop
    nop
    li $8, 0x30
    sw $8, 0($5)
END(computed_ring)

/* A computed jump to a0. */
ROUTINE(computed_jump)
    jr $4
    nop
END(computed_jump)

    .balign 0x4000
    .globl ring_there
ring_there:
    j ring_back
    addiu $2, $2, 1

    .globl copied_fault_there
copied_fault_there:
    li $9, 0x22
    lw $10, 0($5)
    addiu $2, $10, 1
    j copied_fault_back
    nop

copied_loop_top:
    addiu $2, $2, 1
    .globl copied_loop_there
copied_loop_there:
    addiu $4, $4, -1
    bne $4, $0, copied_loop_top
    nop
    j copied_loop_back
    nop

    .globl long_there
long_there:
    .rept 16
    addiu $9, $9, 1
    .endr
    j long_back
    addiu $2, $2, 1

    .globl computed_there
computed_there:
    jr $24
    addiu $2, $2, 1

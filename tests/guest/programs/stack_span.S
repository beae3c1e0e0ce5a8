/* One function larger than a body that keeps its registers in locals, so that its stack
   accesses go through the body's stack span: a frame at a stack of its own, saves, a long
   stretch of arithmetic, then the reads back. */
    .set noreorder
    .set noat
    .text

    .globl module_start
    .ent module_start
module_start:
    jr $31
    nop
    .end module_start

/* On a stack of its own at a3: saves a0, a1 and ra in a frame, adds 1 to t2 1,100 times, reads
   the saves back into s0, s1 and ra and sums the first two into v0; then moves sp to a2 and
   reads the word at a2 + 8 into v1. The caller's sp comes back from t9. */
    .globl stack_frame
    .ent stack_frame
stack_frame:
    move $25, $29
    addiu $29, $7, -32
    sw $4, 0($29)
    sw $5, 4($29)
    sw $31, 28($29)
    .rept 1100
    addiu $10, $10, 1
    .endr
    lw $16, 0($29)
    lw $17, 4($29)
    addu $2, $16, $17
    lw $31, 28($29)
    move $29, $6
    lw $3, 8($29)
    jr $31
    move $29, $25
    .end stack_frame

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

/* On a stack of its own at a3: saves a0, a1, s2 to s7, fp and ra in a 64-byte frame, adds 1 to
   t2 1,100 times, reads a0's and a1's saves back into s0 and s1 and sums them into v0, restores
   s2 to s7, fp and ra; then moves sp to a2 and reads the word at a2 + 8 into v1. The caller's sp
   comes back from t9. */
    .globl stack_frame
    .ent stack_frame
stack_frame:
    move $25, $29
    addiu $29, $7, -64
    sw $4, 0($29)
    sw $5, 4($29)
    sw $18, 8($29)
    sw $19, 12($29)
    sw $20, 16($29)
    sw $21, 20($29)
    sw $22, 24($29)
    sw $23, 28($29)
    sw $30, 32($29)
    sw $31, 60($29)
    .rept 1100
    addiu $10, $10, 1
    .endr
    lw $16, 0($29)
    lw $17, 4($29)
    addu $2, $16, $17
    lw $18, 8($29)
    lw $19, 12($29)
    lw $20, 16($29)
    lw $21, 20($29)
    lw $22, 24($29)
    lw $23, 28($29)
    lw $30, 32($29)
    lw $31, 60($29)
    move $29, $6
    lw $3, 8($29)
    jr $31
    move $29, $25
    .end stack_frame

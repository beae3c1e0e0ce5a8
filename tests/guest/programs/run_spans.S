/* Straight runs of accesses through one base once translated: a frame through sp and a record
   through a2, each reached more than once between a write of its base and the next. */
    .set noreorder
    .set noat
    .text

    .globl module_start
    .ent module_start
module_start:
    jr $31
    nop
    .end module_start

/* On a stack of its own at a3: stores a0 and a1 into a frame, reads them back into s0 and s1
   and sums them into v0, saves ra; then v1 and t0 = the words at a2 and a2 + 4, and the word at
   a2 + 8 gets their sum in t1. The caller's sp comes back from t9. */
    .globl run_frame
    .ent run_frame
run_frame:
    move $25, $29
    addiu $29, $7, -32
    sw $4, 0($29)
    sw $5, 4($29)
    lw $16, 0($29)
    lw $17, 4($29)
    addu $2, $16, $17
    sw $31, 28($29)
    lw $3, 0($6)
    lw $8, 4($6)
    addu $9, $3, $8
    sw $9, 8($6)
    lw $31, 28($29)
    jr $31
    move $29, $25
    .end run_frame

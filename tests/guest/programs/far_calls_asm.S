/* Hand-written control flow that compiled C does not produce reliably. */
    .set noreorder
    .text

/* u32 delay_slot_entry(u32 count): the instruction at 1 is the delay slot of the BEQ and the
   target of the BNE at the same time. */
    .globl delay_slot_entry
    .ent delay_slot_entry
delay_slot_entry:
    move $2, $0
    beq $4, $0, 2f
1:  addiu $2, $2, 3
    addiu $4, $4, -1
    bne $4, $0, 1b
    addiu $2, $2, 1
2:  jr $31
    nop
    .end delay_slot_entry

/* u32 likely_select(u32 v): v ? v + 10 : 101; the delay slot runs only on the taken path. */
    .globl likely_select
    .ent likely_select
likely_select:
    li $2, 100
    bnel $4, $0, 1f
    addiu $2, $4, 10
    addiu $2, $2, 1
1:  jr $31
    nop
    .end likely_select

/* Loops that hold their registers in host locals once translated (each is a loop with no call
   in it, the loops inside it running in its locals), and what comes right after them: a fault
   inside one, an import call right after one, and a call into another window whose return runs
   the scheduler's tick. */
#include "psp_import.h"

    .set noreorder
    .set noat
    .text

#define ROUTINE(name) .globl name; .ent name; name:
#define END(name) jr $31; nop; .end name

ROUTINE(module_start)
END(module_start)

/* Walks the list at a0 (each node's first word is the next node) counting nodes in v0 and
   squaring the count into lo; v1 = count + 100 as of the last node left. A bad link faults
   inside the loop after three registers and lo changed. */
ROUTINE(region_fault)
    move $2, $0
    mult $0, $0
1:  addiu $2, $2, 1
    mult $2, $2
    lw $4, 0($4)
    bne $4, $0, 1b
    addiu $3, $2, 100
END(region_fault)

/* a0..a3 = 1+n, 2+n, 3+n, 4+n after a loop of n = a0 rounds, then test_add(a0, a1); the
   result plus a2 and a3 is returned. */
ROUTINE(region_then_import)
    addiu $29, $29, -8
    sw $31, 0($29)
    move $8, $4
    li $4, 1
    li $5, 2
    li $6, 3
    li $7, 4
1:  addiu $4, $4, 1
    addiu $5, $5, 1
    addiu $6, $6, 1
    addiu $8, $8, -1
    bne $8, $0, 1b
    addiu $7, $7, 1
    jal test_add
    nop
    addu $2, $2, $6
    addu $2, $2, $7
    lw $31, 0($29)
    addiu $29, $29, 8
END(region_then_import)

/* v0 = a1 * (a1 + 1) / 2 by a loop, then a call into the next window; after the call a mark
   goes to the word at a0, which a thread switched away at the call's return must not store. */
ROUTINE(region_then_far_call)
    addiu $29, $29, -8
    sw $31, 0($29)
    move $2, $0
1:  addu $2, $2, $5
    addiu $5, $5, -1
    bne $5, $0, 1b
    nop
    jal far_leaf
    nop
    li $8, 0x55
    sw $8, 0($4)
    lw $31, 0($29)
    addiu $29, $29, 8
END(region_then_far_call)

/* Spills a value that changes every round to the buffer at a1 and reads it back at each width,
   as a guest compiler's stack spills do; a byte stored into the word before its last read makes
   that read the merged word. a0 rounds; v0, v1, a2 and a3 sum what was read, and hi and lo
   hold the last round's product, which the round computes twice. */
ROUTINE(region_spill_reload)
    move $2, $0
    move $3, $0
    move $6, $0
    move $7, $0
    lui $8, 0x7F80
    ori $8, $8, 0x7F81
1:  addiu $8, $8, 0x0123
    sw $8, 0($5)
    sh $8, 4($5)
    sb $8, 6($5)
    lw $9, 0($5)
    lh $10, 4($5)
    lbu $11, 6($5)
    lb $12, 6($5)
    mult $8, $9
    mflo $14
    sb $4, 1($5)
    lw $13, 0($5)
    mult $8, $9
    mfhi $15
    addu $2, $2, $9
    addu $3, $3, $10
    addu $3, $3, $12
    xor $6, $6, $11
    addu $6, $6, $13
    addu $7, $7, $14
    xor $7, $7, $15
    addiu $4, $4, -1
    bne $4, $0, 1b
    nop
END(region_spill_reload)

/* Walks the halfwords from a0 up to a1: v0 sums them, and each goes doubled to the word at a2,
   which moves a word a round; v1 counts the rounds. */
ROUTINE(region_walk)
    move $2, $0
    move $3, $0
1:  lhu $8, 0($4)
    addiu $4, $4, 2
    addu $2, $2, $8
    sll $8, $8, 1
    sw $8, 0($6)
    addiu $6, $6, 4
    bne $4, $5, 1b
    addiu $3, $3, 1
END(region_walk)

/* The walk over the halfwords from a0 to a1 of region_walk, keeping the running sum in v0 and
   spilling it and each halfword through a3, which the loop never writes. */
ROUTINE(region_walk_spill)
    move $2, $0
1:  lhu $8, 0($4)
    addiu $4, $4, 2
    addu $2, $2, $8
    sw $2, 0($7)
    bne $4, $5, 1b
    sh $8, 4($7)
END(region_walk_spill)

/* Walks the words from a0 up to a1: v0 sums them and v1 counts the rounds. Each round spills
   the sum to 0(a3) and the word to 4(a3), which the loop never writes; a3 may point into the
   words it walks, which then read what it spilled. */
ROUTINE(region_walk_slot)
    move $2, $0
    move $3, $0
1:  lw $8, 0($4)
    addiu $4, $4, 4
    addu $2, $2, $8
    sw $2, 0($7)
    addiu $3, $3, 1
    bne $4, $5, 1b
    sw $8, 4($7)
END(region_walk_slot)

/* FNV-1a over the bytes from a0 to a1 (a nonzero count) in t1, its multiply spelled as shifts
   and adds the way a compiler writes it; along the way chains that end with their base written,
   negate, copy, reload a byte in the middle, and one that goes on after its base changed; and
   a lookup of the word table at a2 by the hash's low byte. t2 sums what they give; v0, v1 and
   t3 to t7 hold the last round's values. */
ROUTINE(region_products)
    lui $9, 0x811C
    ori $9, $9, 0x9DC5
    move $10, $0
1:  lbu $8, 0($4)
    addiu $4, $4, 1
    xor $9, $9, $8
    sll $2, $9, 15
    addu $2, $2, $9
    sll $2, $2, 2
    subu $2, $2, $9
    sll $2, $2, 3
    lbu $13, -1($4)
    addu $2, $2, $9
    sll $2, $2, 2
    addu $2, $2, $9
    sll $2, $2, 2
    subu $9, $2, $9
    sll $3, $9, 3
    subu $3, $0, $3
    or $11, $3, $0
    addu $3, $3, $9
    sll $12, $8, 2
    addiu $8, $8, 3
    addu $12, $12, $12
    addu $12, $12, $8
    addu $10, $10, $12
    addu $10, $10, $13
    addu $10, $10, $3
    andi $14, $9, 0xFF
    sll $14, $14, 2
    addu $14, $6, $14
    lw $15, 0($14)
    addu $10, $10, $15
    bne $4, $5, 1b
    addu $10, $10, $11
END(region_products)

/* The middle of a quicksort, an outer loop with two loops inside and no call: i = a0 steps up
   while its word is below the pivot a2 and j = a1 steps down while its word is above it; while
   i <= j the two words are swapped (a3 counts the swaps) and both step on. v0 = i and v1 = j as
   they end; t1 = j < i, t2 and t4 the last words read, t3 the last comparison. The swap sits
   after the return, where the guest compiler puts such a stretch. */
ROUTINE(region_nested)
    move $7, $0
1:  sltu $9, $5, $4
    bne $9, $0, 6f
    nop
    lw $10, 0($4)
    sltu $11, $10, $6
    beq $11, $0, 3f
    nop
2:  addiu $4, $4, 4
    lw $10, 0($4)
    sltu $11, $10, $6
    bne $11, $0, 2b
    nop
3:  lw $12, 0($5)
    sltu $11, $6, $12
    beq $11, $0, 5f
    nop
4:  addiu $5, $5, -4
    lw $12, 0($5)
    sltu $11, $6, $12
    bne $11, $0, 4b
    nop
5:  sltu $9, $5, $4
    beq $9, $0, 7f
    nop
6:  move $2, $4
    jr $31
    move $3, $5
7:  sw $12, 0($4)
    sw $10, 0($5)
    addiu $7, $7, 1
    addiu $4, $4, 4
    b 1b
    addiu $5, $5, -4
    .end region_nested

/* Where the preempting thread starts: the word at a0 gets v0 + v1. */
ROUTINE(region_resume)
    addu $8, $2, $3
    sw $8, 0($4)
END(region_resume)

    .space 0x4000
/* v1 = v0 + 1. */
ROUTINE(far_leaf)
    addiu $3, $2, 1
END(far_leaf)

    PSP_IMPORT_MODULE TestModule
    PSP_IMPORT_FUNCTION TestModule, 0x00000A01, test_add
    PSP_IMPORT_MODULE_END TestModule

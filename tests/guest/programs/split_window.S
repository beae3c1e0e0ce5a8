/* A window with more code than one host function is given: each routine is a host function of
   its own, and the calls between them are host calls. The routines take a0 and a1 and return
   v0, like the fixture's. */
    .set noreorder
    .set noat
    .text

#define ROUTINE(name) .globl name; .ent name; name:
#define END(name) jr $31; nop; .end name

ROUTINE(module_start)
END(module_start)

/* v0 = 3 * a0 through a0 calls of a leaf of the same window. */
ROUTINE(split_caller)
    addiu $29, $29, -8
    sw $31, 0($29)
    move $2, $0
1:  jal split_leaf
    addiu $4, $4, -1
    bne $4, $0, 1b
    nop
    lw $31, 0($29)
    addiu $29, $29, 8
END(split_caller)

ROUTINE(split_leaf)
    addiu $2, $2, 3
END(split_leaf)

/* v0 = 1 + 5 * a0 through a0 nested calls, deeper than the host may nest them. */
ROUTINE(split_recurse)
    bne $4, $0, 1f
    nop
    jr $31
    addiu $2, $0, 1
1:  addiu $29, $29, -8
    sw $31, 0($29)
    jal split_recurse
    addiu $4, $4, -1
    addiu $2, $2, 5
    lw $31, 0($29)
    addiu $29, $29, 8
END(split_recurse)

/* Three levels of calls; the innermost loads from a1. Level 1 stores 0x20 at a0 + 4 and level 0
   0x10 at a0 as they come back. */
ROUTINE(split_level0)
    addiu $29, $29, -8
    sw $31, 0($29)
    jal split_level1
    nop
    li $8, 0x10
    sw $8, 0($4)
    lw $31, 0($29)
    addiu $29, $29, 8
END(split_level0)
ROUTINE(split_level1)
    addiu $29, $29, -8
    sw $31, 0($29)
    jal split_level2
    nop
    li $8, 0x20
    sw $8, 4($4)
    lw $31, 0($29)
    addiu $29, $29, 8
END(split_level1)
ROUTINE(split_level2)
    li $9, 0x11111111
    li $10, 0x22222222
    lw $2, 0($5)
END(split_level2)

/* Enough code in small functions for the window to be split. */
#define FILLER(name) ROUTINE(name); .rept 100; addiu $3, $3, 1; .endr; END(name)
ROUTINE(split_fillers)
    addiu $29, $29, -8
    sw $31, 0($29)
    jal filler0
    nop
    jal filler1
    nop
    jal filler2
    nop
    jal filler3
    nop
    jal filler4
    nop
    jal filler5
    nop
    jal filler6
    nop
    jal filler7
    nop
    jal filler8
    nop
    jal filler9
    nop
    jal filler10
    nop
    jal filler11
    nop
    lw $31, 0($29)
    addiu $29, $29, 8
END(split_fillers)
FILLER(filler0)
FILLER(filler1)
FILLER(filler2)
FILLER(filler3)
FILLER(filler4)
FILLER(filler5)
FILLER(filler6)
FILLER(filler7)
FILLER(filler8)
FILLER(filler9)
FILLER(filler10)
FILLER(filler11)

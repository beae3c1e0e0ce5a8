/* Branches that skip one computation, as a guest compiler writes `if (c) x ^= k;`: where the
   branch falls through, the computation runs as a select; the skipped instruction is still an
   entry, reached on its own and by a jump. Routines take a0 and a1 and return v0. */
    .set noreorder
    .set noat
    .text

#define ROUTINE(name) .globl name; .ent name; name:
#define END(name) jr $31; nop; .end name

ROUTINE(module_start)
END(module_start)

/* v0 = the reflected CRC-16 (polynomial 0xA001) of a0's low byte into the CRC a1, a branch a
   bit, in a loop. */
ROUTINE(crc_bits)
    move $2, $5
    addiu $6, $0, 8
1:  xor $3, $2, $4
    andi $3, $3, 1
    srl $4, $4, 1
    beq $3, $0, 2f
    srl $2, $2, 1
    xori $2, $2, 0xA001
2:  addiu $6, $6, -1
    bne $6, $0, 1b
    nop
END(crc_bits)

/* v0 = 2 * (a0 + a1), or a1 when a0 is zero: the delay slot writes what the skipped
   instruction reads. */
ROUTINE(double_unless_zero)
    beq $4, $0, 1f
    addu $2, $4, $5
    .globl doubling
doubling:
    sll $2, $2, 1
1:  jr $31
    nop
    .end double_unless_zero

/* v0 = 2 * (a0 + 1), through a jump to the skipped instruction. */
ROUTINE(jump_to_doubling)
    j doubling
    addiu $2, $4, 1
    .end jump_to_doubling

/* v0 = a0 + a1 unless a1 is zero, then a0: a skipped add that traps on overflow stays a branch. */
ROUTINE(add_unless_zero)
    beq $5, $0, 1f
    move $2, $4
    add $2, $4, $5
1:  jr $31
    nop
    .end add_unless_zero

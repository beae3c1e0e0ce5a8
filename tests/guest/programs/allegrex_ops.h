/* Assembler macros for the Allegrex instructions the mips2 assembler does not know, written as
   .word from their encodings in allegrex-opcodes.tsv. Registers are given as numbers. */
#ifndef MARLIX_ALLEGREX_OPS_H
#define MARLIX_ALLEGREX_OPS_H

/* Places three register numbers in an instruction word: rs at bit 21, rt at bit 16, rd at bit 11.
   MAX 2, 4, 5 gives 0x0085102C. Nothing is masked, so a number above 31 would spill into the next
   field. Two-operand instructions pass 0 for the unused register. EXT and INS build their words
   themselves because their size fields differ: for position 8 and size 4, EXT stores size - 1 = 3,
   while INS stores the last bit position, 11. */
#define ALLEGREX_R3(match, rd, rs, rt) .word (match) | ((rs) << 21) | ((rt) << 16) | ((rd) << 11)

.macro MAX rd, rs, rt
    ALLEGREX_R3(0x0000002C, \rd, \rs, \rt)
.endm
.macro MIN rd, rs, rt
    ALLEGREX_R3(0x0000002D, \rd, \rs, \rt)
.endm
.macro CLZ rd, rs
    ALLEGREX_R3(0x00000016, \rd, \rs, 0)
.endm
.macro CLO rd, rs
    ALLEGREX_R3(0x00000017, \rd, \rs, 0)
.endm
.macro BITREV rd, rt
    ALLEGREX_R3(0x7C000520, \rd, 0, \rt)
.endm
.macro SEB rd, rt
    ALLEGREX_R3(0x7C000420, \rd, 0, \rt)
.endm
.macro SEH rd, rt
    ALLEGREX_R3(0x7C000620, \rd, 0, \rt)
.endm
.macro WSBH rd, rt
    ALLEGREX_R3(0x7C0000A0, \rd, 0, \rt)
.endm
.macro WSBW rd, rt
    ALLEGREX_R3(0x7C0000E0, \rd, 0, \rt)
.endm
.macro ROTR rd, rt, sa
    .word 0x00200002 | ((\rt) << 16) | ((\rd) << 11) | ((\sa) << 6)
.endm
.macro ROTRV rd, rt, rs
    .word 0x00000046 | ((\rs) << 21) | ((\rt) << 16) | ((\rd) << 11)
.endm
.macro EXT rt, rs, pos, size
    .word 0x7C000000 | ((\rs) << 21) | ((\rt) << 16) | (((\size) - 1) << 11) | ((\pos) << 6)
.endm
.macro INS rt, rs, pos, size
    .word 0x7C000004 | ((\rs) << 21) | ((\rt) << 16) | (((\pos) + (\size) - 1) << 11) | ((\pos) << 6)
.endm
.macro MOVZ rd, rs, rt
    ALLEGREX_R3(0x0000000A, \rd, \rs, \rt)
.endm
.macro MOVN rd, rs, rt
    ALLEGREX_R3(0x0000000B, \rd, \rs, \rt)
.endm
.macro MADD rs, rt
    .word 0x0000001C | ((\rs) << 21) | ((\rt) << 16)
.endm
.macro MADDU rs, rt
    .word 0x0000001D | ((\rs) << 21) | ((\rt) << 16)
.endm

#endif

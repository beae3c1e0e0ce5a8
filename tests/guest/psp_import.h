/* Assembly macros that give a guest program an import table like a game executable's. In a .S
   file:

       #include "psp_import.h"
       PSP_IMPORT_MODULE sceDisplay
       PSP_IMPORT_FUNCTION sceDisplay, 0x0E20F177, sceDisplaySetMode
       PSP_IMPORT_MODULE_END sceDisplay

   Each function gets an 8-byte placeholder stub (jr $ra; nop) under a global label that C code
   calls; each module gets one 5-word entry in ".lib.stub" pointing at its name, its NID words
   and its stubs, in the same order. The entry is written by PSP_IMPORT_MODULE_END because only
   then is the number of functions known. Functions of one module must sit between its
   PSP_IMPORT_MODULE and PSP_IMPORT_MODULE_END, so its NIDs and stubs stay contiguous.

   The system passes a function's fifth to eighth arguments in t0 to t3, where the host's MIPS
   compiler (o32) puts them on the stack: PSP_IMPORT_FUNCTION_WIDE names the stub
   "__stub_<symbol>" and gives C a <symbol> that loads t0 to t3 from the caller's argument area
   and jumps to the stub, which returns to the caller. */
#ifndef MARLIX_GUEST_PSP_IMPORT_H
#define MARLIX_GUEST_PSP_IMPORT_H

.macro PSP_IMPORT_MODULE module
    .section .rodata.sceResident, "a", @progbits
__import_name_\module:
    .asciz "\module"
    .section .rodata.sceNid, "a", @progbits
    .balign 4
__import_nids_\module:
    .section .sceStub.text, "ax", @progbits
    .balign 4
__import_stubs_\module:
    .set __import_count_\module, 0
.endm

.macro PSP_IMPORT_FUNCTION module, nid, symbol
    .section .rodata.sceNid, "a", @progbits
    .word \nid
    .section .sceStub.text, "ax", @progbits
    .set push
    .set noreorder
    .globl \symbol
    .type \symbol, @function
    .ent \symbol
\symbol:
    jr $ra
    nop
    .end \symbol
    .set pop
    .set __import_count_\module, __import_count_\module + 1
.endm

.macro PSP_IMPORT_FUNCTION_WIDE module, nid, symbol
    PSP_IMPORT_FUNCTION \module, \nid, __stub_\symbol
    .text
    .set push
    .set noreorder
    .globl \symbol
    .type \symbol, @function
    .ent \symbol
\symbol:
    lw $8, 16($sp)
    lw $9, 20($sp)
    lw $10, 24($sp)
    j __stub_\symbol
    lw $11, 28($sp)
    .end \symbol
    .set pop
    .section .sceStub.text, "ax", @progbits
.endm

.macro PSP_IMPORT_MODULE_END module
    .section .lib.stub, "a", @progbits
    .balign 4
    .word __import_name_\module
    .hword 0x0011          /* version */
    .hword 0x4001          /* attributes */
    .byte 5                /* entry length in words */
    .byte 0                /* imported variables */
    .hword __import_count_\module
    .word __import_nids_\module
    .word __import_stubs_\module
    .text
.endm

#endif

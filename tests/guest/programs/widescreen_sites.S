/* Two sites shaped like the game's widescreen sites: a camera call that gets 16:9 in $f13 and
   its view value in $f12 from the call's delay slot, and an aspect store of a chosen constant. */
#define ROUTINE(name) .globl name; .ent name; name:
#define END(name) jr $31; nop; .end name

    .set noreorder
    .set noat
    .text

ROUTINE(module_start)
END(module_start)

/* $f2 holds the view value the game computed. */
ROUTINE(camera_site)
    addiu $29, $29, -8
    sw $31, 4($29)
    lui $1, 0x3FE3
    ori $1, $1, 0x8E39
    mtc1 $1, $f13
    jal camera_target
    .globl camera_delay_slot
camera_delay_slot:
    mov.s $f12, $f2
    lw $31, 4($29)
    jr $31
    addiu $29, $29, 8
    .end camera_site

ROUTINE(camera_target)
END(camera_target)

/* a0 = 0 stores 4:3, any other a0 stores 16:9, to the word at a1. */
ROUTINE(aspect_site)
    lui $1, 0x3FE3
    ori $1, $1, 0x8E39
    bne $4, $0, 1f
    mtc1 $1, $f0
    lui $1, 0x3FAA
    ori $1, $1, 0xAAAB
    mtc1 $1, $f0
1:  swc1 $f0, 0($5)
END(aspect_site)

/* Layout of a guest test program: one fixed-address image at the game's load address, entry
   `module_start`, the module information in its own section, and the import entries gathered
   between `__lib_stub_top` and `__lib_stub_bottom`, which the module information points at. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(module_start)

/* One loadable segment holding only the image, not the ELF headers. */
PHDRS
{
  image PT_LOAD;
}

SECTIONS
{
  . = 0x08804000;
  .text : { *(.text.module_start) *(.text .text.*) } :image
  .sceStub.text : { *(.sceStub.text) }

  .rodata.sceModuleInfo : { KEEP(*(.rodata.sceModuleInfo)) }
  .lib.ent : { __lib_ent_top = .; KEEP(*(.lib.ent)) __lib_ent_bottom = .; }
  .lib.stub : { __lib_stub_top = .; KEEP(*(.lib.stub)) __lib_stub_bottom = .; }
  .rodata.sceNid : { KEEP(*(.rodata.sceNid)) }
  .rodata : { *(.rodata .rodata.*) }

  .data : { *(.data .data.*) }
  _gp = ALIGN(16) + 0x7FF0;
  .sdata : { *(.sdata .sdata.*) }
  .sbss : { *(.sbss .sbss.* .scommon) }
  .bss : { *(.bss .bss.* COMMON) }
  _end = .;

  /DISCARD/ : { *(.comment) *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.gnu.attributes) *(.note.*) }
}

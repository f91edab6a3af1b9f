/* ROM images: the CPU leaves reset at 0xBFC00000 (KSEG1, uncached) and runs
 * from the 512 KiB ROM. Initialised data is copied to RAM by the image's own
 * start-up code: it is linked at __data_ram and stored after the text. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_reset)
MEMORY
{
  rom (rx) : ORIGIN = 0xBFC00000, LENGTH = 512K
  ram (rw) : ORIGIN = 0x80000000 + 0x10000 - 0x8000, LENGTH = 32K
}
SECTIONS
{
  .text : { KEEP(*(.text.reset)) *(.text .text.*) *(.rodata .rodata.*) } > rom
  . = ALIGN(4);
  __data_rom = .;
  .data : { __data_ram = .; *(.data .data.*) *(.sdata .sdata.*) . = ALIGN(4); __data_ram_end = .; } > ram AT > rom
  .bss (NOLOAD) : { __bss_start = .; *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON) . = ALIGN(4); __bss_end = .; } > ram
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note*) *(.gnu.attributes) }
}

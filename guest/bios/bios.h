/* kestrelix open BIOS: fixed addresses shared by the assembly and the C
 * parts. The BIOS runs from ROM; its state lives in low RAM at fixed places
 * (it has no .data or .bss of its own). */
#ifndef KX_BIOS_H
#define KX_BIOS_H

/* Low RAM (KSEG0 addresses). */
#define BIOS_EXC_STUB      0x80000080  /* 4 words: jump to the ROM exception handler */
#define BIOS_VEC_A0        0x800000A0  /* 4 words each: jump to the ROM call dispatchers */
#define BIOS_VEC_B0        0x800000B0
#define BIOS_VEC_C0        0x800000C0
#define BIOS_CUR_TCB       0x80000100  /* word: address of the running thread's TCB */
#define BIOS_A0_TABLE      0x80000200  /* 0xC0 entries */
#define BIOS_B0_TABLE      0x80000500  /* 0x100 entries */
#define BIOS_C0_TABLE      0x80000900  /* 0x20 entries */
#define BIOS_TCBS          0x80001000  /* BIOS_MAX_THREADS records of BIOS_TCB_SIZE bytes */
#define BIOS_A0_COUNT      0xC0
#define BIOS_B0_COUNT      0x100
#define BIOS_C0_COUNT      0x20
#define BIOS_MAX_THREADS   4
#define BIOS_TCB_SIZE      0xC0
/* TCB layout: r0-r31 at 4*n, then these. */
#define TCB_EPC            0x80
#define TCB_HI             0x84
#define TCB_LO             0x88
#define TCB_SR             0x8C
#define TCB_STATUS         0x90         /* 0 free, 1 in use */

/* ROM. */
#define BIOS_TTY_OUT       0xBFC00200  /* character output routine (a0 = character) */
#define BIOS_EXE_SLOT      0xBFC40000  /* an embedded PS-X EXE, when the image carries one */
#define BIOS_INITIAL_SP    0x801FFF00

#endif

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
#define BIOS_PROCESS_PTR   0x80000108  /* word: address of the process block */
#define BIOS_TCB_TABLE     0x80000110  /* word: TCB table base; 0x114: its size in bytes */
#define BIOS_TCB_TABLE_SIZE 0x80000114
#define BIOS_PROCESS       0x80000100  /* process block: word 0 = the running thread's TCB */
#define BIOS_A0_TABLE      0x80000200  /* 0xC0 entries */
#define BIOS_B0_TABLE      0x80000500  /* 0x100 entries */
#define BIOS_C0_TABLE      0x80000900  /* 0x20 entries */
#define BIOS_TCBS          0x80001000  /* BIOS_MAX_THREADS records of BIOS_TCB_SIZE bytes */
#define BIOS_EVCB_TABLE_PTR 0x80000120 /* word: EvCB table base; 0x124: its size in bytes */
#define BIOS_EVCB_TABLE_SIZE 0x80000124
#define BIOS_EVCBS         0x80001300  /* BIOS_MAX_EVENTS records of 28 bytes */
#define BIOS_MAX_EVENTS    16
#define BIOS_IRQ_STACK     0x80001C00  /* the interrupt dispatch's stack (grows down to 0x1500) */
#define BIOS_IRQ_SAVE      0x80001C00  /* registers of the interrupted code: r1-r31 at 4*n, */
#define IRQ_SAVE_HI        128          /* then HI, LO and EPC */
#define IRQ_SAVE_LO        132
#define IRQ_SAVE_EPC       136
#define BIOS_INT_CHAINS    0x80001E80  /* 4 words: heads of the interrupt chains, by priority 0-3 */
#define BIOS_CUSTOM_EXIT   0x80001E90  /* word: SetCustomExitFromException buffer, or 0 */
#define BIOS_CLEAR_RCNT    0x80001E94  /* word: bit t set = the kernel acknowledges counter t (3 = VBlank) */
#define BIOS_PAD_STATE     0x80001E00  /* controller reading: two buffers, their sizes, on flag */
#define PAD_BUF1           0x00
#define PAD_SIZE1          0x04
#define PAD_BUF2           0x08
#define PAD_SIZE2          0x0C
#define PAD_STARTED        0x10
#define PAD_CLEAR          0x14         /* ChangeClearPad: the reading acknowledges VBlank */
#define PAD_BUTTONS_DEST   0x18         /* OutdatedPadInitAndStart's button word, or 0 */
#define BIOS_PAD_BUFFERS   0x80001D00  /* the two 34-byte buffers OutdatedPadInitAndStart reads into */
#define PAD_BUFFER_SIZE    0x22
#define BIOS_RAND_SEED     0x80001EA0  /* word: rand's state */
#define BIOS_HEAP_BASE     0x80001EA4  /* word: InitHeap's first block, or 0 */
#define BIOS_STRTOK_NEXT   0x80001EA8  /* word: where strtok goes on */
#define BIOS_CARD_NEW_OK   0x80001EAC  /* word: bit n set = allow_new_card for slot n */
#define BIOS_CARD_FRAME    0x80001D48  /* 128 bytes: the frame _card_info reads */
#define BIOS_KHEAP_BASE    0x80001EB0  /* word: the kernel heap's first block */
#define BIOS_CONF          0x80001EB4  /* 3 words: SetConf's EvCB count, TCB count, stack top */
#define BIOS_KHEAP         0x80008000  /* alloc_kernel_memory's area (below the boot stack's reach) */
#define BIOS_KHEAP_SIZE    0x4000
#define BIOS_A0_COUNT      0xC0
#define BIOS_B0_COUNT      0x100
#define BIOS_C0_COUNT      0x20
#define BIOS_MAX_THREADS   4
#define BIOS_TCB_SIZE      0xC0
/* TCB layout, as the console's kernel keeps it: status, then r0-r31 at
 * 8 + 4*n, then these. */
#define TCB_STATUS         0x00         /* TCB_FREE or TCB_IN_USE */
#define TCB_REGS           0x08
#define TCB_EPC            0x88
#define TCB_HI             0x8C
#define TCB_LO             0x90
#define TCB_SR             0x94
#define TCB_CAUSE          0x98
#define TCB_FREE           0x1000
#define TCB_IN_USE         0x4000

/* Event control blocks: class, status, specifier, mode, handler (28 bytes). */
#define EVCB_CLASS         0
#define EVCB_STATUS        4
#define EVCB_SPEC          8
#define EVCB_MODE          12
#define EVCB_HANDLER       16
#define EVCB_SIZE          28
#define EV_FREE            0x0000
#define EV_DISABLED        0x1000
#define EV_ENABLED         0x2000
#define EV_READY           0x4000
#define EV_MODE_CALLBACK   0x1000
#define EV_MODE_READY      0x2000
/* Event classes of the interrupt sources: root counters 0-2 and VBlank. */
#define EV_CLASS_RCNT0     0xF2000000
#define EV_CLASS_VBLANK    0xF2000003
#define EV_SPEC_INTERRUPT  0x0002

/* The disc side of the kernel (cdrom.c, cdfile.c): file descriptors, the
 * once-only notes of calls the kernel lacks, the directory search state and
 * two sector buffers. The boot runs on a stack below this area, so an
 * executable may fill RAM from 0x10000 to its end. */
#define BIOS_CD_AREA       0x8000E000
#define BIOS_FDS           0x8000E000  /* BIOS_MAX_FDS records of 16 bytes */
#define BIOS_MAX_FDS       16
#define BIOS_UNIMPL_SEEN   0x8000E100  /* bits: A0 (24 bytes), B0 (32), C0 (4) */
#define BIOS_CD_STATE      0x8000E140  /* struct cd_state (cdrom.c) */
#define BIOS_DIR_BUF       0x8000E400  /* one 2048-byte directory sector */
#define BIOS_SECTOR_BUF    0x8000EC00  /* one 2048-byte data sector */
#define BIOS_CARD_DIR      0x8000F400  /* the 15 directory frames of the card a file call works on */
#define BIOS_BOOT_STACK    0x8000E000
#define BIOS_RAM_END       0x80200000
#define BIOS_USER_RAM      0x80010000  /* programs load at or above this */

/* The open BIOS's ports to the host, in the expansion-2 window beside the
 * character output (0x1F802080): a byte of a note for the host's own log
 * (the kernel's messages about the program, never the program's output),
 * the code the program exits with (the run ends right after it), and the PC
 * at which an unresolved exception stopped it. The _LO forms are the
 * offsets from 0x1F800000, for the assembly. */
#define BIOS_PORT_NOTE       0x1F802084
#define BIOS_PORT_EXIT       0x1F802088
#define BIOS_PORT_EXIT_LO    0x2088
#define BIOS_PORT_FAULT_PC   0x1F80208C
#define BIOS_PORT_FAULT_PC_LO 0x208C

/* ROM. */
#define BIOS_TTY_OUT       0xBFC00200  /* character output routine (a0 = character) */
#define BIOS_EXE_SLOT      0xBFC40000  /* an embedded PS-X EXE, when the image carries one */
#define BIOS_INITIAL_SP    0x801FFF00

#endif

/* The kernel's unresolved-exception handler as programs replace it: the A0
 * table's entry 40h (its address at 300h) runs with the stopped code's
 * registers in the running thread's TCB at [[108h]] (r0-r31 at 08h, the
 * return PC at 88h, HI, LO, SR at 94h, CAUSE at 98h); it sets the return PC
 * and returns, and the code goes on there with interrupts as they were.
 * Code fetched from the scratchpad, the MDEC's port or the interrupt
 * controller's raises an instruction bus error (type 6); code placed in the
 * SPU's and the DMA controller's registers runs. Then a coprocessor-unusable
 * exception. After each case a VBlank event must arrive again. */
#include "kx_bios.h"

#define RAM32(a) (*(volatile u32 *)(a))
#define RAM16(a) (*(volatile unsigned short *)(a))
#define B0(fn, a, b, c) kx_bios_call(0xB0, fn, (u32)(a), (u32)(b), (u32)(c), 0)

static volatile u32 hook_calls, hook_type, hook_epc, hook_sr;
static volatile u32 resume_after; /* 0: return to the saved ra, 1: go on after EPC */

static void hook(void)
{
    u32 tcb = RAM32(RAM32(0x80000108u));
    hook_type = (RAM32(tcb + 0x98) >> 2) & 31;
    hook_epc = RAM32(tcb + 0x88);
    hook_sr = RAM32(tcb + 0x94);
    ++hook_calls;
    RAM32(tcb + 0x88) = resume_after ? hook_epc + 4 : RAM32(tcb + 0x08 + 31 * 4);
}

/* A coprocessor 3 instruction while SR.CU3 is clear. */
void cop3_unusable(void);
extern const u32 cop3_at[];
__asm__("    .text\n"
        "    .globl cop3_unusable\n"
        "    .globl cop3_at\n"
        "    .set push\n"
        "    .set noreorder\n"
        "cop3_unusable:\n"
        "    nop\n"
        "cop3_at:\n"
        "    .word 0x4C000000\n" /* MFC3 $0, $0 */
        "    jr    $ra\n"
        "    nop\n"
        "    .set pop\n");

static int vblank_event;

static u32 sr_now(void)
{
    u32 sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    return sr;
}

/* A VBlank arrives (delivered by the kernel's interrupt dispatch). */
static int vblank_arrives(void)
{
    B0(0x0B, vblank_event, 0, 0); /* forget one already marked */
    for (u32 spins = 0; spins < 400000u; ++spins)
        if (B0(0x0B, vblank_event, 0, 0))
            return 1;
    return 0;
}

static void report(const char *name, u32 calls_before, u32 want_epc)
{
    u32 sr = sr_now();
    kx_puts(name);
    if (hook_calls == calls_before) {
        kx_puts(": ran");
    } else {
        kx_puts(": type ");
        kx_put_dec((s32)hook_type);
        kx_puts(hook_epc == want_epc ? ", epc ok" : ", epc WRONG");
        kx_puts(", saved sr ");
        kx_put_hex(hook_sr & 0xFFFF);
    }
    kx_puts(", sr ");
    kx_put_hex(sr & 0xFFFF);
    kx_puts(", vblank ");
    kx_put_dec(vblank_arrives());
    kx_putchar('\n');
}

static void fetch(const char *name, u32 address)
{
    u32 before = hook_calls;
    resume_after = 0;
    ((void (*)(void))address)();
    report(name, before, address);
}

int main(void)
{
    if (hook_calls == 0x7FFFFFFF) /* never: only the kernel enters the hook */
        hook();
    RAM32(0x80000200u + 4 * 0x40) = (u32)hook;
    kx_syscall(1);
    vblank_event = B0(0x08, 0xF2000003u, 2, 0x2000); /* VBlank, marked ready */
    B0(0x0C, vblank_event, 0, 0);
    RAM32(0x1F801074u) = RAM32(0x1F801074u) | 1u;
    kx_syscall(2);

    /* jr ra; nop wherever a store can put it. */
    RAM32(0x1F800000u) = 0x03E00008u;
    RAM32(0x1F800004u) = 0;
    fetch("scratchpad 1f800000", 0x1F800000u);
    fetch("mdec 1f801820", 0x1F801820u);
    fetch("i_stat 1f801070", 0x1F801070u);

    /* SPU voice 0: the volumes hold the halves of JR, rate and start 0. */
    RAM16(0x1F801C00u) = 0x0008;
    RAM16(0x1F801C02u) = 0x03E0;
    RAM16(0x1F801C04u) = 0;
    RAM16(0x1F801C06u) = 0;
    fetch("spu 1f801c00", 0x1F801C00u);
    RAM16(0x1F801C00u) = 0;
    RAM16(0x1F801C02u) = 0;

    /* DMA channel 0: JR in BCR, CHCR 0 in its delay slot. */
    RAM32(0x1F801084u) = 0x03E00008u;
    RAM32(0x1F801088u) = 0;
    fetch("dma bcr 1f801084", 0x1F801084u);
    RAM32(0x1F801084u) = 0;

    /* DPCR holds JR, DICR 0 (with bit 31 reading 0) its delay slot. */
    u32 dpcr = RAM32(0x1F8010F0u), dicr = RAM32(0x1F8010F4u);
    RAM32(0x1F8010F4u) = 0;
    RAM32(0x1F8010F0u) = 0x03E00008u;
    fetch("dpcr 1f8010f0", 0x1F8010F0u);
    RAM32(0x1F8010F0u) = dpcr;
    RAM32(0x1F8010F4u) = dicr;

    u32 before = hook_calls;
    resume_after = 1;
    cop3_unusable();
    report("coprocessor 3", before, (u32)cop3_at);
    return 0;
}

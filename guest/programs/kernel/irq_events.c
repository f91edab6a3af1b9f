/* Interrupts the way console programs usually take them, through the BIOS's
 * events: a VBlank callback event (the kernel's interrupt dispatch calls it
 * from the exception handler) and a root-counter 2 event that is only marked
 * ready and polled with TestEvent. Interrupts are enabled with
 * ExitCriticalSection. Last, a software interrupt the kernel acknowledges. */
#include "kx_bios.h"

#define I_STAT (*(volatile u32 *)0x1F801070)
#define I_MASK (*(volatile u32 *)0x1F801074)
#define T2_VALUE (*(volatile u32 *)0x1F801120)
#define T2_MODE (*(volatile u32 *)0x1F801124)
#define T2_TARGET (*(volatile u32 *)0x1F801128)

#define bios_b0(fn, a, b, c, d) kx_bios_call(0xB0, fn, a, b, c, d)
#define sys(fn) kx_syscall(fn)

static volatile u32 vblanks;

/* Raises a software interrupt (CAUSE.IP0) with IEc and IM0 set and returns
 * the request bits left after the next block: the kernel's interrupt entry
 * takes it and acknowledges it, so none are left. SR is put back. */
static u32 software_interrupt(void)
{
    u32 cause;
    __asm__ volatile(
        ".set push\n\t"
        ".set noreorder\n\t"
        "mfc0  $t0, $12\n\t"
        "nop\n\t"
        "ori   $t1, $t0, 0x101\n\t"
        "mtc0  $t1, $12\n\t"
        "li    $t1, 0x100\n\t"
        "mtc0  $t1, $13\n\t"
        "b     1f\n\t"
        "nop\n"
        "1:\n\t"
        "mfc0  %0, $13\n\t"
        "nop\n\t"
        "mtc0  $t0, $12\n\t"
        ".set pop\n\t"
        : "=r"(cause)
        :
        : "$t0", "$t1", "memory");
    return cause & 0x300;
}

static volatile u32 soft_calls;

static void on_vblank(void) { ++vblanks; }
static void on_soft(void) { ++soft_calls; }

int main(void)
{
    sys(1); /* EnterCriticalSection */
    u32 vb = (u32)bios_b0(0x08, 0xF2000003u, 2, 0x1000, (u32)on_vblank);
    u32 t2 = (u32)bios_b0(0x08, 0xF2000002u, 2, 0x2000, 0);
    bios_b0(0x0C, vb, 0, 0, 0);
    bios_b0(0x0C, t2, 0, 0, 0);
    T2_TARGET = 0x8000;
    T2_MODE = 0x0258;
    T2_VALUE = 0;
    I_STAT = 0;
    I_MASK = 0x41;
    sys(2); /* ExitCriticalSection */
    u32 ticks = 0;
    while (vblanks < 60) {
        if (bios_b0(0x0B, t2, 0, 0, 0))
            ++ticks;
    }
    sys(1);
    /* A software event delivered by the program itself. */
    u32 sw = (u32)bios_b0(0x08, 0x00000123u, 4, 0x1000, (u32)on_soft);
    bios_b0(0x0C, sw, 0, 0, 0);
    for (int i = 0; i < 3; ++i)
        bios_b0(0x07, 0x00000123u, 4, 0, 0);
    bios_b0(0x07, 0x00000123u, 5, 0, 0); /* another specifier: nobody */
    kx_puts("soft events: ");
    kx_put_dec((s32)soft_calls);
    kx_putchar('\n');
    kx_puts("events ");
    kx_put_hex(vb);
    kx_putchar(' ');
    kx_put_hex(t2);
    kx_puts("\nvblank callbacks: ");
    kx_put_dec((s32)vblanks);
    kx_puts("\ntimer events: ");
    kx_puts(ticks > 60 ? "many" : "few");
    kx_putchar('\n');
    bios_b0(0x09, vb, 0, 0, 0);
    kx_puts("reopen ");
    kx_put_hex((u32)bios_b0(0x08, 0xF2000003u, 2, 0x2000, 0));
    kx_putchar('\n');
    kx_puts(software_interrupt() == 0 ? "software interrupt: acknowledged\n" : "software interrupt: pending\n");
    return 0;
}

/* Faults the console would raise as exceptions: the word at 0x801F0000
 * (set by the test before the run) picks a misaligned load (1), BREAK (2) or
 * a signed overflow of ADD (3). Each stops the run with its report; any
 * other value prints a line and exits normally. */
#include "kx_guest.h"

int main(void)
{
    u32 which = *(volatile u32 *)0x801F0000u;
    u32 r = 0;
    kx_puts("fault ");
    kx_put_dec((s32)which);
    kx_putchar('\n');
    if (which == 1) {
        u32 addr = 0x80100001u;
        __asm__ volatile("lw %0, 0(%1)\n\tnop" : "=r"(r) : "r"(addr) : "memory");
    } else if (which == 2) {
        __asm__ volatile("break 0x1C7" ::: "memory");
    } else if (which == 3) {
        u32 a = 0x7FFFFFFFu, b = 1;
        __asm__ volatile("add %0, %1, %2" : "=r"(r) : "r"(a), "r"(b));
    }
    kx_puts("no fault ");
    kx_put_hex(r);
    kx_putchar('\n');
    return 0;
}

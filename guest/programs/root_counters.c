/* Measures the root counters' clock sources against counter 1 on the system
 * clock: counter 0 on the dot clock in the 320- and 640-dot display modes
 * (the video clock, 11/7 of the CPU clock, over 8 and 4), counter 2 on the
 * system clock over 8, and counter 0 stopping at its target and starting
 * again from 0. */
#include "kx_guest.h"

#define REG(a) (*(volatile u32 *)(a))
#define GP1 REG(0x1F801814)
#define VALUE(n) REG(0x1F801100 + 0x10 * (n))
#define MODE(n) REG(0x1F801104 + 0x10 * (n))
#define TARGET(n) REG(0x1F801108 + 0x10 * (n))

static void report(const char *what, u32 seen, u32 expect, u32 slack)
{
    kx_puts(what);
    if (seen + slack >= expect && seen <= expect + slack) {
        kx_puts(" as on the console\n");
        return;
    }
    kx_puts(" off: ");
    kx_put_dec((s32)seen);
    kx_puts(" instead of ");
    kx_put_dec((s32)expect);
    kx_putchar('\n');
}

/* Ticks of counter n over at least `cycles` system clocks of counter 1; the
 * cycles counted come back in *elapsed (both read in the same order at each
 * end, so the two windows are equally long). */
static u32 ticks_over(u32 n, u32 mode, u32 cycles, u32 *elapsed)
{
    MODE(1) = 0;
    MODE(n) = mode;
    u32 c0 = VALUE(n) & 0xFFFF;
    u32 t0 = VALUE(1) & 0xFFFF;
    u32 c1, t1;
    do {
        c1 = VALUE(n) & 0xFFFF;
        t1 = VALUE(1) & 0xFFFF;
    } while (((t1 - t0) & 0xFFFF) < cycles);
    *elapsed = (t1 - t0) & 0xFFFF;
    return (c1 - c0) & 0xFFFF;
}

int main(void)
{
    u32 cycles;
    u32 dots;
    GP1 = 0x08000001; /* 320 dots: 56 elevenths of a cycle a dot */
    dots = ticks_over(0, 0x100, 11200, &cycles);
    report("dot clock at 320 dots", dots, cycles * 11 / 56, 2);
    GP1 = 0x08000003; /* 640 dots: 28 elevenths */
    dots = ticks_over(0, 0x100, 11200, &cycles);
    report("dot clock at 640 dots", dots, cycles * 11 / 28, 2);
    u32 eighths = ticks_over(2, 0x200, 16000, &cycles);
    report("system clock over 8", eighths, cycles / 8, 1);

    /* Reset at target: the count runs 0..target and starts again. */
    TARGET(0) = 1000;
    MODE(0) = 0x0008;
    u32 highest = 0;
    for (int i = 0; i < 2000; ++i) {
        u32 v = VALUE(0) & 0xFFFF;
        if (v > highest) highest = v;
    }
    report("count stays within its target", highest <= 1000 ? 1 : 0, 1, 0);
    GP1 = 0x08000000;
    kx_puts("counters done\n");
    return 0;
}

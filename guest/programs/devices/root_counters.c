/* Measures the root counters' clock sources against counter 1 on the system
 * clock: counter 0 on the dot clock in the 320- and 640-dot display modes
 * (the NTSC video clock, 53.693175 MHz against the CPU's 33.8688 MHz, about
 * 65/41 of it, over 8 and 4), counter 2 on the
 * system clock over 8, and counter 0 stopping at its target and starting
 * again from 0. The sync modes: counter 2 stops in sync mode 0 and runs in
 * mode 1; counter 0 on the system clock pauses during each line's
 * horizontal blank (853 of the 3413 video cycles of an NTSC line) in mode 0;
 * counter 1 counting line ends (HBlanks) and reset at each VBlank in mode 1
 * reaches 263, one for each line of an NTSC frame. Then, with counter 1 as a cycle timer, the bus: a load from
 * RAM stalls 4 cycles for the read (5 in all), a store to RAM takes 5 for
 * the write (6 in all), and stores to the SPU wait in the write
 * buffer (8 cycles each at the BIOS's memory-control settings) and hold up
 * the next load until they are done. */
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

/* Cycles of a straight stretch of code between two reads of counter 1 (the
 * least of a few runs, so the cache is warm and no interrupt intervenes).
 * $9 points at a RAM word. */
#define TIMED(out, body)                                                       \
    do {                                                                       \
        u32 best_ = 0xFFFF;                                                    \
        for (int k_ = 0; k_ < 4; ++k_) {                                       \
            u32 t0_, t1_;                                                      \
            __asm__ volatile(".set noreorder\n"                                \
                             "lui $8,0x1f80\n"                                 \
                             "move $9,%2\n"                                    \
                             "lw %0,0x1110($8)\n"                              \
                             "nop\n" body "\n"                                 \
                             "lw %1,0x1110($8)\n"                              \
                             "nop\n"                                           \
                             ".set reorder\n"                                  \
                             : "=&r"(t0_), "=&r"(t1_)                          \
                             : "r"(&ram_word)                                  \
                             : "$8", "$9", "$10", "memory");                   \
            u32 d_ = (t1_ - t0_) & 0xFFFF;                                     \
            if (d_ < best_) best_ = d_;                                        \
        }                                                                      \
        out = best_;                                                           \
    } while (0)

static volatile u32 ram_word;

static void bus_timing(void)
{
    u32 nops, loads, ram_stores, spu_stores;
    MODE(1) = 0;
    TIMED(nops, ".rept 16\nnop\n.endr");
    TIMED(loads, ".rept 16\nlw $10,0($9)\n.endr");
    report("RAM loads stall for the read", loads - nops, 16 * 4, 0);
    TIMED(ram_stores, "sw $0,0($9)\nsw $0,0($9)\nsw $0,0($9)\nsw $0,0($9)\nlw $10,0($9)");
    TIMED(spu_stores, "sh $0,0x1d80($8)\nsh $0,0x1d82($8)\nsh $0,0x1d80($8)\nsh $0,0x1d82($8)\n"
                      "lw $10,0($9)");
    /* The SPU stores leave one a cycle; the buffer is done 4 * 8 cycles
     * after the first, and the load issued after the fourth waits out the
     * rest (28). Each RAM store takes its cycle and the write's 5. */
    report("SPU stores hold the next load", spu_stores - ram_stores, 4 + 28 - 4 * 6, 0);
}

static void sync_modes(void)
{
    MODE(2) = 0x0001; /* sync mode 0: stopped */
    u32 v0 = VALUE(2) & 0xFFFF, v1 = v0;
    for (int i = 0; i < 200; ++i) v1 = VALUE(2) & 0xFFFF;
    report("counter 2 stopped in sync mode 0", v1 - v0, 0, 0);
    MODE(2) = 0x0003; /* sync mode 1: free running */
    v0 = VALUE(2) & 0xFFFF;
    for (int i = 0; i < 200; ++i) v1 = VALUE(2) & 0xFFFF;
    report("counter 2 runs in sync mode 1", v1 != v0, 1, 0);
    MODE(2) = 0;

    u32 cycles;
    u32 ticks = ticks_over(0, 0x0001, 60000, &cycles); /* pause during HBlank */
    report("counter 0 pauses in each horizontal blank", ticks, cycles * 2560 / 3413, 900);

    MODE(1) = 0x0103; /* lines, reset to 0 at each VBlank */
    u32 highest = 0;
    for (int i = 0; i < 150000; ++i) {
        u32 v = VALUE(1) & 0xFFFF;
        if (v > highest) highest = v;
    }
    report("highest line count between VBlanks", highest, 263, 0);

    /* Sync mode 2 on the system clock: reset at each VBlank and counting
     * only during it, the 23 blank lines of an NTSC frame (23 x 3413 video
     * cycles, 49516 CPU cycles); the count then waits for the next one. */
    MODE(1) = 0x0005;
    highest = 0;
    for (int i = 0; i < 80000; ++i) {
        u32 v = VALUE(1) & 0xFFFF;
        if (v > highest) highest = v;
    }
    report("counter 1 counts only during the vertical blank", highest, 49516, 200);

    /* The NTSC frame: 263 lines of 3413 video cycles at 53.693175 MHz, that
     * is 566203.8 CPU cycles, timed from one VBlank reset of the line count
     * to the next with counter 2 on the system clock over 8. */
    MODE(1) = 0x0103;
    MODE(2) = 0x0200;
    u32 line = VALUE(1) & 0xFFFF, t = VALUE(2) & 0xFFFF, total = 0, marks = 0, start = 0, end = 0;
    while (marks < 2 && total < 400000) {
        u32 t1 = VALUE(2) & 0xFFFF;
        u32 l1 = VALUE(1) & 0xFFFF;
        total += (t1 - t) & 0xFFFF;
        t = t1;
        if (l1 < line) {
            if (marks++ == 0)
                start = total;
            else
                end = total;
        }
        line = l1;
    }
    report("NTSC frame in eighths of a CPU cycle count", end - start, 566204 / 8, 3);
    MODE(1) = 0;
    MODE(2) = 0;
}

int main(void)
{
    u32 cycles;
    u32 dots;
    GP1 = 0x08000001; /* 320 dots: 8 video cycles a dot */
    dots = ticks_over(0, 0x100, 11200, &cycles);
    report("dot clock at 320 dots", dots, cycles * 65 / (41 * 8), 2);
    GP1 = 0x08000003; /* 640 dots: 4 video cycles */
    dots = ticks_over(0, 0x100, 11200, &cycles);
    report("dot clock at 640 dots", dots, cycles * 65 / (41 * 4), 2);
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
    sync_modes();
    bus_timing();
    GP1 = 0x08000000;
    kx_puts("counters done\n");
    return 0;
}

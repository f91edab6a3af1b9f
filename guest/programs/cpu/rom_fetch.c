/* Measures instruction fetch and load times with root counter 2 on the
 * system clock: one small loop run from RAM and from the BIOS ROM (the
 * program is also in the ROM, in the BIOS's program slot), each through the
 * cached (KSEG0) and the uncached (KSEG1) segment; then 16 loads from the
 * ROM, the scratchpad and an I/O port; then the uncached ROM loop again
 * with the ROM's delay/size register set to a 16-bit bus and no read delay.
 * Prints the cycles each took. */
#include "kx_guest.h"

#define REG(a) (*(volatile u32 *)(a))
#define T2_VALUE REG(0x1F801120)
#define T2_MODE REG(0x1F801124)
#define ROM_DELAY REG(0x1F801010)

/* Where the BIOS finds the program: its EXE at ROM offset 0x40000, the text
 * after the 2 KiB header, loaded at 0x80010000. */
#define ROM_TEXT 0x1FC40800u
#define RAM_TEXT 0x00010000u

/* a0 loops of three instructions; only relative branches, so any copy of
 * it runs alike. Aligned to a cache line so its loop sits in one line. */
void spin(u32 loops);
__asm__(
    "    .text\n"
    "    .align 4\n"
    "    .globl spin\n"
    "    .set push\n"
    "    .set noreorder\n"
    "spin:\n"
    "1:  addiu $a0, $a0, -1\n"
    "    bnez  $a0, 1b\n"
    "    nop\n"
    "    jr    $ra\n"
    "    nop\n"
    "    .set pop\n");

typedef void (*spin_fn)(u32);

static u32 now(void) { return T2_VALUE & 0xFFFF; }

/* Cycles of one call of `fn` with `loops` loops, the least of a few runs
 * (the first one fills the cache where the code is cached). */
static u32 time_call(spin_fn fn, u32 loops)
{
    u32 best = 0xFFFF;
    for (int k = 0; k < 4; ++k) {
        u32 t0 = now();
        fn(loops);
        u32 d = (now() - t0) & 0xFFFF;
        if (d < best) best = d;
    }
    return best;
}

/* Cycles of one loop of three instructions at `segment` + `phys`: the
 * difference of two loop counts, so the call and the counter reads drop
 * out. */
static u32 loop_cycles(u32 segment, u32 phys)
{
    spin_fn fn = (spin_fn)(segment | phys);
    return (time_call(fn, 40) - time_call(fn, 8)) / 32;
}

static void report(const char *what, u32 cycles)
{
    kx_puts(what);
    kx_puts(": ");
    kx_put_dec((s32)cycles);
    kx_puts(cycles == 1 ? " cycle\n" : " cycles\n");
}

/* Cycles of 16 loads from `addr` beyond 16 instructions that load nothing;
 * each window the least of a few runs, so the code is in the cache. */
static u32 load_wait(u32 addr)
{
    u32 plain = 0xFFFF, loads = 0xFFFF;
    for (int k = 0; k < 4; ++k) {
        u32 t0, t1, t2, t3;
        __asm__ volatile(".set noreorder\n"
                         "lui  $8, 0x1f80\n"
                         "move $9, %4\n"
                         "lw   %0, 0x1120($8)\n"
                         ".rept 16\nnop\n.endr\n"
                         "lw   %1, 0x1120($8)\n"
                         "lw   %2, 0x1120($8)\n"
                         ".rept 16\nlw $10, 0($9)\n.endr\n"
                         "lw   %3, 0x1120($8)\n"
                         "nop\n"
                         ".set reorder\n"
                         : "=&r"(t0), "=&r"(t1), "=&r"(t2), "=&r"(t3)
                         : "r"(addr)
                         : "$8", "$9", "$10", "memory");
        if (((t1 - t0) & 0xFFFF) < plain) plain = (t1 - t0) & 0xFFFF;
        if (((t3 - t2) & 0xFFFF) < loads) loads = (t3 - t2) & 0xFFFF;
    }
    return (loads - plain) / 16;
}

int main(void)
{
    const u32 off = ((u32)spin & 0x1FFFFFFFu) - RAM_TEXT;
    const u32 *ram = (const u32 *)(0x80000000u | RAM_TEXT | off);
    const u32 *rom = (const u32 *)(0xA0000000u | ROM_TEXT | off);
    for (int i = 0; i < 5; ++i) {
        if (ram[i] != rom[i]) {
            kx_puts("the program is not in the ROM's program slot\n");
            return 1;
        }
    }
    T2_MODE = 0; /* system clock, free running */
    report("cached RAM loop", loop_cycles(0x80000000u, RAM_TEXT + off));
    report("cached ROM loop", loop_cycles(0x80000000u, ROM_TEXT + off));
    report("uncached RAM loop", loop_cycles(0xA0000000u, RAM_TEXT + off));
    report("uncached ROM loop", loop_cycles(0xA0000000u, ROM_TEXT + off));
    report("ROM load wait", load_wait((u32)rom));
    report("scratchpad load wait", load_wait(0x1F800000u));
    report("interrupt mask load wait", load_wait(0x1F801074u));

    const u32 delay = ROM_DELAY;
    ROM_DELAY = (delay & ~0x10FFu) | 0x1000u; /* 16-bit bus, no delays */
    report("uncached ROM loop on a 16-bit bus", loop_cycles(0xA0000000u, ROM_TEXT + off));
    ROM_DELAY = delay;
    kx_puts("rom fetch done\n");
    return 0;
}

/* Holds twice at a word in RAM that is set from outside (over the debug
 * server): before its work and after it. The work runs a xorshift generator
 * over a 4 KiB table in RAM, the generator's state kept in a register across
 * the console calls, and prints a checksum per step: a save state taken at
 * the first hold and loaded at the second must bring back RAM, registers and
 * the program counter for the same lines to follow again. */
#include "kx_guest.h"

#define GO (*(volatile u32 *)0x801F0000)
#define WORDS 1024
#define STEPS 8

static u32 table[WORDS];

static u32 next(u32 x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

int main(void)
{
    u32 x = 0x12345678u;
    for (int i = 0; i < WORDS; ++i)
        table[i] = x = next(x);
    GO = 0;
    kx_puts("ready\n");
    while (GO == 0) {
    }
    for (int step = 0; step < STEPS; ++step) {
        u32 sum = 0;
        for (int i = 0; i < WORDS; ++i) {
            x = next(x);
            table[i] ^= x;
            sum = sum * 31u + table[i];
        }
        kx_puts("step ");
        kx_put_dec(step);
        kx_putchar(' ');
        kx_put_hex(sum);
        kx_putchar('\n');
    }
    kx_puts("done\n");
    while (GO != 2) {
    }
    return 0;
}

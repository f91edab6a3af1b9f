/* The game the translated-game benchmark puts on a disc: a few hundred
 * frames' worth of guest work (array walks, calls through pointers and
 * recursion), then one checksum line. */
#include "kx_guest.h"

#define N 2048
static u32 data[N];

static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
static u32 twice(u32 x) { return x * 2u + 1u; }
static u32 thrice(u32 x) { return x * 3u + 7u; }
static u32 (*volatile fns[2])(u32) = {twice, thrice};

int main(void)
{
    u32 acc = 0;
    for (u32 i = 0; i < N; ++i)
        data[i] = i * 2654435761u;
    for (int round = 0; round < 40; ++round) {
        for (int pass = 0; pass < 16; ++pass) {
            for (u32 i = 0; i < N; ++i) {
                u32 v = data[i];
                acc += (v ^ (v >> 7)) + (acc << 1);
                data[i] = v + acc;
            }
        }
        for (u32 i = 0; i < 4096; ++i)
            acc = fns[i & 1](acc ^ i);
        acc += (u32)fib(14);
    }
    kx_puts("workload ");
    kx_put_hex(acc);
    kx_putchar('\n');
    return 0;
}

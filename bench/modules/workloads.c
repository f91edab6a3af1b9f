/* Workloads for the translated-code benchmark, built both for the console
 * (booted by the open BIOS, mode read from RAM) and natively (mode passed
 * in). 1: loop-heavy (array walks and integer loops), 2: call-heavy
 * (recursion and calls through pointers). */
#include "kx_guest.h"

#define N 4096
static u32 data[N];

static u32 loop_heavy(void)
{
    u32 acc = 0;
    for (u32 i = 0; i < N; ++i)
        data[i] = i * 2654435761u;
    for (int pass = 0; pass < 64; ++pass) {
        for (u32 i = 0; i < N; ++i) {
            u32 v = data[i];
            acc += (v ^ (v >> 7)) + (acc << 1);
            data[i] = v + acc;
        }
    }
    return acc;
}

static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
static u32 twice(u32 x) { return x * 2u + 1u; }
static u32 thrice(u32 x) { return x * 3u + 7u; }
static u32 (*volatile fns[2])(u32) = {twice, thrice};

static u32 call_heavy(void)
{
    u32 acc = (u32)fib(22);
    for (u32 i = 0; i < 20000; ++i)
        acc = fns[i & 1](acc);
    return acc;
}

u32 run_workload(u32 mode)
{
    if (mode == 1)
        return loop_heavy();
    if (mode == 2)
        return call_heavy();
    return 0;
}

#ifndef KX_NATIVE
int main(void)
{
    u32 mode = *(volatile u32 *)0x800FF000u;
    kx_put_hex(run_workload(mode));
    kx_putchar('\n');
    return 0;
}
#endif

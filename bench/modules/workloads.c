/* Workloads for the translated-code benchmark, built both for the console
 * (booted by the open BIOS, mode and rounds read from RAM, the checksum
 * written back there) and natively (passed in and returned). 1: loop-heavy
 * (array walks and integer loops), 2: call-heavy (recursion and calls
 * through pointers); on the console only, 3: GPU-heavy (60 frames a round,
 * each a screen clear and a DMA list of shaded and textured triangles,
 * paced by VBlank). Each round starts from the checksum the last one left,
 * and every step of a round is a one-to-one map of the checksum, so the
 * result depends on every round: a run that skipped work cannot match. */
#include "kx_guest.h"

#define N 4096
static u32 data[N];

static void loop_setup(void)
{
    for (u32 i = 0; i < N; ++i)
        data[i] = i * 2654435761u;
}

static u32 loop_heavy(u32 acc)
{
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
/* One-block leaves. x * 2 would shift the checksum's history out a bit a
 * call; the rotation keeps it. */
static u32 twice(u32 x) { return (x << 1 | x >> 31) + 1u; }
static u32 thrice(u32 x) { return x * 3u + 7u; }
static u32 (*volatile fns[2])(u32) = {twice, thrice};

static u32 call_heavy(u32 acc)
{
    acc += (u32)fib(22);
    for (u32 i = 0; i < 20000; ++i)
        acc = fns[i & 1](acc);
    return acc;
}

#ifndef KX_NATIVE
#define GP0 (*(volatile u32 *)0x1F801810u)
#define GP1 (*(volatile u32 *)0x1F801814u)
#define I_STAT (*(volatile u32 *)0x1F801070u)
#define I_MASK (*(volatile u32 *)0x1F801074u)
#define DPCR (*(volatile u32 *)0x1F8010F0u)
#define D2_MADR (*(volatile u32 *)0x1F8010A0u)
#define D2_BCR (*(volatile u32 *)0x1F8010A4u)
#define D2_CHCR (*(volatile u32 *)0x1F8010A8u)

#define GPU_FRAMES 60
#define GPU_PRIMS 240
/* A packet per primitive: the list tag, then up to 9 words. */
static u32 prims[GPU_PRIMS][10];
static u32 list_end = 0x00FFFFFFu;

static u32 xy(u32 x, u32 y) { return (y & 0x7FF) << 16 | (x & 0x7FF); }

static u32 gpu_heavy(u32 seed, u32 frames)
{
    u32 mask = I_MASK;
    I_MASK = 0;                                 /* VBlank is polled, not taken */
    GP1 = 0;
    GP1 = 0x03000000;                           /* display on, 320x240 */
    GP1 = 0x08000001;
    GP0 = 0xE3000000;                           /* drawing area (0, 0) - (319, 239) */
    GP0 = 0xE4000000 | 239u << 10 | 319u;
    GP0 = 0xE5000000;
    GP0 = 0xA0000000;                           /* a 16-bit 64x64 texture at (512, 0) */
    GP0 = xy(512, 0);
    GP0 = xy(64, 64);
    for (u32 i = 0; i < 64 * 64 / 2; ++i)
        GP0 = (i * 0x00210421u) | 0x80008000u;
    GP1 = 0x04000002;                           /* DMA: CPU to GP0 */
    DPCR |= 0x800;
    for (u32 f = 0; f < frames; ++f) {
        GP0 = 0x02000000 | (f * 4u & 0xFFu) << 16;  /* clear the frame: blue steps */
        GP0 = xy(0, 0);
        GP0 = xy(320, 240);
        for (u32 n = 0; n < GPU_PRIMS; ++n) {
            u32 *p = prims[n];
            const u32 *next = n + 1 < GPU_PRIMS ? prims[n + 1] : &list_end;
            seed = seed * 1103515245u + 12345u;
            const u32 x = (seed >> 8) % 280, y = (seed >> 20) % 200;
            if (n & 1) {
                /* gouraud triangle, 48 pixels a side */
                p[0] = 6u << 24 | ((u32)next & 0xFFFFFF);
                p[1] = 0x30000000u | (seed & 0xFFFFFF);
                p[2] = xy(x, y);
                p[3] = seed >> 8 & 0xFFFFFF;
                p[4] = xy(x + 48, y + 8);
                p[5] = ~seed & 0xFFFFFF;
                p[6] = xy(x + 16, y + 40);
            } else {
                /* textured, blended quad, 40x40 */
                p[0] = 9u << 24 | ((u32)next & 0xFFFFFF);
                p[1] = 0x2E808080u;
                p[2] = xy(x, y);
                p[3] = 0u;                      /* u, v = 0, 0; CLUT unused */
                p[4] = xy(x + 40, y);
                p[5] = (8u | 1u << 5 | 2u << 7) << 16 | 63u;   /* page (512, 0), B+F, 16-bit */
                p[6] = xy(x, y + 40);
                p[7] = 63u << 8;
                p[8] = xy(x + 40, y + 40);
                p[9] = 63u << 8 | 63u;
            }
        }
        D2_MADR = (u32)prims[0] & 0xFFFFFF;
        D2_BCR = 0;
        D2_CHCR = 0x01000401;
        while (D2_CHCR & 0x01000000) {
        }
        I_STAT = ~1u;
        while ((I_STAT & 1u) == 0) {
        }
    }
    I_MASK = mask;
    return seed;
}
#endif

u32 run_workload(u32 mode, u32 rounds)
{
    u32 acc = 12345;
    if (mode == 1)
        loop_setup();
#ifndef KX_NATIVE
    if (mode == 3)
        return gpu_heavy(acc, rounds * GPU_FRAMES);
#endif
    for (u32 r = 0; r < rounds; ++r) {
        if (mode == 1)
            acc = loop_heavy(acc);
        else if (mode == 2)
            acc = call_heavy(acc);
    }
    return acc;
}

#ifndef KX_NATIVE
/* The harness's words: mode and rounds in, the checksum out. */
#define BENCH_MODE (*(volatile u32 *)0x800FF000u)
#define BENCH_ROUNDS (*(volatile u32 *)0x800FF004u)
#define BENCH_SUM (*(volatile u32 *)0x800FF008u)

int main(void)
{
#ifdef KX_DISC_MODE
    /* Booted from a disc, with nothing in front to write the words. */
    BENCH_MODE = KX_DISC_MODE;
    BENCH_ROUNDS = KX_DISC_ROUNDS;
#endif
    const u32 sum = run_workload(BENCH_MODE, BENCH_ROUNDS);
    BENCH_SUM = sum;
    kx_put_hex(sum);
    kx_putchar('\n');
    return 0;
}
#endif

/* GPU drawing and transfer times, counted in horizontal blanks (root
 * counter 1 on the HBlank source): 400 times the same 320 x 240 work, the
 * GPU ready for a command (GPUSTAT bit 26) before each. The console fills
 * fast (several pixels a cycle), draws a plain rectangle at a little more
 * than a pixel a cycle, takes longer for a semi-transparent one (each
 * pixel read first) and longer still for a textured one; a textured quad
 * costs far more than a textured rectangle of the same size. A quad a
 * quarter or half outside the drawing area costs only its visible part.
 * Transfers to and from VRAM go by DMA channel 2 in blocks of 16 words.
 * Each figure is printed beside the console's and checked against it
 * within the slack given. */
#include "kx_check.h"
#include "kx_guest.h"

#define REG(a) (*(volatile u32 *)(a))
#define GP0 REG(0x1F801810)
#define GP1 REG(0x1F801814)
#define GPUSTAT REG(0x1F801814)
#define DPCR REG(0x1F8010F0)
#define MADR2 REG(0x1F8010A0)
#define BCR2 REG(0x1F8010A4)
#define CHCR2 REG(0x1F8010A8)
#define T1_VALUE REG(0x1F801110)
#define T1_MODE REG(0x1F801114)

#define REPEATS 400
#define READY (1u << 26)
#define BUFFER 0x80100000u /* 150 KiB of RAM nothing else uses */

static u32 xy(int x, int y) { return (u32)(y & 0xFFFF) << 16 | (u32)(x & 0xFFFF); }

static void wait_ready(void)
{
    while (!(GPUSTAT & READY)) {
    }
}

/* Starts the count at the beginning of a horizontal blank: the counter's
 * value then. */
static u32 start(void)
{
    wait_ready();
    const u32 v = T1_VALUE & 0xFFFF;
    u32 now;
    while ((now = T1_VALUE & 0xFFFF) == v) {
    }
    return now;
}

static u32 draw(const u32 *words, int count)
{
    const u32 t0 = start();
    for (int r = 0; r < REPEATS; ++r) {
        wait_ready();
        for (int i = 0; i < count; ++i)
            GP0 = words[i];
    }
    wait_ready();
    return (T1_VALUE - t0) & 0xFFFF;
}

/* 320 x 240 pixels between VRAM and RAM by DMA, 2400 blocks of 16 words. */
static u32 transfer(int to_vram)
{
    const u32 t0 = start();
    for (int r = 0; r < REPEATS; ++r) {
        wait_ready();
        GP0 = to_vram ? 0xA0000000u : 0xC0000000u;
        GP0 = xy(0, to_vram ? 256 : 0);
        GP0 = xy(320, 240);
        if (!to_vram)
            while (!(GPUSTAT & (1u << 27))) {
            }
        GP1 = to_vram ? 0x04000002u : 0x04000003u;
        MADR2 = BUFFER;
        BCR2 = 2400u << 16 | 16;
        CHCR2 = to_vram ? 0x01000201u : 0x01000200u;
        while (CHCR2 & 0x01000000u) {
        }
        GP1 = 0x04000000;
    }
    wait_ready();
    return (T1_VALUE - t0) & 0xFFFF;
}

static void show(const char *what, u32 seen, u32 console)
{
    /* A fiftieth of the console's figure, at least 40 blanks. */
    const u32 slack = console / 50 > 40 ? console / 50 : 40;
    kx_puts(what);
    kx_puts(": ");
    kx_put_dec((s32)seen);
    kx_puts(" hblanks, console ");
    kx_put_dec((s32)console);
    if (seen + slack >= console && seen <= console + slack) {
        kx_puts(", within ");
        kx_put_dec((s32)slack);
        kx_putchar('\n');
        return;
    }
    ++kx_faults;
    kx_puts(", off by more than ");
    kx_put_dec((s32)slack);
    kx_putchar('\n');
}

int main(void)
{
    T1_MODE = 0x100; /* HBlank source, free run */
    DPCR = DPCR | 0x800;
    GP1 = 0x04000000;
    GP0 = 0xE100010Au; /* 15-bit texels at x 640, no dithering */
    GP0 = 0xE3000000u;
    GP0 = 0xE4000000u | 239u << 10 | 319u;
    GP0 = 0xE5000000u;
    GP0 = 0xE6000000u;

    const u32 fill[] = {0x02204060u, xy(0, 0), xy(320, 240)};
    show("vram fill", draw(fill, 3), 1216);
    const u32 copy[] = {0x80000000u, xy(0, 0), xy(0, 256), xy(320, 240)};
    show("vram to vram", draw(copy, 4), 19132);
    show("cpu to vram", transfer(1), 12195);
    show("vram to cpu", transfer(0), 15770);
    const u32 rect[] = {0x60204060u, xy(0, 0), xy(320, 240)};
    show("rectangle", draw(rect, 3), 7603);
    const u32 semi[] = {0x62204060u, xy(0, 0), xy(320, 240)};
    show("semi-transparent rectangle", draw(semi, 3), 11455);
    const u32 sprite[] = {0x64808080u, xy(0, 0), 0, xy(320, 240)};
    show("textured rectangle", draw(sprite, 4), 15138);
    const u32 quad[] = {0x2C808080u, xy(0, 0), 0, xy(320, 0), 0x010A00FFu, xy(0, 240), 0xEF00u,
                               xy(320, 240), 0xEFFFu};
    show("textured quad", draw(quad, 9), 39938);
    const u32 quarter[] = {0x28204060u, xy(-80, 0), xy(240, 0), xy(-80, 240), xy(240, 240)};
    show("quad a quarter off", draw(quarter, 5), 5845);
    const u32 half[] = {0x28204060u, xy(-160, 0), xy(160, 0), xy(-160, 240), xy(160, 240)};
    show("quad half off", draw(half, 5), 3968);

    kx_puts(kx_faults ? "gpu draw cost differs\n" : "gpu draw cost done\n");
    return 0;
}

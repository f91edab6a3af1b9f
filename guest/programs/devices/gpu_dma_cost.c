/* What DMA channel 2 costs the CPU on its way to the GPU: after GP1(01h),
 * a CPU-to-VRAM header (GP0 A0h, 64 x 64 pixels) and GP1(04h) = 2, 2048
 * words go by DMA; the cycles (root counter 2 on the system clock) run
 * from the CHCR write until CHCR bit 24 clears, and GPUSTAT bit 26 is read
 * right after. In sync mode 1 the console takes about a cycle a word and
 * ten a block on top of a start; chopped sync mode 0 transfers (a DMA
 * window of 2^n words, a CPU window of 2^m cycles) take a few cycles a
 * piece more and a share of the CPU's window. The GPU writes an uploaded
 * pixel a cycle, slower than the fastest transfers: after those bit 26 is
 * still 0. Last, SPU blocks in sync mode 1, in both directions, take the
 * CPU's time: the store that starts them returns when they are done. Each figure is printed beside
 * the console's and checked against it within the slack given. */
#include "kx_check.h"
#include "kx_guest.h"

#define REG(a) (*(volatile u32 *)(a))
#define GP0 REG(0x1F801810)
#define GP1 REG(0x1F801814)
#define GPUSTAT REG(0x1F801814)
#define DPCR REG(0x1F8010F0)
#define MADR(n) REG(0x1F801080 + 0x10 * (n))
#define BCR(n) REG(0x1F801084 + 0x10 * (n))
#define CHCR(n) REG(0x1F801088 + 0x10 * (n))
#define T2_VALUE REG(0x1F801120)
#define T2_MODE REG(0x1F801124)
#define SPUCNT (*(volatile u16 *)0x1F801DAA)
#define SPU_ADDR (*(volatile u16 *)0x1F801DA6)

#define WORDS 2048
#define BUSY 0x01000000u

static u32 buffer[WORDS];

static void wait_idle(void)
{
    while ((GPUSTAT & ((1u << 26) | (1u << 28))) != ((1u << 26) | (1u << 28))) {
    }
}

/* One transfer of the 2048 words with the given CHCR and BCR; the cycles
 * it took, and GPUSTAT bit 26 right after it in *ready. The counter is
 * read at every round of the wait, so a wait past its 16 bits still adds
 * up. */
static u32 transfer(u32 chcr, u32 bcr, u32 *ready)
{
    wait_idle();
    GP1 = 0x01000000;
    GP0 = 0xA0000000;
    GP0 = 0x00000000;
    GP0 = 0x00400040;
    GP1 = 0x04000002;
    MADR(2) = (u32)buffer;
    BCR(2) = bcr;
    u32 last = T2_VALUE, total = 0;
    CHCR(2) = chcr;
    for (;;) {
        const u32 busy = CHCR(2) & BUSY;
        const u32 now = T2_VALUE;
        total += (now - last) & 0xFFFF;
        last = now;
        if (!busy)
            break;
    }
    *ready = (GPUSTAT >> 26) & 1;
    GP1 = 0x04000000;
    return total;
}

static void show(const char *what, u32 seen, u32 console, u32 slack)
{
    kx_puts(what);
    kx_puts(": ");
    kx_put_dec((s32)seen);
    kx_puts(", console ");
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
    static const u32 block_console[8] = {22819, 12508, 7309, 4790, 3607, 2998, 2662, 2471};
    for (u32 i = 0; i < WORDS; ++i)
        buffer[i] = i * 0x00010001u ^ 0x52A5u;
    T2_MODE = 0; /* free run, system clock */
    DPCR = DPCR | 0x00000800;
    GP0 = 0xE6000000;

    u32 ready;
    transfer(0x01000201, (WORDS >> 7) << 16 | 128, &ready); /* the code into the cache */
    kx_puts("sync mode 1:\n");
    for (u32 n = 0; n < 8; ++n) {
        const u32 size = 1u << n;
        const u32 t = transfer(0x01000201, (WORDS >> n) << 16 | size, &ready);
        static char label[] = "  blocks of 000 words";
        label[12] = (char)('0' + size / 100);
        label[13] = (char)('0' + size / 10 % 10);
        label[14] = (char)('0' + size % 10);
        /* A twentieth of the console's figure, at least 100 cycles. */
        const u32 slack = block_console[n] / 20 > 100 ? block_console[n] / 20 : 100;
        show(label, t, block_console[n], slack);
        kx_puts(ready ? "    gpustat bit 26 after it: 1" : "    gpustat bit 26 after it: 0");
        kx_puts(n == 7 ? ", console 0\n" : ", console 1\n");
        if (ready != (n == 7 ? 0u : 1u))
            ++kx_faults;
    }

    u32 t = transfer(0x01000001, WORDS, &ready);
    kx_puts("sync mode 0 without chopping: ");
    kx_put_dec((s32)t);
    kx_puts(ready ? ", gpustat bit 26 after it 1, console 0\n" : ", gpustat bit 26 after it 0, console 0\n");
    if (ready)
        ++kx_faults;

    /* Chopping: DMA window 2^n words (CHCR bits 16-18), CPU window 2^m
     * cycles (bits 20-22). A row per DMA window: the cycles for each CPU
     * window, a * after those with bit 26 still 0. */
    kx_puts("sync mode 0 chopped, rows 2^n words, columns 2^m cycles:\n");
    u32 least = 0xFFFFFFFFu, most = 0, busy_rows = 0, chopped[8][8];
    for (u32 n = 0; n < 8; ++n) {
        kx_puts("  ");
        kx_put_dec((s32)n);
        kx_putchar(':');
        for (u32 m = 0; m < 8; ++m) {
            t = transfer(0x01000101 | n << 16 | m << 20, WORDS, &ready);
            chopped[n][m] = t;
            least = t < least ? t : least;
            most = t > most ? t : most;
            busy_rows += ready ? 0 : 1;
            kx_putchar(' ');
            kx_put_dec((s32)t);
            if (!ready)
                kx_putchar('*');
        }
        kx_putchar('\n');
    }
    show("  1 word, 1 cycle", chopped[0][0], 16693, 1000);
    show("  2 words, 1 cycle", chopped[1][0], 10520, 1000);
    show("  1 word, 128 cycles", chopped[0][7], 80007, 2500);
    show("  fewest", least, 2320, 150);
    show("  most", most, 81926, 2500);
    show("  pairs with gpustat bit 26 0 after the transfer", busy_rows, 11, 1);

    /* SPU blocks of 16 words, 16 of them, from RAM and back: the store
     * that starts them holds the CPU until they are done. */
    DPCR = DPCR | 0x00080000;
    SPU_ADDR = 0x200;
    for (u32 dir = 0; dir < 2; ++dir) {
        SPUCNT = dir ? 0x8030 : 0x8020;
        MADR(4) = (u32)buffer;
        BCR(4) = 0x00100010;
        const u32 t0 = T2_VALUE;
        CHCR(4) = dir ? 0x01000200 : 0x01000201;
        const u32 held = (T2_VALUE - t0) & 0xFFFF;
        while (CHCR(4) & BUSY) {
        }
        show(dir ? "spu blocks read, cpu held per block" : "spu blocks written, cpu held per block", held / 16,
             69, 4);
    }
    SPUCNT = 0x8000;

    kx_puts(kx_faults ? "gpu dma cost differs\n" : "gpu dma cost done\n");
    return 0;
}

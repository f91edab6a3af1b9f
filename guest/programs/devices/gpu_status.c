/* GPUSTAT while the GPU draws: the ready bits 26 (commands) and 28 (DMA
 * blocks) are set while it idles; while a fill or a copy is being drawn,
 * for as long as the drawing takes, bit 26 is clear and bit 28 stays set,
 * the command FIFO being empty, until a further command waits in it; bit
 * 25 follows the DMA direction set with GP1(04h). GP1(09h), which the newer
 * GPU implements, lets GP0(E1h) set the texture-disable bit 15 and, set
 * back to 0, leaves the bit as it is until the next E1h. Right after a
 * linked list of two large tiles is started by DMA, the first is being
 * drawn and the second waits in the FIFO: bits 25 to 28 all read 0. Times
 * come from root counter 2 on the system clock. */
#include "kx_check.h"
#include "kx_guest.h"

#define REG(a) (*(volatile u32 *)(a))
#define GP0 REG(0x1F801810)
#define GP1 REG(0x1F801814)
#define GPUSTAT REG(0x1F801814)
#define T2_VALUE REG(0x1F801120)
#define T2_MODE REG(0x1F801124)
#define DPCR REG(0x1F8010F0)
#define MADR2 REG(0x1F8010A0)
#define BCR2 REG(0x1F8010A4)
#define CHCR2 REG(0x1F8010A8)

#define READY ((1u << 26) | (1u << 28))
#define DMA_BLOCK (1u << 28)

static void wait_ready(void)
{
    while ((GPUSTAT & READY) != READY) {
    }
}

/* Cycles from the last word of a drawing command until the GPU is ready
 * again; *busy_seen receives the ready bits read right after that word. */
static u32 time_drawing(const u32 *words, int count, u32 *busy_seen)
{
    wait_ready();
    for (int i = 0; i < count - 1; ++i)
        GP0 = words[i];
    GP0 = words[count - 1];
    u32 t0 = T2_VALUE;
    *busy_seen = GPUSTAT & READY;
    wait_ready();
    return (T2_VALUE - t0) & 0xFFFF;
}

/* GPU cycles (11/7 of the CPU's) to CPU cycles. */
static u32 cpu_cycles(u32 gpu) { return (gpu * 7 + 10) / 11; }

int main(void)
{
    T2_MODE = 0; /* system clock */
    GP1 = 0x04000000; /* no DMA direction */
    wait_ready();
    kx_check_near("idle: ready bits", GPUSTAT & READY, READY, 0);

    /* A 256 x 256 fill: eight pixels a GPU cycle and 3 to start each row. */
    static const u32 fill[] = {0x02000000, 0x00000000, 0x01000100};
    u32 busy;
    u32 t = time_drawing(fill, 3, &busy);
    kx_check_near("fill: ready bits right after it", busy, DMA_BLOCK, 0);
    kx_check_near("fill 256x256: drawing time", t, cpu_cycles(256 * (3 + 32)), 24);

    /* A second fill given while the first is drawn waits in the FIFO: no
     * room for a DMA block until the first is done. */
    wait_ready();
    for (int i = 0; i < 3; ++i)
        GP0 = fill[i];
    for (int i = 0; i < 3; ++i)
        GP0 = fill[i];
    kx_check_near("second fill waiting: ready bits", GPUSTAT & READY, 0, 0);

    /* A 64 x 64 copy reads and writes each pixel: 2 GPU cycles a pixel and
     * 34 to start each row. */
    static const u32 copy[] = {0x80000000, 0x00000000, 0x00000100, 0x00400040};
    t = time_drawing(copy, 4, &busy);
    kx_check_near("copy: ready bits right after it", busy, DMA_BLOCK, 0);
    kx_check_near("copy 64x64: drawing time", t, cpu_cycles(64 * (34 + 128)), 24);

    /* Bit 25: 0 with no direction, 1 (FIFO not full) for direction 1, bit
     * 28 for direction 2 (CPU to GPU). */
    GP1 = 0x04000001;
    kx_check_near("dma request, fifo direction", (GPUSTAT >> 25) & 1, 1, 0);
    GP1 = 0x04000002;
    kx_check_near("dma request, to the gpu", (GPUSTAT >> 25) & 1, (GPUSTAT >> 28) & 1, 0);
    GP1 = 0x04000000;
    kx_check_near("dma request, no direction", (GPUSTAT >> 25) & 1, 0, 0);

    /* Texture disable: GP0(E1h) bit 11 reaches GPUSTAT bit 15 only while
     * GP1(09h) allows it. */
    GP0 = 0xE1000800;
    kx_check_near("texture disable without gp1 09h", (GPUSTAT >> 15) & 1, 0, 0);
    GP1 = 0x09000001;
    GP0 = 0xE1000800;
    kx_check_near("texture disable with gp1 09h", (GPUSTAT >> 15) & 1, 1, 0);
    GP1 = 0x09000000;
    kx_check_near("texture disable kept after gp1 09h 0", (GPUSTAT >> 15) & 1, 1, 0);
    GP0 = 0xE1000800;
    kx_check_near("texture disable off again", (GPUSTAT >> 15) & 1, 0, 0);

    /* Two 128 x 128 tiles in a linked list, sent with GP1(04h) = 2 and a
     * list transfer on channel 2 (BCR 0, CHCR 01000401h): the status read
     * right after the start shows no ready bit and no DMA request, only
     * the direction in bits 29-30. */
    static u32 list[8];
    list[0] = 3u << 24 | ((u32)&list[4] & 0xFFFFFFu);
    list[1] = 0x600000FFu;
    list[2] = 0x00000000u;
    list[3] = 0x00800080u;
    list[4] = 3u << 24 | 0xFFFFFFu;
    list[5] = 0x6000FF00u;
    list[6] = 0x00000080u;
    list[7] = 0x00800080u;
    GP0 = 0xE3000000;
    GP0 = 0xE403BD3F;
    GP0 = 0xE5000000;
    wait_ready();
    GP1 = 0x04000002;
    DPCR |= 0x800;
    MADR2 = (u32)list & 0xFFFFFFu;
    BCR2 = 0;
    CHCR2 = 0x01000401;
    kx_check_near("linked list started: bits 25-30", GPUSTAT & 0x7E000000u, 0x40000000u, 0);
    while (CHCR2 & 0x01000000u) {
    }
    wait_ready();
    GP1 = 0x04000000;

    kx_puts(kx_faults ? "gpu status differs\n" : "gpu status done\n");
    return 0;
}

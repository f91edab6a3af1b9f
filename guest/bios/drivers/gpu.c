/* kestrelix open BIOS: the GPU calls of the A0 table (46h-4Eh): commands
 * to GP0 and GP1, the status word, a rectangle copied into VRAM by the CPU
 * or by DMA, a linked display list sent by DMA, and the wait for the GPU. */
#include "bios.h"

typedef unsigned int u32;

#define GP0 (*(volatile u32 *)0xBF801810u)
#define GP1 (*(volatile u32 *)0xBF801814u)
#define GPUSTAT (*(volatile u32 *)0xBF801814u)
#define D2_MADR (*(volatile u32 *)0xBF8010A0u)
#define D2_BCR (*(volatile u32 *)0xBF8010A4u)
#define D2_CHCR (*(volatile u32 *)0xBF8010A8u)
#define DPCR (*(volatile u32 *)0xBF8010F0u)

#define GPU_READY_FOR_COMMAND (1u << 26)
#define GPU_DMA_DIRECTION (3u << 29)
#define DMA_BUSY (1u << 24)

/* Polls give up after this many rounds: far beyond the longest drawing. */
#define GPU_POLL_LIMIT 0x1000000u

static int wait_until_clear(volatile u32 *reg, u32 bit)
{
    for (u32 n = 0; n < GPU_POLL_LIMIT; ++n)
        if (!(*reg & bit))
            return 0;
    return -1;
}

static int wait_until_set(volatile u32 *reg, u32 bit)
{
    for (u32 n = 0; n < GPU_POLL_LIMIT; ++n)
        if (*reg & bit)
            return 0;
    return -1;
}

/* A0:4Eh gpu_sync(): waits for a running display-list DMA to end, then for
 * the GPU to take a command; 0, or -1 when it never did. */
int bios_gpu_sync(void)
{
    if ((GPUSTAT & GPU_DMA_DIRECTION) && wait_until_clear(&D2_CHCR, DMA_BUSY) < 0)
        return -1;
    return wait_until_set(&GPUSTAT, GPU_READY_FOR_COMMAND);
}

/* A0:48h SendGP1Command(command). */
void bios_gpu_gp1(u32 command) { GP1 = command; }

/* A0:4Dh GetGPUStatus(). */
u32 bios_gpu_status(void) { return GPUSTAT; }

/* A0:49h GPU_cw(command): to GP0 once the GPU takes it; gpu_sync's answer. */
int bios_gpu_cw(u32 command)
{
    int r = bios_gpu_sync();
    GP0 = command;
    return r;
}

/* A0:4Ah GPU_cwp(words, count): a packet to GP0 once the GPU takes it. */
int bios_gpu_cwp(const u32 *words, u32 count)
{
    int r = bios_gpu_sync();
    while (count--)
        GP0 = *words++;
    return r;
}

/* The rectangle's copy command (A0h) with its place and size; the number
 * of data words that follow. */
static u32 copy_header(u32 x, u32 y, u32 w, u32 h)
{
    bios_gpu_sync();
    GP0 = 0xA0000000u;
    GP0 = (y << 16) | (x & 0xFFFFu);
    GP0 = (h << 16) | (w & 0xFFFFu);
    return ((w & 0xFFFFu) * (h & 0xFFFFu) + 1u) / 2u;
}

/* A0:46h GPU_dw(x, y, w, h, pixels): the rectangle sent by the CPU. */
void bios_gpu_dw(u32 x, u32 y, u32 w, u32 h, const u32 *pixels)
{
    u32 words = copy_header(x, y, w, h);
    while (words--)
        GP0 = *pixels++;
}

/* Channel 2 started in the given mode from madr, GP0 fed by DMA meanwhile;
 * waits for it to end. */
static int gpu_dma(u32 madr, u32 bcr, u32 chcr)
{
    GP1 = 0x04000002u; /* DMA direction: CPU to GP0 */
    DPCR = DPCR | 0x800u;
    D2_MADR = madr & 0xFFFFFFu;
    D2_BCR = bcr;
    D2_CHCR = chcr;
    return wait_until_clear(&D2_CHCR, DMA_BUSY);
}

/* A0:47h gpu_send_dma(x, y, w, h, pixels): the rectangle sent by DMA, one
 * word per block; 0, or -1 when the transfer never ended. */
int bios_gpu_send_dma(u32 x, u32 y, u32 w, u32 h, const u32 *pixels)
{
    u32 words = copy_header(x, y, w, h);
    if (!words)
        return 0;
    return gpu_dma((u32)pixels, (words << 16) | 1u, 0x01000201u);
}

/* A0:4Bh send_gpu_linked_list(list): a display list sent by DMA in
 * linked-list mode; 0, or -1 when the transfer never ended. */
int bios_gpu_send_list(const u32 *list)
{
    bios_gpu_sync();
    return gpu_dma((u32)list, 0, 0x01000401u);
}

/* A0:4Ch gpu_abort_dma(): channel 2 stopped, the GPU's DMA off, its
 * interrupt request and command buffer cleared. */
void bios_gpu_abort_dma(void)
{
    D2_CHCR = 0x401u;
    GP1 = 0x04000000u;
    GP1 = 0x02000000u;
    GP1 = 0x01000000u;
}

/* A short MDEC movie played the way games play theirs: each frame's
 * run-length codes (guest/tools/mkmdecmovie.py) go to the MDEC by DMA
 * channel 0, the decoded pixels come back by DMA channel 1 one column of
 * 16 x 240 pixels at a time, and each column goes to VRAM by DMA channel 2.
 * The display is 320 x 240, double buffered: a finished frame is shown by
 * moving the display start to it. Pixels and display are 24-bit, or 15-bit
 * when a2 is 1.
 *
 * Runs without a BIOS: entered at _start with a0 = first frame,
 * a1 = number of frames and a2 = the colour mode, it returns when they are
 * shown (frames past the movie's end wrap round). Frame 0 first sets up
 * the MDEC (reset, DMA requests on, quantisation and transform tables sent
 * by DMA) and the display. Between frames of one call it waits a few lines on root
 * counter 1. Returns the number of frames shown, or -1 when a DMA
 * transfer never ends. As games do, the player writes each MDEC command
 * word itself and sends only the parameters by DMA. */
typedef unsigned int u32;
typedef int s32;

#include "mdec_movie.h"

#define REG(a) (*(volatile u32 *)(a))
#define GP0 REG(0x1F801810u)
#define GP1 REG(0x1F801814u)
#define GPUSTAT REG(0x1F801814u)
#define MDEC_DATA REG(0x1F801820u)
#define MDEC_CTRL REG(0x1F801824u)
#define DPCR REG(0x1F8010F0u)
#define MADR(ch) REG(0x1F801080u + 0x10u * (ch))
#define BCR(ch) REG(0x1F801084u + 0x10u * (ch))
#define CHCR(ch) REG(0x1F801088u + 0x10u * (ch))
#define T1_VALUE REG(0x1F801110u)
#define T1_MODE REG(0x1F801114u)

/* One column of macroblocks: its words and its width in VRAM, 24-bit
 * (3 bytes a pixel) or 15-bit (2 bytes). */
#define COLUMN_WORDS(bytes) (16 * MOVIE_HEIGHT * (bytes) / 4)
#define COLUMN_HALFWORDS(bytes) (16 * (bytes) / 2)

int main(u32 first, u32 count, u32 mode15);

__asm__(".section .text.start,\"ax\",@progbits\n"
        ".globl _start\n"
        "_start:\n"
        "  j main\n"
        "  nop\n"
        ".text\n");

static u32 column[COLUMN_WORDS(3)];

static u32 addr24(const void *p) { return (u32)p & 0xFFFFFFu; }

/* Waits for a channel to finish; 0 when it never does. */
static int dma_wait(u32 ch)
{
    for (u32 n = 0; n < 2000000u; ++n)
        if (!(CHCR(ch) & 0x01000000u))
            return 1;
    return 0;
}

/* A block-mode transfer (sync mode 1) of blocks x size words. */
static void dma_start(u32 ch, const void *p, u32 size, u32 blocks, u32 from_ram)
{
    MADR(ch) = addr24(p);
    BCR(ch) = size | blocks << 16;
    CHCR(ch) = 0x01000200u | from_ram;
}

static void gpu_wait_command(void)
{
    for (u32 n = 0; n < 1000000u && !(GPUSTAT & 0x04000000u); ++n)
        ;
}

static void set_up(u32 mode15)
{
    DPCR |= 0x888u; /* channels 0, 1 and 2 on */
    MDEC_CTRL = 0x80000000u; /* reset */
    MDEC_CTRL = 0x60000000u; /* data-in and data-out requests on */
    MDEC_DATA = 0x40000001u; /* quantisation tables, luma and chroma */
    dma_start(0, movie_quant, 32, 1, 1);
    dma_wait(0);
    MDEC_DATA = 0x60000000u; /* transform table */
    dma_start(0, movie_idct, 32, 1, 1);
    dma_wait(0);

    GP1 = 0x00000000u;                      /* reset */
    GP1 = 0x04000002u;                      /* DMA: CPU to GP0 */
    GP1 = 0x06000000u | 0x260u | 0xC60u << 12;
    GP1 = 0x07000000u | 16u | (16u + MOVIE_HEIGHT) << 10;
    GP1 = mode15 ? 0x08000001u : 0x08000011u; /* 320 wide, 15/24-bit colour */
    GP1 = 0x05000000u;                      /* display start (0, 0) */
    GP1 = 0x03000000u;                      /* display on */
    T1_MODE = 0x100u;                       /* root counter 1 counts lines */
}

/* Decodes frame k into the buffer at line y and shows it. */
static int play(u32 k, u32 y, u32 mode15)
{
    const u32 bytes = mode15 ? 2 : 3;
    const u32 *frame = movie_frames[k];
    /* decode, unsigned, 24-bit (depth 2) or 15-bit (depth 3) */
    MDEC_DATA = (frame[0] & 0xFFFFu) | (mode15 ? 0x38000000u : 0x30000000u);
    dma_start(0, frame + 1, 32, (movie_frame_words[k] - 1) / 32, 1);
    for (u32 c = 0; c < MOVIE_WIDTH / 16; ++c) {
        dma_start(1, column, 32, COLUMN_WORDS(bytes) / 32, 0);
        if (!dma_wait(1))
            return 0;
        gpu_wait_command();
        GP0 = 0xA0000000u;
        GP0 = y << 16 | c * COLUMN_HALFWORDS(bytes);
        GP0 = (u32)MOVIE_HEIGHT << 16 | COLUMN_HALFWORDS(bytes);
        dma_start(2, column, 16, COLUMN_WORDS(bytes) / 16, 1);
        if (!dma_wait(2))
            return 0;
    }
    if (!dma_wait(0))
        return 0;
    GP1 = 0x05000000u | y << 10;
    return 1;
}

static void wait_lines(u32 n)
{
    const u32 start = T1_VALUE & 0xFFFFu;
    for (u32 spins = 0; ((T1_VALUE - start) & 0xFFFFu) < n && spins < 1000000u; ++spins)
        ;
}

int main(u32 first, u32 count, u32 mode15)
{
    if (first == 0)
        set_up(mode15);
    for (u32 i = 0; i < count; ++i) {
        const u32 k = (first + i) % MOVIE_FRAMES;
        if (i > 0)
            wait_lines(100);
        if (!play(k, (first + i) % 2 * MOVIE_HEIGHT, mode15))
            return -1;
    }
    return (s32)count;
}

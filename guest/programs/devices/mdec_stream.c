/* The MDEC's 15-bit output as a program reads it, and the end of a decode.
 * Four 16 x 16 macroblocks (command 38000100h, the blocks' data followed
 * by end codes up to the command's 100h words) are fed word by word with
 * the data-in and data-out requests on, the output read as it comes.
 *
 * Read at 1F801820h, each macroblock's 128 words come an 8 x 8 block at a
 * time: word k belongs to block k / 32 (top left, top right, bottom left,
 * bottom right), row (k % 32) / 4, pixels 2 (k % 4) and 2 (k % 4) + 1.
 * Read by DMA channel 1 the same decode comes in raster order, 16 pixels a
 * row. The data goes in 32-word bursts, each taken as its last word comes:
 * before the command's last word the decoder has the first seven, which end
 * inside the fourth macroblock's Y2, so its Y1 has been read (416 words in
 * all) and nothing is left to read (B6050000h on the console for its own
 * stream, block number aside); the last word completes the last burst and
 * the rest comes out (6E01FFFFh, block number aside); once it is read the
 * decoder is idle and asks for no input (8604FFFFh). */
#include "kx_check.h"
#include "kx_guest.h"

#define REG(a) (*(volatile u32 *)(a))
#define MDEC_DATA REG(0x1F801820)
#define MDEC_CTRL REG(0x1F801824)
#define MDEC_STATUS REG(0x1F801824)
#define DPCR REG(0x1F8010F0)
#define MADR(ch) REG(0x1F801080 + 0x10 * (ch))
#define BCR(ch) REG(0x1F801084 + 0x10 * (ch))
#define CHCR(ch) REG(0x1F801088 + 0x10 * (ch))

#define WORDS 0x100   /* the command's parameter words */
#define OUT_WORDS 512 /* four macroblocks of 128 words */
#define STATUS_BLOCK 0x00070000u

static u32 stream[WORDS];
static u32 port_out[OUT_WORDS];
static u32 dma_out[OUT_WORDS];

/* 32768 cos(k pi / 16), k = 0..8. */
static const s32 kCos[9] = {32767, 32138, 30274, 27246, 23170, 18205, 12540, 6393, 0};

/* cos(m pi / 16) for any m, scaled as kCos. */
static s32 cos16(u32 m)
{
    m &= 31;
    if (m <= 8)
        return kCos[m];
    if (m <= 16)
        return -kCos[16 - m];
    if (m <= 24)
        return -kCos[m - 16];
    return kCos[32 - m];
}

/* The quantisation tables (all 16) and the transform table of the
 * standard inverse DCT, each command word followed by its parameters. */
static void load_tables(void)
{
    MDEC_DATA = 0x40000001u;
    for (int i = 0; i < 32; ++i)
        MDEC_DATA = 0x10101010u;
    MDEC_DATA = 0x60000000u;
    for (int i = 0; i < 64; i += 2) {
        u32 h[2];
        for (int j = 0; j < 2; ++j) {
            const u32 f = (u32)(i + j) / 8, p = (u32)(i + j) % 8;
            h[j] = (u32)(f == 0 ? 23170 : cos16((2 * p + 1) * f)) & 0xFFFFu;
        }
        MDEC_DATA = h[0] | h[1] << 16;
    }
}

/* Four macroblocks of six blocks, 21 halfwords each: the DC value (scale
 * 8), 19 coefficients and the end code. Each luminance block has its own
 * DC value and a horizontal and a vertical ramp; red changes across the
 * macroblock, blue down it. End codes fill the rest of the command's
 * words. */
static int halfwords;

/* Appends a halfword to the stream, the low half of each word first. */
static void put(u32 h)
{
    u32 *w = &stream[halfwords / 2];
    *w = halfwords & 1 ? (*w & 0xFFFFu) | h << 16 : h;
    ++halfwords;
}

static void make_stream(void)
{
    halfwords = 0;
    for (int mb = 0; mb < 4; ++mb)
        for (int b = 0; b < 6; ++b) {
            const int dc = b < 2 ? 4 * mb : -40 + 20 * (b - 2) + 3 * mb;
            put(8u << 10 | ((u32)dc & 0x3FFu));
            for (int k = 1; k <= 19; ++k) {
                int level = 0;
                if (k == 1 && b != 1) /* horizontal: Cr and luminance */
                    level = b == 0 ? 24 : 20;
                if (k == 2 && b != 0) /* vertical: Cb and luminance */
                    level = b == 1 ? 24 : 12 + mb;
                put((u32)level & 0x3FFu);
            }
            put(0xFE00u);
        }
    while (halfwords < 2 * WORDS)
        put(0xFE00u);
}

/* The raster word (16 pixels a row, 8 words) that the port's k-th word of
 * a macroblock is, as the console hands them out. */
static u32 raster_word(u32 k)
{
    const u32 mb = k / 128, j = k % 128, block = j / 32;
    return mb * 128 + ((block >> 1) * 8 + (j % 32) / 4) * 8 + (block & 1) * 4 + j % 4;
}

int main(void)
{
    MDEC_CTRL = 0x80000000u;
    MDEC_CTRL = 0x60000000u; /* data-in and data-out requests on */
    load_tables();
    make_stream();

    /* Through the port, the output read whenever there is some. */
    u32 got = 0, got_before_last = 0, before_last = 0, after_last = 0;
    MDEC_DATA = 0x38000100u;
    for (u32 i = 0; i < WORDS; ++i) {
        if (i == WORDS - 1) {
            got_before_last = got;
            before_last = MDEC_STATUS;
        }
        MDEC_DATA = stream[i];
        if (i == WORDS - 1)
            after_last = MDEC_STATUS;
        while (!(MDEC_STATUS & 0x80000000u) && got < OUT_WORDS)
            port_out[got++] = MDEC_DATA;
    }
    const u32 at_end = MDEC_STATUS;
    kx_check("port: words read before the last input word", got_before_last, 416);
    kx_check("port: status before the last input word", before_last & ~STATUS_BLOCK,
             0xB6050000u & ~STATUS_BLOCK);
    kx_check("port: status after the last input word", after_last & ~STATUS_BLOCK, 0x6E01FFFFu & ~STATUS_BLOCK);
    kx_check("port: words read in all", got, OUT_WORDS);
    kx_check("port: status once all is read", at_end, 0x8604FFFFu);

    /* The same decode through DMA: parameters by channel 0 in blocks of
     * 32 words, the output by channel 1 likewise. */
    DPCR |= 0x88u;
    MDEC_DATA = 0x38000100u;
    MADR(1) = (u32)dma_out & 0xFFFFFFu;
    BCR(1) = 32u | (OUT_WORDS / 32u) << 16;
    CHCR(1) = 0x01000200u;
    MADR(0) = (u32)stream & 0xFFFFFFu;
    BCR(0) = 32u | (WORDS / 32u) << 16;
    CHCR(0) = 0x01000201u;
    u32 spins = 0;
    while ((CHCR(0) | CHCR(1)) & 0x01000000u && spins < 1000000u)
        ++spins;
    kx_check("dma: both channels done", (CHCR(0) | CHCR(1)) & 0x01000000u, 0);
    kx_check("dma: status once all is read", MDEC_STATUS, 0x8604FFFFu);

    /* Where the two orders would put different words, the picture tells
     * them apart: at most places. */
    u32 telling = 0, in_blocks = 0, in_raster = 0;
    for (u32 k = 0; k < OUT_WORDS; ++k) {
        telling += dma_out[raster_word(k)] != dma_out[k];
        in_blocks += port_out[k] == dma_out[raster_word(k)];
        in_raster += port_out[k] == dma_out[k];
    }
    kx_check("dma: words that tell the orders apart, over half", telling > OUT_WORDS / 2, 1);
    kx_check("port: words in 8x8 blocks", in_blocks, OUT_WORDS);
    kx_check("port: words at their raster place, fewer than all", in_raster < OUT_WORDS, 1);

    MDEC_CTRL = 0x80000000u;
    kx_puts(kx_faults ? "mdec stream differs\n" : "mdec stream done\n");
    return 0;
}

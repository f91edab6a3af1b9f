/* Texture uploads the way games make them, and sprites drawn from them:
 * the palette and texture 1 go to VRAM through GP0 A0h with their words
 * written to the GP0 port, textures 0, 2 and 3 through A0h with their words
 * sent by DMA channel 2 in block mode (tex_uploads.h places them).
 *
 * Runs without a BIOS: entered at _start with a0 = the step, it returns 0
 * when done, or -1 when a DMA transfer never ends.
 *   0: set up the GPU (drawing area the whole VRAM), upload the palette
 *      and the four textures, draw the sprites;
 *   1: draw the sprites again;
 *   2: a single-pixel draw into texture 0, then the sprites;
 *   3: upload texture 0 again (DMA), then the sprites. */
typedef unsigned int u32;
typedef int s32;

#include "tex_uploads.h"

#define REG(a) (*(volatile u32 *)(a))
#define GP0 REG(0x1F801810u)
#define GP1 REG(0x1F801814u)
#define GPUSTAT REG(0x1F801814u)
#define DPCR REG(0x1F8010F0u)
#define MADR2 REG(0x1F8010A0u)
#define BCR2 REG(0x1F8010A4u)
#define CHCR2 REG(0x1F8010A8u)

int main(u32 step);

__asm__(".section .text.start,\"ax\",@progbits\n"
        ".globl _start\n"
        "_start:\n"
        "  j main\n"
        "  nop\n"
        ".text\n");

static u32 words[TEX_W * TEX_H / 2];

static void gpu_wait_command(void)
{
    for (u32 n = 0; n < 1000000u && !(GPUSTAT & 0x04000000u); ++n)
        ;
}

/* The halfwords of texture k, two to a word. */
static void fill_words(u32 k)
{
    for (u32 y = 0; y < TEX_H; ++y)
        for (u32 x = 0; x < TEX_W; x += 2)
            words[(y * TEX_W + x) / 2] = tex_texel(k, x, y) | (u32)tex_texel(k, x + 1, y) << 16;
}

static void upload_header(u32 x, u32 y, u32 w, u32 h)
{
    gpu_wait_command();
    GP0 = 0xA0000000u;
    GP0 = y << 16 | x;
    GP0 = h << 16 | w;
}

/* Texture k by DMA channel 2: blocks of 16 words. */
static int upload_dma(u32 k)
{
    fill_words(k);
    upload_header(TEX_X + k * TEX_W, 0, TEX_W, TEX_H);
    MADR2 = (u32)words & 0xFFFFFFu;
    BCR2 = 16u | (TEX_W * TEX_H / 2 / 16) << 16;
    CHCR2 = 0x01000201u; /* from RAM, block mode, start */
    for (u32 n = 0; n < 2000000u; ++n)
        if (!(CHCR2 & 0x01000000u))
            return 1;
    return 0;
}

/* Texture k with its words written to GP0 one by one. */
static void upload_port(u32 k)
{
    fill_words(k);
    upload_header(TEX_X + k * TEX_W, 0, TEX_W, TEX_H);
    for (u32 i = 0; i < TEX_W * TEX_H / 2; ++i)
        GP0 = words[i];
}

static void upload_clut(void)
{
    upload_header(0, CLUT_Y, 16, 1);
    for (u32 i = 0; i < 16; i += 2)
        GP0 = tex_clut(i) | (u32)tex_clut(i + 1) << 16;
}

/* A raw 64 x 64 textured sprite at (x, y) from texel (u, 0). */
static void sprite(u32 x, u32 y, u32 u)
{
    gpu_wait_command();
    GP0 = 0x65000000u;
    GP0 = y << 16 | x;
    GP0 = (CLUT_Y << 6) << 16 | u;
    GP0 = (u32)SPRITE_SIZE << 16 | SPRITE_SIZE;
}

static void draw(void)
{
    gpu_wait_command();
    GP0 = 0xE1000000u | TEX_PAGE; /* 4-bit texels */
    for (u32 k = 0; k < TEX_COUNT; ++k)
        sprite(SPRITE_X + SPRITE_SIZE * k, SPRITE_Y, SPRITE_SIZE * k);
    sprite(SPRITE_X + SPRITE_SIZE * TEX_COUNT, SPRITE_Y, SPAN_U);
}

int main(u32 step)
{
    if (step == 0) {
        GP1 = 0x00000000u; /* reset */
        GP1 = 0x04000002u; /* DMA: CPU to GP0 */
        DPCR |= 0x800u;    /* channel 2 on */
        gpu_wait_command();
        GP0 = 0xE3000000u;                      /* drawing area from (0, 0) */
        GP0 = 0xE4000000u | 511u << 10 | 1023u; /* to (1023, 511) */
        GP0 = 0xE5000000u;                      /* no offset */
        upload_clut();
        for (u32 k = 0; k < TEX_COUNT; ++k) {
            if (k == 1)
                upload_port(k);
            else if (!upload_dma(k))
                return -1;
        }
    } else if (step == 2) {
        gpu_wait_command();
        GP0 = 0x68000000u | 0x001F001Fu; /* a single pixel */
        GP0 = (u32)DOT_Y << 16 | DOT_X;
    } else if (step == 3) {
        if (!upload_dma(0))
            return -1;
    }
    draw();
    return 0;
}

/* The textures of guest/programs/devices/tex_uploads.c, shared with the
 * tests that check what it drew: TEX_COUNT 4-bit textures of TEX_W x TEX_H
 * halfwords (64 x 64 texels) side by side in the texture page at
 * (TEX_X, 0), and one 16-entry palette at (0, CLUT_Y). Plain C, so both
 * the guest and the host include it. */
#ifndef TEX_UPLOADS_H
#define TEX_UPLOADS_H

#define TEX_COUNT 4
#define TEX_W 16
#define TEX_H 64
#define TEX_X 640
#define TEX_PAGE 10 /* TEX_X / 64 */
#define CLUT_Y 480
/* The sprites: texture k drawn at (SPRITE_X + 64 k, SPRITE_Y), 64 x 64
 * texels; sprite TEX_COUNT samples texels 32..95, half of texture 0 and
 * half of texture 1. */
#define SPRITE_X 0
#define SPRITE_Y 256
#define SPRITE_SIZE 64
#define SPAN_U 32
/* The pixel a single-pixel draw puts into texture 0 (step 2). */
#define DOT_X (TEX_X + 1)
#define DOT_Y 10

/* Halfword (x, y) of texture k. */
static inline unsigned short tex_texel(unsigned k, unsigned x, unsigned y)
{
    return (unsigned short)(((k + 1u) * 0x9E37u) ^ (x * 0x0111u + y * 0x1C3u));
}

/* Palette entry i: every one a different colour. */
static inline unsigned short tex_clut(unsigned i)
{
    return (unsigned short)((i * 2u + 1u) | (31u - i) << 5 | ((i * 5u) & 31u) << 10);
}

#endif

/* A still picture drawn every frame, as a game's title screen is: a
 * background in the colour word after the marker, a flat triangle with
 * slanted edges, a Gouraud-shaded triangle and a quad textured from a 4-bit
 * 64 x 64 checker with its palette. Booted from a disc by the BIOS, it
 * prints "scene color <word>" once, then "scene ready" after its first
 * frame, and keeps drawing, one frame per VBlank, until the program is
 * ended from outside. The colour word is where a mod's patch changes it:
 * the picture then shows the mod's colour. */
#include "kx_guest.h"

#define GP0 (*(volatile u32 *)0x1F801810u)
#define GP1 (*(volatile u32 *)0x1F801814u)
#define GPUSTAT (*(volatile u32 *)0x1F801814u)
#define I_STAT (*(volatile u32 *)0x1F801070u)

#define TEX_X 512u    /* texture page 8 */
#define CLUT_Y 480u
#define TEX_SIZE 64u

/* The marker (little-endian "VMXK") and the background colour (0x00BBGGRR). */
volatile u32 scene_words[2] = {0x4B584D56u, 0x00402010u};

static void gpu_wait(void)
{
    for (u32 n = 0; n < 1000000u && !(GPUSTAT & 0x04000000u); ++n) {
    }
}

static u32 xy(s32 x, s32 y) { return (u32)(y & 0x7FF) << 16 | (u32)(x & 0x7FF); }

static void upload(u32 x, u32 y, u32 w, u32 h, const u16 *pixels)
{
    gpu_wait();
    GP0 = 0xA0000000u;
    GP0 = y << 16 | x;
    GP0 = h << 16 | w;
    for (u32 i = 0; i < w * h; i += 2)
        GP0 = pixels[i] | (u32)pixels[i + 1] << 16;
}

static u16 texels[TEX_SIZE / 4 * TEX_SIZE];
static const u16 clut[16] = {0x7FFFu, 0x001Fu, 0x03E0u, 0x7C00u, 0x03FFu, 0x7C1Fu, 0x7FE0u, 0x0000u,
                             0x4210u, 0x2108u, 0x0010u, 0x0200u, 0x4000u, 0x0210u, 0x4010u, 0x4200u};

static void setup(void)
{
    GP1 = 0x00000000u;              /* reset */
    GP1 = 0x08000001u;              /* 320 x 240, NTSC, 15-bit */
    GP1 = 0x05000000u;              /* display from VRAM (0, 0) */
    GP1 = 0x06C60260u;              /* horizontal range */
    GP1 = 0x07040010u;              /* vertical range, lines 16..256 */
    GP1 = 0x03000000u;              /* display on */
    /* A checker of 8 x 8 squares in four palette entries. */
    for (u32 y = 0; y < TEX_SIZE; ++y)
        for (u32 x = 0; x < TEX_SIZE; x += 4) {
            u32 word = 0;
            for (u32 k = 0; k < 4; ++k) {
                const u32 index = (((x + k) / 8 + y / 8) & 1) ? 1u + (y / 16) : 0u;
                word |= index << (4 * k);
            }
            texels[y * (TEX_SIZE / 4) + x / 4] = (u16)word;
        }
    upload(TEX_X, 0, TEX_SIZE / 4, TEX_SIZE, texels);
    upload(0, CLUT_Y, 16, 1, clut);
    gpu_wait();
    GP0 = 0xE1000208u;              /* texture page 8, 4-bit, dither, drawing to the display */
    GP0 = 0xE3000000u;              /* drawing area (0, 0).. */
    GP0 = 0xE4000000u | 239u << 10 | 319u;  /* ..(319, 239) */
    GP0 = 0xE5000000u;              /* no offset */
}

static void draw(void)
{
    gpu_wait();
    GP0 = 0x02000000u | (scene_words[1] & 0xFFFFFFu);
    GP0 = 0;
    GP0 = 240u << 16 | 320u;
    gpu_wait();
    GP0 = 0x2000C0E0u;              /* flat triangle, slanted edges */
    GP0 = xy(20, 200);
    GP0 = xy(140, 30);
    GP0 = xy(170, 215);
    gpu_wait();
    GP0 = 0x300000FFu;              /* Gouraud triangle */
    GP0 = xy(180, 40);
    GP0 = 0x0000FF00u;
    GP0 = xy(300, 70);
    GP0 = 0x00FF0000u;
    GP0 = xy(210, 160);
    gpu_wait();
    GP0 = 0x2C808080u;              /* textured quad, 4-bit, page 8 */
    GP0 = xy(200, 150);
    GP0 = (0x7800u) << 16 | 0u;     /* palette at (0, 480), texel (0, 0) */
    GP0 = xy(296, 140);
    GP0 = 0x0008u << 16 | 63u;      /* page 8, 4-bit; texel (63, 0) */
    GP0 = xy(210, 230);
    GP0 = 63u << 8 | 0u;
    GP0 = xy(306, 220);
    GP0 = 63u << 8 | 63u;
}

static void wait_vblank(void)
{
    I_STAT = ~1u;
    while (!(I_STAT & 1u)) {
    }
}

int main(void)
{
    /* The program polls VBlank itself: no interrupt takes it first. */
    u32 sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    sr &= ~1u;
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr));
    kx_puts("scene color ");
    kx_put_hex(scene_words[1]);
    kx_putchar('\n');
    setup();
    for (u32 frame = 0;; ++frame) {
        draw();
        wait_vblank();
        if (frame == 0)
            kx_puts("scene ready\n");
    }
    return 0;
}

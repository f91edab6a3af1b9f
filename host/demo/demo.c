/* The demo that the open BIOS shipped with kestrelix-game boots when no game
 * is installed: it prints through the BIOS, puts a picture on the screen (a
 * red bar on blue), works a little, lets a number of video frames pass (each
 * vertical blank is an interrupt request the program acknowledges) and
 * returns, which ends the run. */
#include "kx_guest.h"

#define I_STAT (*(volatile u32 *)0x1F801070)
#define GP0 (*(volatile u32 *)0x1F801810)
#define GP1 (*(volatile u32 *)0x1F801814)
#define DEMO_FRAMES 40

static int is_prime(int n)
{
    if (n < 2)
        return 0;
    for (int d = 2; d * d <= n; ++d)
        if (n % d == 0)
            return 0;
    return 1;
}

/* 320 x 240 NTSC, 15-bit, from VRAM (0, 0): a blue screen with a red bar. */
static void show_picture(void)
{
    GP1 = 0x00000000;                  /* reset */
    GP1 = 0x08000001;                  /* 320 wide, 240 lines, NTSC, 15-bit */
    GP1 = 0x06000000 | (0xC60 << 12) | 0x260;
    GP1 = 0x07000000 | (256 << 10) | 16;
    GP1 = 0x05000000;                  /* display area at VRAM (0, 0) */
    GP0 = 0xE3000000;                  /* drawing area (0, 0) .. (319, 239) */
    GP0 = 0xE4000000 | (239 << 10) | 319;
    GP0 = 0xE5000000;
    GP0 = 0x02402010;                  /* fill: B 0x40, G 0x20, R 0x10 */
    GP0 = 0x00000000;
    GP0 = (240 << 16) | 320;
    GP0 = 0x020000F0;                  /* fill: red */
    GP0 = (16 << 16) | 32;
    GP0 = (32 << 16) | 64;
    GP1 = 0x03000000;                  /* display on */
}

int main(void)
{
    kx_puts("kestrelix demo: hello from the guest\n");
    show_picture();
    int primes = 0;
    for (int n = 0; n < 1000; ++n)
        primes += is_prime(n);
    kx_puts("kestrelix demo: ");
    kx_put_dec(primes);
    kx_puts(" primes below 1000\n");

    int frames = 0;
    I_STAT = ~1u;
    while (frames < DEMO_FRAMES) {
        if (I_STAT & 1u) {
            I_STAT = ~1u;
            ++frames;
        }
    }
    kx_puts("kestrelix demo: ");
    kx_put_dec(frames);
    kx_puts(" frames, goodbye\n");
    return 0;
}

/* A 320 x 240 display whose horizontal range starts a pixel early, as a
 * program set it on the console: GP1(06h) = 06C58258h (X1 600, X2 3160),
 * the display area at (0, 0). Every VRAM column of the picture holds its
 * own colour; the program leaves the display on and returns, and whoever
 * ran it looks at the screen: its column x shows VRAM column x, all 320 of
 * them, as the console's picture does. */
#include "kx_guest.h"

#define REG(a) (*(volatile u32 *)(a))
#define GP0 REG(0x1F801810)
#define GP1 REG(0x1F801814)
#define GPUSTAT REG(0x1F801814)

static u32 xy(int x, int y) { return (u32)(y & 0xFFFF) << 16 | (u32)(x & 0xFFFF); }

static void wait_command(void)
{
    while (!(GPUSTAT & (1u << 26))) {
    }
}

/* The colour of VRAM column x: the column number spread over the three
 * components, so that neighbouring columns always differ. */
static u16 column_colour(int x) { return (u16)((x & 31) | ((x >> 5) & 31) << 5 | ((x * 7) & 31) << 10); }

int main(void)
{
    GP1 = 0x00000000u;
    GP1 = 0x03000000u;
    GP1 = 0x06C58258u;
    GP1 = 0x07042018u;
    GP1 = 0x08000001u; /* 320 wide, NTSC, 15-bit */
    GP1 = 0x05000000u;
    wait_command();
    GP0 = 0xE3000000u;
    GP0 = 0xE407FFFFu;
    GP0 = 0xE5000000u;

    /* Row 0 by the port, then copied down, doubling, to row 239. */
    wait_command();
    GP0 = 0xA0000000u;
    GP0 = xy(0, 0);
    GP0 = xy(320, 1);
    for (int x = 0; x < 320; x += 2)
        GP0 = column_colour(x) | (u32)column_colour(x + 1) << 16;
    for (int rows = 1; rows < 240; rows *= 2) {
        const int n = rows * 2 <= 240 ? rows : 240 - rows;
        wait_command();
        GP0 = 0x80000000u;
        GP0 = xy(0, 0);
        GP0 = xy(0, rows);
        GP0 = xy(320, n);
    }
    wait_command();
    kx_puts("display on: 320 x 240 from clock 600\n");
    return 0;
}

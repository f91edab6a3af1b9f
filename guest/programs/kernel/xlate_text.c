/* Prints, as hex, a Shift_JIS text that it hands to a routine of its own,
 * and two pixels it uploads to VRAM and reads back through GPUREAD: a
 * translation of the text, or a patch of the pixels, shows in what it
 * prints. */
#include "kx_guest.h"

#define REG(a) (*(volatile u32 *)(a))
#define GP0 REG(0x1F801810)
#define GPUREAD REG(0x1F801810)
#define GPUSTAT REG(0x1F801814)

/* "konnichiwa" in Shift_JIS. */
static const u8 hello[] = {0x82, 0xB1, 0x82, 0xF1, 0x82, 0xC9, 0x82, 0xBF, 0x82, 0xCD, 0x00};

static void put_byte(u32 b)
{
    static const char digits[] = "0123456789abcdef";
    kx_putchar(digits[(b >> 4) & 15]);
    kx_putchar(digits[b & 15]);
}

/* The routine a game would draw its text with: the text comes in a0. */
__attribute__((noinline)) void show_text(const u8 *text)
{
    kx_puts("text ");
    for (int i = 0; text[i] != 0 && i < 64; ++i)
        put_byte(text[i]);
    kx_puts("\n");
}

static void wait_command(void)
{
    while (!(GPUSTAT & (1u << 26))) {
    }
}

static u32 pixel(int x, int y)
{
    wait_command();
    GP0 = 0xC0000000u;
    GP0 = (u32)y << 16 | (u32)x;
    GP0 = 1u << 16 | 1u;
    while (!(GPUSTAT & (1u << 27))) {
    }
    return GPUREAD & 0xFFFF;
}

int main(void)
{
    show_text(hello);

    /* Two pixels at (16, 8), read back after the upload ends. */
    wait_command();
    GP0 = 0xA0000000u;
    GP0 = 8u << 16 | 16u;
    GP0 = 1u << 16 | 2u;
    GP0 = 0x00020001u;
    kx_puts("vram ");
    put_byte(pixel(16, 8) >> 8);
    put_byte(pixel(16, 8));
    kx_puts(" ");
    put_byte(pixel(17, 8) >> 8);
    put_byte(pixel(17, 8));
    kx_puts("\n");
    return 0;
}

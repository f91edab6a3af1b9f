/* A picture viewer's shape: a little code, much picture data after it, a
 * table of thousands of pointers into the pictures and a routine building
 * as many in its code (pictures_data.S, made by picture_data.py), sixteen
 * pictures the code names (their addresses built in the code, through a
 * switch) and filters called through a table of function pointers. Prints
 * sums over the pictures it reaches. */
#include "kx_guest.h"

extern const unsigned short *const pic_table[];
extern const unsigned int pic_count, spot_count;
const unsigned short *pic_spot(unsigned i);
extern const unsigned short pic_0[], pic_1[], pic_2[], pic_3[], pic_4[], pic_5[], pic_6[], pic_7[], pic_8[],
    pic_9[], pic_10[], pic_11[], pic_12[], pic_13[], pic_14[], pic_15[];

static const unsigned short *__attribute__((noinline)) named(int i)
{
    switch (i) {
    case 0: return pic_0;
    case 1: return pic_1;
    case 2: return pic_2;
    case 3: return pic_3;
    case 4: return pic_4;
    case 5: return pic_5;
    case 6: return pic_6;
    case 7: return pic_7;
    case 8: return pic_8;
    case 9: return pic_9;
    case 10: return pic_10;
    case 11: return pic_11;
    case 12: return pic_12;
    case 13: return pic_13;
    case 14: return pic_14;
    default: return pic_15;
    }
}

static u32 add_px(u32 sum, unsigned px) { return sum + px; }
static u32 xor_px(u32 sum, unsigned px) { return (sum << 1 | sum >> 31) ^ px; }
static u32 mul_px(u32 sum, unsigned px) { return sum * 33u + px; }
static u32 max_px(u32 sum, unsigned px) { return (px & 31) > (sum & 31) ? (sum & ~31u) | (px & 31) : sum + 32; }

typedef u32 (*filter_fn)(u32, unsigned);
static filter_fn const filters[4] = {add_px, xor_px, mul_px, max_px};

int main(void)
{
    u32 sum = 0;
    for (unsigned i = 0; i < pic_count; i += 7)
        sum = filters[i & 3](sum, pic_table[i][0]);
    kx_puts("table: ");
    kx_put_dec((s32)pic_count);
    kx_puts(" pointers, sum ");
    kx_put_hex(sum);
    kx_putchar('\n');
    sum = 0;
    for (unsigned i = 0; i <= spot_count; i += 3) {
        const unsigned short *p = pic_spot(i);
        sum = filters[i & 3](sum, p ? p[0] : 0xFFFFu);
    }
    kx_puts("spots: ");
    kx_put_dec((s32)spot_count);
    kx_puts(", sum ");
    kx_put_hex(sum);
    kx_putchar('\n');
    for (int i = 0; i < 16; ++i) {
        const unsigned short *p = named(i);
        u32 s = 0;
        for (int k = 0; k < 64; ++k)
            s = filters[k & 3](s, p[k]);
        kx_puts("picture ");
        kx_put_dec(i);
        kx_puts(": ");
        kx_put_hex(s);
        kx_putchar('\n');
    }
    return 0;
}

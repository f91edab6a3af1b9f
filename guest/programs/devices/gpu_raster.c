/* The GPU's raster rules as a program sees them, each pixel read back
 * through GPUREAD: a steep line steps in x only past the half-way point,
 * a line given right to left is walked from its left end, a quad's texture
 * coordinate running from texel 0 to texel 1 reaches texel 1 about halfway
 * across, a rectangle flipped in x starts from the odd texel of its pair,
 * a CLUT rewritten in VRAM shows only once the CLUT cache reloads
 * (another CLUT named in between, or GP0(01h); not a 4-bit page after an
 * 8-bit one with the same CLUT), and a triangle covers the pixels inside
 * its left and top edges but not those on its right and bottom ones,
 * after the drawing offset and within the drawing area. Texture
 * coordinates step across a polygon by a gradient cut to 12 fraction
 * bits: across a quad w pixels wide with u from 0 to 1, u reaches 1 at
 * the first x with (x * floor(4096 / w) + 2048) >> 12 >= 1, for every w
 * from 1 to 255, and v likewise down a quad h pixels high. Flat lines are
 * dithered while dithering is on. */
#include "kx_check.h"
#include "kx_guest.h"

#define REG(a) (*(volatile u32 *)(a))
#define GP0 REG(0x1F801810)
#define GPUREAD REG(0x1F801810)
#define GPUSTAT REG(0x1F801814)

#define RED 0x001Fu
#define GREEN 0x03E0u
#define BLUE 0x7C00u
#define WHITE 0x7FFFu
#define PAGE15 (10u | 2u << 7) /* 15-bit texels at x 640 */
#define PAGE4 10u              /* 4-bit texels at x 640 */

static u32 xy(int x, int y) { return (u32)(y & 0xFFFF) << 16 | (u32)(x & 0xFFFF); }

static void wait_command(void)
{
    while (!(GPUSTAT & (1u << 26))) {
    }
}

static void send(const u32 *words, int count)
{
    wait_command();
    for (int i = 0; i < count; ++i)
        GP0 = words[i];
}

/* Two pixels per word, the first in the low half. */
static void upload(int x, int y, int w, const u16 *pixels)
{
    const u32 head[3] = {0xA0000000u, xy(x, y), xy(w, 1)};
    send(head, 3);
    for (int i = 0; i < w; i += 2)
        GP0 = pixels[i] | (i + 1 < w ? (u32)pixels[i + 1] << 16 : 0);
}

static u32 pixel(int x, int y)
{
    const u32 words[3] = {0xC0000000u, xy(x, y), xy(1, 1)};
    send(words, 3);
    while (!(GPUSTAT & (1u << 27))) {
    }
    return GPUREAD & 0xFFFF;
}

/* n pixels from (x, y), w wide and n / w high, in the order GPUREAD gives
 * them (row by row, two a word). */
static void read_pixels(int x, int y, int w, int h, u16 *out)
{
    const u32 words[3] = {0xC0000000u, xy(x, y), xy(w, h)};
    send(words, 3);
    while (!(GPUSTAT & (1u << 27))) {
    }
    for (int i = 0; i < w * h; i += 2) {
        const u32 v = GPUREAD;
        out[i] = (u16)v;
        if (i + 1 < w * h)
            out[i + 1] = (u16)(v >> 16);
    }
}

/* Where texel 1 first shows along n pixels that start on texel 0: n when
 * it never does, -1 when a pixel shows neither. */
static int first_second_texel(const u16 *p, int n, u16 first, u16 second)
{
    for (int i = 0; i < n; ++i) {
        if (p[i] == second)
            return i;
        if (p[i] != first)
            return -1;
    }
    return n;
}

/* The console's first pixel with coordinate 1 along n pixels from 0 to 1:
 * the gradient floor(4096 / n) from half a unit. */
static int console_first_step(int n)
{
    const u32 g = 4096u / (u32)n;
    int x = 0;
    while (x < n && ((u32)x * g + 2048u) >> 12 < 1u)
        ++x;
    return x;
}

/* Draws quads of every size 1..255 with a coordinate running from texel 0
 * to texel 1 across them (along x with u, else down y with v) and counts
 * the sizes whose first pixel of texel 1 is the console's; the first size
 * that differs is printed. */
static u32 gradient_sizes(int along_x)
{
    static u16 line[256];
    u32 agree = 0;
    for (int n = 1; n <= 255; ++n) {
        if (along_x) {
            const u32 quad[9] = {0x2C808080u, xy(0, 300), 0, xy(n, 300), 0x01080001u, xy(0, 301), 0,
                                 xy(n, 301), 1u};
            send(quad, 9);
            read_pixels(0, 300, n, 1, line);
        } else {
            const u32 quad[9] = {0x2C808080u, xy(800, 0), 0, xy(801, 0), 0x01080000u, xy(800, n), 0x100u,
                                 xy(801, n), 0x100u};
            send(quad, 9);
            read_pixels(800, 0, 1, n, line);
        }
        const int seen = first_second_texel(line, n, RED, GREEN), want = console_first_step(n);
        if (seen == want) {
            ++agree;
        } else if (agree + 1 == (u32)n) {
            kx_puts(along_x ? "  u: width " : "  v: height ");
            kx_put_dec(n);
            kx_puts(" first shows texel 1 at ");
            kx_put_dec(seen);
            kx_puts(" instead of ");
            kx_put_dec(want);
            kx_putchar('\n');
        }
    }
    return agree;
}

static void sprite(int x, int y, u32 uv_clut, u32 texpage)
{
    const u32 words[3] = {0xE1000000u | texpage, 0x6D808080u, xy(x, y)};
    send(words, 3);
    GP0 = uv_clut;
}

int main(void)
{
    const u32 setup[4] = {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u, 0x02000000u};
    send(setup, 4);
    GP0 = xy(0, 0);
    GP0 = xy(64, 64);

    /* (0, 0) to (1, 2): x is 0.5 at the middle pixel, which stays at 0. */
    const u32 steep[3] = {0x40FFFFFFu, xy(0, 0), xy(1, 2)};
    send(steep, 3);
    kx_check_near("steep line, middle pixel", pixel(0, 1), WHITE, 0);
    kx_check_near("steep line, beside it", pixel(1, 1), 0, 0);
    /* (12, 10) to (10, 11), walked from (10, 11): the middle pixel rises. */
    const u32 back[3] = {0x40FFFFFFu, xy(12, 10), xy(10, 11)};
    send(back, 3);
    kx_check_near("line right to left, middle pixel", pixel(11, 10), WHITE, 0);
    kx_check_near("line right to left, below it", pixel(11, 11), 0, 0);

    /* A raw textured quad 8 wide with u from 0 to 1: texel 1 from x 4 on. */
    static const u16 two[2] = {RED, GREEN};
    upload(640, 0, 2, two);
    const u32 quad[9] = {0x2D808080u, xy(0, 20), 0, xy(8, 20), 1u | PAGE15 << 16, xy(0, 24), 0, xy(8, 24), 1u};
    send(quad, 9);
    kx_check_near("two-texel quad, x 3", pixel(3, 21), RED, 0);
    kx_check_near("two-texel quad, x 4", pixel(4, 21), GREEN, 0);

    /* A 2 x 1 rectangle flipped in x from u 2: texels 3 and 2. */
    static const u16 four[4] = {RED, GREEN, BLUE, WHITE};
    upload(640, 1, 4, four);
    sprite(0, 30, 2u | 1u << 8, PAGE15 | 1u << 12);
    sprite(1, 30, 1u | 1u << 8, PAGE15 | 1u << 12);
    kx_check_near("flipped rectangle from u 2", pixel(0, 30), WHITE, 0);
    kx_check_near("flipped rectangle from u 1", pixel(1, 30), GREEN, 0);

    /* 4-bit index 1 at (u 0, v 2), the CLUTs at (0, 480) and (16, 480). */
    static const u16 index1[1] = {0x0001};
    static const u16 clut_red[2] = {0, RED}, clut_green[2] = {0, GREEN}, clut_blue[2] = {0, BLUE};
    upload(640, 2, 1, index1);
    upload(0, 480, 2, clut_red);
    upload(16, 480, 2, clut_blue);
    const u32 clut_a = (0u | 480u << 6) << 16 | 2u << 8, clut_b = (1u | 480u << 6) << 16 | 2u << 8;
    sprite(0, 40, clut_a, PAGE4);
    upload(0, 480, 2, clut_green);
    sprite(1, 40, clut_a, PAGE4);
    kx_check_near("clut rewritten, same clut named", pixel(1, 40), RED, 0);
    sprite(2, 40, clut_b, PAGE4);
    sprite(3, 40, clut_a, PAGE4);
    kx_check_near("clut named again after another", pixel(3, 40), GREEN, 0);
    upload(0, 480, 2, clut_red);
    GP0 = 0x01000000u;
    sprite(4, 40, clut_a, PAGE4);
    kx_check_near("clut after gp0 01h", pixel(4, 40), RED, 0);
    /* Index 1 for 8-bit and 4-bit texels alike at (u 0, v 3), the CLUT at
     * (32, 480): an 8-bit sprite loads it, and a 4-bit one naming the same
     * CLUT takes it from the cache, whatever VRAM holds by then. */
    upload(640, 3, 1, index1);
    upload(32, 480, 2, clut_red);
    const u32 clut_c = (2u | 480u << 6) << 16 | 3u << 8;
    sprite(5, 40, clut_c, PAGE4 | 1u << 7);
    upload(32, 480, 2, clut_green);
    sprite(6, 40, clut_c, PAGE4);
    kx_check_near("clut of an 8-bit page kept for a 4-bit one", pixel(6, 40), RED, 0);

    /* Texel 0 red, texel 1 green at (512, 0) and (512, 1): the page of the
     * quads' 0108h, 15-bit at x 512. */
    static const u16 u_pair[2] = {RED, GREEN}, v_second[1] = {GREEN};
    upload(512, 0, 2, u_pair);
    upload(512, 1, 1, v_second);
    const u32 texpage = 0xE1000400u;
    send(&texpage, 1);
    kx_check_near("u gradient, widths 1-255", gradient_sizes(1), 255, 0);
    kx_check_near("v gradient, heights 1-255", gradient_sizes(0), 255, 0);

    /* A flat triangle (0, 0), (5, 2), (2, 3) under the drawing offset
     * (100, 50), the drawing area ending at column 103: the offset comes
     * first, then the area cuts. Row 51 runs from the left edge at 100.67
     * to the right edge at 102.5: pixels 101 and 102; row 52 from 101.33
     * to 105, cut at 103: pixels 102 and 103; the bottom row 53 is not
     * drawn, nor are pixels on the right edge. */
    const u32 area[3] = {0xE3000000u, 0xE4000000u | 511u << 10 | 103u, 0xE5000000u | 100u | 50u << 11};
    send(area, 3);
    const u32 tri[4] = {0x20FFFFFFu, xy(0, 0), xy(5, 2), xy(2, 3)};
    send(tri, 4);
    const u32 area_back[2] = {0xE4000000u | 511u << 10 | 1023u, 0xE5000000u};
    send(area_back, 2);
    kx_check_near("triangle row 51, left of the edge", pixel(100, 51), 0, 0);
    kx_check_near("triangle row 51, first pixel", pixel(101, 51), WHITE, 0);
    kx_check_near("triangle row 51, last pixel", pixel(102, 51), WHITE, 0);
    kx_check_near("triangle row 51, right of the edge", pixel(103, 51), 0, 0);
    kx_check_near("triangle row 52, left of the edge", pixel(101, 52), 0, 0);
    kx_check_near("triangle row 52, first pixel", pixel(102, 52), WHITE, 0);
    kx_check_near("triangle row 52, on the area's edge", pixel(103, 52), WHITE, 0);
    kx_check_near("triangle row 52, past the area", pixel(104, 52), 0, 0);
    kx_check_near("triangle bottom row", pixel(102, 53), 0, 0);

    /* Flat lines, single and polyline, are dithered while dithering is on
     * (GP0 E1h bit 9) as shaded ones are: a grey of 43h takes the 4 x 4
     * matrix's offset at each pixel before it is cut to 5 bits (7 or 8). */
    const u32 dither_on = 0xE1000200u;
    send(&dither_on, 1);
    for (int row = 0; row < 4; ++row) {
        const u32 line[3] = {0x40434343u, xy(0, 60 + row), xy(3, 60 + row)};
        send(line, 3);
    }
    const u32 polyline[5] = {0x48434343u, xy(8, 60), xy(11, 60), xy(11, 63), 0x55555555u};
    send(polyline, 5);
    const u32 dither_off = 0xE1000000u;
    send(&dither_off, 1);
    static const s8 matrix[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
    u32 dithered = 0;
    for (int i = 0; i < 23; ++i) {
        /* 16 pixels of the lines, then 4 across and 3 down the polyline. */
        const int x = i < 16 ? i & 3 : i < 20 ? 8 + (i - 16) : 11;
        const int y = i < 16 ? 60 + (i >> 2) : i < 20 ? 60 : 61 + (i - 20);
        const u32 c = (u32)(0x43 + matrix[y & 3][x & 3]) >> 3;
        dithered += pixel(x, y) == (c | c << 5 | c << 10) ? 1 : 0;
    }
    kx_check_near("flat lines with dithering on, pixels dithered", dithered, 23, 0);

    kx_puts(kx_faults ? "gpu raster differs\n" : "gpu raster done\n");
    return 0;
}

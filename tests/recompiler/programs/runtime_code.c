/* Code the generator cannot see: routines the program writes into RAM at
 * run time (into a buffer of its own data, which lies inside the
 * executable's text image, over one of its own functions, and into free RAM
 * past it) and an overlay it loads from its disc. Each is called from the program's own code, and one
 * calls back into it. Translated or interpreted, the output is the same.
 * Every address is run with one content only, so no cache flush is needed
 * between a copy and its call. */
#include "kx_bios_b0.h"
#include "kx_guest.h"

#define FREE_RAM 0x80180000u
#define OVERLAY_AREA 0x80100000u

/* v0 = a0 + (a0 - 1) + ... + 1 */
static const u32 sum_to[] = {
    0x00001021u, /* addu  v0, zero, zero */
    0x10800004u, /* 1: beq a0, zero, 2f */
    0x00000000u, /* nop */
    0x00441021u, /* addu  v0, v0, a0 */
    0x1000FFFCu, /* b     1b */
    0x2484FFFFu, /* addiu a0, a0, -1 */
    0x03E00008u, /* 2: jr ra */
    0x00000000u, /* nop */
};

/* v0 = 2 * a1(a0 + 1): calls back into the program */
static const u32 call_back[] = {
    0x27BDFFF8u, /* addiu sp, sp, -8 */
    0xAFBF0004u, /* sw    ra, 4(sp) */
    0x00A0F809u, /* jalr  a1 */
    0x24840001u, /* addiu a0, a0, 1 */
    0x8FBF0004u, /* lw    ra, 4(sp) */
    0x27BD0008u, /* addiu sp, sp, 8 */
    0x03E00008u, /* jr    ra */
    0x00021040u, /* sll   v0, v0, 1 */
};

/* Data of the program's own (initialised, so inside the text image) that
 * a routine is written over. */
static u32 slot[16] = {0x6C6C6548u, 0x6F77206Fu, 0x00646C72u, 7, 11, 13, 17, 19};

typedef u32 (*fn2)(u32, u32);

__attribute__((noipa)) static u32 times3_plus1(u32 x) { return x * 3u + 1u; }

/* A function of the program's own, longer than the routine written over it
 * before its first call. It starts a cache line, so no line fetched before
 * holds its old words. */
__attribute__((noipa, aligned(16))) static u32 overwritten(u32 a, u32 b)
{
    u32 r = a;
    for (u32 i = 0; i < b; ++i)
        r = r * 7u + (i ^ a);
    return r ^ (b << 3);
}

static void copy_words(volatile u32 *to, const u32 *from, int n)
{
    for (int i = 0; i < n; ++i)
        to[i] = from[i];
}

static void line(const char *label, u32 v)
{
    kx_puts(label);
    kx_put_dec((s32)v);
    kx_putchar('\n');
}

static int load(const char *name, void *at, int max)
{
    int fd = b0(0x32, (int)name, 1, 0);
    if (fd < 0)
        return -1;
    int got = 0, n;
    while ((n = b0(0x34, fd, (int)((u8 *)at + got), 2048)) > 0 && got < max)
        got += n;
    b0(0x36, fd, 0, 0);
    return got;
}

int main(void)
{
    copy_words(slot, call_back, 8);
    line("callback in data ", ((fn2)(u32)slot)(10, (u32)times3_plus1));
    copy_words((volatile u32 *)FREE_RAM, sum_to, 8);
    line("sum in free RAM ", ((fn2)FREE_RAM)(100, 0));
    copy_words((volatile u32 *)(FREE_RAM + 0x100), call_back, 8);
    line("callback in free RAM ", ((fn2)(FREE_RAM + 0x100))(20, FREE_RAM));
    if (load("cdrom:\\OVL_A.BIN;1", (void *)OVERLAY_AREA, 4096) <= 0) {
        kx_puts("overlay missing\n");
        return 1;
    }
    line("overlay ", ((fn2)OVERLAY_AREA)(300, 0));
    copy_words((volatile u32 *)(u32)overwritten, sum_to, 8);
    line("sum over a function ", overwritten(30, 0));
    kx_puts("done\n");
    return 0;
}

/* Loads code from the disc at run time and calls it: overlay A into the
 * overlay area, then overlay B over the same addresses. B also holds a
 * routine that rewrites one of its own instructions each time it runs. The
 * rounds call both overlays many times: N.BIN holds the number of rounds
 * and, optionally, of the loop iterations each overlay call runs, so a
 * benchmark can ask for more. */
#include "kx_bios_b0.h"
#include "kx_guest.h"

#define OVERLAY_AREA 0x80100000u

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

typedef u32 (*ovl_fn)(u32, u32);

static void line(const char *label, u32 v)
{
    kx_puts(label);
    kx_put_hex(v);
    kx_putchar('\n');
}

static u32 sector[512];

int main(void)
{
    u32 rounds = 4, iterations = 300;
    const int n = load("cdrom:\\N.BIN;1", sector, 8);
    if (n >= 4)
        rounds = sector[0];
    if (n >= 8)
        iterations = sector[1];
    u32 a = 0, b = 0, c = 0;
    for (u32 r = 0; r < rounds; ++r) {
        if (load("cdrom:\\OVL_A.BIN;1", (void *)OVERLAY_AREA, 4096) <= 0) {
            kx_puts("overlay A missing\n");
            return 1;
        }
        a += ((ovl_fn)OVERLAY_AREA)(iterations, 0);
        if (load("cdrom:\\OVL_B.BIN;1", (void *)OVERLAY_AREA, 4096) <= 0) {
            kx_puts("overlay B missing\n");
            return 1;
        }
        b ^= ((ovl_fn)OVERLAY_AREA)(iterations, r);
        /* The counter rewrites its own code; its word is put back before
         * overlay A is loaded over it again. */
        volatile u32 *bump = (volatile u32 *)*(volatile u32 *)(OVERLAY_AREA + 16);
        const u32 original = *bump;
        for (int i = 0; i < 3; ++i)
            c = c * 16u + ((ovl_fn)(OVERLAY_AREA + 8))(0, 0);
        *bump = original;
    }
    line("overlay A ", a);
    line("overlay B ", b);
    line("counter ", c);
    return 0;
}

/* Booted from the disc that was in the drive at power-on. The drive's first
 * status then shows the shell bit although the shell is closed; the BIOS
 * asks again and, the bit gone, boots the disc, whose SYSTEM.CNF sets the
 * kernel's event and thread counts and its stack top (EVENT = 0A, TCB = 2,
 * STACK = 801FE000, hexadecimal). Had the BIOS taken the first status for
 * an open shell it would have started the copy of this program in its own
 * slot, with its own counts. Then GetStat as the program finds the drive. */
#include "cd_ports.h"
#include "kx_bios.h"

int main(void)
{
    u32 events = 0, threads = 0, stack = 0;
    kx_bios_call(0xA0, 0x9D, (u32)&events, (u32)&threads, (u32)&stack, 0);
    if (events == 0x0A && threads == 2 && stack == 0x801FE000u) {
        kx_puts("booted from the disc\n");
    } else {
        kx_puts("booted from the program slot: conf ");
        kx_put_dec((s32)events);
        kx_putchar(' ');
        kx_put_dec((s32)threads);
        kx_putchar(' ');
        kx_put_hex(stack);
        kx_putchar('\n');
    }

    /* GetStat; a second response the BIOS left owed (its Pause's) may come
     * first. */
    CD_INDEX = 1;
    CD_3 = 0x1F;
    command(0x01, 0, 0);
    u32 type = 0;
    for (u32 n = 0; n < 0x4000000 && type != 3; ++n) {
        CD_INDEX = 1;
        type = CD_3 & 7;
        if (!type)
            continue;
        read_response();
        CD_INDEX = 1;
        CD_3 = 0x1F;
    }
    show("GetStat", type);
    return 0;
}

/* The drive's replies in the order a console gives them, each response
 * read the way programs that acknowledge first read it: the interrupt
 * acknowledged (5Fh, then 40h, with index 1) and only then its bytes taken
 * from the response FIFO, where they stay; bit 6 of the acknowledge empties
 * the parameter FIFO instead. Then, on the disc put in after power-on:
 * GetlocL before any sector was read, the hold after a SeekL (GetlocL the
 * target's header, GetlocP the subchannel a few sectors short of it), a
 * read paused while it still seeks its first sector (the last header read
 * on the approach, the target under the head), Init taking the pickup
 * home, a SeekL past the end of the disc, and the shell opened (asked for
 * through the word at 801F0020h, which the machine's owner answers by
 * opening it; it closes by itself two seconds later): its INT5, GetStat
 * while it is open as the spindle brakes, and GetStat once it has closed.
 *
 * The disc is an ISO image 40:10:00 long: sectors at 40:00:xx exist, 60:00:00
 * lies past the end. Its sectors are stored without headers, so GetlocL's
 * mode byte reads 02 and its subheader bytes 00 where a real disc has its
 * own. */
#include "cd_ports.h"

#define LID_REQUEST (*(volatile u32 *)0x801F0020u)

/* The next response's type, 0 when none came within `limit` polls. */
static u32 wait_flag(u32 limit)
{
    CD_INDEX = 1;
    for (u32 n = 0; n < limit; ++n) {
        u32 f = CD_3 & 7;
        if (f)
            return f;
    }
    return 0;
}

/* Waits for the next response, acknowledges it, then reads its bytes. */
static u32 take_within(u32 limit)
{
    u32 type = wait_flag(limit);
    CD_INDEX = 1;
    CD_3 = 0x5F;
    CD_3 = 0x40;
    read_response();
    return type;
}

/* At most several seconds. */
static u32 take(void) { return take_within(0x4000000); }

/* A command without parameters and its first response. */
static void ask(const char *what, u8 cmd)
{
    command(cmd, 0, 0);
    show(what, take());
}

static void setloc(u8 m, u8 s, u8 f)
{
    const u8 loc[3] = {m, s, f};
    command(0x02, loc, 3);
    show("SetLoc", take());
}

static u32 getstat(void)
{
    command(0x01, 0, 0);
    take();
    return resp[0];
}

int main(void)
{
    CD_INDEX = 1;
    CD_2 = 0x1F; /* every response type enabled */

    /* The disc goes in after power-on: the shell's report, if the BIOS
     * left it, then GetStat until the shell is shut. */
    take_within(20000);
    u32 tries = 0;
    while ((getstat() & 0x10) && ++tries < 5000) {
    }
    kx_puts(tries < 5000 ? "disc in\n" : "no disc\n");

    /* The acknowledge keeps the response, and its bit 6 empties the
     * parameter FIFO. */
    command(0x01, 0, 0);
    u32 type = wait_flag(0x4000000);
    CD_3 = 0x5F;
    CD_3 = 0x40;
    kx_puts((CD_INDEX & 0x20) ? "GetStat's response still there after the acknowledge: int"
                              : "GetStat's response gone with the acknowledge: int");
    kx_put_dec((s32)type);
    kx_putchar(' ');
    put_byte(CD_1);
    kx_putchar('\n');
    CD_INDEX = 0;
    CD_2 = 0x00;
    CD_2 = 0x02;
    kx_puts((CD_INDEX & 0x08) ? "parameter FIFO empty" : "parameter FIFO holds two");
    CD_INDEX = 1;
    CD_3 = 0x40;
    kx_puts((CD_INDEX & 0x08) ? ", empty after 40h\n" : ", still holds them after 40h\n");

    ask("Init", 0x0A);
    show("Init done", take());
    ask("Demute", 0x0C);
    ask("GetStat", 0x01);
    ask("GetlocL before any sector", 0x10);

    setloc(0x00, 0x02, 0x16);
    ask("SeekL", 0x15);
    show("SeekL done", take());
    ask("GetStat", 0x01);
    ask("GetlocL", 0x10);
    ask("GetlocP", 0x11);

    setloc(0x40, 0x00, 0x16);
    static const u8 mode[1] = {0x20};
    command(0x0E, mode, 1);
    show("SetMode", take());
    ask("ReadN", 0x06);
    ask("GetStat while seeking", 0x01);
    ask("Pause", 0x09);
    show("Pause done", take());
    ask("GetStat", 0x01);
    ask("GetlocL", 0x10);
    ask("GetlocP", 0x11);

    ask("Init", 0x0A);
    show("Init done", take());
    ask("GetlocL", 0x10);

    setloc(0x60, 0x00, 0x00);
    ask("SeekL past the end", 0x15);
    show("SeekL past the end done", take());
    ask("GetlocL", 0x10);
    ask("GetlocP", 0x11);

    /* The shell opened: its INT5, then GetStat as it changes while the
     * shell stays open, and the first GetStat without the shell bit. */
    LID_REQUEST = 1;
    show("shell opened", take());
    kx_puts("GetStat while open:");
    u32 last = 0x100, stat;
    tries = 0;
    while (((stat = getstat()) & 0x10) && ++tries < 20000) {
        if (stat != last) {
            kx_putchar(' ');
            put_byte(stat);
        }
        last = stat;
    }
    kx_puts("\nGetStat after closing: ");
    put_byte(stat);
    kx_puts("\ncd replies done\n");
    return 0;
}

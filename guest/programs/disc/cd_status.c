/* The drive's status byte, its position reports and its response times on
 * a running disc, through the CD-ROM ports with the responses polled, once
 * the disc put in after power-on is in place: Init
 * (motor on; its second response about 476000 cycles after the first),
 * GetStat (its response 24k to 182k cycles after the command, as the drive's
 * controller is free to take it up), SeekL (the
 * seeking bit, also in a GetStat sent while the seek runs, which must not
 * cost the seek its second response), GetlocL after the seek and while
 * reading (the sector's header), GetlocP while reading (track 1, index 1,
 * the sector under the head), a sector moved by DMA (the CPU waits for it,
 * 24 cycles a word), Pause, and GetID (its second response about 0x4A00
 * cycles after the first). */
#include "cd_ports.h"

#define REG(a) (*(volatile u32 *)(a))
#define T2_VALUE REG(0x1F801120)
#define T2_MODE REG(0x1F801124)
#define DPCR REG(0x1F8010F0)
#define MADR3 REG(0x1F8010B0)
#define BCR3 REG(0x1F8010B4)
#define CHCR3 REG(0x1F8010B8)

static u32 sector[512];

static u32 cd_flag(void)
{
    CD_INDEX = 1;
    return CD_3 & 7;
}

/* Waits for the next response, at most `limit` eighths of a CPU cycle; its
 * type (0 when none came), its bytes in resp, acknowledged. *waited: the
 * CPU cycles waited, to 8 cycles. */
static u32 wait_response_for(u32 *waited, u32 limit)
{
    u32 t = T2_VALUE & 0xFFFF, total = 0;
    u32 f;
    while ((f = cd_flag()) == 0 && total < limit) {
        u32 t1 = T2_VALUE & 0xFFFF;
        total += (t1 - t) & 0xFFFF;
        t = t1;
    }
    if (waited)
        *waited = total * 8;
    read_response();
    CD_INDEX = 1;
    CD_3 = 0x1F;
    return f;
}

/* At most about two seconds. */
static u32 wait_response(u32 *waited) { return wait_response_for(waited, 0x800000); }

/* The next response that is not a sector's (INT1). */
static u32 wait_answer(u32 *waited)
{
    u32 type;
    while ((type = wait_response(waited)) == 1) {
    }
    return type;
}

/* A response time against the console's, within an eighth of it. */
static void timing(const char *what, u32 seen, u32 cycles)
{
    kx_puts(what);
    if (seen + cycles / 8 >= cycles && seen <= cycles + cycles / 8) {
        kx_puts(" as on the console\n");
        return;
    }
    kx_puts(" off: ");
    kx_put_dec((s32)seen);
    kx_puts(" instead of ");
    kx_put_dec((s32)cycles);
    kx_putchar('\n');
}

int main(void)
{
    u32 waited, type;
    T2_MODE = 0x200; /* system clock over 8 */
    CD_INDEX = 1;
    CD_2 = 0x1F; /* every response type enabled */

    /* The disc goes in after power-on: the shell-open report, if the BIOS
     * left it, then GetStat until the shell is shut. */
    wait_response_for(0, 100000 / 8);
    u32 tries = 0;
    do {
        command(0x01, 0, 0);
        type = wait_response(0);
    } while ((type != 3 || (resp[0] & 0x10)) && ++tries < 5000);
    kx_puts(tries < 5000 ? "disc in\n" : "no disc\n");

    /* Nothing is printed between a first and a second response: the wait
     * starts as the first is acknowledged. */
    command(0x0A, 0, 0);
    type = wait_response(0);
    u32 second = wait_response(&waited);
    kx_puts("Init: int");
    kx_put_dec((s32)type);
    kx_putchar('\n');
    show("Init done", second);
    timing("Init's second response", waited, 476000);

    command(0x01, 0, 0);
    show("GetStat", wait_response(&waited));
    kx_puts(waited >= 23000 && waited <= 183000 ? "GetStat's response within the console's spread\n"
                                                : "GetStat's response outside the console's spread\n");

    static const u8 loc[3] = {0x00, 0x02, 0x16}; /* the volume descriptor */
    command(0x02, loc, 3);
    show("SetLoc", wait_response(0));
    command(0x15, 0, 0);
    show("SeekL", wait_response(0));
    command(0x01, 0, 0);
    show("GetStat while seeking", wait_response(0));
    show("SeekL done", wait_response(0));
    command(0x10, 0, 0);
    show("GetlocL after SeekL", wait_response(0));

    static const u8 mode[1] = {0x80}; /* double speed */
    command(0x0E, mode, 1);
    show("SetMode", wait_response(0));
    command(0x06, 0, 0);
    show("ReadN", wait_response(0));
    show("first sector", wait_response(0));
    /* The sector's 2048 bytes by DMA: the CPU waits while the channel
     * moves them, 24 cycles a word. */
    CD_INDEX = 0;
    CD_3 = 0x80; /* the sector into the data FIFO */
    DPCR |= 0x8000;
    MADR3 = (u32)sector;
    BCR3 = 0x200;
    u32 t0 = T2_VALUE & 0xFFFF;
    CHCR3 = 0x11000000;
    u32 chcr = CHCR3;
    u32 t1 = T2_VALUE & 0xFFFF;
    kx_puts(chcr & 0x01000000 ? "cpu ran during the sector's dma\n" : "cpu held for the sector's dma\n");
    timing("sector's dma", ((t1 - t0) & 0xFFFF) * 8, 512 * 24);
    const u8 *b = (const u8 *)sector;
    kx_puts(b[0] == 1 && b[1] == 'C' && b[2] == 'D' && b[3] == '0' && b[4] == '0' && b[5] == '1'
                ? "the volume descriptor moved\n"
                : "the volume descriptor did not move\n");
    command(0x10, 0, 0);
    type = wait_answer(0);
    kx_puts("GetlocL while reading: int");
    kx_put_dec((s32)type);
    kx_puts(resp_len == 8 && resp[0] == 0x00 && resp[1] == 0x02 && resp[2] >= 0x16 && resp[2] <= 0x21
                ? " a sector just read\n"
                : " not a sector just read\n");
    command(0x11, 0, 0);
    type = wait_answer(0);
    kx_puts("GetlocP while reading: int");
    kx_put_dec((s32)type);
    kx_puts(" track ");
    put_byte(resp[0]);
    kx_puts(" index ");
    put_byte(resp[1]);
    kx_puts(resp_len == 8 && resp[5] == 0x00 && resp[6] == 0x02 && resp[7] >= 0x16 && resp[7] <= 0x22
                ? " under the head\n"
                : " not under the head\n");
    command(0x09, 0, 0);
    show("Pause", wait_answer(0));
    show("Pause done", wait_response(0));

    command(0x1A, 0, 0);
    type = wait_response(0);
    second = wait_response(&waited);
    kx_puts("GetID: int");
    kx_put_dec((s32)type);
    kx_puts("\nGetID done: int");
    kx_put_dec((s32)second);
    kx_puts(resp_len == 8 && resp[1] == 0x00 && resp[2] == 0x20 && resp[4] == 'S' ? " licensed mode 2\n"
                                                                                   : " not a licensed disc\n");
    timing("GetID's second response", waited, 0x4A00);
    kx_puts("cd status done\n");
    return 0;
}

/* Talks to the controller and the memory card in port 1 through the serial
 * port, the way games do: select the port, send each byte, wait for the
 * device's /ACK interrupt in I_STAT, read the answer. The word at 0x801F0000
 * picks the run: 0 polls the pad (digital, then analog after the config
 * commands), 1 writes a save block to card 1, 2 reads it back, 3 lets the
 * BIOS read the pads at VBlank (InitPad, StartPad, StopPad), 4 goes through
 * the BIOS's memory-card calls (InitCard, _card_info, allow_new_card,
 * write_card_sector, read_card_sector, _card_status) and their events, 5
 * through the card's file system (_card_load, format, open with FCREAT,
 * write, lseek, read, firstfile/nextfile, rename, erase, undelete, and a
 * FASYNC write's event), 6 lists both cards' files and sums each file's
 * bytes as read through the BIOS. */
#include "kx_bios.h"

#define SIO_DATA (*(volatile u8 *)0x1F801040)
#define SIO_STAT (*(volatile u16 *)0x1F801044)
#define SIO_CTRL (*(volatile u16 *)0x1F80104A)
#define SIO_MODE (*(volatile u16 *)0x1F801048)
#define SIO_BAUD (*(volatile u16 *)0x1F80104E)
#define I_STAT (*(volatile u32 *)0x1F801070)

#define CTRL_SELECT 0x1003u /* TX enable, /DTR, ACK interrupt enable; port 1 */

static int last_ack;

static u8 xfer(u8 b)
{
    SIO_DATA = b;
    while (!(SIO_STAT & 2)) {
    }
    u8 r = SIO_DATA;
    /* The device acknowledges about 170 cycles after the byte; a device
     * that does not acknowledge ends the transfer. */
    last_ack = 0;
    for (int i = 0; i < 200; ++i) {
        if (I_STAT & 0x80) {
            last_ack = 1;
            break;
        }
    }
    if (last_ack) {
        I_STAT = ~0x80u;
        SIO_CTRL = SIO_CTRL | 0x10;
    }
    return r;
}

static void sel(void) { SIO_CTRL = CTRL_SELECT; }
static void desel(void)
{
    SIO_CTRL = 0;
    for (volatile int i = 0; i < 50; ++i) {
    }
}

/* One pad command; returns the number of reply bytes after the ID. */
static int pad_cmd(u8 cmd, const u8 *params, u8 *reply)
{
    sel();
    xfer(0x01);
    if (!last_ack) {
        desel();
        return -1;
    }
    reply[0] = xfer(cmd);
    int n = 1;
    while (last_ack && n < 9) {
        reply[n] = xfer(n >= 2 && params ? params[n - 2] : 0);
        ++n;
    }
    desel();
    return n;
}

static void print_reply(const char *what, const u8 *r, int n)
{
    kx_puts(what);
    for (int i = 0; i < n; ++i) {
        kx_putchar(' ');
        kx_put_hex(r[i]);
    }
    kx_putchar('\n');
}

static void pad_run(void)
{
    u8 r[9];
    int n = pad_cmd(0x42, 0, r);
    print_reply("digital:", r, n);
    static const u8 enter[] = {0x01}, analog_lock[] = {0x01, 0x03}, leave[] = {0x00};
    pad_cmd(0x43, enter, r);
    n = pad_cmd(0x44, analog_lock, r);
    print_reply("set mode:", r, n);
    pad_cmd(0x43, leave, r);
    n = pad_cmd(0x42, 0, r);
    print_reply("analog:", r, n);
}

static u8 card_byte(u8 b) { return xfer(b); }

static u8 frame_buf[128];

/* Read or write one 128-byte frame; returns the end code. */
static u8 card_frame(int write, u16 frame)
{
    sel();
    card_byte(0x81);
    if (!last_ack) {
        desel();
        return 0;
    }
    card_byte(write ? 'W' : 'R');
    card_byte(0);
    card_byte(0);
    card_byte((u8)(frame >> 8));
    card_byte((u8)frame);
    u8 sum = (u8)(frame >> 8) ^ (u8)frame;
    u8 end;
    if (write) {
        for (int i = 0; i < 128; ++i) {
            card_byte(frame_buf[i]);
            sum ^= frame_buf[i];
        }
        card_byte(sum);
        card_byte(0);
        card_byte(0);
        end = card_byte(0);
    } else {
        card_byte(0);
        card_byte(0);
        card_byte(0);
        card_byte(0);
        for (int i = 0; i < 128; ++i) {
            frame_buf[i] = card_byte(0);
            sum ^= frame_buf[i];
        }
        u8 c = card_byte(0);
        end = card_byte(0);
        if (c != sum) end = 'X';
    }
    desel();
    return end;
}

static void set_checksum(void)
{
    u8 x = 0;
    for (int i = 0; i < 127; ++i) x ^= frame_buf[i];
    frame_buf[127] = x;
}

static const char save_name[] = "BESCES-00000KXSAVE";

static void card_write_run(void)
{
    /* Directory frame 1: first block of a one-block save. */
    memset(frame_buf, 0, 128);
    frame_buf[0] = 0x51;
    frame_buf[5] = 0x20; /* 0x2000 bytes */
    frame_buf[8] = 0xFF;
    frame_buf[9] = 0xFF;
    memcpy(frame_buf + 10, save_name, sizeof save_name - 1);
    set_checksum();
    u8 e = card_frame(1, 1);
    kx_puts("directory end ");
    kx_putchar(e);
    kx_putchar('\n');
    /* The save's data: block 1 (frames 64..127), each frame numbered. */
    int good = 0;
    for (int f = 0; f < 64; ++f) {
        for (int i = 0; i < 128; ++i) frame_buf[i] = (u8)(f * 3 + i);
        good += card_frame(1, (u16)(64 + f)) == 'G';
    }
    kx_puts("frames written ");
    kx_put_dec(good);
    kx_putchar('\n');
}

static void card_read_run(void)
{
    u8 e = card_frame(0, 1);
    kx_puts("directory ");
    kx_putchar(e);
    kx_putchar(' ');
    kx_put_hex(frame_buf[0]);
    kx_putchar(' ');
    frame_buf[10 + sizeof save_name - 1] = 0;
    kx_puts((const char *)frame_buf + 10);
    kx_putchar('\n');
    int good = 0;
    for (int f = 0; f < 64; ++f) {
        if (card_frame(0, (u16)(64 + f)) != 'G') continue;
        int ok = 1;
        for (int i = 0; i < 128; ++i) ok &= frame_buf[i] == (u8)(f * 3 + i);
        good += ok;
    }
    kx_puts("frames read back ");
    kx_put_dec(good);
    kx_putchar('\n');
}

#define bios_a0(fn, a) kx_bios_call(0xA0, fn, a, 0, 0, 0)
#define bios_b0(fn, a, b, c, d) kx_bios_call(0xB0, fn, a, b, c, d)

static void set_sr(u32 v) { __asm__ volatile("mtc0 %0, $12" : : "r"(v)); }

static u8 pad_buf1[34], pad_buf2[34];

static void bios_pad_run(void)
{
    memset(pad_buf1, 0xAA, sizeof pad_buf1);
    memset(pad_buf2, 0xAA, sizeof pad_buf2);
    bios_b0(0x12, (u32)pad_buf1, sizeof pad_buf1, (u32)pad_buf2, sizeof pad_buf2);
    bios_b0(0x13, 0, 0, 0, 0);
    set_sr(0x401);
    /* The kernel fills the buffer from the interrupt handler. */
    while (*(volatile u8 *)&pad_buf1[0] != 0x00) {
    }
    /* A frame later the buffer holds a complete read. */
    volatile u32 spin = 0;
    for (int i = 0; i < 200000; ++i) ++spin;
    set_sr(0);
    bios_b0(0x14, 0, 0, 0, 0);
    kx_puts("pad buffer 1:");
    for (int i = 0; i < 4; ++i) {
        kx_putchar(' ');
        kx_put_hex(pad_buf1[i]);
    }
    kx_puts("\npad buffer 2: ");
    kx_put_hex(pad_buf2[0]);
    kx_putchar('\n');
}

/* The card events, marked ready when delivered: done, error, no card, new. */
static int card_events[4];
static const u32 card_specs[4] = {0x0004, 0x8000, 0x0100, 0x2000};

/* Which card event a call delivered: D(one), E(rror), T(imeout), N(ew), or
 * '-' for none; every ready event is taken. */
static char card_event(void)
{
    char seen = '-';
    for (int i = 0; i < 4; ++i)
        if (bios_b0(0x0B, (u32)card_events[i], 0, 0, 0)) /* TestEvent */
            seen = "DETN"[i];
    return seen;
}

static void card_line(const char *what, int result)
{
    kx_puts(what);
    kx_putchar(' ');
    kx_put_dec(result);
    kx_putchar(' ');
    kx_putchar(card_event());
    kx_putchar('\n');
}

static void bios_card_run(void)
{
    for (int i = 0; i < 4; ++i) {
        card_events[i] = bios_b0(0x08, 0xF4000001u, card_specs[i], 0x2000, 0); /* OpenEvent */
        bios_b0(0x0C, (u32)card_events[i], 0, 0, 0);
    }
    bios_b0(0x4A, 0, 0, 0, 0); /* InitCard */
    bios_b0(0x4B, 0, 0, 0, 0); /* StartCard */
    card_line("card info slot 1:", bios_a0(0xAB, 0x00));
    bios_b0(0x50, 0, 0, 0, 0); /* allow_new_card */
    card_line("card info slot 1 allowed:", bios_a0(0xAB, 0x00));
    card_line("card info slot 2:", bios_a0(0xAB, 0x10));
    for (int i = 0; i < 128; ++i)
        frame_buf[i] = (u8)(0xC0 ^ i);
    card_line("write sector 3F0h:", bios_b0(0x4E, 0x00, 0x3F0, (u32)frame_buf, 0));
    memset(frame_buf, 0, 128);
    card_line("read sector 3F0h:", bios_b0(0x4F, 0x00, 0x3F0, (u32)frame_buf, 0));
    int same = 1;
    for (int i = 0; i < 128; ++i)
        same &= frame_buf[i] == (u8)(0xC0 ^ i);
    card_line("read back the same:", same);
    card_line("read sector 400h:", bios_b0(0x4F, 0x00, 0x400, (u32)frame_buf, 0));
    card_line("read from slot 2:", bios_b0(0x4F, 0x10, 0, (u32)frame_buf, 0));
    card_line("card status:", bios_b0(0x5C, 0, 0, 0, 0));
    bios_b0(0x4C, 0, 0, 0, 0); /* StopCard */
}

struct dirent {
    char name[20];
    u32 attr, size;
    struct dirent *next;
    u32 head;
    char system[4];
};

static u8 file_buf[8192 + 256];

static void file_line(const char *what, int result)
{
    kx_puts(what);
    kx_putchar(' ');
    kx_put_dec(result);
    kx_puts(" errno ");
    kx_put_dec(bios_b0(0x54, 0, 0, 0, 0));
    kx_putchar('\n');
}

static void list_card(const char *label, const char *pattern)
{
    static struct dirent d;
    kx_puts(label);
    for (struct dirent *e = (struct dirent *)bios_b0(0x42, (u32)pattern, (u32)&d, 0, 0); e;
         e = (struct dirent *)bios_b0(0x43, (u32)&d, 0, 0, 0)) {
        char name[21];
        memcpy(name, e->name, 20);
        name[20] = 0;
        kx_putchar(' ');
        kx_puts(name);
        kx_putchar('/');
        kx_put_dec((s32)e->size);
        kx_putchar('/');
        kx_put_dec((s32)e->head);
    }
    kx_putchar('\n');
}

#define FCREAT 0x200u

/* The card events opened and enabled, the card file system started and both
 * cards' directories loaded. */
static void card_files_start(void)
{
    for (int i = 0; i < 4; ++i) {
        card_events[i] = bios_b0(0x08, 0xF4000001u, card_specs[i], 0x2000, 0);
        bios_b0(0x0C, (u32)card_events[i], 0, 0, 0);
    }
    bios_a0(0x70, 0); /* _bu_init */
    card_line("card load slot 1:", bios_a0(0xAC, 0x00));
    card_line("card load slot 2:", bios_a0(0xAC, 0x10));
}

static void bios_card_files_run(void)
{
    card_files_start();
    file_line("format:", bios_b0(0x41, (u32)"bu00:", 0, 0, 0));
    int fd = bios_b0(0x32, (u32)"bu00:BESLES-00000KXSAVE1", FCREAT | 3 | (2u << 16), 0, 0);
    file_line("create 2 blocks:", fd);
    file_line("create it again:", bios_b0(0x32, (u32)"bu00:BESLES-00000KXSAVE1", FCREAT | 3 | (1u << 16), 0, 0));
    for (u32 i = 0; i < sizeof file_buf; ++i)
        file_buf[i] = (u8)(i * 7u + (i >> 8));
    file_line("write across the block end:", bios_b0(0x35, (u32)fd, (u32)file_buf, sizeof file_buf, 0));
    file_line("write a part frame:", bios_b0(0x35, (u32)fd, (u32)file_buf, 100, 0));
    file_line("seek to the second block:", bios_b0(0x33, (u32)fd, 8064, 0, 0));
    memset(file_buf, 0, 384);
    file_line("read 3 frames:", bios_b0(0x34, (u32)fd, (u32)file_buf, 384, 0));
    int same = 1;
    for (u32 i = 0; i < 384; ++i)
        same &= file_buf[i] == (u8)((i + 8064) * 7u + ((i + 8064) >> 8));
    file_line("read back the same:", same);
    file_line("close:", bios_b0(0x36, (u32)fd, 0, 0, 0));
    fd = bios_b0(0x32, (u32)"bu00:BESLES-00000KXSAVE1", 1, 0, 0);
    file_line("open:", fd);
    file_line("seek to the end:", bios_b0(0x33, (u32)fd, 16384, 0, 0));
    file_line("read at the end:", bios_b0(0x34, (u32)fd, (u32)file_buf, 128, 0));
    bios_b0(0x36, (u32)fd, 0, 0, 0);
    file_line("open a missing file:", bios_b0(0x32, (u32)"bu00:NOSUCHFILE", 1, 0, 0));
    file_line("create 14 blocks:", bios_b0(0x32, (u32)"bu00:BIG", FCREAT | (14u << 16), 0, 0));
    fd = bios_b0(0x32, (u32)"bu00:BESLES-00000KXSAVE2", FCREAT | 3, 0, 0);
    file_line("create 1 block:", fd);
    bios_b0(0x36, (u32)fd, 0, 0, 0);
    list_card("files:", "bu00:*");
    file_line("rename:", bios_b0(0x44, (u32)"bu00:BESLES-00000KXSAVE2", (u32)"bu00:BESLES-00000KXOTHER", 0, 0));
    file_line("rename onto a file:", bios_b0(0x44, (u32)"bu00:BESLES-00000KXOTHER", (u32)"bu00:BESLES-00000KXSAVE1", 0, 0));
    list_card("files renamed, by a pattern:", "bu00:BESLES-?????KX*");
    file_line("erase:", bios_b0(0x45, (u32)"bu00:BESLES-00000KXOTHER", 0, 0, 0));
    file_line("erase again:", bios_b0(0x45, (u32)"bu00:BESLES-00000KXOTHER", 0, 0, 0));
    list_card("files after the erase:", "bu00:*");
    file_line("undelete:", bios_b0(0x46, (u32)"bu00:BESLES-00000KXOTHER", 0, 0, 0));
    list_card("files undeleted:", "bu00:*");
    file_line("erase once more:", bios_b0(0x45, (u32)"bu00:BESLES-00000KXOTHER", 0, 0, 0));
    /* Its block taken by a new file: nothing to bring back. */
    fd = bios_b0(0x32, (u32)"bu00:BESLES-00000KXASYNC", FCREAT | 3 | 0x8000 | (1u << 16), 0, 0);
    file_line("create for FASYNC:", fd);
    card_event();
    file_line("undelete a taken block:", bios_b0(0x46, (u32)"bu00:BESLES-00000KXOTHER", 0, 0, 0));
    file_line("FASYNC write:", bios_b0(0x35, (u32)fd, (u32)file_buf, 256, 0));
    kx_puts("FASYNC event: ");
    kx_putchar(card_event());
    kx_putchar('\n');
    bios_b0(0x36, (u32)fd, 0, 0, 0);
    file_line("erase the FASYNC file:", bios_b0(0x45, (u32)"bu00:BESLES-00000KXASYNC", 0, 0, 0));
    file_line("open on slot 2:", bios_b0(0x32, (u32)"bu10:BESLES-00000KXSAVE1", 1, 0, 0));
}

/* Every file of one card: its name, size and the sum of its bytes read
 * through the BIOS a block at a time. */
static void card_contents(const char *label, const char *device)
{
    static struct dirent d;
    char pattern[8], path[32];
    memcpy(pattern, device, 5);
    pattern[5] = '*';
    pattern[6] = 0;
    kx_puts(label);
    kx_putchar('\n');
    for (struct dirent *e = (struct dirent *)bios_b0(0x42, (u32)pattern, (u32)&d, 0, 0); e;
         e = (struct dirent *)bios_b0(0x43, (u32)&d, 0, 0, 0)) {
        char name[21];
        memcpy(name, e->name, 20);
        name[20] = 0;
        memcpy(path, device, 5);
        memcpy(path + 5, name, 21);
        u32 sum = 0, got = 0;
        const int fd = bios_b0(0x32, (u32)path, 1, 0, 0);
        for (u32 left = e->size; fd >= 0 && left > 0; left -= 8192) {
            const int n = bios_b0(0x34, (u32)fd, (u32)file_buf, 8192, 0);
            if (n <= 0)
                break;
            for (int i = 0; i < n; ++i)
                sum = sum * 31u + file_buf[i];
            got += (u32)n;
        }
        if (fd >= 0)
            bios_b0(0x36, (u32)fd, 0, 0, 0);
        kx_puts("  ");
        kx_puts(name);
        kx_putchar(' ');
        kx_put_dec((s32)got);
        kx_putchar(' ');
        kx_put_hex(sum);
        kx_putchar('\n');
    }
}

static void card_listing_run(void)
{
    card_files_start();
    card_contents("card 1:", "bu00:");
    card_contents("card 2:", "bu10:");
}

int main(void)
{
    u32 which = *(volatile u32 *)0x801F0000u;
    SIO_CTRL = 0x40; /* reset */
    SIO_MODE = 0x0D;
    SIO_BAUD = 0x88;
    if (which == 0) pad_run();
    if (which == 1) card_write_run();
    if (which == 2) card_read_run();
    if (which == 3) bios_pad_run();
    if (which == 4) bios_card_run();
    if (which == 5) bios_card_files_run();
    if (which == 6) card_listing_run();
    return 0;
}

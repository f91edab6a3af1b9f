/* Talks to the controller and the memory card in port 1 through the serial
 * port, the way games do: select the port, send each byte, wait for the
 * device's /ACK interrupt in I_STAT, read the answer. The word at 0x801F0000
 * picks the run: 0 polls the pad (digital, then analog after the config
 * commands), 1 writes a save block to card 1, 2 reads it back. */
#include "kx_guest.h"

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

int main(void)
{
    u32 which = *(volatile u32 *)0x801F0000u;
    SIO_CTRL = 0x40; /* reset */
    SIO_MODE = 0x0D;
    SIO_BAUD = 0x88;
    if (which == 0) pad_run();
    if (which == 1) card_write_run();
    if (which == 2) card_read_run();
    return 0;
}

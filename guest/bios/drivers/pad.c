/* kestrelix open BIOS: controllers read by the kernel. InitPad names two
 * buffers, StartPad turns the reading on, and from then on every VBlank
 * interrupt polls port 1 and port 2 through the serial port into them:
 * byte 0 is 00h when a controller answered (FFh when none did), byte 1 its
 * ID (41h digital, 73h analog...), then the button and stick bytes. */
#include "bios.h"

typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;

#define RAM32(a) (*(volatile u32 *)(a))
#define SIO_DATA (*(volatile u8 *)0xBF801040u)
#define SIO_STAT (*(volatile u16 *)0xBF801044u)
#define SIO_CTRL (*(volatile u16 *)0xBF80104Au)
#define SIO_MODE (*(volatile u16 *)0xBF801048u)
#define SIO_BAUD (*(volatile u16 *)0xBF80104Eu)
#define I_STAT (*(volatile u32 *)0xBF801070u)
#define I_MASK (*(volatile u32 *)0xBF801074u)

/* One byte: sent, answered, and the device's /ACK awaited (a device that does
 * not acknowledge ends the transfer). Shared with the memory-card calls. */
u8 bios_sio_xfer(u8 b, int *ack)
{
    SIO_DATA = b;
    while (!(SIO_STAT & 2)) {
    }
    u8 r = SIO_DATA;
    *ack = 0;
    for (int i = 0; i < 100; ++i) {
        if (I_STAT & 0x80u) {
            *ack = 1;
            break;
        }
    }
    if (*ack) {
        I_STAT = ~0x80u;
        SIO_CTRL = SIO_CTRL | 0x10;
    }
    return r;
}

static void pad_read_port(u32 port, u8 *buf, u32 size)
{
    if (buf == 0 || size < 2)
        return;
    int ack;
    SIO_CTRL = 0x1003 | (port << 13);
    bios_sio_xfer(0x01, &ack);
    if (ack) {
        u8 id = bios_sio_xfer(0x42, &ack);
        buf[0] = 0x00;
        buf[1] = id;
        if (ack)
            bios_sio_xfer(0x00, &ack); /* 5Ah: not kept */
        /* The ID's low nibble counts the data halfwords that follow. */
        u32 n = 2;
        for (u32 i = 0; i < (u32)(id & 0x0F) * 2 && ack; ++i) {
            u8 v = bios_sio_xfer(0x00, &ack);
            if (n < size)
                buf[n++] = v;
        }
    } else {
        buf[0] = 0xFF;
    }
    SIO_CTRL = 0;
}

/* The buttons of one buffer as the old pad calls give them: the first
 * button byte in bits 8-15 and the second in bits 0-7, 0 = pressed (as the
 * controller sends them); all released without a controller. */
static u32 pad_halfword(const u8 *buf, u32 size)
{
    if (!buf || size < 4 || buf[0] != 0x00)
        return 0xFFFFu;
    return (u32)buf[3] | ((u32)buf[2] << 8);
}

/* Both controllers' buttons as the controllers send them (0 = pressed),
 * port 1 in bits 0-15 and port 2 in bits 16-31: FFFFFFFFh with nothing
 * pressed. */
static u32 pad_buttons_raw(void)
{
    u32 p1 = pad_halfword((const u8 *)RAM32(BIOS_PAD_STATE + PAD_BUF1), RAM32(BIOS_PAD_STATE + PAD_SIZE1));
    u32 p2 = pad_halfword((const u8 *)RAM32(BIOS_PAD_STATE + PAD_BUF2), RAM32(BIOS_PAD_STATE + PAD_SIZE2));
    return p1 | (p2 << 16);
}

/* B0:16h OutdatedPadGetButtons(): the same, inverted (1 = pressed). */
u32 bios_pad_get_buttons(void)
{
    return ~pad_buttons_raw();
}

/* Called by the interrupt dispatch at each VBlank; answers whether the
 * reading acknowledges the VBlank interrupt (ChangeClearPad). */
int bios_pad_vblank(void)
{
    if (!RAM32(BIOS_PAD_STATE + PAD_STARTED))
        return 0;
    pad_read_port(0, (u8 *)RAM32(BIOS_PAD_STATE + PAD_BUF1), RAM32(BIOS_PAD_STATE + PAD_SIZE1));
    pad_read_port(1, (u8 *)RAM32(BIOS_PAD_STATE + PAD_BUF2), RAM32(BIOS_PAD_STATE + PAD_SIZE2));
    /* The old call's word gets the buttons as sent, so it reads non-zero at
     * every VBlank even with nothing pressed: programs wait for that. */
    u32 *dest = (u32 *)RAM32(BIOS_PAD_STATE + PAD_BUTTONS_DEST);
    if (dest)
        *dest = pad_buttons_raw();
    return RAM32(BIOS_PAD_STATE + PAD_CLEAR) != 0;
}

/* B0:12h InitPad(buf1, size1, buf2, size2). */
int bios_init_pad(u8 *buf1, u32 size1, u8 *buf2, u32 size2)
{
    RAM32(BIOS_PAD_STATE + PAD_BUF1) = (u32)buf1;
    RAM32(BIOS_PAD_STATE + PAD_SIZE1) = size1;
    RAM32(BIOS_PAD_STATE + PAD_BUF2) = (u32)buf2;
    RAM32(BIOS_PAD_STATE + PAD_SIZE2) = size2;
    RAM32(BIOS_PAD_STATE + PAD_STARTED) = 0;
    RAM32(BIOS_PAD_STATE + PAD_CLEAR) = 1;
    RAM32(BIOS_PAD_STATE + PAD_BUTTONS_DEST) = 0;
    if (buf1 && size1)
        buf1[0] = 0xFF;
    if (buf2 && size2)
        buf2[0] = 0xFF;
    SIO_CTRL = 0x40; /* reset the port */
    SIO_MODE = 0x0D;
    SIO_BAUD = 0x88;
    return 1;
}

/* B0:13h StartPad: reading at every VBlank, with the VBlank line unmasked
 * and interrupts enabled (IEc and IM2), as the console's StartPad leaves
 * them: a program that starts the pads from its entry point, still in the
 * critical section it was started in, gets its VBlanks. */
int bios_start_pad(void)
{
    RAM32(BIOS_PAD_STATE + PAD_STARTED) = 1;
    I_MASK = I_MASK | 1u;
    u32 sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr | 0x401u));
    return 1;
}

/* B0:14h StopPad. */
int bios_stop_pad(void)
{
    RAM32(BIOS_PAD_STATE + PAD_STARTED) = 0;
    return 1;
}

/* B0:15h OutdatedPadInitAndStart(type, buttons, -, -): the controllers read
 * into the kernel's own buffers at every VBlank, and the word at buttons
 * (when given) rewritten each time with their buttons as sent (0 =
 * pressed; OutdatedPadGetButtons answers them inverted). Starts the
 * reading as StartPad does, interrupts included. Returns 2. */
int bios_pad_init_and_start(u32 type, u32 *buttons)
{
    (void)type;
    bios_init_pad((u8 *)BIOS_PAD_BUFFERS, PAD_BUFFER_SIZE, (u8 *)BIOS_PAD_BUFFERS + PAD_BUFFER_SIZE,
                  PAD_BUFFER_SIZE);
    RAM32(BIOS_PAD_STATE + PAD_BUTTONS_DEST) = (u32)buttons;
    bios_start_pad();
    return 2;
}

/* B0:5Bh ChangeClearPad(flag): whether the reading at VBlank acknowledges
 * the VBlank interrupt (a program that acknowledges it itself turns this
 * off, with ChangeClearRCnt(3, 0)). */
void bios_change_clear_pad(u32 flag)
{
    RAM32(BIOS_PAD_STATE + PAD_CLEAR) = flag != 0;
}

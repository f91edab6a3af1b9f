/* kestrelix open BIOS: the memory-card calls. A card is named by its port
 * as the calls take it: 00h for slot 1, 10h for slot 2. Each 128-byte
 * sector goes through the serial port with the card's read or write
 * command, interrupts held off meanwhile (the pad reading at VBlank uses the
 * same port); the transfer ends before the call returns, and its outcome is
 * delivered as the card events programs wait for: the hardware class
 * (F0000011h) and then the software one (F4000001h), with the specifier
 * 0004h done, 8000h error, 0100h no card, 2000h a new card. The "bu" file
 * system on top of the sectors is in cardfile.c. */
#include "bios.h"

typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;

#define RAM32(a) (*(volatile u32 *)(a))
#define SIO_CTRL (*(volatile u16 *)0xBF80104Au)

#define EV_CLASS_HWCARD 0xF0000011u
#define EV_CLASS_SWCARD 0xF4000001u
#define CARD_DONE 0x0004u
#define CARD_ERROR 0x8000u
#define CARD_NO_CARD 0x0100u
#define CARD_NEW 0x2000u
#define CARD_SECTORS 0x400u
#define CARD_FLAG_NEW 0x08u /* the card's FLAG byte until its first write */

u8 bios_sio_xfer(u8 b, int *ack);
int bios_deliver_event(u32 cls, u32 specifier);

static u32 slot_of(u32 port) { return (port >> 4) & 1u; }

static u32 interrupts_off(void)
{
    u32 sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr & ~1u));
    return sr;
}

static void interrupts_restore(u32 sr) { __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr)); }

/* One sector read or written; the card's FLAG byte into *flag. Answers the
 * event specifier of the outcome. */
static u32 card_io(u32 port, u32 sector, u8 *buf, int write, u8 *flag)
{
    int ack;
    u32 sr = interrupts_off();
    SIO_CTRL = (u16)(0x1003u | (slot_of(port) << 13));
    bios_sio_xfer(0x81, &ack);
    u32 outcome = CARD_NO_CARD;
    if (ack) {
        u8 hi = (u8)(sector >> 8), lo = (u8)sector, sum = hi ^ lo, end;
        *flag = bios_sio_xfer(write ? 'W' : 'R', &ack);
        bios_sio_xfer(0x00, &ack); /* 5Ah */
        bios_sio_xfer(0x00, &ack); /* 5Dh */
        bios_sio_xfer(hi, &ack);
        bios_sio_xfer(lo, &ack);
        if (write) {
            for (u32 i = 0; i < 128; ++i) {
                bios_sio_xfer(buf[i], &ack);
                sum ^= buf[i];
            }
            bios_sio_xfer(sum, &ack);
            bios_sio_xfer(0x00, &ack); /* 5Ch */
            bios_sio_xfer(0x00, &ack); /* 5Dh */
            end = bios_sio_xfer(0x00, &ack);
        } else {
            for (u32 i = 0; i < 4; ++i)
                bios_sio_xfer(0x00, &ack); /* 5Ch, 5Dh, the sector number */
            for (u32 i = 0; i < 128; ++i) {
                buf[i] = bios_sio_xfer(0x00, &ack);
                sum ^= buf[i];
            }
            u8 check = bios_sio_xfer(0x00, &ack);
            end = bios_sio_xfer(0x00, &ack);
            if (check != sum)
                end = 'N';
        }
        outcome = end == 'G' ? CARD_DONE : CARD_ERROR;
    }
    SIO_CTRL = 0;
    interrupts_restore(sr);
    return outcome;
}

/* One frame for the file system: the outcome's specifier, no event. */
u32 bios_card_frame(u32 port, u32 sector, u8 *buf, int write)
{
    u8 flag = 0;
    return card_io(port, sector, buf, write, &flag);
}

static void deliver(u32 specifier)
{
    bios_deliver_event(EV_CLASS_HWCARD, specifier);
    bios_deliver_event(EV_CLASS_SWCARD, specifier);
}

/* The outcome of an asynchronous file transfer, as the card events. */
void bios_card_deliver(u32 specifier) { deliver(specifier); }

static int sector_call(u32 port, u32 sector, u8 *buf, int write)
{
    u8 flag = 0;
    if ((port & ~0x10u) != 0 || sector >= CARD_SECTORS || !buf)
        return 0;
    deliver(card_io(port, sector, buf, write, &flag));
    return 1;
}

/* B0:4Eh write_card_sector(port, sector, src) / B0:4Fh read_card_sector(port,
 * sector, dst): 1 when the call was taken (its outcome comes as an event),
 * 0 for a bad port, sector or buffer. */
int bios_write_card_sector(u32 port, u32 sector, u8 *src) { return sector_call(port, sector, src, 1); }
int bios_read_card_sector(u32 port, u32 sector, u8 *dst) { return sector_call(port, sector, dst, 0); }

/* A0:ABh _card_info(port): whether a card answers, as an event: done, no
 * card, or a new card (one not yet written since it was inserted, unless
 * allow_new_card let it through). 1, or 0 for a bad port. */
int bios_card_info(u32 port)
{
    u8 flag = 0;
    if ((port & ~0x10u) != 0)
        return 0;
    u32 outcome = card_io(port, 0, (u8 *)BIOS_CARD_FRAME, 0, &flag);
    if (outcome == CARD_DONE && (flag & CARD_FLAG_NEW) && !(RAM32(BIOS_CARD_NEW_OK) & (1u << slot_of(port))))
        outcome = CARD_NEW;
    deliver(outcome);
    return 1;
}

/* A0:ACh _card_load(port): the kernel reads the card's header frame (its
 * directory is read again by every file call) and tells the outcome as an
 * event: done for a formatted card, error for one without the "MC" header,
 * or no card. 1, or 0 for a bad port. */
int bios_card_load(u32 port)
{
    u8 *frame = (u8 *)BIOS_CARD_FRAME;
    if ((port & ~0x10u) != 0)
        return 0;
    u32 outcome = bios_card_frame(port, 0, frame, 0);
    if (outcome == CARD_DONE && (frame[0] != 'M' || frame[1] != 'C'))
        outcome = CARD_ERROR;
    deliver(outcome);
    return 1;
}

/* B0:50h allow_new_card(): a new card is taken as it is from now on. */
void bios_allow_new_card(void) { RAM32(BIOS_CARD_NEW_OK) = 3; }

/* B0:5Ch _card_status(slot) / B0:5Dh _card_wait(slot): the driver is never
 * busy once a call has returned: 1, ready. */
int bios_card_status(u32 slot)
{
    (void)slot;
    return 1;
}

/* B0:4Ah InitCard(pad_enable), B0:4Bh StartCard(), B0:4Ch StopCard(): the
 * transfers run inside the calls, so there is no driver to start or stop;
 * InitCard forgets allow_new_card. The controllers are read as InitPad and
 * StartPad set them up, whatever pad_enable says. */
void bios_init_card(u32 pad_enable)
{
    (void)pad_enable;
    RAM32(BIOS_CARD_NEW_OK) = 0;
}

void bios_start_card(void) {}

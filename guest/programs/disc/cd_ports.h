/* The CD-ROM drive's four ports for the disc programs, with a command
 * written through them, the last response's bytes read from the FIFO (each
 * program acknowledges in its own order) and a response printed as
 * "what: int<type> <bytes>". */
#ifndef CD_PORTS_H
#define CD_PORTS_H

#include "kx_guest.h"

#define CD_REG8(a) (*(volatile u8 *)(a))
#define CD_INDEX CD_REG8(0x1F801800)
#define CD_1 CD_REG8(0x1F801801)
#define CD_2 CD_REG8(0x1F801802)
#define CD_3 CD_REG8(0x1F801803)

static u8 resp[16];
static u32 resp_len;

static inline void command(u8 cmd, const u8 *params, u32 n)
{
    CD_INDEX = 0;
    for (u32 i = 0; i < n; ++i)
        CD_2 = params[i];
    CD_1 = cmd;
}

/* The response FIFO's bytes, read until it is empty (16 at most). */
static inline void read_response(void)
{
    resp_len = 0;
    CD_INDEX = 0;
    while ((CD_INDEX & 0x20) && resp_len < 16)
        resp[resp_len++] = CD_1;
}

static inline void put_byte(u32 b)
{
    kx_putchar("0123456789abcdef"[(b >> 4) & 15]);
    kx_putchar("0123456789abcdef"[b & 15]);
}

static inline void show(const char *what, u32 type)
{
    kx_puts(what);
    kx_puts(": int");
    kx_put_dec((s32)type);
    for (u32 i = 0; i < resp_len; ++i) {
        kx_putchar(' ');
        put_byte(resp[i]);
    }
    kx_putchar('\n');
}

#endif

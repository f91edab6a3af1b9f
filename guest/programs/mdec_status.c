/* The MDEC's status word as a program sees it through a reset, the two
 * table uploads and the start of a decode: bit 31 (output empty), bit 29
 * (busy while parameters are due), bit 28 (data-in request with DMA in
 * enabled), bits 16-18 (the block being received: 4 = Cr first in a colour
 * decode), bits 25-26 (the decode command's output depth) and bits 0-15
 * (parameter words still due, minus one; FFFFh once none are). */
#include "kx_guest.h"

#define REG(a) (*(volatile u32 *)(a))
#define MDEC_DATA REG(0x1F801820)
#define MDEC_CTRL REG(0x1F801824)
#define MDEC_STATUS REG(0x1F801824)

static int faults;

static void check(const char *what, u32 seen, u32 expect)
{
    kx_puts(what);
    if (seen == expect) {
        kx_puts(" as on the console\n");
        return;
    }
    ++faults;
    kx_puts(" off: ");
    kx_put_hex(seen);
    kx_puts(" instead of ");
    kx_put_hex(expect);
    kx_putchar('\n');
}

#define FIELD(v, lo, bits) (((v) >> (lo)) & ((1u << (bits)) - 1))

/* Uploads a table command's 32 words; the status between them counts down. */
static void upload(const char *what, u32 command)
{
    MDEC_DATA = command;
    u32 st = MDEC_STATUS;
    kx_puts(what);
    kx_puts(":\n");
    check("  busy while its words are due", FIELD(st, 29, 1), 1);
    check("  words due after the command", FIELD(st, 0, 16), 31);
    for (u32 i = 0; i < 31; ++i)
        MDEC_DATA = 0x01010101u * (i + 1);
    check("  words due before the last", FIELD(MDEC_STATUS, 0, 16), 0);
    MDEC_DATA = 0x20202020u;
    st = MDEC_STATUS;
    check("  busy after the last word", FIELD(st, 29, 1), 0);
    check("  words due after the last", FIELD(st, 0, 16), 0xFFFF);
}

int main(void)
{
    MDEC_CTRL = 0x80000000u; /* reset */
    u32 st = MDEC_STATUS;
    check("reset: output empty", FIELD(st, 31, 1), 1);
    check("reset: not busy, no requests", FIELD(st, 27, 4), 0);
    check("reset: current block", FIELD(st, 16, 3), 4);

    MDEC_CTRL = 0x40000000u; /* DMA in enabled */
    check("data-in request with dma in enabled", FIELD(MDEC_STATUS, 28, 1), 1);
    MDEC_CTRL = 0;
    check("no data-in request without it", FIELD(MDEC_STATUS, 28, 1), 0);

    upload("quantisation tables", 0x40000001u);
    upload("transform table", 0x60000000u);

    /* A colour decode to 15-bit pixels (depth 3) of 2 words. */
    MDEC_DATA = 0x38000002u;
    st = MDEC_STATUS;
    check("decode: busy", FIELD(st, 29, 1), 1);
    check("decode: output depth", FIELD(st, 25, 2), 3);
    check("decode: first block is Cr", FIELD(st, 16, 3), 4);
    check("decode: words due", FIELD(st, 0, 16), 1);
    MDEC_CTRL = 0x80000000u; /* abort it */
    st = MDEC_STATUS;
    check("reset ends the decode", FIELD(st, 29, 1), 0);
    check("nothing left to read", FIELD(st, 31, 1), 1);

    kx_puts(faults ? "mdec status differs\n" : "mdec status done\n");
    return 0;
}

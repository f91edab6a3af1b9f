/* The MDEC's status word, whole, as a program sees it: after a reset
 * (80040000h), with the data-in request enabled (bit 28), for the commands
 * without a function (their bits 0-15 as they are, bits 25-28 in 23-26),
 * while the two tables are uploaded (words due minus one in bits 0-15, busy
 * in bit 29, FFFFh once all are in), through a colour decode and a
 * monochrome one, and while their output is read out (bit 31 once it is
 * empty). A decode of fewer than 32 words takes its data when the last word
 * is in: until then only the count changes; then bits 16-18 name the block
 * being output (Cr 4, Cb 5, Y1..Y4 0..3; monochrome always 4). A block whose
 * last coefficient is stored ends there. */
#include "kx_check.h"
#include "kx_guest.h"

#define REG(a) (*(volatile u32 *)(a))
#define MDEC_DATA REG(0x1F801820)
#define MDEC_CTRL REG(0x1F801824)
#define MDEC_STATUS REG(0x1F801824)
#define DPCR REG(0x1F8010F0)
#define MADR0 REG(0x1F801080)
#define BCR0 REG(0x1F801084)
#define CHCR0 REG(0x1F801088)

/* Uploads a table command's 32 words; the status between them counts down. */
static void upload(const char *what, u32 command)
{
    MDEC_DATA = command;
    kx_puts(what);
    kx_puts(":\n");
    kx_check("  after the command", MDEC_STATUS, 0xA004001Fu);
    MDEC_DATA = 0x01010101u;
    kx_check("  after the first word", MDEC_STATUS, 0xA004001Eu);
    for (u32 i = 1; i < 31; ++i)
        MDEC_DATA = 0x01010101u * (i + 1);
    kx_check("  before the last word", MDEC_STATUS, 0xA0040000u);
    MDEC_DATA = 0x20202020u;
    kx_check("  after the last word", MDEC_STATUS, 0x8004FFFFu);
}

/* Reads n words of output. */
static void drain(u32 n)
{
    while (n--)
        (void)MDEC_DATA;
}

int main(void)
{
    MDEC_CTRL = 0x80000000u; /* reset */
    kx_check("reset", MDEC_STATUS, 0x80040000u);
    MDEC_CTRL = 0x40000000u; /* DMA in enabled */
    kx_check("data-in request with dma in enabled", MDEC_STATUS, 0x90040000u);
    MDEC_CTRL = 0;
    kx_check("no data-in request without it", MDEC_STATUS, 0x80040000u);

    MDEC_DATA = 0x1E00ABCDu; /* no function, every option bit set */
    kx_check("no-function command", MDEC_STATUS, 0x8784ABCDu);
    MDEC_DATA = 0xA2001234u; /* invalid command 5 with bit 25 */
    kx_check("invalid command", MDEC_STATUS, 0x80841234u);

    upload("quantisation tables", 0x40000001u);
    upload("transform table", 0x60000000u);

    /* A colour decode to 15-bit pixels (depth 3) of one macroblock: six
     * words, each a whole block (its DC value and the end code). */
    MDEC_DATA = 0x38000006u;
    kx_check("decode: after the command", MDEC_STATUS, 0xA6040005u);
    static const u32 after_block[6] = {0xA6040004u, 0xA6040003u, 0xA6040002u,
                                       0xA6040001u, 0xA6040000u, 0x6601FFFFu};
    static const char *const names[6] = {"decode: after Cr", "decode: after Cb", "decode: after Y1",
                                         "decode: after Y2", "decode: after Y3", "decode: after Y4"};
    for (u32 i = 0; i < 6; ++i) {
        MDEC_DATA = 0xFE000400u | i;
        kx_check(names[i], MDEC_STATUS, after_block[i]);
    }
    drain(96); /* 512 bytes of output, 128 left */
    kx_check("decode: 32 words left", MDEC_STATUS, 0x4604FFFFu);
    drain(32);
    kx_check("decode: read out", MDEC_STATUS, 0x8604FFFFu);

    /* A monochrome decode to 8-bit samples (depth 1) of one block. */
    MDEC_DATA = 0x28000001u;
    kx_check("mono: after the command", MDEC_STATUS, 0xA2040000u);
    MDEC_DATA = 0xFE000410u;
    kx_check("mono: after the block", MDEC_STATUS, 0x4204FFFFu);
    drain(16);
    kx_check("mono: read out", MDEC_STATUS, 0x8204FFFFu);

    /* A block ends as soon as its last coefficient (index 63) is stored:
     * the next halfword is the next block's DC value. Six blocks of two
     * halfwords each (a DC value, then a run of 62 to index 63) make one
     * macroblock of 128 words. */
    MDEC_DATA = 0x38000006u;
    for (u32 i = 0; i < 6; ++i)
        MDEC_DATA = 0xF8010400u | i;
    kx_check("full blocks: decoded", MDEC_STATUS, 0x6601FFFFu);
    u32 words = 0;
    while (!(MDEC_STATUS & 0x80000000u) && words < 1000) {
        (void)MDEC_DATA;
        ++words;
    }
    kx_check("full blocks: words out", words, 128);

    /* A decode cut short by a reset. */
    MDEC_DATA = 0x38000002u;
    kx_check("decode of 2 words", MDEC_STATUS, 0xA6040001u);
    MDEC_CTRL = 0x80000000u;
    kx_check("reset ends it", MDEC_STATUS, 0x80040000u);

    /* Both tables again, each command word written by the program and its
     * 32 parameter words sent by DMA channel 0 in one block: the CPU waits
     * while the block holds the bus (0x110 cycles per 0x100 words), so the
     * first look at CHCR after the start finds the channel done. With its
     * parameters all in the decoder asks for no more input. */
    static u32 upload_words[32];
    for (u32 i = 0; i < 32; ++i)
        upload_words[i] = 0x01010101u;
    MDEC_CTRL = 0x40000000u; /* data-in requests on */
    DPCR |= 0x8;
    u32 looks = 0;
    for (u32 table = 0; table < 2; ++table) {
        MDEC_DATA = table ? 0x60000000u : 0x40000001u;
        MADR0 = (u32)upload_words;
        BCR0 = 0x00010020u; /* one block of 32 words */
        CHCR0 = 0x01000201u;
        ++looks;
        while (CHCR0 & 0x01000000u)
            ++looks;
    }
    kx_check("dma upload: looks at CHCR until done", looks, 2);
    kx_check("dma upload: status after it", MDEC_STATUS, 0x8004FFFFu); /* idle, no data due */
    MDEC_CTRL = 0;

    kx_puts(kx_faults ? "mdec status differs\n" : "mdec status done\n");
    return 0;
}

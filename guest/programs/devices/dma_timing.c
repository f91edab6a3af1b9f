/* Measures DMA transfers with root counter 2 on the system clock: an SPU
 * block transfer of 0x100 words (the console takes 0x420 cycles and 3 more
 * a block), a GPU block transfer of 0x100 words (0x110 cycles, 10 more a
 * block and a start of about 110), and an ordering-table clear of 0x100
 * entries on channel 6 (0x110 cycles); then starts a GPU linked list whose
 * only node points at itself, which keeps the channel busy until the
 * program stops it. Also: the store that starts SPU blocks holds the CPU
 * until they are done; manual transfers on the GPU and SPU channels start
 * without the trigger bit; MADR has 24 bits. Last, the bus time DMA takes
 * from the CPU: a fixed loop of CPU work takes 1.6 times as long while a
 * looping GPU list runs (a console measurement). */
#include "kx_guest.h"

#define REG(a) (*(volatile u32 *)(a))
#define DPCR REG(0x1F8010F0)
#define MADR(n) REG(0x1F801080 + 0x10 * (n))
#define BCR(n) REG(0x1F801084 + 0x10 * (n))
#define CHCR(n) REG(0x1F801088 + 0x10 * (n))
#define T2_VALUE REG(0x1F801120)
#define T2_MODE REG(0x1F801124)

static u32 buffer[0x100];
static u32 node[2];

/* Three cycles an iteration from the cache, nothing but the CPU's own work. */
void work_loop(u32 n);
__asm__("    .text\n"
        "    .globl work_loop\n"
        "    .set push\n"
        "    .set noreorder\n"
        "work_loop:\n"
        "1:  addiu $a0, $a0, -1\n"
        "    bne   $a0, $zero, 1b\n"
        "    nop\n"
        "    jr    $ra\n"
        "    nop\n"
        "    .set pop\n");

static u32 elapsed(u32 from) { return (T2_VALUE - from) & 0xFFFF; }

static u32 time_block(u32 channel, u32 chcr)
{
    MADR(channel) = (u32)buffer;
    BCR(channel) = 0x00100010; /* 16 blocks of 16 words */
    u32 t0 = T2_VALUE;
    CHCR(channel) = chcr;
    while (CHCR(channel) & 0x01000000) {
    }
    return elapsed(t0);
}

static void report(const char *what, u32 cycles, u32 expect)
{
    kx_puts(what);
    /* The polling loop adds a few dozen cycles at most. */
    kx_puts(cycles >= expect && cycles <= expect + 64 ? " as on the console\n" : " off: ");
    if (!(cycles >= expect && cycles <= expect + 64)) {
        kx_put_dec((s32)cycles);
        kx_putchar('\n');
    }
}

/* A manual (sync mode 0) transfer of 16 words with busy set and the
 * trigger clear; true when it completed. */
static int manual_start(u32 channel)
{
    MADR(channel) = (u32)buffer;
    BCR(channel) = 0x10;
    CHCR(channel) = 0x01000001;
    u32 t0 = T2_VALUE;
    while ((CHCR(channel) & 0x01000000) && elapsed(t0) < 5000) {
    }
    int done = !(CHCR(channel) & 0x01000000);
    CHCR(channel) = 0x00000001; /* stop it if it never ran */
    return done;
}

int main(void)
{
    DPCR = DPCR | 0x08080800; /* channels 2, 4 and 6 on */
    T2_MODE = 0;              /* free run, system clock */
    report("spu block of 0x100 words", time_block(4, 0x01000201), 0x420 + 16 * 3);
    report("gpu block of 0x100 words", time_block(2, 0x01000201), 0x110 + 16 * 10 + 110);

    /* The clear writes from the last entry down, each pointing at the one
     * before, the first one the end marker. */
    MADR(6) = (u32)&buffer[0xFF];
    BCR(6) = 0x100;
    u32 t = T2_VALUE;
    CHCR(6) = 0x11000002;
    while (CHCR(6) & 0x01000000) {
    }
    t = elapsed(t);
    report("ordering table clear of 0x100 entries", t, 0x110);
    kx_puts(buffer[0] == 0x00FFFFFF && buffer[0xFF] == ((u32)&buffer[0xFE] & 0x00FFFFFF)
                ? "ordering table linked as on the console\n"
                : "ordering table links off\n");

    /* The store that starts SPU blocks returns when they are done: the
     * first read of CHCR after it finds the channel idle. */
    MADR(4) = (u32)buffer;
    BCR(4) = 0x00100010;
    CHCR(4) = 0x01000201;
    kx_puts(CHCR(4) & 0x01000000 ? "cpu ran during the spu block\n" : "cpu held for the spu block\n");
    while (CHCR(4) & 0x01000000) {
    }

    /* A manual transfer on the GPU and SPU channels starts without the
     * trigger bit: the device asks for its data. */
    for (u32 i = 0; i < 16; ++i)
        buffer[i] = 0; /* GP0 no-operation words */
    kx_puts(manual_start(2) ? "gpu manual transfer without the trigger done\n"
                            : "gpu manual transfer without the trigger never ran\n");
    kx_puts(manual_start(4) ? "spu manual transfer without the trigger done\n"
                            : "spu manual transfer without the trigger never ran\n");
    /* MADR holds 24 bits. */
    MADR(2) = 0xFFFFFFFFu;
    kx_puts("madr written with ffffffff reads ");
    kx_put_hex(MADR(2));
    kx_putchar('\n');

    node[0] = (u32)node & 0x00FFFFFF; /* no words, next = itself */
    MADR(2) = (u32)node;
    BCR(2) = 0;
    CHCR(2) = 0x01000401;
    u32 t0 = T2_VALUE;
    while (elapsed(t0) < 5000) {
    }
    kx_puts(CHCR(2) & 0x01000000 ? "looping list still running\n" : "looping list ended\n");
    CHCR(2) = 0x00000401;
    kx_puts(CHCR(2) & 0x01000000 ? "list not stopped\n" : "list stopped by the program\n");

    /* The same work alone and beside a looping list. */
    work_loop(16); /* into the cache */
    u32 t1 = T2_VALUE;
    work_loop(6000);
    u32 alone = elapsed(t1);
    MADR(2) = (u32)node;
    CHCR(2) = 0x01000401;
    t1 = T2_VALUE;
    work_loop(6000);
    u32 with_list = elapsed(t1);
    CHCR(2) = 0x00000401;
    kx_puts("work loop beside a looping gpu list: ");
    kx_put_dec((s32)((with_list * 10 + alone / 2) / alone));
    kx_puts("/10 of its time alone\n");
    return 0;
}

/* Measures what a load costs in each region with root counter 2 on the
 * system clock: 100 loads of 8, 16 and 32 bits from one address in a loop,
 * less the same loop without the load, so the figure is the whole cost of
 * one load, its own cycle included. Then a loop that loads, adds to and
 * stores back one RAM word. Each figure is printed in hundredths of a cycle
 * beside the console's, with a verdict: the console's figures come out up
 * to 0.76 of a cycle above a whole number (its loops' own overheads, which
 * the same load shows at one width and not at another: ROM and expansion 1
 * take the same time at the same settings, 7.6 against 6.94 for a byte),
 * and 0.06 below, so a figure within 0.8 either way counts as the
 * console's. */
#include "kx_check.h"
#include "kx_guest.h"

#define REG(a) (*(volatile u32 *)(a))
#define T2_MODE REG(0x1F801124)

/* n loops of the load `insn` from a1, timed inside: the counter is read
 * before and after the loop by the same two instructions in every variant,
 * so only the loop's instructions differ. Aligned to a cache line. */
#define TIMED_LOOP(name, insn)                                                                   \
    u32 name(u32 n, u32 addr);                                                                   \
    __asm__("    .text\n"                                                                        \
            "    .align 4\n"                                                                     \
            "    .globl " #name "\n"                                                             \
            "    .set push\n"                                                                    \
            "    .set noreorder\n" #name ":\n"                                                   \
            "    lui   $t0, 0x1f80\n"                                                            \
            "    lw    $t1, 0x1120($t0)\n"                                                       \
            "1:  " insn "\n"                                                                     \
            "    addiu $a0, $a0, -1\n"                                                           \
            "    bnez  $a0, 1b\n"                                                                \
            "    nop\n"                                                                          \
            "    lw    $t2, 0x1120($t0)\n"                                                       \
            "    nop\n"                                                                          \
            "    subu  $v0, $t2, $t1\n"                                                          \
            "    jr    $ra\n"                                                                    \
            "    andi  $v0, $v0, 0xffff\n"                                                       \
            "    .set pop\n");

TIMED_LOOP(loop_plain, "")
TIMED_LOOP(loop_lbu, "lbu $t3, 0($a1)")
TIMED_LOOP(loop_lhu, "lhu $t3, 0($a1)")
TIMED_LOOP(loop_lw, "lw $t3, 0($a1)")
/* Load, add, store back: lw, nop, addu, addiu, sw, bne, nop. */
u32 loop_add_store(u32 n, u32 addr);
__asm__("    .text\n"
        "    .align 4\n"
        "    .globl loop_add_store\n"
        "    .set push\n"
        "    .set noreorder\n"
        "loop_add_store:\n"
        "    lui   $t0, 0x1f80\n"
        "    lw    $t1, 0x1120($t0)\n"
        "1:  lw    $t3, 0($a1)\n"
        "    nop\n"
        "    addu  $t3, $t3, $a0\n"
        "    addiu $a0, $a0, -1\n"
        "    sw    $t3, 0($a1)\n"
        "    bne   $a0, $zero, 1b\n"
        "    nop\n"
        "    lw    $t2, 0x1120($t0)\n"
        "    nop\n"
        "    subu  $v0, $t2, $t1\n"
        "    jr    $ra\n"
        "    andi  $v0, $v0, 0xffff\n"
        "    .set pop\n");

typedef u32 (*loop_fn)(u32, u32);

static u32 least(loop_fn fn, u32 n, u32 addr)
{
    u32 best = 0xFFFF;
    for (int k = 0; k < 5; ++k) {
        u32 t = fn(n, addr);
        if (t < best)
            best = t;
    }
    return best;
}

static void put_hundredths(u32 v)
{
    kx_put_dec((s32)(v / 100));
    kx_putchar('.');
    kx_putchar((char)('0' + v / 10 % 10));
    kx_putchar((char)('0' + v % 10));
}

/* The figure beside the console's, both in hundredths of a cycle. */
static void compare(const char *what, u32 seen, u32 console)
{
    kx_puts(what);
    kx_puts(": ");
    put_hundredths(seen);
    kx_puts(", console ");
    put_hundredths(console);
    if (seen + 80 >= console && seen <= console + 80) {
        kx_puts(": as on the console\n");
        return;
    }
    ++kx_faults;
    kx_puts(": off\n");
}

struct region {
    const char *name;
    u32 addr8, addr16, addr32;
    u32 console[3]; /* hundredths of a cycle, 8/16/32 bits */
};

static const struct region regions[] = {
    {"ram", 0, 0, 0, {521, 530, 514}},
    {"bios rom", 0xBFC00000u, 0xBFC00000u, 0xBFC00000u, {760, 1294, 2494}},
    {"scratchpad", 0x1F800000u, 0x1F800000u, 0x1F800000u, {150, 110, 94}},
    {"expansion 1", 0x1F000000u, 0x1F000000u, 0x1F000000u, {694, 1370, 2570}},
    {"expansion 2", 0x1F802000u, 0x1F802000u, 0x1F802000u, {1099, 2599, 5598}},
    {"expansion 3", 0x1FA00000u, 0x1FA00000u, 0x1FA00000u, {670, 610, 995}},
    /* The CPU's own ports: the console's figures lie between 3.1 and 3.8. */
    {"dma control", 0x1F8010F0u, 0x1F8010F0u, 0x1F8010F0u, {310, 310, 310}},
    {"interrupt mask", 0x1F801074u, 0x1F801074u, 0x1F801074u, {310, 310, 310}},
    {"counter 1 target", 0x1F801118u, 0x1F801118u, 0x1F801118u, {310, 310, 310}},
    {"pad mode", 0x1F801048u, 0x1F801048u, 0x1F801048u, {310, 310, 310}},
    {"mdec status", 0x1F801824u, 0x1F801824u, 0x1F801824u, {310, 310, 310}},
    {"ram size", 0x1F801060u, 0x1F801060u, 0x1F801060u, {340, 340, 318}},
    {"cd-rom status", 0x1F801800u, 0x1F801800u, 0x1F801800u, {800, 1400, 2593}},
    /* SPUCNT; the word read takes it with the transfer address below it. */
    {"spu control", 0x1F801DAAu, 0x1F801DAAu, 0x1F801DA8u, {1799, 1799, 3894}},
    {"cache control", 0xFFFE0130u, 0xFFFE0130u, 0xFFFE0130u, {95, 190, 190}},
};

static u32 ram_word;

int main(void)
{
    static const char *const widths[3] = {" 8-bit", " 16-bit", " 32-bit"};
    static const loop_fn loads[3] = {loop_lbu, loop_lhu, loop_lw};
    T2_MODE = 0; /* system clock, free running */
    const u32 plain = least(loop_plain, 100, 0);
    for (u32 r = 0; r < sizeof regions / sizeof regions[0]; ++r) {
        const struct region *g = &regions[r];
        const u32 addr[3] = {g->addr8, g->addr16, g->addr32};
        for (u32 w = 0; w < 3; ++w) {
            const u32 at = addr[w] ? addr[w] : (u32)&ram_word;
            const u32 t = least(loads[w], 100, at);
            char what[40];
            u32 n = 0;
            for (const char *p = g->name; *p; ++p)
                what[n++] = *p;
            for (const char *p = widths[w]; *p; ++p)
                what[n++] = *p;
            what[n] = 0;
            /* 100 loads: the difference is the cost of one in hundredths. */
            compare(what, t - plain, g->console[w]);
        }
    }
    /* Cycles of one round of the loop: 200 rounds less 100. */
    const u32 rounds = least(loop_add_store, 200, (u32)&ram_word) - least(loop_add_store, 100, (u32)&ram_word);
    compare("ram load, add and store loop", rounds, 1600);
    kx_puts(kx_faults ? "load timing differs\n" : "load timing done\n");
    return 0;
}

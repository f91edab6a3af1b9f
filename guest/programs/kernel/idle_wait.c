/* Waits for VBlanks in a tight loop that does nothing else, while root
 * counter 2 interrupts at its target several times a frame. The handler
 * logs the sources of every interrupt it takes; the program prints the log
 * as letters (V VBlank, T counter 2), so the order of the interrupts shows. */
#include "kx_guest.h"

#define I_STAT (*(volatile u32 *)0x1F801070)
#define I_MASK (*(volatile u32 *)0x1F801074)
#define T2_COUNT (*(volatile u32 *)0x1F801120)
#define T2_MODE (*(volatile u32 *)0x1F801124)
#define T2_TARGET (*(volatile u32 *)0x1F801128)

#define FRAMES 20
#define MAX_EVENTS 256

volatile u32 vblank_count;
volatile u32 event_count;
volatile u32 events[MAX_EVENTS];
u32 irq_save[3];
void irq_handler(void);

__asm__(
    "    .text\n"
    "    .globl irq_handler\n"
    "    .set push\n"
    "    .set noreorder\n"
    "    .set noat\n"
    "irq_handler:\n"
    "    lui   $k0, %hi(irq_save)\n"
    "    addiu $k0, $k0, %lo(irq_save)\n"
    "    sw    $t0, 0($k0)\n"
    "    sw    $t1, 4($k0)\n"
    "    sw    $t2, 8($k0)\n"
    "    lui   $t0, 0x1F80\n"
    "    lw    $t1, 0x1070($t0)\n"      /* I_STAT */
    "    lw    $t2, 0x1074($t0)\n"      /* I_MASK */
    "    nop\n"
    "    and   $t1, $t1, $t2\n"
    "    nor   $t2, $t1, $zero\n"
    "    sw    $t2, 0x1070($t0)\n"      /* acknowledge what is logged */
    "    lui   $t0, %hi(event_count)\n"
    "    lw    $t2, %lo(event_count)($t0)\n"
    "    nop\n"
    "    sltiu $k1, $t2, 256\n"
    "    beqz  $k1, 1f\n"
    "    sll   $k1, $t2, 2\n"
    "    addiu $t2, $t2, 1\n"
    "    sw    $t2, %lo(event_count)($t0)\n"
    "    lui   $t0, %hi(events)\n"
    "    addiu $t0, $t0, %lo(events)\n"
    "    addu  $t0, $t0, $k1\n"
    "    sw    $t1, 0($t0)\n"
    "1:  andi  $k1, $t1, 1\n"
    "    beqz  $k1, 2f\n"
    "    lui   $t0, %hi(vblank_count)\n"
    "    lw    $t2, %lo(vblank_count)($t0)\n"
    "    nop\n"
    "    addiu $t2, $t2, 1\n"
    "    sw    $t2, %lo(vblank_count)($t0)\n"
    "2:  lw    $t0, 0($k0)\n"
    "    lw    $t1, 4($k0)\n"
    "    lw    $t2, 8($k0)\n"
    "    mfc0  $k0, $14\n"
    "    nop\n"
    "    jr    $k0\n"
    "    rfe\n"
    "    .set pop\n");

static void set_sr(u32 v) { __asm__ volatile("mtc0 %0, $12" : : "r"(v)); }

static void install_handler(void (*fn)(void))
{
    u32 h = (u32)fn;
    volatile u32 *stub = (volatile u32 *)0x80000080u;
    stub[0] = 0x3C1A0000u | ((h + 0x8000u) >> 16); /* lui   k0, hi */
    stub[1] = 0x275A0000u | (h & 0xFFFFu);          /* addiu k0, k0, lo */
    stub[2] = 0x03400008u;                          /* jr    k0 */
    stub[3] = 0;
}

int main(void)
{
    set_sr(0);
    install_handler(irq_handler);
    T2_TARGET = 20000;
    T2_MODE = 0x0258; /* system clock / 8, reset and interrupt at target, repeat */
    T2_COUNT = 0;
    I_STAT = 0;
    I_MASK = 0x41;
    set_sr(0x401);
    while (vblank_count < FRAMES) {
    }
    set_sr(0);
    I_MASK = 0;
    T2_MODE = 0;
    kx_puts("vblanks: ");
    kx_put_dec((s32)vblank_count);
    kx_putchar('\n');
    const u32 n = event_count;
    for (u32 i = 0; i < n; ++i) {
        if (events[i] & 1) kx_putchar('V');
        if (events[i] & 0x40) kx_putchar('T');
        if (i % 32 == 31) kx_putchar('\n');
    }
    kx_putchar('\n');
    return 0;
}

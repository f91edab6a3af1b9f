/* VBlank and root-counter 2 interrupts through the program's own handler,
 * written in C behind an assembly entry that saves the interrupted registers
 * on the stack and returns through EPC and RFE. The first VBlank handlers
 * turn interrupts back on and wait for a timer interrupt to nest inside
 * them; the timer handler runs on top and returns into the VBlank handler. */
#include "kx_guest.h"

#define I_STAT (*(volatile u32 *)0x1F801070)
#define I_MASK (*(volatile u32 *)0x1F801074)
#define T2_VALUE (*(volatile u32 *)0x1F801120)
#define T2_MODE (*(volatile u32 *)0x1F801124)
#define T2_TARGET (*(volatile u32 *)0x1F801128)

volatile u32 vblanks, timer_irqs, nested, depth, max_depth;
static volatile u32 nest_wanted = 3;

void irq_entry(void);

/* The entry: a frame of 32 words on the interrupted stack; EPC is kept in
 * the frame so that a nested interrupt may overwrite the register. */
__asm__(
    "    .text\n"
    "    .globl irq_entry\n"
    "    .set push\n"
    "    .set noreorder\n"
    "    .set noat\n"
    "irq_entry:\n"
    "    addiu $sp, $sp, -128\n"
    "    sw    $at, 4($sp)\n"
    "    sw    $v0, 8($sp)\n"
    "    sw    $v1, 12($sp)\n"
    "    sw    $a0, 16($sp)\n"
    "    sw    $a1, 20($sp)\n"
    "    sw    $a2, 24($sp)\n"
    "    sw    $a3, 28($sp)\n"
    "    sw    $t0, 32($sp)\n"
    "    sw    $t1, 36($sp)\n"
    "    sw    $t2, 40($sp)\n"
    "    sw    $t3, 44($sp)\n"
    "    sw    $t4, 48($sp)\n"
    "    sw    $t5, 52($sp)\n"
    "    sw    $t6, 56($sp)\n"
    "    sw    $t7, 60($sp)\n"
    "    sw    $t8, 64($sp)\n"
    "    sw    $t9, 68($sp)\n"
    "    sw    $ra, 72($sp)\n"
    "    mfhi  $t0\n"
    "    sw    $t0, 76($sp)\n"
    "    mflo  $t0\n"
    "    sw    $t0, 80($sp)\n"
    "    mfc0  $t0, $14\n"
    "    nop\n"
    "    sw    $t0, 84($sp)\n"
    "    jal   irq_dispatch\n"
    "    addiu $a0, $sp, 0\n"
    "    lw    $t0, 76($sp)\n"
    "    nop\n"
    "    mthi  $t0\n"
    "    lw    $t0, 80($sp)\n"
    "    nop\n"
    "    mtlo  $t0\n"
    "    lw    $at, 4($sp)\n"
    "    lw    $v0, 8($sp)\n"
    "    lw    $v1, 12($sp)\n"
    "    lw    $a0, 16($sp)\n"
    "    lw    $a1, 20($sp)\n"
    "    lw    $a2, 24($sp)\n"
    "    lw    $a3, 28($sp)\n"
    "    lw    $t0, 32($sp)\n"
    "    lw    $t1, 36($sp)\n"
    "    lw    $t2, 40($sp)\n"
    "    lw    $t3, 44($sp)\n"
    "    lw    $t4, 48($sp)\n"
    "    lw    $t5, 52($sp)\n"
    "    lw    $t6, 56($sp)\n"
    "    lw    $t7, 60($sp)\n"
    "    lw    $t8, 64($sp)\n"
    "    lw    $t9, 68($sp)\n"
    "    lw    $ra, 72($sp)\n"
    "    lw    $k0, 84($sp)\n"
    "    addiu $sp, $sp, 128\n"
    "    jr    $k0\n"
    "    rfe\n"
    "    .set pop\n");

static u32 get_sr(void)
{
    u32 v;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(v));
    return v;
}
static void set_sr(u32 v) { __asm__ volatile("mtc0 %0, $12" : : "r"(v)); }

void irq_dispatch(void *frame)
{
    (void)frame;
    u32 pend = I_STAT & I_MASK;
    if (++depth > max_depth)
        max_depth = depth;
    if (pend & 0x40u) {
        I_STAT = ~0x40u;
        ++timer_irqs;
    }
    if (pend & 1u) {
        I_STAT = ~1u;
        ++vblanks;
        if (nest_wanted) {
            --nest_wanted;
            u32 before = timer_irqs;
            set_sr(get_sr() | 1u); /* let the timer in */
            for (u32 spin = 0; spin < 2000000u && timer_irqs == before; ++spin)
                ;
            set_sr(get_sr() & ~1u);
            if (timer_irqs != before)
                ++nested;
        }
    }
    --depth;
}

int main(void)
{
    set_sr(0);
    u32 h = (u32)irq_entry;
    volatile u32 *stub = (volatile u32 *)0x80000080u;
    stub[0] = 0x3C1A0000u | ((h + 0x8000u) >> 16); /* lui   k0, hi */
    stub[1] = 0x275A0000u | (h & 0xFFFFu);          /* addiu k0, k0, lo */
    stub[2] = 0x03400008u;                          /* jr    k0 */
    stub[3] = 0;
    T2_TARGET = 0x1000;                             /* 32768 cycles at sysclk/8 */
    T2_MODE = 0x0258;                               /* reset and IRQ at target, repeat, sysclk/8 */
    T2_VALUE = 0;
    I_STAT = 0;
    I_MASK = 0x41;
    set_sr(0x401);
    u32 spins = 0, shadow = 0;
    while (vblanks < 20) {
        ++spins;
        shadow += 2;
    }
    set_sr(0);
    I_MASK = 0;
    kx_puts("vblanks ");
    kx_put_dec((s32)vblanks);
    kx_puts(" timer ");
    kx_puts(timer_irqs > 100 ? "many" : "few");
    kx_puts(" nested ");
    kx_put_dec((s32)nested);
    kx_puts(" depth ");
    kx_put_dec((s32)max_depth);
    kx_putchar('\n');
    kx_puts(shadow == spins * 2 ? "registers kept\n" : "registers lost\n");
    return 0;
}

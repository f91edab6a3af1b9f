/* Waits for VBlanks in one of three wait loops that do nothing else, chosen
 * by the word the host leaves at 0x801F0000:
 *   0  a RAM word the VBlank handler counts up (`while (count < N);`),
 *   1  the interrupt controller's I_STAT, interrupts off, acknowledged by
 *      the loop itself,
 *   2  a branch to itself, left by the VBlank handler once N frames passed
 *      (it returns past the loop instead of to it).
 * Prints the frames counted. */
#include "kx_guest.h"

#define I_STAT (*(volatile u32 *)0x1F801070)
#define I_MASK (*(volatile u32 *)0x1F801074)
#define SHAPE (*(volatile u32 *)0x801F0000)

#define FRAMES 120

volatile u32 vblank_count;
u32 irq_save[3];
void irq_handler(void);
void wait_self(void);

/* The handler counts VBlanks; when it interrupted the branch to itself
 * (EPC at self_loop) after the last frame, it returns past the loop. */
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
    "    lw    $t1, 0x1070($t0)\n"
    "    lw    $t2, 0x1074($t0)\n"
    "    nop\n"
    "    and   $t1, $t1, $t2\n"
    "    nor   $t2, $t1, $zero\n"
    "    sw    $t2, 0x1070($t0)\n"
    "    lui   $t0, %hi(vblank_count)\n"
    "    lw    $t2, %lo(vblank_count)($t0)\n"
    "    andi  $t1, $t1, 1\n"
    "    addu  $t2, $t2, $t1\n"
    "    sw    $t2, %lo(vblank_count)($t0)\n"
    "    mfc0  $k1, $14\n"
    "    sltiu $t2, $t2, 120\n"          /* FRAMES */
    "    bnez  $t2, 1f\n"
    "    lui   $t0, %hi(self_loop)\n"
    "    addiu $t0, $t0, %lo(self_loop)\n"
    "    bne   $k1, $t0, 1f\n"
    "    nop\n"
    "    addiu $k1, $k1, 8\n"
    "1:  lw    $t0, 0($k0)\n"
    "    lw    $t1, 4($k0)\n"
    "    lw    $t2, 8($k0)\n"
    "    jr    $k1\n"
    "    rfe\n"
    "    .globl wait_self\n"
    "wait_self:\n"
    "self_loop:\n"
    "    b     self_loop\n"
    "    nop\n"
    "    jr    $ra\n"
    "    nop\n"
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
    const u32 shape = SHAPE;
    set_sr(0);
    install_handler(irq_handler);
    I_STAT = 0;
    u32 frames = 0;
    if (shape == 1) {
        I_MASK = 0;
        for (frames = 0; frames < FRAMES; ++frames) {
            while (!(I_STAT & 1)) {
            }
            I_STAT = ~1u;
        }
    } else {
        I_MASK = 1;
        set_sr(0x401);
        if (shape == 2)
            wait_self();
        else
            while (vblank_count < FRAMES) {
            }
        set_sr(0);
        I_MASK = 0;
        frames = vblank_count;
    }
    kx_puts("frames: ");
    kx_put_dec((s32)frames);
    kx_putchar('\n');
    return 0;
}

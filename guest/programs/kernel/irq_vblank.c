/* Counts 60 VBlank interrupts through its own exception handler: the program
 * points the exception stub at 0x80000080 at its handler, which counts,
 * acknowledges the VBlank in I_STAT and returns through EPC and RFE. The main
 * loop keeps two registers in step meanwhile, so a handler that clobbered the
 * interrupted registers would show. */
#include "kx_guest.h"

#define I_STAT (*(volatile u32 *)0x1F801070)
#define I_MASK (*(volatile u32 *)0x1F801074)

volatile u32 vblank_count;
void irq_handler(void);

__asm__(
    "    .text\n"
    "    .globl irq_handler\n"
    "    .set push\n"
    "    .set noreorder\n"
    "    .set noat\n"
    "irq_handler:\n"
    "    lui   $k0, %hi(vblank_count)\n"
    "    lw    $k1, %lo(vblank_count)($k0)\n"
    "    nop\n"
    "    addiu $k1, $k1, 1\n"
    "    sw    $k1, %lo(vblank_count)($k0)\n"
    "    lui   $k0, 0x1F80\n"
    "    li    $k1, -2\n"
    "    sw    $k1, 0x1070($k0)\n"      /* acknowledge VBlank only */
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
    I_STAT = 0;
    I_MASK = 1;
    set_sr(0x401);
    u32 a = 0, b = 0, spins = 0;
    while (vblank_count < 60) {
        a += 3;
        b = b + 1;
        ++spins;
    }
    set_sr(0);
    I_MASK = 0;
    kx_puts("vblank interrupts: ");
    kx_put_dec((s32)vblank_count);
    kx_putchar('\n');
    kx_puts(a == b * 3 && b == spins && spins > 0 ? "registers kept\n" : "registers lost\n");
    return 0;
}

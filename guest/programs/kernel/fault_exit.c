/* Dies of an exception nothing resolves (BREAK, with no handler of its own
 * in the A0 table's entry 40h): the run ends with a non-zero status, and
 * the last-run report holds this program's registers and the PC of the
 * BREAK, which it prints first. */
#include "kx_guest.h"

void fault_now(void);
extern const u32 fault_at[];
__asm__("    .text\n"
        "    .globl fault_now\n"
        "    .globl fault_at\n"
        "    .set push\n"
        "    .set noreorder\n"
        "fault_now:\n"
        "    lui   $s0, 0x5EED\n"
        "    ori   $s0, $s0, 0x0016\n"
        "    li    $s1, 0x1234\n"
        "fault_at:\n"
        "    break 0x40\n"
        "    jr    $ra\n"
        "    nop\n"
        "    .set pop\n");

int main(void)
{
    kx_puts("break at ");
    kx_put_hex((u32)fault_at);
    kx_putchar('\n');
    fault_now();
    kx_puts("not reached\n");
    return 0;
}

#include "modules/bios_tty.h"

#include "modules/neighbours.h"

void bios_native_tty_putchar(CpuState* cpu) {
    // The routine it replaces is four instructions long.
    rt_charge_cycles(4);
    const uint32_t c = cpu->gpr[4] & 0xFFu;
    bios_tty_putchar(c);
    cpu->gpr[2] = c;
    cpu->pc = cpu->gpr[31];
}

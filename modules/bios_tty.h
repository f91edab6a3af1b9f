// The native body that stands in for the open BIOS's character output
// routine: the character reaches the host's tty capture.
#pragma once

#include "core/cpu/cpu_state.h"

// a0 = character; returns it in v0 and continues at ra.
void bios_native_tty_putchar(CpuState* cpu);

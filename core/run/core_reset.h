// The guest machine core back to its start-up state: memory, the I/O register
// file, the clock and scheduler, root counters, DMA, interrupts, VBlank, the
// exception and run-loop words, and a CPU record at the reset vector with the
// bus callbacks installed. The devices around the core keep their own resets.
#pragma once

struct CpuState;

void core_reset(CpuState* cpu);

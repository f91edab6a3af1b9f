// Least behaviour of the boot-state writer as the game-entry latch sees it:
// no boot-state file is configured, so nothing is written.
struct CpuState;
void boot_state_save(CpuState*) {}

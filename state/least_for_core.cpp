// What the core asks of save states until they land: the VRAM mirror words
// of the state writer (zero at process start, as the state writer defines
// them) and whether the rollback self-check runs.
#include <cstdint>

uint32_t dirty_rows = 0;
bool incr = false;
bool vram_mirror_valid = false;

// No rollback self-check runs until save states land.
bool selfcheck_active() { return false; }

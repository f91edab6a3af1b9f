// The VRAM mirror words of the state writer, until save states land: zero at
// process start, as the state writer defines them.
#include <cstdint>

uint32_t dirty_rows = 0;
bool incr = false;
bool vram_mirror_valid = false;

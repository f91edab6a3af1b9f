// Least behaviour of the mods' disc read hooks: no mods, so no edits.
#include "cdrom/neighbours.h"

void mod_cd_read_hook(uint32_t, int, uint8_t*, size_t) {}
void mod_disc_apply_edits(uint32_t, int, uint8_t*, size_t) {}

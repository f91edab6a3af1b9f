// Least behaviour of the mod services for the GPU: no translation overlay is
// active, no packet carries a mod texture bank.
#include <cstdint>

void xlate_vram_upload_notify(int, int, int, int) {}

uint32_t mod_packet_bank_tag(uint32_t, const uint32_t*, int) { return 0; }

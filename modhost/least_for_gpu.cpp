// Least behaviour of the mod services for the GPU: no translation overlay is
// active.
#include <cstdint>

void xlate_vram_upload_notify(int, int, int, int) {}

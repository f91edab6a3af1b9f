// Least behaviour of the GPU for the host session, until the GPU's own code
// lands: nothing to reset, and with no VBlank the hook is never called.
#include "host/neighbours.h"

void gpu_init() {}
void gpu_set_vblank_hook(void (*)()) {}
void gpu_backend_select(int) {}

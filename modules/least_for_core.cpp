// Least behaviour of the module layer's later parts as the core sees them:
// no native overlay code runs and no capture store is armed. (The words
// translated code publishes, the dispatcher and the backend registry are in
// dispatch.cpp and bios_backend.cpp.)
#include <cstdint>

#include "core/neighbours.h"

// No native overlay code runs: there is no shadow run to end.
void overlay_on_run_loop_reentry() {}

// No capture store is armed: nothing is preserved or noted.
void capture_preserve_before_overwrite(uint32_t, uint32_t) {}
void capture_note_overlay_load(uint32_t, uint32_t, const uint8_t*) {}

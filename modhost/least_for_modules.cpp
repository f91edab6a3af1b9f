// Least behaviour of the mod services the module dispatcher consults: no
// mod function overrides are armed.
#include <cstdint>

struct CpuState;

int mod_override_at_entry(CpuState*, uint32_t) { return 0; }

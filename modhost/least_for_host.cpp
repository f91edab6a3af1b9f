// Least behaviour of the mod services for the host: no title asks for an
// internal resolution of its own.
#include <cstdint>

#include "host/neighbours.h"

int32_t title_internal_resolution() { return 0; }

// Least behaviour of the geometry captures for save states: no capture node
// exists in this build, so removing them all leaves only the GTE hook to
// clear, which no state load may carry over.
#include "gte/gte.h"
#include "state/neighbours.h"

void geomcap_unhook_all() { gte_set_hook(nullptr); }

// Least behaviour of the mod runtime for save states: no mod plan is ever
// applied in this build, so there is none to apply again after a load.
#include "state/neighbours.h"

void reapply_mod_plan_after_restore() {}

// Least behaviour of the session's disc-plan flag for the disc code, until
// the host arms it once the mounted disc and the mods' plan are in place:
// the sector feed stays out of the drive's way.
#include "cdrom/neighbours.h"

bool mod_session_disc_plan_armed() { return false; }

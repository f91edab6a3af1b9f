// The disc code's neighbours as a plain run without mods sees them: the
// session's disc plan is never armed. (The mod session, the disc edits and
// the starvation journal reach the disc code through its hooks, which the
// fuzz tree leaves unregistered: the machine's empty session-flag table is
// linked in.) Their owners' libraries link the whole
// machine, which the readers never reach; the fuzz tree stays the readers alone.
#include "cdrom/neighbours.h"

bool mod_session_disc_plan_armed() { return false; }

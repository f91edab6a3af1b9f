// Least behaviour of the mod session state for the disc code, until the
// session state is built: no mod plan, no chosen or derived disc.
#include "cdrom/neighbours.h"

void init_mod_session_state() {}
bool mod_session_disc_plan_armed() { return false; }
bool mod_session_disc_overlay_disabled() { return false; }
std::string mod_session_selected_disc_path() { return {}; }
std::string mod_session_effective_disc_path() { return {}; }

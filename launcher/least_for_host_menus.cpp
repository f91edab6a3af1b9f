// Least behaviour of the launcher shell's in-game menu provider for the host
// session, kept apart from the launcher's other stand-ins so that the host's
// menu code links alone.
#include "host/neighbours.h"

// No built-in in-game menu provider yet: the host runs without one unless
// title code registers its own.
struct UiMenuProvider;
const UiMenuProvider* get_ui_menu_provider() { return nullptr; }

/*
 * Stores pointers to the two hook tables, not copies, so registered tables must outlive their use.
 */
#include "cdrom/image/access/disc_hooks.h"

const DiscModHooks* disc_mod_hooks = nullptr;
const DiscProfileHooks* disc_profile_hooks = nullptr;

void disc_register_mod_hooks(const DiscModHooks* hooks) { disc_mod_hooks = hooks; }
void disc_register_profile_hooks(const DiscProfileHooks* hooks) { disc_profile_hooks = hooks; }

/*
 * Defines the one hook table the inline wrappers test, entry by entry.
 */
#include "core/hooks/mod_hooks.h"

ModGuestHooks mod_guest_hooks = {};

/*
 * Holds the shared table, constant-initialized to null before any constructor can run.
 */
#include "core/hooks/savestate_hooks.h"

SaveStateHooks savestate_hooks = {};

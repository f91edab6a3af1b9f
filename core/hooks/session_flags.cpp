/*
 * Holds the shared table; each null entry alone yields false or tick 0.
 */
#include "core/hooks/session_flags.h"

SessionFlagHooks session_flag_hooks = {};

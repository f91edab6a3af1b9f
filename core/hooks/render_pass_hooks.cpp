/*
 * Holds the shared table; while empty, device reads are allowed and stores report -1.
 */
#include "core/hooks/render_pass_hooks.h"

RenderPassHooks render_pass_hooks = {};

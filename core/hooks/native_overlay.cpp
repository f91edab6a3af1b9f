/*
 * Holds the shared table; null entries make the wrappers answer 0 or false.
 */
#include "core/hooks/native_overlay.h"

NativeOverlayHooks native_overlay_hooks = {};

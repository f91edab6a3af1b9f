// Least behaviour of the OpenGL renderer for the host: no context can be
// created, so the hidden OpenGL validation refuses and no window opens.
#include "host/neighbours.h"

bool gl_create_context(void*) { return false; }

// Least behaviour of the OpenGL renderer for the host: no context can be
// created, so the hidden OpenGL validation refuses and no window opens;
// fast-forward runs at the default speed and frame interpolation never runs.
#include "host/neighbours.h"

bool gl_create_context(void*) { return false; }
double fast_forward_speed() { return 4.0; }
bool gl_interp_eligible() { return false; }

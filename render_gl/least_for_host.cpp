// Least behaviour of the OpenGL renderer for the host where its own code has
// no counterpart yet: frame interpolation never runs.
#include "host/neighbours.h"

bool gl_interp_eligible() { return false; }

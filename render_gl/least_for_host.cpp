// Least behaviour of the OpenGL renderer for the host where its own code has
// no counterpart yet: fast-forward runs at the default speed and frame
// interpolation never runs.
#include "host/neighbours.h"

double fast_forward_speed() { return 4.0; }
bool gl_interp_eligible() { return false; }

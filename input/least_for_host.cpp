// Least behaviour of controllers and memory cards for the host session,
// until their own code lands: no pad, mouse or card is open.
#include "host/neighbours.h"

void mouse_input_clear() {}
void close_gamepad() {}

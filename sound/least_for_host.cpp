// Least behaviour of the SPU for the host session: nothing to reset yet.
#include "host/neighbours.h"

void spu_init() {}

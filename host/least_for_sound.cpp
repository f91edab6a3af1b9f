// Least behaviour of the host's master volume for the audio pump: full volume.
#include "sound/neighbours.h"

int host_master_volume() { return 100; }

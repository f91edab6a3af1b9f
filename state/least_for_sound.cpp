// Least behaviour of netplay and the rollback self-check for the audio path:
// neither ever re-simulates a frame.
#include "sound/neighbours.h"

bool netplay_resimulating() { return false; }
bool selfcheck_resimulating() { return false; }

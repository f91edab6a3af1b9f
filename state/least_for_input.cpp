// Least behaviour of the rollback self-check for the controller and audio
// code, until its own code lands: no self-check window ever opens.
#include <cstdint>

bool selfcheck_in_window() { return false; }
bool selfcheck_resimulating() { return false; }
void selfcheck_set_pad_sample(int, uint16_t, const uint8_t*, uint8_t) {}

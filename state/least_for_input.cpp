// Least behaviour of netplay and the rollback self-check for the controller
// code, until their own code lands: no netplay, no self-check.
#include <cstdint>

bool netplay_resimulating() { return false; }
bool selfcheck_in_window() { return false; }
bool selfcheck_resimulating() { return false; }
bool start_consumer_enabled() { return false; }
void selfcheck_set_pad_sample(int, uint16_t, const uint8_t*, uint8_t) {}
